// The host's UI-element commands end to end over the AT-SPI module: a host
// on the sim backend whose accessibility is the desktop's (the module loaded
// through LazyAccessibility), against the GTK application of
// programs/atspi_test_app.cpp in a private X server and session bus.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brindle/AXObservers.h"
#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/InfoRecords.h"
#include "Brindle/UIElementCommands.h"
#include "Library/TextForm.h"
#include "Platform/desktop/AtspiLoader.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "tests/Atspi/AtspiSession.h"
#include "tests/session/MainLoopPump.h"
#include "tests/session/PrivateSession.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeScriptEngine.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using test::texts;

/// The sim backend's view with another accessibility.
Platform withAccessibility(sim::SimPlatform& sim, Accessibility& accessibility) {
  // The view is taken once and its members are copied across by name, with accessibility the
  // single one replaced. A member missing from this list would not carry over what the sim backend
  // provides.
  const Platform v = sim.view();
  return Platform{.runLoop = v.runLoop,
                  .workspace = v.workspace,
                  .screens = v.screens,
                  .input = v.input,
                  .log = v.log,
                  .bundle = v.bundle,
                  .system = v.system,
                  .windows = v.windows,
                  .defaults = v.defaults,
                  .application = v.application,
                  .statusBar = v.statusBar,
                  .contextMenus = v.contextMenus,
                  .images = v.images,
                  .loginItems = v.loginItems,
                  .trace = v.trace,
                  .processes = v.processes,
                  .standardInputIsConsole = v.standardInputIsConsole,
                  .webViews = v.webViews,
                  .commandService = v.commandService,
                  .hotKeys = v.hotKeys,
                  .keyboardLayout = v.keyboardLayout,
                  .syntheticInput = v.syntheticInput,
                  .networkConfiguration = v.networkConfiguration,
                  .folderEvents = v.folderEvents,
                  .distributedNotifications = v.distributedNotifications,
                  .workspaceNotifications = v.workspaceNotifications,
                  .accessibility = accessibility};
}

// One session and one GTK application serve the whole suite, while each test gets its own bundle,
// sim platform, event manager and delegate. Changes made inside the application, such as text put
// into its entry, therefore outlast the test that made them.
class AtspiHostTest : public ::testing::Test {
 protected:
  // start() answers with an empty string on success and otherwise with the reason, which SetUp
  // shows when it skips. app_ stays null in that case.
  static void SetUpTestSuite() {
    session_ = std::make_unique<test::AtspiSession>();
    unavailable_ = session_->start();
    if (unavailable_.empty()) {
      app_ = &session_->application();
    }
  }
  static void TearDownTestSuite() { session_.reset(); }

  void SetUp() override {
    if (!unavailable_.empty()) {
      // The skip returns from SetUp and keeps the test body from running, so the null app_ is not
      // dereferenced.
      GTEST_SKIP() << unavailable_;
    }
    bundle_ = test::makeBundle(dir_.path(), "Automator");
    test::writeFile(test::scriptPath(bundle_), "-- main\n");
    sim_ = std::make_unique<sim::SimPlatform>(bundle_);
    // The sim workspace lists the real process: the pid leads to the live application, and the
    // name is the one the tests put into their commands.
    RunningApplication running;
    running.processIdentifier = app_->pid();
    running.localizedName = "atspi_test_app";
    sim_->workspace.applications = {running};
    accessibility_ = std::make_unique<desktop::LazyAccessibility>(sim_->log);
    // The application may not have appeared on the accessibility bus yet, so the main loop is
    // pumped for up to 20 seconds. On a timeout the assertion ends SetUp before a delegate is
    // built.
    ASSERT_TRUE(session::pumpUntil([&] { return accessibility_->applicationElement(app_->pid()) != nullptr; }, 20s));
    delegate_ = std::make_unique<BrindleAppDelegate>(withAccessibility(*sim_, *accessibility_), engine_, events_);
    delegate_->awakeFromNib();
  }

  std::optional<ScriptValue> send(const char* eventClass, const char* eventID, const ScriptValue& parameter) {
    return test::sendCommand(events_, FourCharCode::fromString(eventClass).value(),
                             FourCharCode::fromString(eventID).value(), parameter)
        .value;
  }
  // The parameter is a pair of application name and path, and the path alternates attribute and
  // pattern. The reply is the number of matches, and the commands sent afterwards carry no path
  // because they work on the element selected here.
  std::optional<ScriptValue> setE(const List& path) {
    return send("UIEl", "SetE", ScriptValue(List{ScriptValue("atspi_test_app"), ScriptValue(path)}));
  }
  static bool printed(const std::string& line) { return session_->printed(line); }

  static inline std::string unavailable_;
  static inline std::unique_ptr<test::AtspiSession> session_;
  // Borrowed from session_, so it is valid only while the session lives.
  static inline session::Child* app_ = nullptr;

  test::TempDir dir_;
  std::string bundle_;
  std::unique_ptr<sim::SimPlatform> sim_;
  std::unique_ptr<desktop::LazyAccessibility> accessibility_;
  test::FakeScriptEngine engine_;
  ae::EventManager events_;
  // Declared last so that it is destroyed first, while the event manager, engine, accessibility
  // and sim platform it was built with still exist.
  std::unique_ptr<BrindleAppDelegate> delegate_;
};

