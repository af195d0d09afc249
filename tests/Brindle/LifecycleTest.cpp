// Waking, launching, reopening and terminating on the sim backend.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/InfoRecords.h"
#include "Brindle/VariableStore.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using test::FakeScriptEngine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Runs a delegate through waking, launch, reopening, screen changes and termination, with a
// simulated platform and a fake script engine around it. wake() has to come first, since it
// creates the delegate and connects it to the simulated application. The engine notes the handlers
// it is asked to run, and its respond function supplies their results, built as records by
// resultRecord, which the delegate then acts on. Outcomes are read from the call list, the script
// file in a temporary bundle, the defaults and the log.
ae::Descriptor resultRecord(std::initializer_list<std::pair<std::string, ScriptValue>> entries) {
  return *descriptorFromScriptValue(test::textRecord(entries));
}

// Members are built in the order they are declared: the directory must exist before the bundle is
// made in it, and the bundle path before the platform that takes it.
class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() : bundle_(test::makeBundle(dir_.path(), "Life")), sim_(bundle_) {
    // Tests start with a script on disk; the one about a missing script has to remove it again.
    test::writeFile(test::scriptPath(bundle_), "-- main\n");
  }

  /// Wakes a delegate the way the application machinery does.
  BrindleAppDelegate& wake() {
    // A second call destroys the previous delegate, so references returned by earlier calls must
    // not be used afterwards.
    delegate_ = std::make_unique<BrindleAppDelegate>(sim_.view(), engine_, events_);
    // Lets reopen() and terminate() on the simulated application reach this delegate, and after a
    // second wake the new one.
    sim_.application.setDelegate(delegate_.get());
    delegate_->awakeFromNib();
    return *delegate_;
  }

  // Names come in call order and in lower case: a call for "doInit" is listed as "doinit".
  std::vector<std::string> calledHandlers() const {
    std::vector<std::string> names;
    for (const auto& call : engine_.calls) {
      names.push_back(call.handler);
    }
    return names;
  }

  test::TempDir dir_;
  std::string bundle_;
  sim::SimPlatform sim_;
  FakeScriptEngine engine_;
  ae::EventManager events_;
  // Null until wake() runs. Declared last so that it is destroyed first, while the platform,
  // engine and event manager it was given still exist.
  std::unique_ptr<BrindleAppDelegate> delegate_;
};

// Order is part of the check, so a new command needs its pair at the right place in the list and a
// higher count below. "Vrax" and "VRAX" are separate classes, as codes are case-sensitive.
TEST_F(LifecycleTest, WakeRegistersEveryInboundCommandInOrder) {
  wake();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"GURL", "GURL"}, {"Debu", "gLog"}, {"Post", "Noti"}, {"Cmd_", "Run_"}, {"Cmd_", "Quit"}, {"WebV", "JS__"},
      {"WebV", "Find"}, {"Play", "Snd_"}, {"Info", "AApp"}, {"Info", "TApp"}, {"Vrax", "RunH"}, {"VRAX", "RunH"},
      {"Vrax", "Hndl"}, {"VRAX", "Hndl"}, {"Post", "KeyE"}, {"Post", "Move"}, {"Post", "Clck"}, {"Text", "Regx"},
      {"Text", "Util"}, {"Text", "URL_"}, {"Text", "Path"}, {"Dict", "List"}, {"Dict", "Dict"}, {"Dict", "Num_"},
      {"Dict", "Text"}, {"Dict", "Init"}, {"Dict", "SetV"}, {"Dict", "GetL"}, {"Dict", "GetV"}, {"Dict", "DelV"},
      {"Dict", "DelA"}, {"Dict", "AKey"}, {"Hndl", "List"}, {"Hndl", "Dict"}, {"Dict", "AVal"}, {"AXEl", "GetV"},
      {"AXEl", "SetV"}, {"UIEl", "SetE"}, {"UIEl", "AXEl"}, {"UIEl", "Save"}, {"UIEl", "Load"}, {"UIEl", "SetV"},
      {"UIEl", "GetV"}, {"UIEl", "Find"}, {"UIEl", "PAct"}, {"Win_", "Hide"}, {"Win_", "Show"}, {"PGFD", "sPDF"},
      {"PGFD", "Medi"},
  };
  std::vector<std::pair<std::string, std::string>> registered;
  // Codes are turned into text so that a mismatch prints readable pairs.
  for (const auto& [eventClass, eventID] : events_.registeredPairs()) {
    registered.emplace_back(eventClass.toString(), eventID.toString());
  }
  EXPECT_EQ(registered, expected);
  EXPECT_THAT(registered, SizeIs(49));

  // A command whose subsystem is still to come is registered and replies nothing.
  ae::AppleEvent event(ae::AEEventClass("Text"), ae::AEEventID("Regx"));
  event.setDirectParameter(ae::Descriptor::list({ae::Descriptor::text("x")}));
  ae::AppleEvent reply;
  // Zero means the event was handled without an error, which tells a registered command with no
  // answer from an unknown one.
  EXPECT_EQ(events_.dispatch(event, reply), 0);
  EXPECT_EQ(reply.directParameter(), nullptr);
}

