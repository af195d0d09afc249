// The handler runner with the real Lua engine: what a utility author sees.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class ScriptRunnerLuaTest : public ::testing::Test {
 protected:
  ScriptRunnerLuaTest()
      : bundle_(test::makeBundle(dir_.path(), "Lua")),
        sim_(bundle_),
        engine_(events_, "Quillet"),
        delegate_(sim_.view(), engine_, events_) {
    delegate_.awakeFromNib();
    delegate_.resultObserver = [this](const std::optional<ae::Descriptor>& result) {
      if (!result) {
        results_.emplace_back(std::nullopt);
        return;
      }
      results_.push_back(recordFromDescriptor(*result));
    };
  }

  void writeMainScript(const std::string& source) {
    // Replace the file the way an editor does, so its identity changes.
    const std::string path = test::scriptPath(bundle_);
    test::writeFile(path + ".tmp", source);
    std::filesystem::rename(path + ".tmp", path);
  }

  /// The text under `key` in the last interpreted result.
  std::optional<std::string> lastResultText(const std::string& key) const {
    if (results_.empty() || !results_.back()) {
      return std::nullopt;
    }
    const ScriptValue* value = results_.back()->find(key);
    if (!value || !value->textIf()) {
      return std::nullopt;
    }
    return *value->textIf();
  }

  test::TempDir dir_;
  std::string bundle_;
  sim::SimPlatform sim_;
  ae::EventManager events_;
  LuaEngine engine_;
  BrindleAppDelegate delegate_;
  std::vector<std::optional<Record>> results_;
};

TEST_F(ScriptRunnerLuaTest, HandlerSpelledWithCapitalsRunsForItsEvent) {
  writeMainScript(R"(
function DoRun(activeApp, host)
  return { result = "ran " .. host.scriptPath:match("[^/]+$") }
end
)");
  EXPECT_TRUE(delegate_.doAppleScriptWithEvent(kEventRun, {}));
  EXPECT_EQ(lastResultText("result"), "ran main.scpt");
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(ScriptRunnerLuaTest, TopLevelValuesLiveUntilTheFileIsReplaced) {
  writeMainScript(R"(
count = 0
function doTick()
  count = count + 1
  return { result = tostring(count) }
end
)");
  for (int i = 0; i < 3; ++i) {
    delegate_.doAppleScriptWithFunction("doTick", {});
  }
  EXPECT_EQ(lastResultText("result"), "3");

  writeMainScript(R"(
count = 100
function doTick()
  count = count + 1
  return { result = "new " .. count }
end
)");
  delegate_.doAppleScriptWithFunction("doTick", {});
  EXPECT_EQ(lastResultText("result"), "new 101");
}

TEST_F(ScriptRunnerLuaTest, MissingHandlerIsSilentUnderWildcardAndErrorsAreLoggedWithTheirLine) {
  writeMainScript(R"(
function doclickmenubaritem()
  local t = nil
  return t.field
end
)");
  ASSERT_TRUE(delegate_.isDoEvent(kEventMenuDidClose));
  delegate_.doAppleScriptWithFunction("domenudidclose", {});
  EXPECT_THAT(sim_.log.lines, IsEmpty());
  EXPECT_FALSE(delegate_.isDoEvent(kEventMenuDidClose));

  ASSERT_TRUE(delegate_.isDoEvent(kEventClickMenuBarItem));
  delegate_.doAppleScriptWithFunction("doclickmenubaritem", {});
  ASSERT_THAT(sim_.log.lines, SizeIs(1));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("AppleScript Error No.-2700 : AppName 'Quillet' : "
                                           "Hanlder 'doclickmenubaritem' : main.scpt:4:"));
}

TEST_F(ScriptRunnerLuaTest, UnknownCommandInsideAnEventHandlerIsLoggedAndTheEventStaysOn) {
  writeMainScript(R"(
function doClickMenuBarItem()
  quillet.send("Nope", "Nope")
  return {}
end
)");
  for (int click = 0; click < 2; ++click) {
    ASSERT_TRUE(delegate_.isDoEvent(kEventClickMenuBarItem));
    delegate_.doAppleScriptWithFunction("doclickmenubaritem", {});
  }
  ASSERT_THAT(sim_.log.lines, SizeIs(2));
  EXPECT_THAT(sim_.log.lines[0],
              HasSubstr("No.-1708 : AppName 'Quillet' : Hanlder 'doclickmenubaritem' : main.scpt:3:"));
  EXPECT_TRUE(delegate_.disableEventDic.empty());
}

TEST_F(ScriptRunnerLuaTest, SyntaxErrorIsReportedAtEveryCall) {
  writeMainScript("function doRun(\n  return {}\nend\n");
  delegate_.doAppleScriptWithFunction("doRun", {});
  delegate_.doAppleScriptWithFunction("doRun", {});
  ASSERT_THAT(sim_.log.lines, SizeIs(2));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("AppleScript Error No.-2741 : AppName 'Quillet' : Hanlder 'doRun' : "
                                           "main.scpt:2:"));
}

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
  delegate_.doAppleScriptWithEvent(kEventRun, {});
  ASSERT_THAT(results_, SizeIs(2));
  ASSERT_TRUE(results_[0].has_value());
  EXPECT_EQ(*results_[0]->find("result"), ScriptValue("inner done"));
  EXPECT_EQ(lastResultText("result"), "outer start, inner hi main.scpt, outer end");
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(ScriptRunnerLuaTest, ActiveApplicationCommandRepliesMissingValueWhenNoneIsActive) {
  writeMainScript(R"(
function doRun()
  local app = quillet.send("Info", "AApp")
  if app == quillet.missing then return { result = "none" } end
  return { result = app.localizedName }
end
)");
  delegate_.doAppleScriptWithEvent(kEventRun, {});
  EXPECT_EQ(lastResultText("result"), "none");

  sim_.workspace.applications = {RunningApplication{"Mail", "org.example.mail", 42, "/apps/Mail.app", true}};
  delegate_.doAppleScriptWithEvent(kEventRun, {});
  EXPECT_EQ(lastResultText("result"), "Mail");
}

TEST_F(ScriptRunnerLuaTest, InitScriptKeepsItsValuesFromRunToRun) {
  const std::string init = test::scriptPath(bundle_, "init.scpt");
  test::writeFile(init, "runs = 0\nfunction doinit() runs = runs + 1 end\n");
  delegate_.runInitScript();
  delegate_.runInitScript();
  // Each run starts from the file as stored by the run before.
  auto outcome = delegate_.doAppleScriptWithScriptFile(init, "doinit", std::nullopt);
  EXPECT_TRUE(outcome.has_value());
  EXPECT_THAT(test::readFile(init), HasSubstr("runs = 3"));
  EXPECT_THAT(test::readFile(init), HasSubstr("runs = 0\nfunction doinit() runs = runs + 1 end\n"));
}

}  // namespace
}  // namespace quillet
