// The ResultRecord interpreter: the keys, their order, their readings, and
// the keys that end the application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/HostSettings.h"
#include "Brindle/ScriptRunner.h"
#include "Brindle/StatusItemController.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LuaHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using test::textRecord;

class ResultInterpreterTest : public test::FakeHostTest {
 protected:
  // The simulated application needs the delegate so that a termination request reaches it and runs
  // the "quit" handler, which several tests look for in `engine_.calls`.
  ResultInterpreterTest() : FakeHostTest("Interp", "-- main\n") { sim_.application.setDelegate(delegate_.get()); }

  // Hands the record over as a descriptor, the form in which the delegate takes a result, without
  // any script handler having to return it.
  void apply(const Record& result) { delegate_->handleAppleScriptResult(descriptorFromScriptValue(result)); }
};

TEST_F(ResultInterpreterTest, KeysAreAppliedInTheirFixedOrder) {
  // Compared position by position, so a key that is added or moved has to change here too. The
  // places of "quit" and "init" matter most: the keys listed after them are dropped when they end
  // the application, the keys before them still count.
  EXPECT_THAT(BrindleAppDelegate::resultKeyOrder(),
              ElementsAreArray<std::string_view>({"savedict",
                                                  "notificationpriority",
                                                  "debuglog",
                                                  "replacestring",
                                                  "replacetext",
                                                  "quitaftersec",
                                                  "terminatecommand",
                                                  "didfinishloadforframedelay",
                                                  "result",
                                                  "webviewnavigationaction",
                                                  "logapplescripterror",
                                                  "scnotificationlist",
                                                  "runscnotificationhandler",
                                                  "axnotificationlist",
                                                  "fseventfolderlist",
                                                  "autosaveandrestorewindowframebyname",
                                                  "clearwebviewcache",
                                                  "quit",
                                                  "init",
                                                  "sendactionon",
                                                  "autoaddquitmenuitem",
                                                  "autoaddlaunchautomaticallyonloginmenuitem",
                                                  "autoaddquitmenuitemmenutype",
                                                  "autoaddlaunchautomaticallyonloginmenuitemmenutype",
                                                  "autoaddversionmenuitem",
                                                  "autoaddversionmenuitemmenutype",
                                                  "menubaritemimagemaxwidth",
                                                  "menubaritemimagemaxheight",
                                                  "menubaritemalternateimagemaxwidth",
                                                  "menubaritemalternateimagemaxheight",
                                                  "removemenubaritem",
                                                  "menubaritelength",
                                                  "menubaritemtitle",
                                                  "menubaritemhtmltitle",
                                                  "menubaritemtooltip",
                                                  "menubaritemimage",
                                                  "menubaritemalternateimage",
                                                  "menuitemlist",
                                                  "popupmenuitemlist",
                                                  "contextmenuitemlist",
                                                  "idlesec",
                                                  "doaftersec",
                                                  "command",
                                                  "nsworkspacenotificationlist",
                                                  "nsdistributednotificationlist",
                                                  "eventlist",
                                                  "hotkeylist",
                                                  "removehotkeynamelist",
                                                  "webviewwindow",
                                                  "webviewwindowlist"}));
}

