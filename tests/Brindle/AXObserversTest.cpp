// The accessibility observers on the sim model: what "axnotificationlist"
// registers and where, the handler a notification runs, windows created
// later, launches and late registrations, and notifications that wait for a
// running handler.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/AXObservers.h"
#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/InfoRecords.h"
#include "Brindle/UIElementCommands.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using test::FakeScriptEngine;
using test::textRecord;
using test::texts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Bundle identifier and path are built from the name, so "TextEdit" can also be addressed as
// "org.example.TextEdit".
RunningApplication runningApp(pid_t pid, const std::string& name) {
  RunningApplication application;
  application.processIdentifier = pid;
  application.localizedName = name;
  application.bundleIdentifier = "org.example." + name;
  application.bundlePath = "/apps/" + name + ".app";
  return application;
}

// An argument that is not given leaves its key out of the record, which lets a case tell an absent
// key from one set to 0 or to an empty list.
Record setting(const std::string& name, std::optional<std::string> target, std::optional<List> path,
               std::optional<int> enable = std::nullopt) {
  Record record{{RecordKey(std::string("name")), ScriptValue(name)}};
  if (target) record.set(std::string("target"), ScriptValue(*target));
  if (path) record.set(std::string("targetList"), ScriptValue(*path));
  if (enable) record.set(std::string("enable"), ScriptValue::int32(*enable));
  return record;
}

// Without `enable` the key is absent, and the cases below show that such an entry counts as
// enabled.
Record entry(const std::string& app, List settings, std::optional<int> enable = std::nullopt) {
  Record record{{RecordKey(std::string("appName")), ScriptValue(app)},
                {RecordKey(std::string("notificationList")), ScriptValue(std::move(settings))}};
  if (enable) record.set(std::string("enable"), ScriptValue::int32(*enable));
  return record;
}

// Each case starts with one running application: TextEdit, holding the window "Untitled" with a
// text field in it. Scripts are replaced by an engine that only notes which handler was called, so
// the cases can check the order of handlers.
class AXObserversTest : public test::FakeHostTest {
 protected:
  AXObserversTest() : FakeHostTest("Watcher", "-- main\n") {
    sim_.trace.recordCalls = true;
    engine_.respond = [this](const FakeScriptEngine::Call& call) {
      order_.push_back(call.handler);
      // Moved out before it is run, so the work happens inside the first handler and a later one
      // does not repeat it.
      if (whileRunning_) {
        auto work = std::move(whileRunning_);
        work();
      }
      return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
    };
    app_ = sim_.accessibility.addApplication(101, "TextEdit");
    // The process id has to be the 101 given to the accessibility model, as it links the running
    // application to its element.
    sim_.workspace.applications = {runningApp(101, "TextEdit")};
    window_ = sim_.accessibility.addElement(app_, "AXWindow", "Untitled");
    field_ = sim_.accessibility.addElement(window_, "AXTextField");
    sim_.accessibility.setAttribute(field_, "AXValue", AXAttributeValue("typed"), true);
  }

  // Hands the list over the way a script does, as the result record of a handler, so the
  // conversion from a descriptor is covered too.
  void observe(List entries) {
    delegate_->handleAppleScriptResult(descriptorFromScriptValue(textRecord({{"axnotificationlist", entries}})));
  }
  // `spec` is the application as spelled in the entry, by name or by bundle identifier. An element
  // that is neither the application nor the field shows up as " other" and makes the comparison
  // fail.
  std::vector<std::string> registered(const std::string& spec) {
    std::vector<std::string> names;
    for (const auto& [name, element] : delegate_->axObservers().registrationsOf(spec)) {
      names.push_back(name + (sameElement(element, app_)     ? " app"
                              : sameElement(element, field_) ? " field"
                                                             : " other"));
    }
    return names;
  }

  UIElement app_, window_, field_;
  // Handler names in the order they started, in lower case as the engine receives them: "doWork"
  // is noted as "dowork".
  std::vector<std::string> order_;
  std::function<void()> whileRunning_;
};

TEST_F(AXObserversTest, EnableRulesForEntriesAndRecords) {
  // The 0 stands on the entry here, not on the record, and switches off all of it: not even an
  // observer is created.
  observe(List{entry("TextEdit", List{setting("AXValueChanged", "*", std::nullopt)}, 0)});
  EXPECT_THAT(registered("TextEdit"), IsEmpty());
  EXPECT_EQ(sim_.accessibility.liveObservers(), 0U);

  // The same 0 on a record has two outcomes: AXTitleChanged in TextEdit's own entry is dropped,
  // while AXMoved in the "*" entry is registered all the same.
  observe(List{entry("TextEdit", List{setting("AXTitleChanged", "AXApplication", std::nullopt, 0),
                                      setting("AXValueChanged", "AXApplication", std::nullopt, 1)}),
               entry("*", List{setting("AXMoved", "*", std::nullopt, 0)})});
  EXPECT_THAT(registered("TextEdit"), ElementsAre("AXValueChanged app", "AXMoved app"))
      << "a disabled record counts in its own application's entry only";
  // AXWindowCreated and AXUIElementDestroyed were not asked for by the list. They are registered
  // besides, to learn of new windows and of elements that go away.
  EXPECT_THAT(sim_.accessibility.registrationsOn(app_),
              UnorderedElementsAre("AXWindowCreated", "AXValueChanged", "AXUIElementDestroyed", "AXMoved"));
  EXPECT_EQ(sim_.accessibility.liveObservers(), 2U);
}

