// The Lua engine as the host sees it: loading, handler lookup, errors,
// quillet.send and calls that nest.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Library/TerminationRequest.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/ScriptEngine.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "tests/support/LuaDeepEqual.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Drives the Lua engine through its host-facing calls: a script text is written to a temporary
// folder, loaded into an instance, and run by subroutine events that carry a handler name and its
// arguments. Scripts reach back through quillet.send, which dispatches to C++ handlers on the
// event manager given to the engine, and those handlers may run the script again. Tests that nest
// this way declare the instance first, register a lambda that captures it by reference, and fill
// it last. Compiling and running the main chunk happen with a call, not with load, so script
// errors are checked on call outcomes.
constexpr std::string_view kNoHandlerText = "the AppleEvent was not handled by any handler";

class LuaEngineTest : public ::testing::Test {
 protected:
  // The default name matters beyond the path: expected error texts start with main.scpt and a line
  // number. Another name is needed when two scripts must exist side by side.
  std::string write(const std::string& source, const std::string& name = "main.scpt") {
    std::string path = dir_.path() + "/" + name;
    test::writeFile(path, source);
    return path;
  }

  // For scripts that must give an instance. Broken Lua text passes here as well, because its error
  // is reported by the first call and not by load.
  std::unique_ptr<ScriptInstance> load(const std::string& source) {
    std::unique_ptr<ScriptInstance> instance = engine_.load(write(source));
    EXPECT_NE(instance, nullptr);
    return instance;
  }

  // Packs the arguments into one list descriptor that becomes the event's direct parameter, one
  // list item for each Lua argument. Without arguments the list is still sent, but empty; an event
  // with no direct parameter at all has to be built by hand.
  HandlerOutcome call(ScriptInstance& instance, const std::string& name, std::vector<ae::Descriptor> args = {}) {
    return engine_.runHandler(instance, makeSubroutineEvent(name, ae::Descriptor::list(std::move(args))));
  }

  // The result of a call that must succeed.
  ae::Descriptor result(ScriptInstance& instance, const std::string& name, std::vector<ae::Descriptor> args = {}) {
    HandlerOutcome outcome = call(instance, name, std::move(args));
    // The streamed text is evaluated only when the check fails, that is, when there is an error to
    // read, so the access to the empty optional does not happen on success.
    EXPECT_FALSE(outcome.error) << name << ": " << outcome.error->message.value_or("?");
    // The fallback is a text that no test expects, so a missing result shows as a mismatch in the
    // caller's comparison. A null descriptor is a result and passes through unchanged.
    return outcome.result.value_or(ae::Descriptor::text("<no result>"));
  }

  test::TempDir dir_;
  // Has to stay above engine_, whose initializer uses it: members are built in the order they are
  // declared and destroyed in reverse.
  ae::EventManager events_;
  LuaEngine engine_{events_, "Quillet Test"};
};

TEST_F(LuaEngineTest, LoadFailsForMissingFileOrFolder) {
  EXPECT_EQ(engine_.load(dir_.path() + "/absent.scpt"), nullptr);
  // The folder exists and can be opened, so a check for existence alone would not be enough to
  // refuse it.
  EXPECT_EQ(engine_.load(dir_.path()), nullptr);
}

// Covers two rules: load must not block on a path such as a FIFO, and a refusal is logged once for
// repeated loads of the same thing, then again after something else was there.
TEST_F(LuaEngineTest, ScriptThatIsNotARegularFileIsRefusedWithoutWaiting) {
  std::vector<std::string> lines;
  engine_.setLog([&](std::string_view line) { lines.emplace_back(line); });
  const std::string path = dir_.path() + "/main.scpt";
  const std::string refusal = "The script " + path + " is not a regular file and is not loaded";
  const std::vector<std::string> once = {refusal};
  // Two lines for three refused loads of a FIFO: the second load in a row stays silent, and the
  // one after a good load is logged anew.
  const std::vector<std::string> twice = {refusal, refusal};
  // Reports through a bool instead of expectations, because it runs in a child process whose exit
  // code is what the parent checks. Each step is joined with && so that a failed one skips the
  // rest.
  auto fifoSequence = [&] {
    bool ok = mkfifo(path.c_str(), 0600) == 0;
    ok = ok && engine_.load(path) == nullptr && engine_.load(path) == nullptr && lines == once;
    // Writing to the FIFO itself would wait for a reader, so the regular file is made beside it
    // and then renamed over it.
    test::writeFile(path + ".new", "function doRun() return 1 end\n");
    ok = ok && ::rename((path + ".new").c_str(), path.c_str()) == 0 && engine_.load(path) != nullptr;
    // The good load just before ends the silence, so this refusal adds the second log line.
    ok = ok && ::unlink(path.c_str()) == 0 && mkfifo(path.c_str(), 0600) == 0 && engine_.load(path) == nullptr;
    return ok && lines == twice;
  };
  // In a child with an alarm: an open that waits for a writer ends it with SIGALRM.
  EXPECT_EXIT(
      {
        alarm(10);
        _exit(fifoSequence() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  // A folder or a device in its place is refused the same way.
  const std::vector<std::string> kinds = {"folder", "device"};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    // Clears whatever stands at the path from the step before, such as the folder of the first
    // round; a path that does not exist is no error for remove_all.
    std::filesystem::remove_all(path);
    lines.clear();
    if (kind == "folder") {
      std::filesystem::create_directory(path);
    } else {
      std::filesystem::create_symlink("/dev/null", path);
    }
    EXPECT_EQ(engine_.load(path), nullptr);
    EXPECT_EQ(engine_.load(path), nullptr);
    // The device gets its own line although the folder at the same path was refused just before,
    // so the once-only rule depends on what is at the path and not on the path alone.
    EXPECT_EQ(lines, std::vector<std::string>{refusal});
  }
  // Removes the symlink itself; remove_all does not follow it to the device.
  std::filesystem::remove_all(path);
  lines.clear();
  EXPECT_EQ(engine_.load(path), nullptr);
  EXPECT_TRUE(lines.empty()) << "a missing script is not logged here";
}

// A script that does not compile still loads, and its error is given to whoever runs a handler.
TEST_F(LuaEngineTest, SyntaxErrorComesAtEveryRunNotAtLoad) {
  auto instance = engine_.load(write("x = 1\nfunction doRun(\n"));
  ASSERT_NE(instance, nullptr);
  // The second attempt shows that a failed compile is not forgotten: it must give the syntax error
  // again and not, say, a missing handler.
  for (int attempt = 0; attempt < 2; ++attempt) {
    HandlerOutcome outcome = call(*instance, "dorun");
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.error->number, kScriptErrorSyntax);
    EXPECT_THAT(outcome.error->message.value_or(""), StartsWith("main.scpt:3:"));
    EXPECT_EQ(outcome.error->appName, "Quillet Test");
  }
}

TEST_F(LuaEngineTest, BinaryChunkIsRefusedAsSyntaxError) {
  // ESC followed by Lua is the mark of a precompiled chunk. The length is passed because the NUL
  // byte would otherwise end the string early.
  auto instance = load(std::string("\x1bLua\x54\x00garbage", 12));
  HandlerOutcome outcome = call(*instance, "dorun");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->number, kScriptErrorSyntax);
}

TEST_F(LuaEngineTest, MainChunkFailureIsRetriedFromAFreshStart) {
  int pings = 0;
  events_.installEventHandler(FourCharCode("test"), FourCharCode("ping"),
                              [&](const ae::AppleEvent&, ae::AppleEvent&) { ++pings; });
  auto instance = load("quillet.send('test', 'ping')\nseen = (seen or 0) + 1\nerror('boom')\n");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    HandlerOutcome outcome = call(*instance, "dorun");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->number, kScriptErrorRuntime);
    EXPECT_EQ(outcome.error->message, "main.scpt:3: boom");
    // One ping after the first call shows that load did not run the chunk; two after the second
    // show that a failed chunk is run again and not taken as done.
    EXPECT_EQ(pings, attempt);
  }
}

