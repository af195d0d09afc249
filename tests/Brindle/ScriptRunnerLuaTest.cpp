// The handler runner with the real Lua engine: what a utility author sees.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/ScriptRunner.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "tests/support/LuaHost.h"

namespace quillet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Test bodies are subclasses of this fixture, so protected inheritance is enough for them to use
// the members of LuaHost directly.
class ScriptRunnerLuaTest : public ::testing::Test, protected test::LuaHost {
 protected:
  /// The text under `key` in the last interpreted result.
  std::optional<std::string> lastResultText(const std::string& key) const {
    const ScriptValue* value = lastResultValue(key);
    // A missing key and a value that is not text both answer std::nullopt, so a comparison in a
    // test fails instead of dereferencing null.
    if (!value || !value->textIf()) {
      return std::nullopt;
    }
    return *value->textIf();
  }
};

// The script spells the function DoRun while the runner sends handler names in lower case, so the
// engine has to match them without regard to case.
TEST_F(ScriptRunnerLuaTest, HandlerSpelledWithCapitalsRunsForItsEvent) {
  writeMainScript(R"(
function DoRun(activeApp, host)
  return { result = "ran " .. host.scriptPath:match("[^/]+$") }
end
)");
  EXPECT_TRUE(delegate.doAppleScriptWithEvent(kEventRun, {}));
  EXPECT_EQ(lastResultText("result"), "ran main.scpt");
  EXPECT_THAT(sim.log.lines, IsEmpty());
}

// The top level runs once per load, not once per call, so three calls count 1, 2, 3. Replacing the
// file loads it afresh: count restarts at 100 and the next call answers 101.
TEST_F(ScriptRunnerLuaTest, TopLevelValuesLiveUntilTheFileIsReplaced) {
  writeMainScript(R"(
count = 0
function doTick()
  count = count + 1
  return { result = tostring(count) }
end
)");
  for (int i = 0; i < 3; ++i) {
    delegate.doAppleScriptWithFunction("doTick", {});
  }
  EXPECT_EQ(lastResultText("result"), "3");

  writeMainScript(R"(
count = 100
function doTick()
  count = count + 1
  return { result = "new " .. count }
end
)");
  delegate.doAppleScriptWithFunction("doTick", {});
  EXPECT_EQ(lastResultText("result"), "new 101");
}

// No event list is set here, so the wildcard applies and an event counts as wanted until its
// handler turns out to be missing.
TEST_F(ScriptRunnerLuaTest, MissingHandlerIsSilentUnderWildcardAndErrorsAreLoggedWithTheirLine) {
  writeMainScript(R"(
function doclickmenubaritem()
  local t = nil
  return t.field
end
)");
  ASSERT_TRUE(delegate.scriptRunner().isDoEvent(kEventMenuDidClose));
  delegate.doAppleScriptWithFunction("domenudidclose", {});
  EXPECT_THAT(sim.log.lines, IsEmpty());
  EXPECT_FALSE(delegate.scriptRunner().isDoEvent(kEventMenuDidClose));

  ASSERT_TRUE(delegate.scriptRunner().isDoEvent(kEventClickMenuBarItem));
  delegate.doAppleScriptWithFunction("doclickmenubaritem", {});
  ASSERT_THAT(sim.log.lines, SizeIs(1));
  EXPECT_THAT(sim.log.lines[0], HasSubstr("AppleScript Error No.-2700 : AppName 'Quillet' : "
                                          "Hanlder 'doclickmenubaritem' : main.scpt:4:"));
}

// An unknown command yields -1708, the number a missing handler also gives. Here the handler
// exists, so the event must stay on, which the fatal check in the second round confirms.
TEST_F(ScriptRunnerLuaTest, UnknownCommandInsideAnEventHandlerIsLoggedAndTheEventStaysOn) {
  writeMainScript(R"(
function doClickMenuBarItem()
  quillet.send("Nope", "Nope")
  return {}
end
)");
  for (int click = 0; click < 2; ++click) {
    ASSERT_TRUE(delegate.scriptRunner().isDoEvent(kEventClickMenuBarItem));
    delegate.doAppleScriptWithFunction("doclickmenubaritem", {});
  }
  ASSERT_THAT(sim.log.lines, SizeIs(2));
  EXPECT_THAT(sim.log.lines[0],
              HasSubstr("No.-1708 : AppName 'Quillet' : Hanlder 'doclickmenubaritem' : main.scpt:3:"));
  EXPECT_TRUE(delegate.scriptRunner().disableEventDic().empty());
}

