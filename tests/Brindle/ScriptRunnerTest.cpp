// The handler runner and the event filter, driven with a stand-in engine so
// each test decides exactly what the script answers.
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/HostSettings.h"
#include "Brindle/InfoRecords.h"
#include "Brindle/ScriptRunner.h"
#include "Library/TextCase.h"
#include "Platform/sim/SimFileWatch.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using test::FakeScriptEngine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Runs the delegate against a fake engine that records each call and lets engine_.respond decide
// the outcome. Tests then look at three places: what the engine was asked, what was logged, and
// which results were handed on.
class ScriptRunnerTest : public test::FakeHostTest {
 protected:
  ScriptRunnerTest() : FakeHostTest("Runner", "-- main script\n") {
    // Failed calls are reported too, as an empty optional, so a test can tell a failure from a
    // call that never ran.
    delegate_->setResultObserver([this](const std::optional<ae::Descriptor>& result) { results_.push_back(result); });
  }

  // Names as the engine received them, which means rewritten and in lower case.
  std::vector<std::string> calledHandlers() const {
    std::vector<std::string> names;
    for (const auto& call : engine_.calls) {
      names.push_back(call.handler);
    }
    return names;
  }

  /// The positional parameters of a recorded call, as host values.
  static List parametersOf(const FakeScriptEngine::Call& call) {
    // Absent parameters and ones that do not convert both come out as an empty list, so a test
    // that cares about absence has to look at call.parameters itself.
    if (!call.parameters) {
      return {};
    }
    auto list = listFromDescriptor(*call.parameters);
    return list ? *list : List{};
  }

  // The name must be given in lower case, because it is compared with what the engine receives;
  // "doRun" would never match. Other handlers succeed with a null result.
  void respondNoHandlerFor(const std::string& handler) {
    // Captured by value, since the responder is kept after this function returns.
    engine_.respond = [handler](const FakeScriptEngine::Call& call) {
      if (call.handler == handler) {
        return test::noHandlerOutcome(call.handler);
      }
      return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
    };
  }

  std::vector<std::optional<ae::Descriptor>> results_;
};

// Two given arguments plus the two records make four parameters. Editor is second in the workspace
// list, so it can only have been chosen by its active flag.
TEST_F(ScriptRunnerTest, GivenArgumentsAreFollowedByActiveApplicationAndHostRecords) {
  sim_.workspace.applications = {
      RunningApplication{"Idle", "org.example.idle", 10, "/apps/Idle.app", false},
      RunningApplication{"Editor", "org.example.editor", 11, "/apps/Editor.app", true},
  };
  delegate_->doAppleScriptWithFunction("doselectmenuitem", List{"Open", ScriptValue::int32(7)});

  ASSERT_THAT(engine_.calls, SizeIs(1));
  List parameters = parametersOf(engine_.calls[0]);
  ASSERT_THAT(parameters, SizeIs(4));
  EXPECT_EQ(parameters[0], ScriptValue("Open"));
  EXPECT_EQ(parameters[1], ScriptValue::int32(7));
  const Record* active = parameters[2].recordIf();
  ASSERT_NE(active, nullptr);
  ASSERT_NE(active->find("localizedName"), nullptr);
  EXPECT_EQ(*active->find("localizedName"), ScriptValue("Editor"));
  const Record* host = parameters[3].recordIf();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(*host->find("scriptPath"), ScriptValue(test::scriptPath(bundle_)));
}

// The host record has to be built per call: one kept from the first call would show no windows
// throughout, not the counts 0, 1, 0.
TEST_F(ScriptRunnerTest, EachCallSeesTheHostRecordAsItIsNow) {
  delegate_->doAppleScriptWithFunction("doA", {});
  auto window = std::make_shared<sim::SimWindow>(Rect{{10, 20}, {300, 200}}, true);
  delegate_->infoRecords().addWindow("main", window);
  delegate_->doAppleScriptWithFunction("doB", {});
  delegate_->infoRecords().removeAllWindows();
  delegate_->doAppleScriptWithFunction("doC", {});

  ASSERT_THAT(engine_.calls, SizeIs(3));
  std::vector<size_t> windowCounts;
  for (const auto& call : engine_.calls) {
    List parameters = parametersOf(call);
    ASSERT_THAT(parameters, SizeIs(2));
    // With no arguments given, the active application's record is at index 0 and the host record
    // at index 1.
    windowCounts.push_back(parameters[1].recordIf()->find("allWebViewWindowNameList")->listIf()->size());
  }
  EXPECT_THAT(windowCounts, ElementsAre(0U, 1U, 0U));
}