TEST_F(LuaEngineTest, HandlersMatchWhateverTheirCase) {
  auto instance = load(
      "function DoRun() return 'run' end\n"
      "function doSelectMenuItem(title, tag) return title .. '#' .. tag end\n"
      "function dofsevent(paths) return #paths end\n");
  EXPECT_EQ(result(*instance, "dorun"), ae::Descriptor::text("run"));
  // The host lower-cases names; a name it did not lower still matches.
  EXPECT_EQ(result(*instance, "DORUN"), ae::Descriptor::text("run"));
  // The tag has to arrive as a Lua integer: a float would be joined to the title as 3.0 and give
  // Open#3.0.
  EXPECT_EQ(result(*instance, "doselectmenuitem", {ae::Descriptor::text("Open"), ae::Descriptor::int32(3)}),
            ae::Descriptor::text("Open#3"));
  // The outer list holds the arguments and the inner one is the single argument, so paths is a
  // table with one item. If the lists were merged, paths would be the text itself and its length
  // 2.
  EXPECT_EQ(result(*instance, "dofsevent", {ae::Descriptor::list({ae::Descriptor::text("/a")})}),
            ae::Descriptor::int32(1));
}

TEST_F(LuaEngineTest, ResolvedNameIsCheckedAgainAtEveryCall) {
  auto instance = load(
      "function DoTarget() return 1 end\n"
      "function doReplace() DoTarget = nil; DOTARGET = function() return 2 end end\n"
      "function doRemove() DOTARGET = 'not a function' end\n");
  // Makes the engine resolve dotarget to DoTarget first, so that anything it remembers about the
  // name is out of date once doReplace has moved the function to another spelling.
  EXPECT_EQ(result(*instance, "dotarget"), ae::Descriptor::int32(1));
  result(*instance, "doreplace");
  EXPECT_EQ(result(*instance, "dotarget"), ae::Descriptor::int32(2));
  // Leaves a string under the last matching spelling. A global that is not a function does not
  // count as a handler, so the next call ends like one for a missing name.
  result(*instance, "doremove");
  HandlerOutcome outcome = call(*instance, "dotarget");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->number, -1708);
}

TEST_F(LuaEngineTest, OfTwoSpellingsTheFirstInByteOrderWins) {
  auto instance = load("function doFoo() return 'doFoo' end\nfunction DOFOO() return 'DOFOO' end\n");
  // Uppercase O is 0x4F and lowercase o is 0x6F, and D sorts before d in the same way, so DOFOO
  // comes first although doFoo is defined first in the source.
  EXPECT_EQ(result(*instance, "dofoo"), ae::Descriptor::text("DOFOO"));
}

TEST_F(LuaEngineTest, MissingHandlerGivesMinus1708) {
  auto instance = load("notAFunction = 1\nfunction doOther() end\n");
  // Library functions are not handlers, even the one named like a handler.
  for (const char* name : {"domissing", "donotafunction", "print", "dofile"}) {
    SCOPED_TRACE(name);
    HandlerOutcome outcome = call(*instance, name);
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.error->number, -1708);
    // The wording counts as well as the number: an unhandled quillet.send also gives -1708 but
    // must not contain this text, as a later test checks.
    EXPECT_THAT(outcome.error->message.value_or(""), HasSubstr(kNoHandlerText));
    EXPECT_EQ(outcome.error->appName, "Quillet Test");
  }
}

TEST_F(LuaEngineTest, EventThatIsNotASubroutineCallIsNotHandled) {
  auto instance = load("function doRun() return 1 end\n");
  // Carries a subroutine name that the script could serve, so it is the class and ID alone that
  // make this event unhandled.
  ae::AppleEvent wrongClass(FourCharCode("aevt"), FourCharCode("oapp"));
  wrongClass.setParam(ae::keyASSubroutineName, ae::Descriptor::text("dorun"));
  // The reverse case: the class and ID of a subroutine call, but no parameter that names the
  // handler.
  ae::AppleEvent noName(kASAppleScriptSuite, kASSubroutineEvent);
  for (const ae::AppleEvent* event : {&wrongClass, &noName}) {
    HandlerOutcome outcome = engine_.runHandler(*instance, *event);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->number, -1708);
  }
}

TEST_F(LuaEngineTest, ResultIsTheFirstReturnValueOrNull) {
  auto instance = load(
      "function doNothing() end\n"
      "function doNil() return nil end\n"
      "function doTwo() return 'first', 'second' end\n");
  // A handler without a return statement still gives a result, a null descriptor; an absent result
  // would show up here as the fallback text of result().
  EXPECT_EQ(result(*instance, "donothing"), ae::Descriptor::null());
  EXPECT_EQ(result(*instance, "donil"), ae::Descriptor::null());
  EXPECT_EQ(result(*instance, "dotwo"), ae::Descriptor::text("first"));
}

TEST_F(LuaEngineTest, ArgumentsArriveInOrderAndMissingOnesAreNil) {
  auto instance = load("function doArgs(a, b, c) return tostring(a) .. ',' .. tostring(b) .. ',' .. tostring(c) end\n");
  // The third parameter gets no value from the two-item list and is nil in Lua, not an error.
  EXPECT_EQ(result(*instance, "doargs", {ae::Descriptor::int32(1), ae::Descriptor::text("x")}),
            ae::Descriptor::text("1,x,nil"));
  // No direct parameter at all: no arguments.
  HandlerOutcome outcome = engine_.runHandler(*instance, makeSubroutineEvent("doargs", std::nullopt));
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.result, ae::Descriptor::text("nil,nil,nil"));
}

TEST_F(LuaEngineTest, GlobalsSurviveBetweenCalls) {
  auto instance = load("count = 0\nfunction doBump() count = count + 1; return count end\n");
  result(*instance, "dobump");
  result(*instance, "dobump");
  // The main chunk sets count to 0, so 3 is reached only if it ran once for the three calls and
  // they all worked on the same Lua state.
  EXPECT_EQ(result(*instance, "dobump"), ae::Descriptor::int32(3));
}

// One way for a handler to fail and the error information the host must get from it.
struct ErrorCase {
  // Becomes the suffix of the test's name, where googletest accepts letters, digits and
  // underscores.
  const char* name;
  const char* body;  // the handler's body, written on line 2 of the file
  // -2700 stands in the rows whose error brings no number of its own.
  int64_t number;
  // Compared as a whole, so it includes the place in front where the row expects one.
  const char* message;
};

class LuaErrorTest : public LuaEngineTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(LuaErrorTest, ErrorBecomesErrorInformation) {
  const ErrorCase& c = GetParam();
  auto instance = load(std::string("-- errors\nfunction doFail() ") + c.body + " end\n");
  HandlerOutcome outcome = call(*instance, "dofail");
  ASSERT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error->number, c.number);
  EXPECT_EQ(outcome.error->message, c.message);
  EXPECT_EQ(outcome.error->appName, "Quillet Test");
  // The table does not give the brief text, but it must be set for all rows.
  EXPECT_TRUE(outcome.error->briefMessage);
}