// Results whose effect depends on the order the keys take effect in, written
// in another order, in mixed case, with unknown keys among them.
TEST_F(ResultInterpreterTest, KeysTakeEffectInTheFixedOrderWhateverTheirOrderAndCaseInTheRecord) {
  struct Case {
    const char* name;
    Record result;
    // A plain function pointer, so the lambdas below can capture nothing and get the delegate and
    // the platform as arguments.
    void (*check)(BrindleAppDelegate& d, const sim::SimPlatform& sim);
  };
  // All cases run on one delegate, one after the other, and their effects pile up. The case with
  // "Quit" has to stay last, because the one before it expects an application that is not
  // terminating. In the first case "replacestring" is applied first and stores "string", then
  // "replacetext" overwrites it with "text", although the record names them the other way round.
  const Case cases[] = {
      {"the later key of the order wins", textRecord({{"ReplaceText", "text"}, {"REPLACESTRING", "string"}}),
       [](BrindleAppDelegate& d, const sim::SimPlatform&) { EXPECT_EQ(d.settings().serviceReplaceString, "text"); }},
      {"of keys equal but for case the last wins",
       textRecord({{"DebugLog", ScriptValue::int32(1)}, {"debugLOG", ScriptValue::int32(0)}}),
       [](BrindleAppDelegate& d, const sim::SimPlatform&) { EXPECT_EQ(d.settings().isDebugLog, 0); }},
      {"and the other way round",
       textRecord({{"debugLOG", ScriptValue::int32(0)}, {"DebugLog", ScriptValue::int32(1)}}),
       [](BrindleAppDelegate& d, const sim::SimPlatform&) { EXPECT_EQ(d.settings().isDebugLog, 1); }},
      {"a record value has its keys lower-cased at every depth",
       textRecord({{"Result",
                    textRecord({{"Outer", textRecord({{"Inner", "x"}})}, {"List", List{textRecord({{"Kept", "y"}})}}})},
                   {"NoSuchKey", textRecord({{"Ignored", "z"}})}}),
       [](BrindleAppDelegate& d, const sim::SimPlatform&) {
         // "Outer" and "Inner" are lower-cased, but "Kept" stays as written: the lower-casing goes
         // from record to record and does not enter lists.
         EXPECT_EQ(d.scriptRunner().handlerResult(),
                   ScriptValue(textRecord(
                       {{"outer", textRecord({{"inner", "x"}})}, {"list", List{textRecord({{"Kept", "y"}})}}})));
       }},
      {"unknown keys change nothing and log nothing",
       textRecord({{"menuBarItemTitle2", "x"}, {"quitt", ScriptValue::int32(1)}, {"SaveDict", ScriptValue::int32(1)}}),
       [](BrindleAppDelegate& d, const sim::SimPlatform& sim) {
         // The one known key of the record still takes effect, while "quitt" is not taken for
         // "quit".
         EXPECT_EQ(d.settings().save_scriptVarDic, 1);
         EXPECT_FALSE(sim.application.terminating);
       }},
      {"a key after quit in the order is not applied, one before it is",
       textRecord({{"EventList", List{"selectmenuitem"}},
                   {"Quit", ScriptValue::int32(1)},
                   {"DEBUGLOG", ScriptValue::int32(1)}}),
       [](BrindleAppDelegate& d, const sim::SimPlatform& sim) {
         EXPECT_TRUE(sim.application.terminating);
         EXPECT_EQ(d.settings().isDebugLog, 1);
         // "*" is what the event dictionary holds until an "eventlist" is applied, so its presence
         // shows that the key was never reached.
         EXPECT_TRUE(d.scriptRunner().eventDic().contains("*"));
       }},
  };
  engine_.storedData = "-- main\n";  // "quit" writes the script back
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apply(c.result);
    c.check(*delegate_, sim_);
    // The log is not emptied between cases, so a line from an earlier case would fail here as
    // well.
    EXPECT_THAT(sim_.log.lines, IsEmpty());
  }
}