// The record is still passed when there is no active application, so the host record keeps its
// place as the last parameter.
TEST_F(ScriptRunnerTest, WithNoActiveApplicationTheActiveRecordHoldsOnlyPointerAndScreenFields) {
  delegate_->doAppleScriptWithFunction("doInit", {});
  ASSERT_THAT(engine_.calls, SizeIs(1));
  List parameters = parametersOf(engine_.calls[0]);
  ASSERT_THAT(parameters, SizeIs(2));
  const Record* active = parameters[0].recordIf();
  ASSERT_NE(active, nullptr);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *active) {
    keys.push_back(std::get<std::string>(key));
  }
  EXPECT_THAT(keys, ElementsAre("cursorX", "cursorY", "mouseX", "mouseY", "screenList", "modifierKeyList"));
}

// Anything outside ASCII letters, digits and "_" becomes one "_" per character, not per byte: the
// two bytes of an accented letter give a single "_", so the fourteen given bytes of the second
// case shrink to "doHotKey_t_". Rewriting keeps the case; lowering it is a separate step on the
// way to the engine.
TEST_F(ScriptRunnerTest, HandlerNamesAreRewrittenAndSentLowerCased) {
  struct Case {
    std::string given;
    std::string rewritten;
  };
  const Case cases[] = {
      {"doAfterSecmy-timer x", "doAfterSecmy_timer_x"},
      {"doHotKey\xC3\xA9t\xC3\xA9", "doHotKey_t_"},  // two-byte letters outside A-Z
      {"doHotKey\xF0\x9F\x98\x80", "doHotKey_"},     // one four-byte character, one "_"
      {"doBad\xFFName", "doBad_Name"},               // a stray byte counts as one character
      {"do_Plain_123", "do_Plain_123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScriptRunner::rewriteHandlerName(c.given), c.rewritten) << c.given;
  }

  // Repeating the received name in the message makes one log line show both spellings: the
  // rewritten one from the runner and the lower-cased one from the engine.
  engine_.respond = [](const FakeScriptEngine::Call& call) {
    return test::errorOutcome(-2700, "boom " + call.handler);
  };
  delegate_->doAppleScriptWithFunction("doAfterSecmy-timer x", {});
  ASSERT_THAT(engine_.calls, SizeIs(1));
  EXPECT_EQ(engine_.calls[0].handler, "doaftersecmy_timer_x");
  // The log shows the rewritten name as the script author wrote its case.
  EXPECT_THAT(sim_.log.lines,
              ElementsAre("AppleScript Error No.-2700 : AppName 'Quillet' : Hanlder 'doAfterSecmy_timer_x' : boom "
                          "doaftersecmy_timer_x"));
  // Whoever watches the host hears of it too.
  EXPECT_THAT(sim_.trace.failures, ElementsAre("doAfterSecmy_timer_x: boom doaftersecmy_timer_x"));
}

// Three clicks lead to a single engine call. The first finds no handler and puts the event into
// disableEventDic, after which isDoEvent answers false and the caller skips the call.
TEST_F(ScriptRunnerTest, MissingHandlerUnderWildcardIsSwitchedOffSilently) {
  respondNoHandlerFor("doclickmenubaritem");
  for (int click = 0; click < 3; ++click) {
    if (delegate_->scriptRunner().isDoEvent(kEventClickMenuBarItem)) {
      delegate_->doAppleScriptWithFunction("doclickmenubaritem", {});
    }
  }
  EXPECT_THAT(calledHandlers(), ElementsAre("doclickmenubaritem"));
  EXPECT_THAT(sim_.log.lines, IsEmpty());
  EXPECT_TRUE(delegate_->scriptRunner().disableEventDic().contains("clickmenubaritem"));
  EXPECT_FALSE(delegate_->scriptRunner().currentEventNameDic().contains("clickmenubaritem"));
  // The failed call handed no result on.
  ASSERT_THAT(results_, SizeIs(1));
  EXPECT_FALSE(results_[0].has_value());

  // A later event list naming it does not bring it back.
  delegate_->scriptRunner().setEventDic(Record{{std::string("clickmenubaritem"), "clickmenubaritem"}});
  EXPECT_FALSE(delegate_->scriptRunner().isDoEvent(kEventClickMenuBarItem));
}

// The handler has to equal "do" plus the event name, ignoring case. A shared beginning is not
// enough, so doRunBackup leaves the run event on, and neither is the bare event name "run" without
// its "do".
TEST_F(ScriptRunnerTest, OnlyTheEventsOwnMissingHandlerSwitchesItOff) {
  struct Case {
    std::string_view event;
    const char* handler;
    bool switchedOff;
  };
  for (const Case& c : {
           Case{kEventRun, "doRun", true},
           Case{kEventRun, "DORUN", true},
           Case{kEventRun, "doAfterSecRunBackup", false},
           Case{kEventRun, "doRunBackup", false},
           Case{kEventRun, "run", false},
           Case{kEventClickMenuBarItem, "doDoubleClickMenuBarItem", false},
           Case{kEventSelectMenuItem, "doSelectMenuItems", false},
           Case{kEventSelectMenuItem, "doSelectMenuItem", true},
       }) {
    SCOPED_TRACE(c.handler);
    // Brings back events that an earlier case switched off. Without it the second case would stop
    // at the fatal isDoEvent check, because the first one has just switched the run event off.
    delegate_->scriptRunner().wake();
    sim_.log.lines.clear();
    // The responder compares with the name the engine receives, so the case's spelling is lowered
    // first.
    respondNoHandlerFor(asciiLowercase(c.handler));
    ASSERT_TRUE(delegate_->scriptRunner().isDoEvent(c.event));
    delegate_->doAppleScriptWithFunction(c.handler, {});
    EXPECT_EQ(delegate_->scriptRunner().disableEventDic().contains(c.event), c.switchedOff);
    // Switching off is silent. A missing handler that is not the event's own is logged like an
    // ordinary error.
    EXPECT_THAT(sim_.log.lines, SizeIs(c.switchedOff ? 0 : 1));
    // The count of the dispatched event drops only with its own handler.
    EXPECT_EQ(delegate_->scriptRunner().currentEventNameDic().contains(c.event), !c.switchedOff);
  }
}

// Setting an event list ends the wildcard. An event outside the list is refused before it reaches
// the engine, while a listed one is taken to be wanted, so its missing handler is reported each
// time instead of being switched off.
TEST_F(ScriptRunnerTest, ListedEventWithoutWildcardIsLoggedAtEveryOccurrenceAndNeverSwitchedOff) {
  delegate_->scriptRunner().setEventDic(Record{{std::string("selectmenuitem"), "selectmenuitem"}});
  respondNoHandlerFor("doselectmenuitem");

  EXPECT_FALSE(delegate_->doAppleScriptWithEvent(kEventClickMenuBarItem, {}));
  for (int selection = 0; selection < 2; ++selection) {
    ASSERT_TRUE(delegate_->scriptRunner().isDoEvent(kEventSelectMenuItem));
    delegate_->doAppleScriptWithFunction("doselectmenuitem", List{"Item", ScriptValue::int32(0)});
  }
  EXPECT_THAT(calledHandlers(), ElementsAre("doselectmenuitem", "doselectmenuitem"));
  EXPECT_THAT(sim_.log.lines, SizeIs(2));
  EXPECT_THAT(sim_.log.lines[0], ::testing::HasSubstr("No.-1708 : AppName 'Quillet' : Hanlder 'doselectmenuitem'"));
  EXPECT_TRUE(delegate_->scriptRunner().disableEventDic().empty());
  // Occurrences are counted only under the wildcard, so two accepted events leave no count here.
  EXPECT_TRUE(delegate_->scriptRunner().currentEventNameDic().empty());
}

// Each accepted isDoEvent adds one to the event's count and each failed call of its handler takes
// one away: 2, then 1, then the entry is removed instead of staying at 0. The handler name is
// matched without regard to case, so doMenuDidClose lowers the count of menudidclose.
TEST_F(ScriptRunnerTest, FailedCallsLowerTheWildcardCountAndOtherErrorsAreLogged) {
  ASSERT_TRUE(delegate_->scriptRunner().isDoEvent(kEventMenuDidClose));
  ASSERT_TRUE(delegate_->scriptRunner().isDoEvent(kEventMenuDidClose));
  EXPECT_EQ(*delegate_->scriptRunner().currentEventNameDic().find("menudidclose"), ScriptValue::int64(2));

  // A success leaves the count alone.
  delegate_->doAppleScriptWithFunction("domenudidclose", {});
  EXPECT_EQ(*delegate_->scriptRunner().currentEventNameDic().find("menudidclose"), ScriptValue::int64(2));

  engine_.respond = [](const FakeScriptEngine::Call&) {
    return test::errorOutcome(-2753, "The variable x is not defined.");
  };
  delegate_->doAppleScriptWithFunction("doMenuDidClose", {});
  EXPECT_EQ(*delegate_->scriptRunner().currentEventNameDic().find("menudidclose"), ScriptValue::int64(1));
  delegate_->doAppleScriptWithFunction("doMenuDidClose", {});
  EXPECT_FALSE(delegate_->scriptRunner().currentEventNameDic().contains("menudidclose"));
  EXPECT_THAT(sim_.log.lines, SizeIs(2));
  EXPECT_FALSE(delegate_->scriptRunner().disableEventDic().contains("menudidclose"));

  // A -1708 whose message does not say the handler is missing is an ordinary error.
  ASSERT_TRUE(delegate_->scriptRunner().isDoEvent(kEventMenuDidClose));
  // The number alone does not switch an event off. The message must also say that the handler is
  // missing, or the call is logged and the event stays on.
  engine_.respond = [](const FakeScriptEngine::Call&) { return test::errorOutcome(-1708, "something else"); };
  delegate_->doAppleScriptWithFunction("domenudidclose", {});
  EXPECT_FALSE(delegate_->scriptRunner().disableEventDic().contains("menudidclose"));
  EXPECT_THAT(sim_.log.lines, SizeIs(3));
}

// The error carries no number, message or application name, and each gap is written as "(null)".
// The handler name is still there because it comes from the runner, not from the error.
TEST_F(ScriptRunnerTest, ErrorLoggingCanBeSwitchedOffAndMissingItemsAreWrittenAsNull) {
  engine_.respond = [](const FakeScriptEngine::Call&) { return HandlerOutcome{std::nullopt, ScriptErrorInfo{}}; };
  delegate_->doAppleScriptWithFunction("doSomething", {});
  EXPECT_THAT(sim_.log.lines,
              ElementsAre("AppleScript Error No.(null) : AppName '(null)' : Hanlder 'doSomething' : (null)"));
  EXPECT_THAT(sim_.trace.failures, ElementsAre("doSomething: error (null)"));

  // The one setting silences both outlets: neither the log nor the list of failures grows with the
  // second call.
  delegate_->settings().isLogAppleScriptError = 0;
  delegate_->doAppleScriptWithFunction("doSomething", {});
  EXPECT_THAT(sim_.log.lines, SizeIs(1));
  EXPECT_THAT(sim_.trace.failures, SizeIs(1));
}

// Two calls share one load. After that the call itself notices the changed file, so no test step
// asks for a reload.
TEST_F(ScriptRunnerTest, MainScriptIsLoadedOnceAndReloadedWhenTheFileChanges) {
  delegate_->doAppleScriptWithFunction("doA", {});
  delegate_->doAppleScriptWithFunction("doB", {});
  EXPECT_EQ(engine_.loadCount, 1);

  // Replaced by another file (what an editor's save does).
  const std::string path = test::scriptPath(bundle_);
  test::writeFile(path + ".new", "-- edited\n");
  // A rename puts a different file at the same path, so a check tied to the file first opened
  // would miss it.
  std::filesystem::rename(path + ".new", path);
  delegate_->doAppleScriptWithFunction("doC", {});
  EXPECT_EQ(engine_.loadCount, 2);

  // Rewritten in place with other contents.
  test::writeFile(path, "-- edited again, longer\n");
  delegate_->doAppleScriptWithFunction("doD", {});
  EXPECT_EQ(engine_.loadCount, 3);
  EXPECT_THAT(calledHandlers(), ElementsAre("doa", "dob", "doc", "dod"));
}

// A missing main script is no error: nothing is called, nothing is logged, and the observer does
// not even get an empty result. The absence is not remembered either, so the next call after the
// file appears loads it.
TEST_F(ScriptRunnerTest, WithoutMainScriptNothingRunsUntilTheFileAppears) {
  const std::string path = test::scriptPath(bundle_);
  std::filesystem::remove(path);
  delegate_->doAppleScriptWithFunction("doInit", {});
  EXPECT_THAT(engine_.calls, IsEmpty());
  EXPECT_THAT(sim_.log.lines, IsEmpty());
  EXPECT_THAT(results_, IsEmpty());

  test::writeFile(path, "-- now here\n");
  delegate_->doAppleScriptWithFunction("doInit", {});
  EXPECT_THAT(calledHandlers(), ElementsAre("doinit"));
}

// The ways a file changes on disk, each seen at the next call, with the
// folder watched and with no watch (the file's attributes read per call).
struct MainScriptChange {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and get the path
  // as their argument.
  void (*apply)(const std::string& path);
};

const MainScriptChange kMainScriptChanges[] = {
    {"WrittenInPlace", [](const std::string& path) { test::writeFile(path, "-- written again, longer\n"); }},
    {"RenamedOver",
     [](const std::string& path) {
       test::writeFile(path + ".new", "-- edited\n");
       std::filesystem::rename(path + ".new", path);
     }},
    {"DeletedAndRecreated",
     [](const std::string& path) {
       std::filesystem::remove(path);
       test::writeFile(path, "-- recreated\n");
     }},
    {"TouchedOnly",
     [](const std::string& path) {
       // The contents stay the same and the time moves back by an hour, so the check has to ask
       // whether the time differs, not whether it is newer.
       std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
     }},
};

// The parameter pairs a way of changing the file with a flag: true keeps the default watch, false
// removes it. WithParamInterface is used because the base class is already a complete fixture.
class MainScriptChangeTest : public ScriptRunnerTest,
                             public ::testing::WithParamInterface<std::tuple<MainScriptChange, bool>> {
 protected:
  MainScriptChangeTest() {
    if (!std::get<1>(GetParam())) {
      // Set in the constructor, before a test body makes its first call, so no watch is in place
      // when the script is loaded.
      delegate_->scriptRunner().setFileWatchFactory(nullptr);
    }
  }
  void change() const { std::get<0>(GetParam()).apply(test::scriptPath(bundle_)); }
};

// Exactly one reload per change: doC loads the script again, and doD must find nothing new. Four
// changes in two modes make eight tests.
TEST_P(MainScriptChangeTest, IsSeenAtTheNextCall) {
  delegate_->doAppleScriptWithFunction("doA", {});
  delegate_->doAppleScriptWithFunction("doB", {});
  EXPECT_EQ(engine_.loadCount, 1);
  change();
  delegate_->doAppleScriptWithFunction("doC", {});
  EXPECT_EQ(engine_.loadCount, 2);
  delegate_->doAppleScriptWithFunction("doD", {});
  EXPECT_EQ(engine_.loadCount, 2);
  EXPECT_THAT(calledHandlers(), ElementsAre("doa", "dob", "doc", "dod"));
}

// The file changes while the outer handler is still running, so the check has to happen at the
// inner call and not once per outermost call. Loads: one for doA, none for doOuter, one for
// doInner.
TEST_P(MainScriptChangeTest, IsSeenByANestedCallWrittenJustBeforeIt) {
  delegate_->doAppleScriptWithFunction("doA", {});
  engine_.respond = [this](const FakeScriptEngine::Call& call) {
    // The inner call comes back to this same responder, so without the test for the outer name it
    // would recurse without end.
    if (call.handler == "doouter") {
      change();
      delegate_->doAppleScriptWithFunction("doInner", {});
    }
    return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
  };
  delegate_->doAppleScriptWithFunction("doOuter", {});
  EXPECT_EQ(engine_.loadCount, 2);
  EXPECT_THAT(calledHandlers(), ElementsAre("doa", "doouter", "doinner"));
}

// GoogleTest needs unique names made of letters and digits, so the two parts are joined without a
// separator, as in "RenamedOverWatched".
INSTANTIATE_TEST_SUITE_P(Changes, MainScriptChangeTest,
                         ::testing::Combine(::testing::ValuesIn(kMainScriptChanges), ::testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "Watched" : "WithoutWatch");
                         });