// Lua itself puts the place before a string error unless the level is 0, as in the bare row. A
// table with a number or a message gets the place as well, and a missing half is filled in: number
// 7 alone reads "error number 7", a message alone gets -2700. The float 42.0 counts as the number
// 42. A table with __tostring keeps its own text without a place. The code checks count bytes and
// name the argument at fault.
INSTANTIATE_TEST_SUITE_P(
    Errors, LuaErrorTest,
    ::testing::Values(ErrorCase{"Runtime", "local t = nil; return t.x", -2700,
                                "main.scpt:2: attempt to index a nil value (local 't')"},
                      ErrorCase{"StringError", "error('plain')", -2700, "main.scpt:2: plain"},
                      ErrorCase{"StringErrorWithoutPlace", "error('bare', 0)", -2700, "bare"},
                      ErrorCase{"OwnNumberAndMessage", "error({number = -128, message = 'User canceled.'})", -128,
                                "main.scpt:2: User canceled."},
                      ErrorCase{"OwnNumberAsFloat", "error({number = 42.0, message = 'm'})", 42, "main.scpt:2: m"},
                      ErrorCase{"OwnNumberOnly", "error({number = 7})", 7, "main.scpt:2: error number 7"},
                      ErrorCase{"OwnMessageOnly", "error({message = 'only text'})", -2700, "main.scpt:2: only text"},
                      ErrorCase{"TableWithToString",
                                "error(setmetatable({}, {__tostring = function() return 'custom' end}))", -2700,
                                "custom"},
                      ErrorCase{"NilError", "error()", -2700, "(error object is a nil value)"},
                      ErrorCase{"BadCodeText", "return quillet.code('abc')", -2700,
                                "main.scpt:2: bad argument #1 to 'code' (a code has exactly 4 bytes, not 3)"},
                      ErrorCase{"SendWithBadClass", "return quillet.send('abc', 'defg')", -2700,
                                "main.scpt:2: bad argument #1 to 'send' (a code has exactly 4 bytes, not 3)"},
                      ErrorCase{"SendWithNumberClass", "return quillet.send(1234, 'defg')", -2700,
                                "main.scpt:2: bad argument #1 to 'send' (string of 4 bytes expected, got number)"},
                      ErrorCase{"SendWithLongClass", "return quillet.send('abcde', 'defg')", -2700,
                                "main.scpt:2: bad argument #1 to 'send' (a code has exactly 4 bytes, not 5)"},
                      ErrorCase{"SendWithTableClass", "return quillet.send({}, 'defg')", -2700,
                                "main.scpt:2: bad argument #1 to 'send' (string of 4 bytes expected, got table)"},
                      ErrorCase{"SendWithShortID", "return quillet.send('test', 'ec')", -2700,
                                "main.scpt:2: bad argument #2 to 'send' (a code has exactly 4 bytes, not 2)"},
                      ErrorCase{"SendWithEmptyID", "return quillet.send('test', '')", -2700,
                                "main.scpt:2: bad argument #2 to 'send' (a code has exactly 4 bytes, not 0)"},
                      ErrorCase{"SendWithNilID", "return quillet.send('test', nil, 1)", -2700,
                                "main.scpt:2: bad argument #2 to 'send' (string of 4 bytes expected, got nil)"},
                      ErrorCase{"SendWithoutID", "return quillet.send('test')", -2700,
                                "main.scpt:2: bad argument #2 to 'send' (string of 4 bytes expected, got no value)"},
                      ErrorCase{"SendWithBooleanID", "return quillet.send('test', true)", -2700,
                                "main.scpt:2: bad argument #2 to 'send' (string of 4 bytes expected, got boolean)"}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

// doRecurse adds 1 after the inner call returns, so it is not a tail call and each level keeps its
// stack frame; a tail call would loop without growing. doMeta recurses through __index, whose
// function reads the same absent key again.
TEST_F(LuaEngineTest, RunawayRecursionIsAnError) {
  auto instance = load(
      "function doRecurse() local function f(n) return 1 + f(n + 1) end return f(1) end\n"
      "function doMeta() local t = setmetatable({}, {}); getmetatable(t).__index = function(s, k) return s[k] end\n"
      "  return t.x end\n"
      "function doFine() return 'still here' end\n");
  for (const char* name : {"dorecurse", "dometa"}) {
    HandlerOutcome outcome = call(*instance, name);
    ASSERT_TRUE(outcome.error) << name;
    EXPECT_EQ(outcome.error->number, kScriptErrorRuntime);
    // Matches a part of the text, since the two kinds of recursion need not hit the same limit or
    // give the same wording.
    EXPECT_THAT(outcome.error->message.value_or(""), HasSubstr("overflow"));
  }
  EXPECT_EQ(result(*instance, "dofine"), ae::Descriptor::text("still here"));
}

TEST_F(LuaEngineTest, OutOfMemoryIsAnErrorAndTheScriptLivesOn) {
  // 32 MiB holds about 8,000 strings of 4 KiB, so the loop fails long before its bound of 1e9.
  engine_.setMemoryLimit(32u << 20);
  auto instance = load(
      "function doHog() local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 4096) .. i end end\n"
      "function doFine() return 'still here' end\n");
  HandlerOutcome outcome = call(*instance, "dohog");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->number, kScriptErrorRuntime);
  EXPECT_THAT(outcome.error->message.value_or(""), HasSubstr("not enough memory"));
  // The table was local to the failed handler, so nothing holds it afterwards and its memory can
  // be collected. The next test keeps the values in a global instead.
  EXPECT_EQ(result(*instance, "dofine"), ae::Descriptor::text("still here"));
}

TEST_F(LuaEngineTest, ScriptWhoseValuesFillItsMemoryIsLoadedFreshOnce) {
  // 8 MiB here, filled by a chain of tables that the global hog keeps alive, so a collection
  // cannot free it.
  engine_.setMemoryLimit(8u << 20);
  std::vector<std::string> notes;
  engine_.setLog([&](std::string_view line) { notes.emplace_back(line); });
  // Fills memory to the last bytes with values a global keeps.
  auto instance = load(
      "hog = nil\n"
      "function doFill()\n"
      "  local size = 1 << 16\n"
      "  while size > 0 do\n"
      "    if not pcall(function() hog = {hog, string.rep('x', size)} end) then size = size // 2 end\n"
      "  end\n"
      "end\n"
      "function doPing(text, record) return text .. ' ' .. tostring(hog == nil) end\n");
  // doFill begins with blocks of 65,536 bytes and halves the size after each failed allocation,
  // down to 1 and then 0. Its pcall catches the memory errors, so the script goes on running while
  // hardly a byte is left.
  call(*instance, "dofill");
  // Running out of memory inside the script's own pcall is the script's affair and does not cause
  // a reload.
  ASSERT_THAT(notes, ::testing::IsEmpty());

  // Arguments larger than the little the filling loop left as garbage.
  const std::string text(64 * 1024, 'p');
  // The record is one user field, name with the value host. Both arguments have to be built inside
  // the Lua state, which has no room left for the 64 KiB text.
  const std::vector<ae::Descriptor> arguments = {
      ae::Descriptor::text(text),
      ae::Descriptor::record({{ae::keyASUserRecordFields,
                               ae::Descriptor::list({ae::Descriptor::text("name"), ae::Descriptor::text("host")})}})};
  // The answer ends in true only if hog is nil, which means that the main chunk ran again in a new
  // state. The caller sees a normal result and no error, because the call is carried out on the
  // fresh state.
  EXPECT_EQ(result(*instance, "doping", arguments), ae::Descriptor::text(text + " true"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_THAT(notes.front(), StartsWith("main.scpt: the script's values fill its memory"));
  EXPECT_THAT(notes.front(), HasSubstr("loaded fresh"));
  // The fresh instance works from then on, with nothing more to say.
  EXPECT_EQ(result(*instance, "doping", arguments), ae::Descriptor::text(text + " true"));
  // Still one note: the second call with the same large arguments fits, so the script is not
  // loaded again.
  EXPECT_EQ(notes.size(), 1u);
}

// ---- the time limit ---------------------------------------------------------

struct RunawayCase {
  const char* name;
  const char* body;  // the handler's body
  // Searched for within the message, so a row may leave out the place when it does not matter
  // where the error strikes.
  const char* message;
};

class LuaRunawayTest : public LuaEngineTest, public ::testing::WithParamInterface<RunawayCase> {};

TEST_P(LuaRunawayTest, EndsWithAnErrorAfterTheLimitAndTheScriptLivesOn) {
  // Set before the script is loaded and meant in seconds; the messages repeat it as 0.2 s.
  engine_.setHandlerTimeLimit(0.2);
  auto instance = load(std::string("function doRunaway() ") + GetParam().body +
                       " end\nfunction doFine() return 'still here' end\n");
  HandlerOutcome outcome = call(*instance, "dorunaway");
  ASSERT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error->number, kScriptErrorRuntime);
  EXPECT_THAT(outcome.error->message.value_or(""), HasSubstr(GetParam().message));
  // A normal answer shows that the expired limit of the call before does not strike the next one.
  EXPECT_EQ(result(*instance, "dofine"), ae::Descriptor::text("still here"));
}

// Each row tries to outlive the error in its own way: by catching it with pcall, by looping in a
// coroutine, where a failed resume just returns false to the resumer, or by looping in __tostring
// or __close while an error is already being handled. Ending the innermost loop is therefore not
// enough; the error has to come again until the handler itself is over. The last row calls
// debug.sethook, which is refused at once, so it expects another message.
INSTANTIATE_TEST_SUITE_P(
    Loops, LuaRunawayTest,
    ::testing::Values(
        RunawayCase{"EndlessLoop", "while true do end", "main.scpt:1: handler ran longer than 0.2 s"},
        RunawayCase{"LoopThatCatchesTheError", "while true do pcall(function() while true do end end) end",
                    "handler ran longer than 0.2 s"},
        RunawayCase{"LoopInCoroutines",
                    "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
                    "handler ran longer than 0.2 s"},
        RunawayCase{"ErrorObjectWhoseToStringLoops",
                    "error(setmetatable({}, {__tostring = function() while true do end end}))",
                    "handler ran longer than 0.2 s"},
        RunawayCase{"LoopInAClosingValue",
                    "local v <close> = setmetatable({}, {__close = function() while true do end end}) error('x')",
                    "handler ran longer than 0.2 s"},
        RunawayCase{"LoopInACoroutineResumedFromACoroutine",
                    "coroutine.resume(coroutine.create(function()\n"
                    "  coroutine.resume(coroutine.create(function() while true do end end)) while true do end\n"
                    "end)) while true do end",
                    "handler ran longer than 0.2 s"},
        RunawayCase{"LoopInAWrappedCoroutineCalledFromOne",
                    "coroutine.wrap(function() pcall(coroutine.wrap(function() while true do end end)) "
                    "while true do end end)() while true do end",
                    "handler ran longer than 0.2 s"},
        RunawayCase{"ShortPcallsInALoop", "while true do pcall(function() for i = 1, 1000 do end end) end",
                    "handler ran longer than 0.2 s"},
        RunawayCase{"CoroutineMadeBeforeResumedInALoop",
                    "local co = coroutine.wrap(function() while true do coroutine.yield() end end) "
                    "while true do co() end",
                    "handler ran longer than 0.2 s"},
        RunawayCase{"LoopInAClosingValueOfAClosedCoroutine",
                    "local co = coroutine.create(function()\n"
                    "  local v <close> = setmetatable({}, {__close = function() while true do end end})\n"
                    "  coroutine.yield()\n"
                    "end) coroutine.resume(co) coroutine.close(co) while true do end",
                    "handler ran longer than 0.2 s"},
        RunawayCase{"OwnHookIsRefused", "debug.sethook() while true do end", "debug.sethook is not available"}),
    [](const ::testing::TestParamInfo<RunawayCase>& param) { return std::string(param.param.name); });

TEST_F(LuaEngineTest, NestedCallsShareTheLimitOfTheOutermostCall) {
  engine_.setHandlerTimeLimit(0.2);
  std::unique_ptr<ScriptInstance> instance;
  std::optional<ScriptErrorInfo> innerError;
  events_.installEventHandler(FourCharCode("test"), FourCharCode("nest"), [&](const ae::AppleEvent&, ae::AppleEvent&) {
    // The inner error is kept for the test and not put into the reply, so the send itself
    // succeeds. What stops doOuter is its own expired time.
    innerError = call(*instance, "doinner").error;
  });
  instance = load(
      "function doOuter() quillet.send('test', 'nest') return 'outer went on' end\n"
      "function doInner() while true do end end\n");
  HandlerOutcome outcome = call(*instance, "doouter");
  ASSERT_TRUE(innerError);
  EXPECT_THAT(innerError->message.value_or(""), HasSubstr("handler ran longer than 0.2 s"));
  // The outer call's time is over as well: it does not go on.
  ASSERT_TRUE(outcome.error);
  EXPECT_THAT(outcome.error->message.value_or(""), HasSubstr("handler ran longer than 0.2 s"));
}

// Scripts that wait for wall time: quillet.send('test', 'wall') answers the
// host's steady clock in seconds, and wait(s) spins in Lua until `s` seconds
// have passed.
class LuaWallTimeTest : public LuaEngineTest {
 protected:
  void SetUp() override {
    // Registered for all tests of this fixture, before their scripts are loaded.
    events_.installEventHandler(
        FourCharCode("test"), FourCharCode("wall"), [](const ae::AppleEvent&, ae::AppleEvent& reply) {
          // The starting point of the steady clock means nothing to the script, which uses
          // differences between two answers alone; the clock does not jump when the system time is
          // set.
          const auto now = std::chrono::steady_clock::now().time_since_epoch();
          reply.setDirectParameter(ae::Descriptor::float64(std::chrono::duration<double>(now).count()));
        });
  }
  static constexpr const char* kWait =
      "local function wait(s) local t = quillet.send('test', 'wall')\n"
      "  while quillet.send('test', 'wall') - t < s do end end\n";
};

TEST_F(LuaWallTimeTest, NestedCallRunsOnTheOuterDeadlineNotAFreshOne) {
  // Each part waits for more than half the limit: the inner one must not
  // finish, as it would with a limit of its own.
  engine_.setHandlerTimeLimit(2);
  std::unique_ptr<ScriptInstance> instance;
  std::optional<HandlerOutcome> inner;
  events_.installEventHandler(FourCharCode("test"), FourCharCode("nest"),
                              [&](const ae::AppleEvent&, ae::AppleEvent&) { inner = call(*instance, "doinner"); });
  // The outer call waits 1 s of its 2 s, so the inner one starts with about 1 s left and wants 1.2
  // s: it is cut off at the 2 s mark. With a fresh limit of 2 s it would finish.
  instance = load(std::string(kWait) +
                  "function doOuter() wait(1) quillet.send('test', 'nest') return 'outer done' end\n"
                  "function doInner() wait(1.2) return 'inner done' end\n");
  HandlerOutcome outcome = call(*instance, "doouter");
  ASSERT_TRUE(inner);
  ASSERT_TRUE(inner->error) << "the inner call ran on a limit of its own";
  EXPECT_THAT(inner->error->message.value_or(""), HasSubstr("handler ran longer than 2 s"));
  // The shared deadline has passed for the outer call too, so it must not return its text.
  ASSERT_TRUE(outcome.error);
}

TEST_F(LuaWallTimeTest, CallAfterATimedOutOneGetsAWholeLimit) {
  engine_.setHandlerTimeLimit(1);
  // co is a global so that the second call can look at the coroutine in which the first one ran
  // out of time.
  auto instance = load(std::string(kWait) +
                       "function doRunaway() co = coroutine.create(function() while true do end end)\n"
                       "  coroutine.resume(co) end\n"
                       "function doHalf() wait(0.6) return coroutine.status(co) end\n");
  HandlerOutcome first = call(*instance, "dorunaway");
  ASSERT_TRUE(first.error);
  EXPECT_THAT(first.error->message.value_or(""), HasSubstr("handler ran longer than 1 s"));
  // Waiting 0.6 s fits into a whole limit of 1 s but would fail if part of the limit were already
  // used up. The coroutine is dead, not suspended, because an error ended it.
  EXPECT_EQ(result(*instance, "dohalf"), ae::Descriptor::text("dead"));
}

TEST_F(LuaEngineTest, ManyShortCallsNeverEndEarly) {
  // A limit far shorter than the whole run, so the limit's timer fires many
  // times between and during the calls. Only a call that failed within its
  // limit is wrong: a busy machine may hold one back past it.
  constexpr double kLimit = 0.05;
  engine_.setHandlerTimeLimit(kLimit);
  // Each call is tiny but also makes and runs a coroutine, so a limit that fires at the wrong
  // moment could strike inside one.
  auto instance = load(
      "n = 0\n"
      "function doShort() for i = 1, 200 do n = n + 1 end\n"
      "  return coroutine.wrap(function() return n end)() end\n");
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  int calls = 0;
  int early = 0;
  // Ends after half a second, which is ten times the limit, or after 200,000 calls on a fast
  // machine.
  while (std::chrono::steady_clock::now() < end && calls < 200'000) {
    const auto start = std::chrono::steady_clock::now();
    const bool failed = call(*instance, "doshort").error.has_value();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // A failure after 0.01 s is counted, one after 0.07 s is not, because there the limit did its
    // work on a call that was held up.
    early += failed && took.count() < kLimit ? 1 : 0;
    ++calls;
  }
  EXPECT_EQ(early, 0) << "of " << calls << " calls";
}

TEST_F(LuaEngineTest, TerminationRequestFromAnotherThreadEndsARunningHandler) {
  // Declared outside the event handler so that the thread outlives it and can be joined after the
  // call.
  std::thread raiser;
  events_.installEventHandler(FourCharCode("test"), FourCharCode("term"), [&](const ae::AppleEvent&, ae::AppleEvent&) {
    raiser = std::thread([] {
      // Gives the send time to return, so that the request arrives while the script is already in
      // its endless loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      TerminationRequest::raise();
    });
  });
  auto instance = load("function doLoop() quillet.send('test', 'term') while true do end end\n");
  HandlerOutcome outcome = call(*instance, "doloop");
  // Joined before the request is cleared, or a late raise could set it again. It also has to come
  // before the first ASSERT: leaving the test with a joinable thread would end the process.
  raiser.join();
  // The request is shared by the whole process, and a failed ASSERT leaves the test at once, so it
  // is cleared before the checks to keep it away from later tests.
  TerminationRequest::clear();
  ASSERT_TRUE(outcome.error);
  EXPECT_THAT(outcome.error->message.value_or(""), HasSubstr("handler stopped: the application is terminating"));
}

TEST_F(LuaEngineTest, TerminationRequestEndsARunningHandlerAndTheNextCallRunsOnceCleared) {
  // Here the request is raised on the script's own thread, before the send returns, so no timing
  // is involved.
  events_.installEventHandler(FourCharCode("test"), FourCharCode("term"),
                              [](const ae::AppleEvent&, ae::AppleEvent&) { TerminationRequest::raise(); });
  auto instance = load(
      "function doLoop() quillet.send('test', 'term') while true do end end\n"
      "function doQuit() return 'quit ran' end\n");
  HandlerOutcome outcome = call(*instance, "doloop");
  // Read before the clear below, to show that stopping the handler does not use up the request: it
  // stays raised until the host clears it.
  const bool stillRaised = TerminationRequest::isRaised();
  TerminationRequest::clear();
  ASSERT_TRUE(outcome.error);
  EXPECT_THAT(outcome.error->message.value_or(""), HasSubstr("handler stopped: the application is terminating"));
  EXPECT_TRUE(stillRaised);
  EXPECT_EQ(result(*instance, "doquit"), ae::Descriptor::text("quit ran"));
}

TEST_F(LuaEngineTest, ArgumentNestedTooDeeplyIsAnError) {
  ae::Descriptor deep = ae::Descriptor::int32(1);
  for (int i = 0; i < 250; ++i) {
    // Wraps the value in one more single-item list, 250 times in all. The handler ignores its
    // argument, so the error can come only from turning the argument into a Lua value.
    deep = ae::Descriptor::list({deep});
  }
  auto instance = load("function doTake(v) return 'taken' end\n");
  HandlerOutcome outcome = call(*instance, "dotake", {deep});
  ASSERT_TRUE(outcome.error);
  EXPECT_THAT(outcome.error->message.value_or(""), HasSubstr("nested too deeply"));
}

// ---- quillet.send -----------------------------------------------------------

class LuaSendTest : public LuaEngineTest {
 protected:
  // echo answers with the parameter it was given, and none handles the event but leaves the reply
  // without an answer.
  void SetUp() override {
    events_.installEventHandler(FourCharCode("test"), FourCharCode("echo"),
                                [this](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                  // Counts sends without a parameter too; those leave
                                  // lastParameter_ as it was, so a test that looks for its absence
                                  // has to reset it first.
                                  ++echoes_;
                                  if (const ae::Descriptor* parameter = event.directParameter()) {
                                    lastParameter_ = *parameter;
                                    reply.setDirectParameter(*parameter);
                                  }
                                });
    events_.installEventHandler(FourCharCode("test"), FourCharCode("none"),
                                [](const ae::AppleEvent&, ae::AppleEvent&) {});
  }

  int echoes_ = 0;
  std::optional<ae::Descriptor> lastParameter_;
};

TEST_F(LuaSendTest, SendsParameterAndReturnsReply) {
  auto instance = load(
      "function doSend() return quillet.send('test', 'echo', {name = 'Ann', n = 2}) end\n"
      "function doSendNothing() return quillet.send('test', 'echo') end\n");
  // User fields are one list in which labels and values alternate. The labels are expected in
  // sorted order, n before name, whatever the order in the Lua table, which has none of its own.
  const ae::Descriptor expected = ae::Descriptor::record(
      {{ae::keyASUserRecordFields, ae::Descriptor::list({ae::Descriptor::text("n"), ae::Descriptor::int32(2),
                                                         ae::Descriptor::text("name"), ae::Descriptor::text("Ann")})}});
  EXPECT_EQ(result(*instance, "dosend"), expected);
  EXPECT_EQ(lastParameter_, expected);
  // Drops the record of the first send; otherwise the check below would find it and not the
  // absence of a parameter.
  lastParameter_.reset();
  EXPECT_EQ(result(*instance, "dosendnothing"), ae::Descriptor::null());
  EXPECT_FALSE(lastParameter_);  // no parameter was sent
  EXPECT_EQ(echoes_, 2);
}

// What the host receives for one kind of parameter, and what the script gets
// back when the host answers with the same descriptor.
struct SendCase {
  const char* name;
  /// The arguments after the class and ID, as written in the call.
  const char* arguments;
  /// What the command sees as its direct parameter; none for no parameter.
  std::optional<ae::Descriptor> received;
  /// Set for values the host only holds for the script: the type code of the
  /// opaque descriptor it receives instead of `received`.
  const char* opaqueType = nullptr;
};

// Equality for descriptors that hold special floats. NaN is unequal to itself, so two NaNs match
// when their types match. -0.0 equals 0.0 in C++, so for two zeros the sign bits are compared as
// well: -0.0 against 0.0 gives false. Everything else is left to the ordinary comparison.
bool sameDescriptor(const ae::Descriptor& a, const ae::Descriptor& b) {
  const std::optional<double> x = a.realIf();
  const std::optional<double> y = b.realIf();
  if (x && y && std::isnan(*x) && std::isnan(*y)) {
    return a.type() == b.type();
  }
  if (x && y && *x == 0 && *y == 0 && std::signbit(*x) != std::signbit(*y)) {
    return false;
  }
  return a == b;
}

// Takes labels and values by turns, with the labels already sorted as the engine sends them.
ae::Descriptor userFields(std::vector<ae::Descriptor> labelsAndValues) {
  return ae::Descriptor::record({{ae::keyASUserRecordFields, ae::Descriptor::list(std::move(labelsAndValues))}});
}

class LuaSendParameterTest : public LuaSendTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(LuaSendParameterTest, HostReceivesTheParameterAndTheScriptGetsTheAnswerBack) {
  // The row's text is pasted into table.pack inside the script, where cyclic and f are defined for
  // the rows that use them. Keeping args.n lets the unpacking pass an explicit nil as one argument
  // and an empty row as none.
  const SendCase& c = GetParam();
  // The value is made once and sent twice, so the second send shows that
  // nothing of the first one stayed behind.
  auto instance = load(std::string(test::kLuaDeepEqual) +
                       "function doSend()\n"
                       "  local cyclic = {} cyclic.self = cyclic\n"
                       "  local f = function() end\n"
                       "  local args = table.pack(" +
                       c.arguments +
                       ")\n"
                       "  local first = quillet.send('test', 'echo', table.unpack(args, 1, args.n))\n"
                       "  local second = quillet.send('test', 'echo', table.unpack(args, 1, args.n))\n"
                       "  return deepEqual(first, args[1]) and deepEqual(second, args[1])\n"
                       "end\n");
  // True only if both answers match the value that was sent; for the opaque rows this means that
  // the script's own table or function survived the way through the host.
  EXPECT_EQ(result(*instance, "dosend"), ae::Descriptor::boolean(true));
  EXPECT_EQ(echoes_, 2);
  if (c.opaqueType != nullptr) {
    ASSERT_TRUE(lastParameter_);
    // The type code and the presence of opaque contents are all that can be checked from outside,
    // as the value itself stays in the script.
    EXPECT_EQ(lastParameter_->type(), FourCharCode::fromString(c.opaqueType));
    EXPECT_NE(lastParameter_->opaqueIf(), nullptr);
  } else if (!c.received) {
    EXPECT_FALSE(lastParameter_) << "no parameter was sent";
  } else {
    ASSERT_TRUE(lastParameter_);
    EXPECT_TRUE(sameDescriptor(*lastParameter_, *c.received))
        << "type " << lastParameter_->type().toString() << ", expected " << c.received->type().toString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LuaSendParameterTest,
    ::testing::Values(
        SendCase{"Integer", "42", ae::Descriptor::int32(42)},
        SendCase{"NegativeInteger", "-7", ae::Descriptor::int32(-7)}, SendCase{"Zero", "0", ae::Descriptor::int32(0)},
        SendCase{"LargestInt32", "2147483647", ae::Descriptor::int32(INT32_MAX)},
        SendCase{"SmallestInt32", "-2147483648", ae::Descriptor::int32(INT32_MIN)},
        SendCase{"JustPastInt32", "2147483648", ae::Descriptor::int64(int64_t{2147483648})},
        SendCase{"LargestInteger", "math.maxinteger", ae::Descriptor::int64(INT64_MAX)},
        SendCase{"SmallestInteger", "math.mininteger", ae::Descriptor::int64(INT64_MIN)},
        SendCase{"Real", "1.5", ae::Descriptor::float64(1.5)},
        SendCase{"WholeReal", "3.0", ae::Descriptor::float64(3.0)},
        SendCase{"NegativeZero", "-0.0", ae::Descriptor::float64(-0.0)},
        SendCase{"NaN", "0/0", ae::Descriptor::float64(std::nan(""))},
        SendCase{"Infinity", "math.huge", ae::Descriptor::float64(HUGE_VAL)},
        SendCase{"Text", "'Ann'", ae::Descriptor::text("Ann")}, SendCase{"EmptyText", "''", ae::Descriptor::text("")},
        SendCase{"LongText", "string.rep('x', 100)", ae::Descriptor::text(std::string(100, 'x'))},
        SendCase{"TextWithNul", "'a\\0b'", ae::Descriptor::text(std::string("a\0b", 3))},
        SendCase{"TextNotUtf8", "'\\xff\\xfe\\x80'", ae::Descriptor::text("\xff\xfe\x80")},
        SendCase{"True", "true", ae::Descriptor::boolean(true)},
        SendCase{"False", "false", ae::Descriptor::boolean(false)}, SendCase{"Nil", "nil", std::nullopt},
        SendCase{"Missing", "", std::nullopt}, SendCase{"Null", "quillet.null", ae::Descriptor::null()},
        SendCase{"MissingValue", "quillet.missing", ae::Descriptor::missingValue()},
        SendCase{"Code", "quillet.code('abcd')", ae::Descriptor::code("abcd")},
        SendCase{"CodeOfOddBytes", "quillet.code('\\0\\255a ')",
                 ae::Descriptor::code(FourCharCode(uint32_t{0x00FF6120}))},
        SendCase{"Record", "{name = 'Ann', n = 2}",
                 userFields({ae::Descriptor::text("n"), ae::Descriptor::int32(2), ae::Descriptor::text("name"),
                             ae::Descriptor::text("Ann")})},
        SendCase{"KeyedRecord", "quillet.keyed({pnam = 'x', ID__ = 3})",
                 ae::Descriptor::record({{FourCharCode("ID__"), ae::Descriptor::int32(3)},
                                         {FourCharCode("pnam"), ae::Descriptor::text("x")}})},
        SendCase{"EmptyRecord", "quillet.record()", ae::Descriptor::record({})},
        SendCase{"EmptyList", "{}", ae::Descriptor::list({})},
        SendCase{
            "List", "{1, 'two', 3.5, true, quillet.null}",
            ae::Descriptor::list({ae::Descriptor::int32(1), ae::Descriptor::text("two"), ae::Descriptor::float64(3.5),
                                  ae::Descriptor::boolean(true), ae::Descriptor::null()})},
        SendCase{"NestedList", "{{1}, {a = {}}}",
                 ae::Descriptor::list({ae::Descriptor::list({ae::Descriptor::int32(1)}),
                                       userFields({ae::Descriptor::text("a"), ae::Descriptor::list({})})})},
        SendCase{"CyclicTable", "cyclic", std::nullopt, "ltab"},
        SendCase{"ListHoldingACycle", "{1, cyclic}", std::nullopt, "ltab"},
        SendCase{"MixedTable", "{1, x = 2}", std::nullopt, "ltab"}, SendCase{"Function", "f", std::nullopt, "lref"},
        SendCase{"Coroutine", "coroutine.create(f)", std::nullopt, "lref"},
        SendCase{"OtherUserdata", "io.stdout", std::nullopt, "lref"},
        SendCase{"ExtraArgumentsIgnored", "5, 'more'", ae::Descriptor::int32(5)}),
    [](const ::testing::TestParamInfo<SendCase>& param) { return std::string(param.param.name); });

TEST_F(LuaSendTest, CodesAreReadByteForByte) {
  // High and NUL bytes in a class or ID reach the host as the same bytes, high byte first.
  int served = 0;
  // In the script the class is written '\0\255a ', the bytes 00 FF 61 20, and the ID '\128\0zz',
  // the bytes 80 00 7A 7A; read with the high byte first they give these two numbers.
  events_.installEventHandler(FourCharCode(uint32_t{0x00FF6120}), FourCharCode(uint32_t{0x80007A7A}),
                              [&](const ae::AppleEvent&, ae::AppleEvent& reply) {
                                ++served;
                                reply.setDirectParameter(ae::Descriptor::text("odd"));
                              });
  auto instance = load("function doSend() return quillet.send('\\0\\255a ', '\\128\\0zz') end\n");
  EXPECT_EQ(result(*instance, "dosend"), ae::Descriptor::text("odd"));
  EXPECT_EQ(served, 1);
}

TEST_F(LuaSendTest, NothingOfOneSendCarriesOverToTheNext) {
  // Each command sees only its own class, ID and parameter, and the script
  // only that command's answer, whatever the command before did or raised.
  std::vector<std::string> seen;
  // Notes class and ID, then the parameter's text, its type code if it is not text, or "-" if
  // there is none, and last 1 or 0 for an error number found on the incoming event.
  auto note = [&](const ae::AppleEvent& event) {
    const ae::Descriptor* p = event.directParameter();
    seen.push_back(event.eventClass().toString() + event.eventID().toString() + " " +
                   (p == nullptr ? "-" : (p->textIf() != nullptr ? *p->textIf() : p->type().toString())) + " " +
                   std::to_string(event.param(ae::keyErrorNumber) != nullptr));
  };
  // Comes after the other commands to look for leftovers. It gives no answer, so the script must
  // get nil even when the command before had set one.
  events_.installEventHandler(FourCharCode("test"), FourCharCode("look"),
                              [&](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                note(event);
                                EXPECT_EQ(reply.eventClass(), FourCharCode("aevt"));
                                EXPECT_EQ(reply.eventID(), FourCharCode("ansr"));
                                EXPECT_EQ(reply.directParameter(), nullptr);
                                EXPECT_EQ(reply.param(ae::keyErrorNumber), nullptr);
                                EXPECT_EQ(reply.param(ae::keyErrorString), nullptr);
                              });
  events_.installEventHandler(FourCharCode("test"), FourCharCode("fail"),
                              [&](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                note(event);
                                // Set together with an error, so the script must see the error,
                                // and the next command must not find this text in its reply.
                                reply.setDirectParameter(ae::Descriptor::text("ignored"));
                                reply.setError(7, "failed");
                              });
  events_.installEventHandler(FourCharCode("test"), FourCharCode("thrw"),
                              [&](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                note(event);
                                // Leaves a half-filled reply behind before throwing, the state
                                // most likely to leak into the next send.
                                reply.setDirectParameter(ae::Descriptor::text("half done"));
                                throw std::runtime_error("host broke");
                              });
  auto instance = load(
      "function doRun()\n"
      "  local out = {}\n"
      "  out[#out + 1] = tostring(quillet.send('test', 'echo', 'one'))\n"
      "  out[#out + 1] = tostring(quillet.send('test', 'look'))\n"
      "  out[#out + 1] = tostring(select(2, pcall(quillet.send, 'test', 'fail', 'two')).number)\n"
      "  out[#out + 1] = tostring(quillet.send('test', 'look', 'three'))\n"
      "  out[#out + 1] = tostring(select(2, pcall(quillet.send, 'test', 'thrw', 'four')))\n"
      "  out[#out + 1] = tostring(quillet.send('test', 'look'))\n"
      "  out[#out + 1] = tostring(select(2, pcall(quillet.send, 'Nope', 'Nope', 'five')).number)\n"
      "  out[#out + 1] = tostring(quillet.send('test', 'look'))\n"
      "  out[#out + 1] = tostring(select(2, pcall(quillet.send, 'test', 'ec', 'six')) ~= nil)\n"
      "  out[#out + 1] = tostring(quillet.send('test', 'look'))\n"
      "  return table.concat(out, ',')\n"
      "end\n");
  // Ten sends give ten entries, but the list of commands seen holds seven: echo takes no note,
  // NopeNope has no handler, and the two-byte ID is refused before anything is dispatched.
  EXPECT_EQ(result(*instance, "dorun"), ae::Descriptor::text("one,nil,7,nil,host broke,nil,-1708,nil,true,nil"));
  EXPECT_EQ(seen, (std::vector<std::string>{"testlook - 0", "testfail two 0", "testlook three 0", "testthrw four 0",
                                            "testlook - 0", "testlook - 0", "testlook - 0"}));
}

TEST_F(LuaSendTest, NestedSendsLeaveTheOuterEventAndReplyAlone) {
  // The outer command answers before it runs a handler that sends again; its
  // event and reply must still be its own when the inner sends are over.
  std::unique_ptr<ScriptInstance> instance;
  // Each run of nest adds six entries, once its inner call is over: the inner result, then the
  // event's code, the parameter, the reply's ID, the answer and the error state.
  std::vector<std::string> checks;
  events_.installEventHandler(
      FourCharCode("test"), FourCharCode("nest"), [&](const ae::AppleEvent& event, ae::AppleEvent& reply) {
        // A copy, so the later comparison would notice if an inner send had overwritten the
        // event's own parameter.
        const ae::Descriptor before = *event.directParameter();
        // Answers before the inner call, so that a reply shared with the inner sends would lose
        // this text.
        reply.setDirectParameter(ae::Descriptor::text("outer answer"));
        HandlerOutcome inner = call(*instance, "doinner", {before});
        checks.push_back(inner.result ? inner.result->textIf() != nullptr ? *inner.result->textIf() : "?" : "none");
        checks.push_back(event.eventClass().toString() + event.eventID().toString());
        checks.push_back(event.directParameter() != nullptr && *event.directParameter() == before ? "same parameter"
                                                                                                  : "parameter lost");
        checks.push_back(reply.eventID().toString());
        checks.push_back(reply.directParameter() != nullptr ? *reply.directParameter()->textIf() : "no answer");
        checks.push_back(reply.param(ae::keyErrorNumber) == nullptr ? "no error" : "error");
      });
  events_.installEventHandler(FourCharCode("test"), FourCharCode("fail"),
                              [](const ae::AppleEvent&, ae::AppleEvent& reply) { reply.setError(9, "inner failed"); });
  // doInner makes three sends of its own: an echo with text, a failing one, and an echo with a
  // number. Their results are joined into one text, which the host handler notes as its first
  // entry.
  instance = load(
      "function doOuter() return quillet.send('test', 'nest', 'outer parameter') end\n"
      "function doInner(x)\n"
      "  local a = quillet.send('test', 'echo', 'inner ' .. x)\n"
      "  local ok = pcall(quillet.send, 'test', 'fail', {1, 2, 3})\n"
      "  local b = quillet.send('test', 'echo', 12345)\n"
      "  return a .. ' ' .. tostring(ok) .. ' ' .. b\n"
      "end\n");
  EXPECT_EQ(result(*instance, "doouter"), ae::Descriptor::text("outer answer"));
  EXPECT_EQ(checks, (std::vector<std::string>{"inner outer parameter false 12345", "testnest", "same parameter", "ansr",
                                              "outer answer", "no error"}));
  // Two levels deep from a coroutine, then a plain send: all still in order.
  instance = load(
      "depth = 0\n"
      "function doOuter() return quillet.send('test', 'nest', 'outer parameter') end\n"
      "function doInner(x)\n"
      "  depth = depth + 1\n"
      "  if depth < 3 then\n"
      "    return coroutine.wrap(function() return quillet.send('test', 'nest', 'level ' .. depth) end)()\n"
      "  end\n"
      "  return 'bottom'\n"
      "end\n");
  // The first half left six entries, which would shift the positions checked below.
  checks.clear();
  EXPECT_EQ(result(*instance, "doouter"), ae::Descriptor::text("outer answer"));
  // doOuter sends nest once, and doInner sends it again at depth 1 and depth 2 before it returns
  // at depth 3: three runs with six entries each.
  ASSERT_EQ(checks.size(), 18u);
  for (size_t level = 0; level < 3; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(checks[level * 6 + 1], "testnest");
    EXPECT_EQ(checks[level * 6 + 2], "same parameter");
    EXPECT_EQ(checks[level * 6 + 4], "outer answer");
  }
  // The innermost run finishes first, so its entries come first and hold the text returned at
  // depth 3.
  EXPECT_EQ(checks[0], "bottom");
  // depth is a global and stands at 3 by now, so this call raises it to 4 and returns without
  // sending.
  EXPECT_EQ(result(*instance, "doinner", {ae::Descriptor::text("x")}), ae::Descriptor::text("bottom"));
}

TEST_F(LuaSendTest, NullParameterIsSentAsNull) {
  auto instance = load("function doSend() return quillet.send('test', 'echo', quillet.null) == quillet.null end\n");
  EXPECT_EQ(result(*instance, "dosend"), ae::Descriptor::boolean(true));
  // A stored null and no stored parameter are different things: nil in place of quillet.null would
  // leave this optional empty.
  EXPECT_EQ(lastParameter_, ae::Descriptor::null());
}

TEST_F(LuaSendTest, ReplyWithoutDirectParameterGivesNil) {
  // Compares with nil inside the script, since a returned nil and a returned quillet.null would
  // look the same to the host.
  auto instance = load("function doSend() local r = quillet.send('test', 'none', 1) return r == nil end\n");
  EXPECT_EQ(result(*instance, "dosend"), ae::Descriptor::boolean(true));
}

TEST_F(LuaSendTest, UnregisteredPairRaisesMinus1708) {
  auto instance = load(
      "function doSend()\n"
      "  return quillet.send('Nope', 'Nope', 1)\n"
      "end\n"
      "function doCatch()\n"
      "  local ok, e = pcall(quillet.send, 'Nope', 'Nope')\n"
      "  return {ok = ok, number = e.number, message = e.message}\n"
      "end\n");
  HandlerOutcome outcome = call(*instance, "dosend");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->number, -1708);
  // The place is that of the send in the script. In doCatch below, pcall calls quillet.send
  // directly, with no script line in between, so the caught message has none.
  EXPECT_THAT(outcome.error->message.value_or(""), StartsWith("main.scpt:2: "));
  EXPECT_THAT(outcome.error->message.value_or(""), HasSubstr("NopeNope"));
  // Not the missing-handler message, which would switch the calling event off.
  EXPECT_THAT(outcome.error->message.value_or(""), Not(HasSubstr(kNoHandlerText)));

  const ae::Descriptor caught = result(*instance, "docatch");
  // Labels and values alternate in label order, message, number, ok, so the values stand at 1, 3
  // and 5 of the six items.
  const auto& fields = *caught.field(ae::keyASUserRecordFields)->listIf();
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[1], ae::Descriptor::text("\u00ABevent NopeNope\u00BB : the host does not understand this command"));
  EXPECT_EQ(fields[3], ae::Descriptor::int32(-1708));
  EXPECT_EQ(fields[5], ae::Descriptor::boolean(false));
}

TEST_F(LuaSendTest, FailedCommandRaisesItsNumberAndMessage) {
  events_.installEventHandler(FourCharCode("test"), FourCharCode("fail"),
                              [](const ae::AppleEvent&, ae::AppleEvent& reply) {
                                // An answer beside an error: the error wins and the script does
                                // not get this text.
                                reply.setDirectParameter(ae::Descriptor::text("ignored"));
                                reply.setError(ae::errAEParamError, "bad pattern \"(\"");
                              });
  auto instance = load(
      "function doCatch()\n"
      "  local ok, e = pcall(quillet.send, 'test', 'fail', '(')\n"
      "  return {ok = ok, number = e.number, message = e.message}\n"
      "end\n"
      "function doRaise()\n"
      "  quillet.send('test', 'fail')\n"
      "end\n");
  const ae::Descriptor caught = result(*instance, "docatch");
  const auto& fields = *caught.field(ae::keyASUserRecordFields)->listIf();
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[1], ae::Descriptor::text("bad pattern \"(\""));
  // The same number as errAEParamError; the script gets it in the error table as an integer.
  EXPECT_EQ(fields[3], ae::Descriptor::int32(-50));
  EXPECT_EQ(fields[5], ae::Descriptor::boolean(false));

  HandlerOutcome outcome = call(*instance, "doraise");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->number, -50);
  EXPECT_THAT(outcome.error->message.value_or(""), HasSubstr("main.scpt:6: bad pattern"));
}