TEST_F(ScriptRunnerLuaTest, SyntaxErrorIsReportedAtEveryCall) {
  writeMainScript("function doRun(\n  return {}\nend\n");
  delegate.doAppleScriptWithFunction("doRun", {});
  delegate.doAppleScriptWithFunction("doRun", {});
  ASSERT_THAT(sim.log.lines, SizeIs(2));
  EXPECT_THAT(sim.log.lines[0], HasSubstr("AppleScript Error No.-2741 : AppName 'Quillet' : Hanlder 'doRun' : "
                                          "main.scpt:2:"));
}

// The command returns only after the inner handler has finished, so the inner result is
// interpreted first and the outer one last. "Inner" under Handler selects doHandlerInner, which
// receives the whole record and can therefore read note. The trace table is shared, since both
// functions run in the same loaded script.
TEST_F(ScriptRunnerLuaTest, HandlerCanRunAnotherHandlerThatSendsCommandsBeforeItContinues) {
  writeMainScript(R"(
trace = {}
function doRun()
  table.insert(trace, "outer start")
  quillet.send("Vrax", "RunH", { Handler = "Inner", note = "hi" })
  table.insert(trace, "outer end")
  return { result = table.concat(trace, ", ") }
end
function doHandlerInner(request, activeApp, host)
  local info = quillet.send("Info", "TApp")
  table.insert(trace, "inner " .. request.note .. " " .. info.scriptPath:match("[^/]+$"))
  return { result = "inner done" }
end
)");
  delegate.doAppleScriptWithEvent(kEventRun, {});
  ASSERT_THAT(results, SizeIs(2));
  ASSERT_TRUE(results[0].has_value());
  EXPECT_EQ(*results[0]->find("result"), ScriptValue("inner done"));
  EXPECT_EQ(lastResultText("result"), "outer start, inner hi main.scpt, outer end");
  EXPECT_THAT(sim.log.lines, IsEmpty());
}

// With no active application the script gets the value quillet.missing, which it can compare
// against, instead of a record whose fields it could read.
TEST_F(ScriptRunnerLuaTest, ActiveApplicationCommandRepliesMissingValueWhenNoneIsActive) {
  writeMainScript(R"(
function doRun()
  local app = quillet.send("Info", "AApp")
  if app == quillet.missing then return { result = "none" } end
  return { result = app.localizedName }
end
)");
  delegate.doAppleScriptWithEvent(kEventRun, {});
  EXPECT_EQ(lastResultText("result"), "none");

  sim.workspace.applications = {RunningApplication{"Mail", "org.example.mail", 42, "/apps/Mail.app", true}};
  delegate.doAppleScriptWithEvent(kEventRun, {});
  EXPECT_EQ(lastResultText("result"), "Mail");
}

// Three runs add one each: two through runInitScript and one through the direct call. The source,
// with its "runs = 0", stays in the file beside the stored value, so the stored value has to win
// on loading; otherwise each run would end at 1.
TEST_F(ScriptRunnerLuaTest, InitScriptKeepsItsValuesFromRunToRun) {
  const std::string init = test::scriptPath(bundle, "init.scpt");
  test::writeFile(init, "runs = 0\nfunction doinit() runs = runs + 1 end\n");
  delegate.scriptRunner().runInitScript();
  delegate.scriptRunner().runInitScript();
  // Each run starts from the file as stored by the run before.
  auto outcome = delegate.scriptRunner().doAppleScriptWithScriptFile(init, "doinit", std::nullopt);
  EXPECT_TRUE(outcome.has_value());
  EXPECT_THAT(test::readFile(init), HasSubstr("runs = 3"));
  EXPECT_THAT(test::readFile(init), HasSubstr("runs = 0\nfunction doinit() runs = runs + 1 end\n"));
}

}  // namespace
}  // namespace quillet