// The result of "doinit" must take effect before "dorun" is considered: its event list names just
// "quit", so "dorun" is not called. Applied later, the list would come too late to stop it.
TEST_F(LifecycleTest, LaunchCallsDoInitThenRunAndAppliesEachResultBeforeTheNext) {
  BrindleAppDelegate& delegate = wake();
  engine_.respond = [](const FakeScriptEngine::Call& call) {
    if (call.handler == "doinit") {
      // Without "run" in the event list, the run event is filtered out.
      return HandlerOutcome{resultRecord({{"eventlist", List{"quit"}}}), std::nullopt};
    }
    return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
  };
  delegate.applicationDidFinishLaunching();
  EXPECT_THAT(calledHandlers(), ElementsAre("doinit"));

  // "doInit" is never filtered, and a new wake resets the filter.
  engine_.calls.clear();
  // Without the earlier answer no event list is set, so the second launch shows the filter of a
  // fresh delegate.
  engine_.respond = nullptr;
  // From here on the reference named delegate is dead, because wake() replaced its object.
  BrindleAppDelegate& again = wake();
  again.applicationDidFinishLaunching();
  EXPECT_THAT(calledHandlers(), ElementsAre("doinit", "dorun"));
}

TEST_F(LifecycleTest, ReopenCallsItsHandlerAndLetsThePlatformGoOn) {
  wake();
  // True tells the platform to carry on with its own reopening as well.
  EXPECT_TRUE(sim_.application.reopen());
  EXPECT_THAT(calledHandlers(), ElementsAre("doreopen"));
}

// The quit handler has to run first, because its "savedict" result decides whether the store is
// saved.
TEST_F(LifecycleTest, TerminationRunsQuitThenWritesTheScriptThenSavesTheStore) {
  BrindleAppDelegate& delegate = wake();
  // This call is listed as well, which is why "doinit" stands before "doquit" below.
  delegate.doAppleScriptWithFunction("doInit", {});  // loads the script
  delegate.variableStore().variableDictionary("prefs") = Record{{std::string("count"), ScriptValue::int32(3)}};
  // Stands for the script as the engine would store it after the run; this text must replace "--
  // main" in the file.
  engine_.storedData = "-- main, with saved values\n";
  engine_.respond = [](const FakeScriptEngine::Call& call) {
    if (call.handler == "doquit") {
      return HandlerOutcome{resultRecord({{"savedict", ScriptValue::int32(1)}}), std::nullopt};
    }
    return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
  };

  sim_.application.terminate();
  EXPECT_THAT(calledHandlers(), ElementsAre("doinit", "doquit"));
  EXPECT_EQ(test::readFile(test::scriptPath(bundle_)), "-- main, with saved values\n");
  EXPECT_EQ(sim_.defaults.synchronizeCount, 1);
  auto saved = sim_.defaults.objectForKey("Dict");
  ASSERT_TRUE(saved.has_value());
  // The store is saved under one key as a record of records: "prefs" holds "count", which holds 3.
  EXPECT_EQ(*saved, ScriptValue(Record{{std::string("prefs"), Record{{std::string("count"), ScriptValue::int32(3)}}}}));

  // A second request while terminating changes nothing.
  sim_.application.terminate();
  EXPECT_THAT(calledHandlers(), SizeIs(2));
}