TEST_F(LuaSendTest, HostExceptionBecomesScriptError) {
  events_.installEventHandler(FourCharCode("test"), FourCharCode("thrw"),
                              [](const ae::AppleEvent&, ae::AppleEvent&) { throw std::runtime_error("host broke"); });
  auto instance =
      load("function doSend() local ok, e = pcall(quillet.send, 'test', 'thrw') return tostring(ok) .. ' ' .. e end\n");
  // The error value is the exception's text as a plain string, not a table, so the script can join
  // it with .. directly.
  EXPECT_EQ(result(*instance, "dosend"), ae::Descriptor::text("false host broke"));
}

TEST_F(LuaSendTest, TablesWithoutADescriptorFormAreLetGoWhenTheirCommandEnds) {
  // The tables have an item and named fields, among them a function, so the host holds them only
  // as opaque values. With 4 MiB the loop gets through only if each is released after its send;
  // the command none keeps no copy, while echo would keep the last one.
  engine_.setMemoryLimit(4u << 20);
  // About 10 MB of tables in one handler, each held only while it is sent.
  auto instance = load(
      "function doSendMany() for i = 1, 20000 do\n"
      "  quillet.send('test', 'none', {1, f = function() end, s = string.rep('x', 300) .. i}) end return 'sent' end\n");
  EXPECT_EQ(result(*instance, "dosendmany"), ae::Descriptor::text("sent"));
}