class MainScriptWatchModeTest : public ScriptRunnerTest, public ::testing::WithParamInterface<bool> {
 protected:
  MainScriptWatchModeTest() {
    if (!GetParam()) {
      delegate_->scriptRunner().setFileWatchFactory(nullptr);
    }
  }
};

// Deletion is not treated as a change to load. Once a script is loaded it goes on answering calls,
// unlike at the start, where a missing file means nothing runs. The reappearing file is what
// causes the second load.
TEST_P(MainScriptWatchModeTest, ADeletedFileKeepsTheLoadedScriptUntilOneReappears) {
  const std::string path = test::scriptPath(bundle_);
  delegate_->doAppleScriptWithFunction("doA", {});
  std::filesystem::remove(path);
  delegate_->doAppleScriptWithFunction("doB", {});
  delegate_->doAppleScriptWithFunction("doC", {});
  EXPECT_EQ(engine_.loadCount, 1);
  test::writeFile(path, "-- back\n");
  delegate_->doAppleScriptWithFunction("doD", {});
  EXPECT_EQ(engine_.loadCount, 2);
  EXPECT_THAT(calledHandlers(), ElementsAre("doa", "dob", "doc", "dod"));
}

INSTANTIATE_TEST_SUITE_P(WatchModes, MainScriptWatchModeTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Watched" : "WithoutWatch"; });

TEST_F(ScriptRunnerTest, WithAWatchTheFileIsReadOnlyWhenTheWatchReportsAChange) {
  // Shared with the watches the factory makes, so the test can set what they report and count how
  // often they are asked.
  auto state = std::make_shared<sim::SimFileWatchState>();
  std::vector<std::string> watchedPaths;
  delegate_->scriptRunner().setFileWatchFactory([&](const std::string& path) {
    watchedPaths.push_back(path);
    return std::make_unique<sim::SimFileWatch>(state);
  });
  const std::string path = test::scriptPath(bundle_);
  delegate_->doAppleScriptWithFunction("doA", {});
  EXPECT_THAT(watchedPaths, ElementsAre(path));

  // Unreported, the change goes unseen: no look at the file per call.
  test::writeFile(path, "-- unreported change\n");
  delegate_->doAppleScriptWithFunction("doB", {});
  EXPECT_EQ(engine_.loadCount, 1);
  // Two calls but one question: the call that makes the watch loads the file anyway and does not
  // ask it as well.
  EXPECT_EQ(state->takes, 1);

  state->changed = true;
  delegate_->doAppleScriptWithFunction("doC", {});
  EXPECT_EQ(engine_.loadCount, 2);
  // A report with the file as it was seen last changes nothing.
  state->changed = true;
  // A report only prompts a look at the file. As the file matches what was seen last, the loaded
  // script stays, and the third take shows that the watch was asked.
  delegate_->doAppleScriptWithFunction("doD", {});
  EXPECT_EQ(engine_.loadCount, 2);
  EXPECT_EQ(state->takes, 3);

  // A lost watch: the file is read at once and a new watch made.
  test::writeFile(path, "-- changed while the folder was replaced\n");
  state->lost = true;
  delegate_->doAppleScriptWithFunction("doE", {});
  EXPECT_EQ(engine_.loadCount, 3);
  // The new watch shares this state, so leaving the flag set would make it report itself lost as
  // well.
  state->lost = false;
  delegate_->doAppleScriptWithFunction("doF", {});
  EXPECT_THAT(watchedPaths, ElementsAre(path, path));
  EXPECT_EQ(engine_.loadCount, 3);
}

TEST_F(ScriptRunnerTest, AMainScriptReachedThroughALinkIsReadAtEveryCall) {
  // The folder's watch cannot see the link's target change.
  const std::string path = test::scriptPath(bundle_);
  const std::string target = path + ".target";
  test::writeFile(target, "-- target\n");
  // The path has to be free first, since create_symlink fails when something already exists there.
  std::filesystem::remove(path);
  std::filesystem::create_symlink(target, path);
  // A null watch is how the default factory declines a path, and the runner then reads the file's
  // attributes at each call.
  EXPECT_EQ(watchFileChanges(path), nullptr);
  delegate_->doAppleScriptWithFunction("doA", {});
  test::writeFile(target, "-- target, changed\n");
  delegate_->doAppleScriptWithFunction("doB", {});
  EXPECT_EQ(engine_.loadCount, 2);
}

TEST_F(ScriptRunnerTest, ArgumentsThatCannotBeSentMakeTheHandlerRunWithoutParameters) {
  // One text key and one four-character key in the same record cannot be turned into a descriptor.
  Record mixed;
  mixed.set(std::string("text"), "1");
  mixed.set(FourCharCode("pnam"), "2");
  delegate_->doAppleScriptWithFunction("doSomething", List{ScriptValue(mixed)});
  ASSERT_THAT(engine_.calls, SizeIs(1));
  // One argument that does not convert drops the whole parameter list, the active application and
  // host records included, yet the handler is still called.
  EXPECT_FALSE(engine_.calls[0].parameters.has_value());
}

TEST_F(ScriptRunnerTest, ResultsReachTheInterpreterAndFailuresLeaveHandlerResult) {
  engine_.respond = [](const FakeScriptEngine::Call&) {
    return HandlerOutcome{ae::Descriptor::text("done"), std::nullopt};
  };
  delegate_->doAppleScriptWithFunction("doIt", {});
  ASSERT_THAT(results_, SizeIs(1));
  ASSERT_TRUE(results_[0].has_value());
  EXPECT_EQ(*results_[0], ae::Descriptor::text("done"));

  // Set by hand to a recognizable value, so that a failing call which cleared or replaced it would
  // show.
  delegate_->scriptRunner().setHandlerResult(ScriptValue("kept"));

  engine_.respond = [](const FakeScriptEngine::Call&) { return test::errorOutcome(-2700, "failed"); };
  delegate_->doAppleScriptWithFunction("doIt", {});
  ASSERT_THAT(results_, SizeIs(2));
  EXPECT_FALSE(results_[1].has_value());
  EXPECT_EQ(delegate_->scriptRunner().handlerResult(), ScriptValue("kept"));
}

// The value under Handler is appended to "doHandler", so "Go" calls dohandlergo. The handler gets
// the whole record, not just the name, followed by the two usual records, which makes three
// parameters. A request without a usable name is ignored quietly: dispatch still answers 0, the
// reply stays empty and no handler runs.
TEST_F(ScriptRunnerTest, RunHandlerCommandCallsDoHandlerWithTheRecordAsWritten) {
  Record request;
  request.set(std::string("Handler"), "Go");
  request.set(std::string("Count"), ScriptValue::int32(3));

  struct Case {
    const char* name;
    std::optional<ScriptValue> parameter;
    bool runs;
  };
  const Case cases[] = {
      {"record with Handler", ScriptValue(request), true},
      {"record without the key", ScriptValue(Record{{std::string("other"), "x"}}), false},
      {"text", ScriptValue("Go"), false},
      {"no parameter", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The engine's record grows across cases, so it is emptied before counting this one.
    engine_.calls.clear();
    ae::AppleEvent event(ae::AEEventClass("Vrax"), ae::AEEventID("RunH"));
    if (c.parameter) {
      event.setDirectParameter(*descriptorFromScriptValue(*c.parameter));
    }
    ae::AppleEvent reply;
    ASSERT_EQ(events_.dispatch(event, reply), 0) << c.name;
    EXPECT_EQ(reply.directParameter(), nullptr) << c.name;
    if (!c.runs) {
      EXPECT_THAT(engine_.calls, IsEmpty()) << c.name;
      continue;
    }
    ASSERT_THAT(engine_.calls, SizeIs(1)) << c.name;
    EXPECT_EQ(engine_.calls[0].handler, "dohandlergo");
    List parameters = parametersOf(engine_.calls[0]);
    ASSERT_THAT(parameters, SizeIs(3));
    EXPECT_EQ(parameters[0], ScriptValue(request));
  }
  // Registered for both classes.
  EXPECT_TRUE(events_.hasEventHandler(ae::AEEventClass("VRAX"), ae::AEEventID("RunH")));
}

TEST_F(ScriptRunnerTest, ArgumentsACallerStillHoldsReachTheHandlerAndStayWhole) {
  // Arguments travel to the engine by moving what the call was given; what
  // the caller (or another value sharing a list) still holds must come out
  // as it went in. Texts large enough that an emptied one cannot pass.
  const std::string big = std::string(256 * 1024, 'x') + std::string(1, '\0') + "\xC3\xA9 end";
  const ScriptValue original = List{ScriptValue(big), List{ScriptValue(big), ScriptValue::int32(1)}};
  struct Case {
    const char* name;
    // Makes the call; answers what the caller still holds after it.
    std::function<ScriptValue(BrindleAppDelegate&, const ScriptValue&)> call;
  };
  const Case cases[] = {
      {"a list the caller keeps",
       [](BrindleAppDelegate& d, const ScriptValue& value) {
         const List kept{value};
         d.doAppleScriptWithFunction("doKept", kept);
         return ScriptValue(kept);
       }},
      {"an item sharing its list with a kept value",
       [](BrindleAppDelegate& d, const ScriptValue& value) {
         const ScriptValue shared = value;
         // The list is a temporary that may be moved from, but its item shares storage with the
         // local value, which must survive.
         d.doAppleScriptWithFunction("doKept", List{shared});
         return ScriptValue(List{shared});
       }},
      {"an argument list of a pair that another value shares",
       [](BrindleAppDelegate& d, const ScriptValue& value) {
         const ScriptValue arguments = List{value};
         // Here the sharing is one level down: the pair is a temporary, while the argument list
         // inside it is still held by the local variable.
         d.doAppleScriptWithArray(List{"doKept", arguments});
         return arguments;
       }},
  };
  for (const Case& c : cases) {
    engine_.calls.clear();
    EXPECT_EQ(c.call(*delegate_, original), ScriptValue(List{original})) << c.name;
    ASSERT_THAT(engine_.calls, SizeIs(1)) << c.name;
    const List parameters = parametersOf(engine_.calls[0]);
    // The one argument plus the active application and host records.
    ASSERT_THAT(parameters, SizeIs(3)) << c.name;
    EXPECT_TRUE(parameters[0] == original) << c.name;
  }
}

// The worker blocks until its block has run on the main thread, so the main thread must serve the
// run loop before joining; joining first would leave both waiting for each other. The engine's
// calls are recorded on the main thread too, so the loop can read them without a lock.
TEST_F(ScriptRunnerTest, DelayedCallFromAnotherThreadRunsOnTheMainThread) {
  std::thread source([this] {
    sim_.runLoop.runOnMainThreadAndWait([this] {
      delegate_->doAppleScriptWithArray(List{"doCommandResultDone", List{"output"}});
    });
  });
  while (engine_.calls.empty()) {
    sim_.runLoop.waitForPosted(5.0);
  }
  source.join();
  ASSERT_THAT(engine_.calls, SizeIs(1));
  EXPECT_EQ(engine_.calls[0].handler, "docommandresultdone");
  EXPECT_EQ(parametersOf(engine_.calls[0])[0], ScriptValue("output"));

  // A malformed pair is refused with a log line.
  delegate_->doAppleScriptWithArray(List{ScriptValue::int32(1)});
  EXPECT_THAT(engine_.calls, SizeIs(1));
  EXPECT_THAT(sim_.log.lines, SizeIs(1));
}

class ScriptFileRunnerTest : public ScriptRunnerTest {};

// Differs from a main script call in three ways: no parameters are passed, not even the two
// records, the error is neither logged nor handed to the observer, and the script is written back
// to its file even though the handler failed.
TEST_F(ScriptFileRunnerTest, InitScriptRunsWithoutArgumentsAndIsStoredBack) {
  const std::string init = test::scriptPath(bundle_, "init.scpt");
  test::writeFile(init, "original");
  // What the fake engine hands over as the script's data after the run, and so what the file
  // should contain afterwards.
  engine_.storedData = "stored after run";
  engine_.respond = [](const FakeScriptEngine::Call&) { return test::errorOutcome(-2700, "ignored"); };

  delegate_->scriptRunner().runInitScript();
  ASSERT_THAT(engine_.calls, SizeIs(1));
  EXPECT_EQ(engine_.calls[0].path, init);
  EXPECT_EQ(engine_.calls[0].handler, "doinit");
  EXPECT_FALSE(engine_.calls[0].parameters.has_value());
  EXPECT_EQ(test::readFile(init), "stored after run");
  EXPECT_THAT(sim_.log.lines, IsEmpty());
  EXPECT_THAT(results_, IsEmpty());
}

TEST_F(ScriptFileRunnerTest, InitScriptIsSkippedAfterServingAnOpenAndWhenMissing) {
  delegate_->scriptRunner().runInitScript();  // no init.scpt
  EXPECT_THAT(engine_.calls, IsEmpty());

  test::writeFile(test::scriptPath(bundle_, "init.scpt"), "x");
  // The file exists by now, so the count is the only thing left that can stop the init script.
  delegate_->scriptRunner().setRunServiceCount(1);
  delegate_->scriptRunner().runInitScript();
  EXPECT_THAT(engine_.calls, IsEmpty());
}

// Four values go in and three come out: the real 2.7 is cut to the integer 2, a record with the
// key "boolean" and the value 1 becomes true, another record becomes an error text, and the null
// at the end adds nothing. This path does not append the active application and host records.
TEST_F(ScriptFileRunnerTest, ArgumentsUseTheHostListConversion) {
  const std::string file = dir_.path() + "/other.scpt";
  test::writeFile(file, "x");
  engine_.respond = [](const FakeScriptEngine::Call&) {
    return HandlerOutcome{ae::Descriptor::text("answer"), std::nullopt};
  };
  auto result = delegate_->scriptRunner().doAppleScriptWithScriptFile(
      file, "RunMe",
      List{ScriptValue::real(2.7), ScriptValue(Record{{std::string("boolean"), ScriptValue::int32(1)}}),
           ScriptValue(Record{{std::string("other"), "x"}}), ScriptValue::null()});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, ae::Descriptor::text("answer"));
  ASSERT_THAT(engine_.calls, SizeIs(1));
  EXPECT_EQ(engine_.calls[0].handler, "runme");
  ASSERT_TRUE(engine_.calls[0].parameters.has_value());
  EXPECT_EQ(*engine_.calls[0].parameters, ae::Descriptor::list({ae::Descriptor::int32(2), ae::Descriptor::boolean(true),
                                                                ae::Descriptor::text("ERROR : invalid Class")}));
  // Nothing was stored (the engine could not produce data): the file is as it was.
  EXPECT_EQ(test::readFile(file), "x");
}

struct TimeLimitKeyCase {
  const char* name;
  std::optional<ScriptValue> value;  // none: the key is absent
  // Expected limit in the end; std::nullopt means that none is set, whether the key was absent or
  // its value refused.
  std::optional<double> limit;
  bool logged;
};

class HandlerTimeLimitKeyTest : public ::testing::TestWithParam<TimeLimitKeyCase> {};

TEST_P(HandlerTimeLimitKeyTest, InfoPlistValueBecomesTheLimitOrOneLogLine) {
  const TimeLimitKeyCase& c = GetParam();
  Record info{{std::string("CFBundleName"), "Timed"}};
  if (c.value) {
    info.set(std::string(kHandlerTimeLimitKey), *c.value);
  }
  sim::SimSystemLog log;
  EXPECT_EQ(handlerTimeLimitFromInfo(info, log), c.limit);
  EXPECT_THAT(log.linesContaining(kHandlerTimeLimitKey), SizeIs(c.logged ? 1 : 0));
  // Together with the check above, this proves that the single line names the key and that nothing
  // else was logged.
  EXPECT_THAT(log.lines, SizeIs(c.logged ? 1 : 0));
}

// Integers and reals are accepted when positive and finite, so 5 becomes 5.0. Zero is refused, not
// read as "no limit", text is not parsed even if it looks like a number, and true does not pass
// for 1. An absent key is the one case that leaves no limit without a log line.
INSTANTIATE_TEST_SUITE_P(
    Values, HandlerTimeLimitKeyTest,
    ::testing::Values(TimeLimitKeyCase{"Absent", std::nullopt, std::nullopt, false},
                      TimeLimitKeyCase{"Integer", ScriptValue::int32(5), 5.0, false},
                      TimeLimitKeyCase{"Real", ScriptValue::real(0.25), 0.25, false},
                      TimeLimitKeyCase{"Zero", ScriptValue::int32(0), std::nullopt, true},
                      TimeLimitKeyCase{"Negative", ScriptValue::real(-3), std::nullopt, true},
                      TimeLimitKeyCase{"Infinite", ScriptValue::real(HUGE_VAL), std::nullopt, true},
                      TimeLimitKeyCase{"Text", ScriptValue("10"), std::nullopt, true},
                      TimeLimitKeyCase{"Boolean", ScriptValue::boolean(true), std::nullopt, true}),
    [](const ::testing::TestParamInfo<TimeLimitKeyCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quillet