TEST_F(AtspiHostTest, APathFindsTheOkButtonWhoseRoleTitleAndPositionAreRead) {
  EXPECT_EQ(setE(texts({"AXWindows", "^Quillet AX Test$", "AXRole", "AXGroup", "AXTitle", "^OK$"})),
            ScriptValue::int32(1));
  const auto values = send("UIEl", "GetV", ScriptValue(texts({"AXRole", "AXTitle", "AXPosition"})));
  // Stops the test unless there are three values, since the at() calls below need them.
  ASSERT_TRUE(values && values->listIf() && values->listIf()->size() == 3) << (values ? textForm(*values) : "none");
  EXPECT_EQ(values->listIf()->at(0), ScriptValue("AXButton"));
  EXPECT_EQ(values->listIf()->at(1), ScriptValue("OK"));
  // rfind with position 0 tests for a prefix: it gives 0 if the text starts with "x=" and npos
  // otherwise. The coordinates themselves depend on where the window was placed.
  EXPECT_EQ(textForm(values->listIf()->at(2)).rfind("x=", 0), 0U) << textForm(values->listIf()->at(2));
  // "OK" as a pattern also matches "Cancel OK Now".
  EXPECT_EQ(setE(texts({"AXWindows", "", "AXRole", "AXGroup", "AXTitle", "OK"})), ScriptValue::int32(2));

  // The press follows the SetE that counted two matches, so the printed line also shows which
  // button the command reached.
  EXPECT_EQ(send("UIEl", "PAct", ScriptValue(texts({"AXPress"}))), ScriptValue::int32(0));
  EXPECT_TRUE(printed("clicked OK")) << app_->out();
}

TEST_F(AtspiHostTest, SetVOfTheEntrysValueReachesTheApplication) {
  EXPECT_EQ(setE(texts({"AXWindows", "", "AXRole", "AXGroup", "AXRole", "AXTextField"})), ScriptValue::int32(1));
  // The reply is not examined; the proof is the line the application prints and the value read
  // back below.
  send("UIEl", "SetV", ScriptValue(texts({"AXValue", "typed by the host"})));
  EXPECT_TRUE(printed("entry typed by the host")) << app_->out();
  EXPECT_EQ(send("UIEl", "GetV", ScriptValue(texts({"AXValue"}))), ScriptValue(List{ScriptValue("typed by the host")}));
}

TEST_F(AtspiHostTest, TypingIntoTheEntryRunsItsHandlerWithTheApplicationAndKeepsTheElement) {
  // Must be on before the handler runs, because the wait below looks for the call in this trace.
  sim_->trace.recordCalls = true;
  const Record setting{
      {RecordKey(std::string("name")), ScriptValue("AXValueChanged")},
      {RecordKey(std::string("targetList")),
       ScriptValue(texts({"AXWindows", "^Quillet AX Test$", "AXRole", "AXGroup", "AXRole", "AXTextField"}))}};
  const Record entry{{RecordKey(std::string("appName")), ScriptValue("atspi_test_app")},
                     {RecordKey(std::string("notificationList")), ScriptValue(List{ScriptValue(setting)})}};
  delegate_->handleAppleScriptResult(
      descriptorFromScriptValue(test::textRecord({{"axnotificationlist", ScriptValue(List{ScriptValue(entry)})}})));
  // The observer has to be registered before the signal is sent, or the change could pass
  // unnoticed. On failure the last log line is shown.
  ASSERT_EQ(delegate_->axObservers().registrationsOf("atspi_test_app").size(), 1U)
      << (sim_->log.lines.empty() ? "" : sim_->log.lines.back());

  // The application sets its entry's text itself, as typing would.
  ASSERT_EQ(kill(app_->pid(), SIGUSR2), 0);
  ASSERT_TRUE(session::pumpUntil(
      [&] {
        // The sim's run loop is separate from the main loop being pumped, so its pending work is
        // run by hand at each check.
        sim_->runLoop.runPending();
        return !sim_->trace.callsNamed("doAXValueChanged").empty();
      },
      10s))
      << app_->out();
  const auto calls = sim_->trace.callsNamed("doAXValueChanged");
  ASSERT_EQ(calls[0].given.size(), 1U);
  const Record* record = calls[0].given[0].recordIf();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(*record, delegate_->infoRecords().runAppDicWithNSRunningApplication(&sim_->workspace.applications[0]));
  // No SetE is sent in this test, and the class is AXEl instead of UIEl: the element read here is
  // the one kept from the notification.
  const auto value = send("AXEl", "GetV", ScriptValue(texts({"AXValue"})));
  ASSERT_TRUE(value && value->listIf() && value->listIf()->size() == 1) << (value ? textForm(*value) : "none");
  EXPECT_EQ(textForm(value->listIf()->at(0)).rfind("tick ", 0), 0U) << textForm(value->listIf()->at(0));
}

}  // namespace
}  // namespace quillet