TEST_F(LuaSendTest, SendFromCoroutineWorks) {
  // The send runs on the coroutine's own Lua stack, and its result is yielded from there to the
  // handler.
  auto instance = load(
      "function doCo()\n"
      "  local co = coroutine.wrap(function() coroutine.yield(quillet.send('test', 'echo', 'a')) end)\n"
      "  return co()\n"
      "end\n");
  EXPECT_EQ(result(*instance, "doco"), ae::Descriptor::text("a"));
}

TEST_F(LuaSendTest, NestedSendRunHandlerSend) {
  std::unique_ptr<ScriptInstance> instance;
  events_.installEventHandler(FourCharCode("test"), FourCharCode("nest"),
                              [&](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                // The host runs another handler of the same script while the first one waits.
                                HandlerOutcome inner = call(*instance, "doinner", {*event.directParameter()});
                                // Passes the inner result on as the outer answer; an inner failure
                                // would leave the reply empty and give the outer script nil.
                                if (inner.result) {
                                  reply.setDirectParameter(*inner.result);
                                }
                              });
  instance = load(
      "trail = ''\n"
      "function doOuter()\n"
      "  trail = trail .. 'outer>'\n"
      "  local r = quillet.send('test', 'nest', 5)\n"
      "  trail = trail .. '<outer'\n"
      "  return {r = r, trail = trail}\n"
      "end\n"
      "function doInner(x)\n"
      "  trail = trail .. 'inner'\n"
      "  return quillet.send('test', 'echo', x * 2)\n"
      "end\n");
  const ae::Descriptor outcome = result(*instance, "doouter");
  // 5 is doubled and echoed, which gives r = 10. The trail shows that the inner handler ran while
  // the outer one waited in its send, and that both worked on the same globals.
  EXPECT_EQ(outcome,
            ae::Descriptor::record(
                {{ae::keyASUserRecordFields,
                  ae::Descriptor::list({ae::Descriptor::text("r"), ae::Descriptor::int32(10),
                                        ae::Descriptor::text("trail"), ae::Descriptor::text("outer>inner<outer")})}}));
  // The stack is as it was: the script keeps working.
  EXPECT_EQ(result(*instance, "doinner", {ae::Descriptor::int32(1)}), ae::Descriptor::int32(2));
}