// The script is loaded first, so there is a known file to compare with at the end. If the change
// went unnoticed, "stale instance" would replace the new text.
TEST_F(LifecycleTest, AScriptReplacedDuringTheRunIsNotOverwritten) {
  BrindleAppDelegate& delegate = wake();
  delegate.doAppleScriptWithFunction("doInit", {});
  engine_.storedData = "stale instance";
  const std::string path = test::scriptPath(bundle_);
  test::writeFile(path + ".new", "-- the author's new version\n");
  // Renaming puts a different file at the path, instead of changing the content of the loaded one.
  std::filesystem::rename(path + ".new", path);

  delegate.applicationWillTerminate();
  EXPECT_EQ(test::readFile(path), "-- the author's new version\n");
  EXPECT_EQ(sim_.defaults.synchronizeCount, 0);  // "savedict" was never set
}

TEST_F(LifecycleTest, StoreComesBackFromTheDefaultsAtWake) {
  // Must be set before wake(), which reads it. The entry that is not a record must not keep
  // "prefs" from being restored.
  sim_.defaults.setObject("Dict", Record{{std::string("prefs"), Record{{std::string("name"), "Ann"}}},
                                         {std::string("broken"), "not a record"}});
  BrindleAppDelegate& delegate = wake();
  ASSERT_NE(delegate.variableStore().scriptVarDic().find("prefs"), nullptr);
  EXPECT_EQ(*delegate.variableStore().scriptVarDic().find("prefs"), ScriptValue(Record{{std::string("name"), "Ann"}}));
}

// Screen records are built at wake and rebuilt when the screens change, so the first list has to
// be in place before wake().
TEST_F(LifecycleTest, ScreenChangesReplaceTheScreenRecords) {
  sim_.screens.list = {Screen{Rect{{0, 0}, {800, 600}}, Rect{{0, 0}, {800, 580}}}};
  BrindleAppDelegate& delegate = wake();
  ASSERT_THAT(delegate.infoRecords().allScreenDicArray(), SizeIs(1));
  sim_.screens.change({Screen{Rect{{0, 0}, {800, 600}}, Rect{{0, 0}, {800, 580}}},
                       Screen{Rect{{0, 600}, {1024, 768}}, Rect{{0, 600}, {1024, 768}}}});
  ASSERT_THAT(delegate.infoRecords().allScreenDicArray(), SizeIs(2));
  const Record* second = delegate.infoRecords().allScreenDicArray()[1].recordIf();
  ASSERT_NE(second, nullptr);
  // The record's y runs downwards from the top of the first screen, while the rectangles run
  // upwards: 600 - (600 + 768) = -768, a screen above the first.
  EXPECT_EQ(*second->find("y"), ScriptValue::int32(-768));
  // The next active-application record carries the new list.
  Record app = delegate.infoRecords().runAppDicWithNSRunningApplication(nullptr);
  EXPECT_THAT(*app.find("screenList")->listIf(), SizeIs(2));
}

// A missing script is no error: no handler is called, nothing is logged and the host keeps
// running.
TEST_F(LifecycleTest, WithoutAScriptTheHostStillLaunchesAndWaits) {
  std::filesystem::remove(test::scriptPath(bundle_));
  BrindleAppDelegate& delegate = wake();
  delegate.applicationDidFinishLaunching();
  EXPECT_THAT(engine_.calls, IsEmpty());
  EXPECT_THAT(sim_.log.lines, IsEmpty());
  EXPECT_FALSE(sim_.application.terminating);
}

}  // namespace
}  // namespace quillet