TEST_F(ResultInterpreterTest, IntegerRealAndFlagReadings) {
  struct Case {
    const char* name;
    ScriptValue value;
    uint8_t saveDict;
  };
  // The flag is kept in 8 bits: 256 is 0x100 and leaves 0, 257 is 0x101 and leaves 1. Text is read
  // as its leading integer after blanks, so " 3 apples" gives 3 and "yes" gives 0.
  const Case flags[] = {
      {"one", ScriptValue::int32(1), 1},           {"256 keeps only the low 8 bits", ScriptValue::int32(256), 0},
      {"257", ScriptValue::int32(257), 1},         {"text with a leading integer", ScriptValue(" 3 apples"), 3},
      {"text without one", ScriptValue("yes"), 0}, {"real cut toward zero", ScriptValue::real(1.9), 1},
      {"boolean", ScriptValue::boolean(true), 1},
  };
  for (const auto& c : flags) {
    // No case expects 99, so a key that was skipped cannot pass on the value the previous case
    // left behind.
    delegate_->settings().save_scriptVarDic = 99;
    apply(textRecord({{"SaveDict", c.value}}));
    EXPECT_EQ(delegate_->settings().save_scriptVarDic, c.saveDict) << c.name;
  }

  // Real settings read text the same way as integers: the leading blank and the trailing "s" are
  // ignored and 1.25 remains.
  apply(textRecord({{"didfinishloadforframedelay", ScriptValue(" 1.25s")}, {"logapplescripterror", ScriptValue("0")}}));
  EXPECT_FLOAT_EQ(delegate_->settings().didFinishLoadForFrameDelay, 1.25F);
  EXPECT_EQ(delegate_->settings().isLogAppleScriptError, 0);
}

TEST_F(ResultInterpreterTest, ValuesOfAnUnexpectedKindSkipTheirKeyWithALogLine) {
  // Three values do not fit their keys: a list for a flag, plain text for a list, and a missing
  // value for a number. The good "debuglog" among them shows that a bad key is skipped alone.
  apply(textRecord({{"savedict", List{ScriptValue::int32(1)}},
                    {"debuglog", ScriptValue::int32(0)},
                    {"eventlist", ScriptValue("selectmenuitem")},
                    {"quitaftersec", ScriptValue::missing()}}));
  EXPECT_EQ(delegate_->settings().save_scriptVarDic, 0);
  EXPECT_EQ(delegate_->settings().isDebugLog, 0);  // the keys after a skipped one still apply
  // The refused text leaves the former event dictionary in place instead of emptying it.
  EXPECT_TRUE(delegate_->scriptRunner().eventDic().contains("*"));
  EXPECT_FALSE(delegate_->quitTimer().has_value());
  // The lines follow the fixed key order, not the record: "quitaftersec" is written last here but
  // comes before "eventlist" in the order, so it is logged second.
  ASSERT_THAT(sim_.log.lines, SizeIs(3));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("\"savedict\""));
  EXPECT_THAT(sim_.log.lines[1], HasSubstr("\"quitaftersec\""));
  EXPECT_THAT(sim_.log.lines[2], HasSubstr("\"eventlist\""));
}

TEST_F(ResultInterpreterTest, ResultKeyIsSetOrClearedByEveryInterpretedRecord) {
  // Sets a result first, so that the steps below can tell "left alone" from "cleared".
  apply(textRecord({{"Result", ScriptValue("kept")}}));
  EXPECT_EQ(delegate_->scriptRunner().handlerResult(), ScriptValue("kept"));

  // A list result does not convert to a record: nothing at all changes.
  delegate_->handleAppleScriptResult(descriptorFromScriptValue(ScriptValue(List{"a"})));
  EXPECT_EQ(delegate_->scriptRunner().handlerResult(), ScriptValue("kept"));

  // A single value converts to an empty record, which only clears the result.
  delegate_->handleAppleScriptResult(ae::Descriptor::text("just text"));
  EXPECT_FALSE(delegate_->scriptRunner().handlerResult().has_value());

  // No descriptor at all is accepted too, and leaves the result empty.
  delegate_->handleAppleScriptResult(std::nullopt);
  EXPECT_FALSE(delegate_->scriptRunner().handlerResult().has_value());
}