TEST_F(LuaSendTest, NestedErrorStaysInTheInnerCall) {
  std::unique_ptr<ScriptInstance> instance;
  std::optional<ScriptErrorInfo> innerError;
  events_.installEventHandler(FourCharCode("test"), FourCharCode("nest"),
                              [&](const ae::AppleEvent&, ae::AppleEvent& reply) {
                                // The inner failure ends as an outcome in the host's hands. As the
                                // handler answers without an error, the outer send returns
                                // normally.
                                innerError = call(*instance, "doinner").error;
                                reply.setDirectParameter(ae::Descriptor::text("after"));
                              });
  instance = load(
      "function doOuter() return quillet.send('test', 'nest') end\n"
      "function doInner() error({number = 5, message = 'inner failed'}) end\n");
  EXPECT_EQ(result(*instance, "doouter"), ae::Descriptor::text("after"));
  ASSERT_TRUE(innerError);
  EXPECT_EQ(innerError->number, 5);
}

TEST_F(LuaSendTest, EndlessNestingEndsWithAnError) {
  std::unique_ptr<ScriptInstance> instance;
  int deepest = 0;
  std::optional<ScriptErrorInfo> innermostError;
  events_.installEventHandler(
      FourCharCode("test"), FourCharCode("down"), [&](const ae::AppleEvent& event, ae::AppleEvent& reply) {
        // The parameter grows by one with each level, so the largest value seen is the depth that
        // was reached.
        deepest = std::max(deepest, static_cast<int>(event.directParameter()->integerIf().value_or(0)));
        HandlerOutcome inner = call(*instance, "dodown", {*event.directParameter()});
        // The deepest call returns first, so the first error noted is the one that stopped the
        // nesting; later ones must not replace it.
        if (inner.error && !innermostError) {
          innermostError = inner.error;
        }
        // Answering at each level turns the inner failure into a normal result, so the outermost
        // call ends well.
        reply.setDirectParameter(ae::Descriptor::text("unwound"));
      });
  instance = load("function doDown(n) return quillet.send('test', 'down', n + 1) end\n");
  EXPECT_EQ(result(*instance, "dodown", {ae::Descriptor::int32(0)}), ae::Descriptor::text("unwound"));
  ASSERT_TRUE(innermostError);
  EXPECT_THAT(innermostError->message.value_or(""), HasSubstr("stack overflow"));
  // A low bound instead of an exact depth, which depends on the limits of Lua and of the engine.
  EXPECT_GT(deepest, 10);
}