TEST_F(AXObserversTest, ANotificationIsRegisteredOncePerElement) {
  // Three settings leave two registrations. Target "*" means the application itself even with a
  // path beside it, and the last path adds nothing to what the second has registered.
  observe(List{
      entry("TextEdit", List{setting("AXValueChanged", "*", List{ScriptValue("AXWindows")}),
                             setting("AXValueChanged", std::nullopt, texts({"AXWindows", "", "AXRole", "AXTextField"})),
                             setting("AXValueChanged", std::nullopt, texts({"AXWindows", "", "AXRole", "AXText"}))})});
  EXPECT_THAT(registered("TextEdit"), ElementsAre("AXValueChanged app", "AXValueChanged field"));
  // The bundle identifier finds the same application, and its registrations are listed under that
  // spelling.
  observe(List{entry("org.example.TextEdit", List{setting("AXValueChanged", "*", std::nullopt)})});
  EXPECT_THAT(registered("org.example.TextEdit"), ElementsAre("AXValueChanged app"));
}

TEST_F(AXObserversTest, ANotificationRunsItsHandlerAndKeepsTheElement) {
  observe(List{entry(
      "TextEdit", List{setting("AXValueChanged", std::nullopt, texts({"AXWindows", "", "AXRole", "AXTextField"}))})});
  // Both elements raise the notification but only the field is registered, so one handler call is
  // expected, and none before the run loop has run.
  sim_.accessibility.raise(field_, "AXValueChanged");
  sim_.accessibility.raise(window_, "AXValueChanged");
  EXPECT_THAT(sim_.trace.callsNamed("doAXValueChanged"), IsEmpty()) << "delivered from the run loop";
  sim_.runLoop.runPending();
  const auto calls = sim_.trace.callsNamed("doAXValueChanged");
  ASSERT_EQ(calls.size(), 1U) << "the window has no registration";
  ASSERT_EQ(calls[0].given.size(), 1U);
  const Record* record = calls[0].given[0].recordIf();
  ASSERT_NE(record, nullptr);
  // The handler is given the record of the application, not the element that changed.
  EXPECT_EQ(*record, delegate_->infoRecords().runAppDicWithNSRunningApplication(&sim_.workspace.applications[0]));
  // The command names no element. It answers from the one kept by the notification just handled,
  // which is how a script gets at the field's "typed".
  EXPECT_EQ(
      test::sendCommand(events_, FourCharCode("AXEl"), FourCharCode("GetV"), ScriptValue(texts({"AXValue"}))).value,
      ScriptValue(List{ScriptValue("typed")}));
}

// A path beginning with "CreatedWindow" is not followed at set-up, so the field of the window
// already open stays unregistered.
TEST_F(AXObserversTest, CreatedWindowPathsApplyToWindowsOpenedLaterForTheNamedApplicationOnly) {
  observe(List{
      entry("TextEdit",
            List{setting("AXValueChanged", std::nullopt, texts({"CreatedWindow", "", "AXRole", "AXTextField"}))}),
      entry("*",
            List{setting("AXTitleChanged", std::nullopt, texts({"CreatedWindow", "", "AXRole", "AXTextField"}))})});
  EXPECT_THAT(registered("TextEdit"), IsEmpty());
  const UIElement later = sim_.accessibility.addElement(app_, "AXWindow", "Second");
  const UIElement laterField = sim_.accessibility.addElement(later, "AXTextField");
  // The field is already in the new window when the run loop delivers this, so the path can find
  // it.
  sim_.accessibility.raise(later, "AXWindowCreated");
  sim_.runLoop.runPending();
  // No AXTitleChanged here: that setting came from the "*" entry, whose CreatedWindow paths are
  // not applied.
  EXPECT_THAT(sim_.accessibility.registrationsOn(laterField),
              UnorderedElementsAre("AXValueChanged", "AXUIElementDestroyed"));
  ASSERT_EQ(delegate_->axObservers().registrationsOf("TextEdit").size(), 1U);
  // Removing the window takes the field with it, and the AXUIElementDestroyed registration is what
  // lets the observers drop it.
  sim_.accessibility.removeElement(later);
  sim_.runLoop.runPending();
  EXPECT_THAT(delegate_->axObservers().registrationsOf("TextEdit"), IsEmpty()) << "destroyed elements are forgotten";
}