TEST_F(ResultInterpreterTest, SettingsKeysFollowTheirRules) {
  // One record with many settings keys, to show how each reads its value; the comparisons below
  // differ in whether case matters.
  apply(textRecord(
      {{"notificationpriority", ScriptValue("growl")},
       {"replacestring", ScriptValue("first")},
       {"replacetext", ScriptValue("second")},
       {"sendactionon", List{"LeftMouseDown", "leftmouseup"}},
       {"autoaddquitmenuitem", ScriptValue::int32(1)},
       {"autoaddversionmenuitemmenutype", List{"Menu", "PopupMenu"}},
       {"menubaritemimagemaxheight", ScriptValue("16")},
       {"WebViewNavigationAction", textRecord({{"URL", "http://example.org/"}, {"Action", ScriptValue::int32(1)}})},
       {"eventlist", List{"SelectMenuItem", "Quit"}}}));
  EXPECT_EQ(delegate_->settings().isPostFirstGrowl, 0);  // only "Growl" exactly
  EXPECT_EQ(delegate_->settings().serviceReplaceString, "second");
  // In AppKit's event masks left mouse down is 1 << 1 = 2 and left mouse up is 1 << 2 = 4. With
  // both counted the flag would be 6, so the lower-case "leftmouseup" adds no bit.
  EXPECT_EQ(delegate_->settings().sendActionOnFlag, 2U);
  EXPECT_EQ(delegate_->settings().isAddQuitMenuItem, 1);
  // The menu types keep their case, unlike the event names further down.
  EXPECT_THAT(delegate_->settings().addVersionMenuItemTypeArray,
              ElementsAre(ScriptValue("Menu"), ScriptValue("PopupMenu")));
  EXPECT_EQ(delegate_->settings().menuBarItemImageMaxHeight, 16);
  // The record turns into one entry with the URL as key and the action as value. find() gives a
  // null pointer when there is no such entry, so this must be an ASSERT before the dereference.
  ASSERT_NE(delegate_->settings().navigationActionResultDic.find("http://example.org/"), nullptr);
  EXPECT_EQ(*delegate_->settings().navigationActionResultDic.find("http://example.org/"), ScriptValue::int32(1));
  // The list replaces the initial "*" entry. Each name is lower-cased and stored as both key and
  // value.
  EXPECT_EQ(delegate_->scriptRunner().eventDic(), textRecord({{"selectmenuitem", "selectmenuitem"}, {"quit", "quit"}}));

  apply(textRecord({{"notificationpriority", ScriptValue("Growl")}, {"eventlist", List{}}}));
  EXPECT_EQ(delegate_->settings().isPostFirstGrowl, 1);
  // An empty "eventlist" is no way to switch events off: the dictionary of the previous record
  // stays, and nothing is logged.
  EXPECT_EQ(delegate_->scriptRunner().eventDic(), textRecord({{"selectmenuitem", "selectmenuitem"}, {"quit", "quit"}}));
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(ResultInterpreterTest, AccessibilitySettingsKeepEnabledRecordsOnly) {
  // "Mail" has no "enable" key and counts as enabled, "Notes" is disabled by its 0, "Calendar" is
  // enabled by its 1, and "Broken" has no notification list.
  apply(textRecord(
      {{"axnotificationlist",
        List{textRecord({{"AppName", "Mail"}, {"NotificationList", List{"AXFocusedWindowChanged"}}}),
             textRecord({{"appname", "Notes"}, {"enable", ScriptValue::int32(0)}, {"notificationlist", List{"x"}}}),
             textRecord({{"appname", "Calendar"}, {"enable", ScriptValue::int32(1)}, {"notificationlist", List{"y"}}}),
             textRecord({{"appname", "Broken"}})}}}));
  std::vector<std::string> apps;
  for (const auto& [key, value] : delegate_->settings().axNotificationSettingDic) {
    apps.push_back(std::get<std::string>(key));
  }
  // The settings keep the order of the list; sorted by name, "Calendar" would come first.
  EXPECT_THAT(apps, ElementsAre("Mail", "Calendar"));
  // Exactly one such line, for "Broken". A record that is merely disabled is left out without this
  // complaint.
  EXPECT_THAT(sim_.log.linesContaining("without \"appname\" or \"notificationlist\""), SizeIs(1));
}

TEST_F(ResultInterpreterTest, QuitStopsTheRecordAndTerminatesOnce) {
  // Quitting happens inside this call, since nothing turns the run loop before the checks.
  apply(textRecord({{"quit", ScriptValue::int32(1)}, {"eventlist", List{"selectmenuitem"}}}));
  EXPECT_TRUE(sim_.application.terminating);
  EXPECT_TRUE(delegate_->scriptRunner().eventDic().contains("*"));  // "eventlist" comes after "quit"
  // The termination sequence ran: the "quit" event reached the script.
  ASSERT_THAT(engine_.calls, SizeIs(1));
  EXPECT_EQ(engine_.calls[0].handler, "doquit");

  // A "quit" of 0 asks for nothing and does not stop the record. Even with termination under way,
  // the record is still applied and the count of requests stays at 1.
  apply(textRecord({{"quit", ScriptValue::int32(0)}, {"debuglog", ScriptValue::int32(0)}}));
  EXPECT_EQ(delegate_->settings().isDebugLog, 0);
  EXPECT_EQ(sim_.application.terminateRequests, 1);
}

TEST_F(ResultInterpreterTest, InitRunsTheInitScriptThenTerminates) {
  // The init script is a file of its own beside the main one, and the recorded path below proves
  // that "doinit" was sent to it.
  test::writeFile(test::scriptPath(bundle_, "init.scpt"), "-- init\n");
  // "init" is written first but "savedict" precedes it in the fixed order, so it is applied before
  // the application ends, and "autoaddquitmenuitem" is not.
  apply(textRecord({{"init", ScriptValue::int32(1)},
                    {"savedict", ScriptValue::int32(1)},
                    {"autoaddquitmenuitem", ScriptValue::int32(1)}}));
  ASSERT_THAT(engine_.calls, SizeIs(2));
  EXPECT_EQ(engine_.calls[0].handler, "doinit");
  EXPECT_EQ(engine_.calls[0].path, test::scriptPath(bundle_, "init.scpt"));
  // Initializing ends in the normal termination, so the "quit" handler is called after "doinit",
  // never before it.
  EXPECT_EQ(engine_.calls[1].handler, "doquit");
  EXPECT_TRUE(sim_.application.terminating);
  EXPECT_EQ(delegate_->settings().save_scriptVarDic, 1);  // before "init"
  EXPECT_EQ(delegate_->settings().isAddQuitMenuItem, 0);  // after it: not applied
}

TEST_F(ResultInterpreterTest, QuitTimerFiresAfterItsIntervalAndZeroLeavesItRunning) {
  // Traced on the simulated clock: 1.5 + 0.4 = 1.9 seconds is still short of the 2.0 asked for,
  // and the last 0.2 brings it to 2.1, past the limit.
  apply(textRecord({{"quitaftersec", ScriptValue::real(2.0)}}));
  ASSERT_TRUE(delegate_->quitTimer().has_value());
  sim_.runLoop.advance(1.5);
  // Zero neither cancels the timer nor quits at once; the stored interval stays 2.0 as well.
  apply(textRecord({{"quitaftersec", ScriptValue::int32(0)}}));  // changes nothing
  EXPECT_FLOAT_EQ(delegate_->settings().quitAfterSec, 2.0F);
  sim_.runLoop.advance(0.4);
  EXPECT_FALSE(sim_.application.terminating);
  sim_.runLoop.advance(0.2);
  EXPECT_TRUE(sim_.application.terminating);
  // The timer fires once and does not stay scheduled.
  EXPECT_EQ(sim_.runLoop.activeTimerCount(), 0U);

  // A new interval restarts the count from now.
  sim::SimPlatform other(bundle_);
  test::FakeScriptEngine engine;
  ae::EventManager events;
  // The first application is already terminating, so the restart needs a second platform, engine
  // and delegate. The delegate is declared after the objects it is given and is therefore
  // destroyed before them.
  BrindleAppDelegate delegate(other.view(), engine, events);
  delegate.awakeFromNib();
  // This delegate does not come from the fixture, so it has to be attached to its application by
  // hand.
  other.application.setDelegate(&delegate);
  delegate.handleAppleScriptResult(descriptorFromScriptValue(textRecord({{"quitaftersec", ScriptValue::real(1.0)}})));
  other.runLoop.advance(0.9);
  // Sent at 0.9 seconds, this moves the end from 1.0 to 1.9. At 1.8 nothing has happened yet;
  // without the restart the application would have ended by then. At 2.0 it terminates. The
  // interval is given as text this time, which reads like the real.
  delegate.handleAppleScriptResult(descriptorFromScriptValue(textRecord({{"quitaftersec", ScriptValue("1.0")}})));
  other.runLoop.advance(0.9);
  EXPECT_FALSE(other.application.terminating);
  other.runLoop.advance(0.2);
  EXPECT_TRUE(other.application.terminating);
}

TEST_F(ResultInterpreterTest, MissingValueCreatesNothingAndAnEmptyObserverListIsQuiet) {
  // For a title a missing value is an ordinary "nothing to set": no status item is made and no
  // line is logged, whereas "quitaftersec" logs the same value as unfit.
  apply(textRecord({{"menubaritemtitle", ScriptValue::missing()}, {"menubaritemlength", ScriptValue::int32(30)}}));
  EXPECT_FALSE(sim_.statusBar.item());
  EXPECT_THAT(sim_.log.lines, IsEmpty());
  // Every key is served: an empty accessibility list sets nothing up and says nothing.
  apply(textRecord({{"axnotificationlist", List{}}}));
  // Applied a second time, so that an empty list is also quiet when an empty list came before it.
  apply(textRecord({{"axnotificationlist", List{}}}));
  EXPECT_THAT(sim_.log.lines, IsEmpty());
  EXPECT_EQ(sim_.accessibility.liveObservers(), 0U);
}

TEST_F(ResultInterpreterTest, StatusItemLengthReadings) {
  struct Case {
    // Empty stands for a record without the key, passed on below as a null pointer.
    std::optional<ScriptValue> value;
    double length;
  };
  // -1 and -2 are AppKit's variable and square lengths. The words are matched without regard to
  // case, no value at all means variable, 30.7 is cut to 30, and text that is neither a known word
  // nor a number gives 0.
  const Case cases[] = {
      {std::nullopt, -1},      {ScriptValue("Square"), -2},   {ScriptValue("VARIABLE"), -1},
      {ScriptValue("24"), 24}, {ScriptValue::real(30.7), 30}, {ScriptValue("wide"), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusItemController::getMenuBarItemLength(c.value ? &*c.value : nullptr), c.length);
  }
}

// A ResultRecord sent with Hndl in the middle of a handler is applied at
// once, before the handler goes on; its own result is applied afterwards.
TEST(ResultInterpreterLuaTest, HandleResultCommandAppliesARecordInTheMiddleOfAHandler) {
  test::TempDir dir;
  const std::string bundle = test::makeBundle(dir.path(), "Nested");
  // doRun sends one record through the dispatcher and returns another, so both pass through the
  // interpreter, the sent one while doRun is still on the stack.
  test::writeFile(test::scriptPath(bundle), R"(
function doInit() return {} end
function doRun()
  quillet.send("Vrax", "Hndl", { SaveDict = 1, result = "middle" })
  local seen = quillet.send("Info", "TApp")
  return { result = "end", debuglog = 0 }
end
)");
  sim::SimPlatform sim(bundle);
  ae::EventManager events;
  LuaEngine engine(events, "Quillet");
  BrindleAppDelegate delegate(sim.view(), engine, events);
  delegate.awakeFromNib();
  std::vector<std::string> seen;
  // The observer notes two strings for each result: its "result" text, or "?" if there is none,
  // and the "savedict" setting at that moment. The second string reveals whether the observer is
  // called before or after the record is applied.
  delegate.setResultObserver([&](const std::optional<ae::Descriptor>& result) {
    auto record = result ? recordFromDescriptor(*result) : std::nullopt;
    // Points into `record`, so it must not outlive this call; the text is copied into `seen`.
    const ScriptValue* value = record ? record->find("result") : nullptr;
    seen.push_back(value && value->textIf() ? *value->textIf() : "?");
    seen.push_back("savedict=" + std::to_string(delegate.settings().save_scriptVarDic));
  });
  delegate.applicationDidFinishLaunching();
  // The observer sees a result before it is applied. The empty record of doInit gives "?", the
  // sent record still finds 0 although it carries SaveDict = 1, and the result of doRun finds the
  // 1 that the sent record has set meanwhile.
  EXPECT_THAT(seen, ElementsAre("?", "savedict=0", "middle", "savedict=0", "end", "savedict=1"));
  // The result returned by doRun is applied last and replaces "middle".
  EXPECT_EQ(delegate.scriptRunner().handlerResult(), ScriptValue("end"));
  EXPECT_EQ(delegate.settings().save_scriptVarDic, 1);
  EXPECT_EQ(delegate.settings().isDebugLog, 0);
  EXPECT_THAT(sim.log.lines, IsEmpty());
}

// A termination asked for while a handler runs waits until the outermost
// handler call has returned and its result has been applied, then happens
// once: the handler's later changes reach the "quit" handler and the script
// written back.
TEST(DeferredTerminationTest, ATerminationAskedDuringAHandlerWaitsForTheOutermostCallAndItsResult) {
  struct Case {
    const char* name;
    // Lua code that is pasted into doRun as its first statement.
    const char* ask;
  };
  // The request comes directly from doRun, from the result of a nested handler, or from a command
  // sent inside a nested handler. In the nested cases the inner call returns first, and that must
  // not be enough to end the application.
  for (const Case& c : {
           Case{"Hndl quit", "quillet.send('Vrax', 'Hndl', {quit = 1})"},
           Case{"Hndl init", "quillet.send('Vrax', 'Hndl', {init = 1})"},
           Case{"the quit key of a nested call", "quillet.send('Vrax', 'RunH', {handler = 'Stop'})"},
           Case{"Hndl quit two calls deep", "quillet.send('Vrax', 'RunH', {handler = 'Deep'})"},
           Case{"asked twice", "quillet.send('Vrax', 'Hndl', {quit = 1}); quillet.send('Vrax', 'Hndl', {quit = 1})"},
       }) {
    SCOPED_TRACE(c.name);
    // Termination, log and counters belong to one host, so each case needs its own.
    test::LuaHost host;
    // The "init" case needs an init script to run; its doInit does nothing and logs nothing.
    test::writeFile(test::scriptPath(host.bundle, "init.scpt"), "function doInit() return {} end\n");
    // `later` is a global that doRun sets only after the request. A termination carried out on the
    // spot would run doQuit too early and log "quit saw nil", ahead of "handler goes on".
    host.runScript(std::string(R"(
function doHandlerStop() return {quit = 1} end
function doHandlerDeep() quillet.send('Vrax', 'Hndl', {quit = 1}); return {} end
function doQuit() quillet.send('Debu', 'gLog', 'quit saw ' .. tostring(later)); return {} end
function doRun()
  )") + c.ask + R"(
  quillet.send('Debu', 'gLog', 'handler goes on')
  later = 'kept'
  return {menubaritemtitle = 'after', savedict = 1}
end)");
    EXPECT_THAT(host.sim.log.lines, ElementsAre("handler goes on", "quit saw kept"));
    // The title comes from the record doRun returns, so that record was applied in full although
    // the request to quit was already waiting.
    ASSERT_TRUE(host.sim.statusBar.item());
    EXPECT_EQ(host.sim.statusBar.item()->displayTitle(), "after");
    EXPECT_TRUE(host.sim.application.terminating);
    // Requests made while one is waiting fold into it, so even "asked twice" ends in a single
    // termination.
    EXPECT_EQ(host.sim.application.terminateRequests, 1);
    EXPECT_EQ(host.sim.defaults.synchronizeCount, 1);  // "savedict" of the result counted
    EXPECT_THAT(test::readFile(test::scriptPath(host.bundle)), HasSubstr("kept"));
  }
}

}  // namespace
}  // namespace quillet