TEST_F(LuaSendTest, InstanceDroppedDuringNestedCallFinishesSafely) {
  std::unique_ptr<ScriptInstance> instance;
  events_.installEventHandler(FourCharCode("test"), FourCharCode("drop"),
                              [&](const ae::AppleEvent&, ae::AppleEvent& reply) {
                                instance.reset();  // as the host does when main.scpt changed on disk
                                reply.setDirectParameter(ae::Descriptor::text("dropped"));
                              });
  instance = load("function doOuter() local r = quillet.send('test', 'drop') return r .. ' and finished' end\n");
  // This reference is dead once the event handler has reset the pointer, so it must not be used
  // after the call. The engine has to finish the handler with state that outlives the instance
  // object.
  ScriptInstance& running = *instance;
  HandlerOutcome outcome = call(running, "doouter");
  ASSERT_FALSE(outcome.error) << outcome.error->message.value_or("");
  EXPECT_EQ(outcome.result, ae::Descriptor::text("dropped and finished"));
  EXPECT_EQ(instance, nullptr);
}

TEST_F(LuaSendTest, MainChunkMaySendAndBeCalledBack) {
  std::unique_ptr<ScriptInstance> instance;
  std::optional<ae::Descriptor> seenDuringCompile;
  events_.installEventHandler(FourCharCode("test"), FourCharCode("back"), [&](const ae::AppleEvent&, ae::AppleEvent&) {
    // Runs while the main chunk is still in its send. The call has to use what the chunk has
    // defined so far and must not start the chunk again, which would send and call back without
    // end.
    seenDuringCompile = call(*instance, "doearly").result;
  });
  // doEarly stands above the send, so it is already defined when the host calls back; doRun
  // becomes defined only after the send returns.
  instance = load(
      "function doEarly() return 'early' end\n"
      "quillet.send('test', 'back')\n"
      "function doRun() return 'run' end\n");
  EXPECT_EQ(result(*instance, "dorun"), ae::Descriptor::text("run"));
  EXPECT_EQ(seenDuringCompile, ae::Descriptor::text("early"));
}

TEST_F(LuaSendTest, ScriptsAreSeparate) {
  auto first = load("shared = 'first'\nfunction doGet() return shared end\n");
  // Written under another name so that both files exist at once. tostring turns the absent global
  // into the text nil, which the test can tell from 'first'.
  auto second = engine_.load(write("function doGet() return tostring(shared) end\n", "other.scpt"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(result(*first, "doget"), ae::Descriptor::text("first"));
  EXPECT_EQ(result(*second, "doget"), ae::Descriptor::text("nil"));
}

}  // namespace
}  // namespace quillet