TEST_F(AXObserversTest, AnApplicationWithoutABridgeLogsTheCreationError) {
  sim_.accessibility.addApplication(202, "Plain", false);
  sim_.workspace.applications.push_back(runningApp(202, "Plain"));
  // The failing application comes first in the list, so TextEdit is registered only if the error
  // does not end the set-up.
  observe(List{entry("Plain", List{setting("AXValueChanged", "*", std::nullopt)}),
               entry("TextEdit", List{setting("AXValueChanged", "*", std::nullopt)})});
  EXPECT_THAT(sim_.log.linesContaining("AXObserverCreate"), ElementsAre("AXObserverCreate Error -25204"));
  EXPECT_THAT(registered("Plain"), IsEmpty());
  EXPECT_THAT(registered("TextEdit"), ElementsAre("AXValueChanged app")) << "the other application is set up";
}

TEST_F(AXObserversTest, ANotificationDuringAWalkWaitsForTheRunningHandler) {
  observe(List{entry(
      "TextEdit", List{setting("AXValueChanged", std::nullopt, texts({"AXWindows", "", "AXRole", "AXTextField"}))})});
  // Runs inside the "doWork" handler. It starts a walk through a command and has the notification
  // arrive in the middle of it.
  whileRunning_ = [this] {
    bool raised = false;
    sim_.accessibility.onCall = [this, &raised] {
      // The hook is called repeatedly during the walk; the flag lets only the first call raise the
      // notification.
      if (!raised) {
        raised = true;
        sim_.accessibility.raise(field_, "AXValueChanged");
        // A backend whose synchronous call spins the main loop meanwhile.
        sim_.runLoop.runPending();
      }
    };
    const auto answer = test::sendCommand(
        events_, FourCharCode("UIEl"), FourCharCode("SetE"),
        ScriptValue(List{ScriptValue("TextEdit"), ScriptValue(texts({"AXWindows", "", "AXRole", "AXTextField"}))}));
    // Cleared before `raised` goes out of scope, because the hook refers to it.
    sim_.accessibility.onCall = nullptr;
    EXPECT_EQ(answer.value, ScriptValue::int32(1));
    order_.emplace_back("walk done");
  };
  delegate_->doAppleScriptWithFunction("doWork", {});
  sim_.runLoop.runPending();
  // Although the run loop was run during the walk, the notification's handler starts only after
  // "doWork" has ended.
  EXPECT_THAT(order_, ElementsAre("dowork", "walk done", "doaxvaluechanged"));
}

TEST_F(AXObserversTest, ALaunchedApplicationIsSetUpAgainAlsoWhenItRegistersLate) {
  observe(List{entry("Later", List{setting("AXValueChanged", "*", std::nullopt)})});
  EXPECT_THAT(registered("Later"), IsEmpty()) << "not running yet";
  // Running but without a bridge, so the attempt made at its launch fails.
  const UIElement later = sim_.accessibility.addApplication(303, "Later", false);
  sim_.workspace.applications.push_back(runningApp(303, "Later"));
  WorkspaceNotification launch{std::string(workspace_names::kDidLaunchApplication), {}, runningApp(303, "Later"), {}};
  sim_.workspaceNotifications.post(launch);
  sim_.runLoop.runPending();
  EXPECT_THAT(registered("Later"), IsEmpty()) << "no bridge yet";
  // No second launch is posted: registering with the accessibility model is enough to have the
  // set-up tried again.
  sim_.accessibility.registerApplication(303);
  sim_.runLoop.runPending();
  ASSERT_EQ(delegate_->axObservers().registrationsOf("Later").size(), 1U);
  EXPECT_TRUE(sameElement(delegate_->axObservers().registrationsOf("Later")[0].second, later));
  // The one line stems from the failed attempt at launch; the later one succeeded and logged
  // nothing.
  EXPECT_EQ(sim_.log.linesContaining("AXObserverCreate").size(), 1U);

  // An empty list stops watching launches; what is registered stays.
  observe(List{});
  sim_.workspaceNotifications.post(launch);
  sim_.runLoop.runPending();
  EXPECT_EQ(delegate_->axObservers().registrationsOf("Later").size(), 1U);
}

TEST_F(AXObserversTest, ALaunchThatNeverRegistersIsGivenUpAfterTheRetryTime) {
  observe(List{entry("Later", List{setting("AXValueChanged", "*", std::nullopt)})});
  sim_.accessibility.addApplication(303, "Later", false);
  sim_.workspace.applications.push_back(runningApp(303, "Later"));
  sim_.workspaceNotifications.post(
      {std::string(workspace_names::kDidLaunchApplication), {}, runningApp(303, "Later"), {}});
  sim_.runLoop.runPending();
  // Moves the simulated clock just past the limit, without any real waiting.
  sim_.runLoop.advance(AXObservers::kLaunchRetrySeconds + 0.1);
  EXPECT_EQ(sim_.log.linesContaining("AXObserverCreate").size(), 2U) << "the first and the last try";
  // Comes after the last try, so the application stays without registrations although it could now
  // be observed.
  sim_.accessibility.registerApplication(303);
  sim_.runLoop.runPending();
  EXPECT_THAT(registered("Later"), IsEmpty());
}

}  // namespace
}  // namespace quillet
