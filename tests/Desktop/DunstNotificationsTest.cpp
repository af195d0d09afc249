// User notifications shown by dunst, a real notification server, in the
// desktop session: what it reads of Notify (dunstctl's history) and a click
// made with `dunstctl action 0`, which runs the record's click actions.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Brindle/Notifications.h"
#include "Platform/glib/FreedesktopNotifications.h"
#include "Platform/glib/GlibRunLoop.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/Desktop/DesktopSession.h"
#include "tests/session/PrivateSession.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

// Keeps the name and arguments of calls made by function name and drops the array and
// event-handler ones, so a click delivered by either of those would leave calls empty. Submitted
// work, timer work included, runs at once inside the submitting call, so nothing stays queued
// between a click and its handler.
class RecordingHandlers final : public HandlerCaller {
 public:
  void doAppleScriptWithFunction(std::string_view name, List argv) override {
    calls.emplace_back(std::string(name), std::move(argv));
  }
  void doAppleScriptWithArray(List) override {}
  void runEventHandler(std::string_view, List) override {}
  void submitEvent(std::function<void()> work) override { work(); }
  void submitTimerEvent(std::string, std::function<void()> work) override { work(); }

  std::vector<std::pair<std::string, List>> calls;
};

// Runs Notifications over the real D-Bus client and a real dunst on the private bus, while the
// other platform services come from SimPlatform, whose recorded actions the test can inspect.
class DunstNotificationsTest : public test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // GTEST_SKIP() in the base only returns from the base's SetUp(), so without this check dunst
    // would be started with no session to run in.
    if (IsSkipped()) {
      return;
    }
    if (!session::haveProgram("dunst") || !session::haveProgram("dunstctl")) {
      GTEST_SKIP() << "dunst is not installed (scripts/install-deps.sh installs it)";
    }
    const std::string config = dir_.path() + "/dunstrc";
    // A timeout of 0 keeps the notification on screen until something closes it, so it cannot
    // expire between being counted and being clicked.
    test::writeFile(config, "[global]\n    timeout = 0\n    markup = full\n");
    std::string error;
    ASSERT_TRUE(dunst_.start({"dunst", "-config", config}, environment(), error)) << error;
    center_ = std::make_unique<glib::FreedesktopNotifications>(sim_.log, test::desktopSession().busAddress);
    // A started process is not yet a serving one: nothing may be posted until dunst answers on the
    // bus.
    ASSERT_TRUE(test::pumpUntil([this] { return ownedByDunst(); }, 10s)) << dunst_.err();
    notifications_ = std::make_unique<Notifications>(
        Notifications::Services{*center_, sim_.growl, sim_.workspaceActions, sim_.workspace, sim_.images, sim_.bundle,
                                runLoop_, sim_.log},
        settings_, handlers_);
  }
  // Also runs after a skipped SetUp(), when both pointers are null and reset() does nothing.
  // notifications_ was built on *center_, so it goes first; dunst_ is a member and outlives both.
  void TearDown() override {
    notifications_.reset();
    center_.reset();
  }

  session::Child::Environment environment() const {
    return {{"DISPLAY", test::desktopSession().display},
            {"DBUS_SESSION_BUS_ADDRESS", test::desktopSession().busAddress}};
  }
  // dunstctl exits with 0 only if dunst answered it, so the exit status is the whole test; whether
  // dunst is paused does not matter. A failure is returned rather than reported, because the first
  // probes may come too early.
  bool ownedByDunst() {
    session::Child ctl;
    std::string error;
    return ctl.start({"dunstctl", "is-paused"}, environment(), error) && ctl.wait(5s) == 0;
  }
  // Uses EXPECT because ASSERT needs a function returning void. A failing call is recorded as a
  // test failure even inside pumpUntil(), where a later attempt might succeed.
  std::string dunstctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"dunstctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    session::Child ctl;
    std::string error;
    EXPECT_TRUE(ctl.start(argv, environment(), error)) << error;
    EXPECT_EQ(ctl.wait(5s), 0) << ctl.err();
    return ctl.out();
  }

  test::TempDir dir_;
  session::Child dunst_;
  sim::SimPlatform sim_{"/nonexistent/Notifier.app"};
  GlibRunLoop runLoop_;
  std::unique_ptr<glib::FreedesktopNotifications> center_;
  HostSettings settings_;
  RecordingHandlers handlers_;
  std::unique_ptr<Notifications> notifications_;
};

TEST_F(DunstNotificationsTest, DunstShowsTheNotificationAndItsDefaultActionRunsTheClickActions) {
  sim_.workspace.current.localizedName = "Notifier";
  // The title and text carry markup characters on purpose, as dunst runs with markup on. OpenURL
  // and Handler give the click two effects to check.
  const Record record = test::textRecord({{"Title", ScriptValue("Build <done>")},
                                          {"subtitle", ScriptValue("quillet")},
                                          {"informativetext", ScriptValue("All passed & more")},
                                          {"deliveryaftersec", ScriptValue::int32(0)},
                                          {"OpenURL", ScriptValue("https://example.org/")},
                                          {"Handler", ScriptValue("Clicked")}});
  notifications_->postNotification(record);
  // Each poll runs dunstctl anew. Only the start is compared, since the output may end in a
  // newline; one notification was posted, so "1" cannot be the start of a larger count.
  ASSERT_TRUE(test::pumpUntil([this] { return dunstctl({"count", "displayed"}).starts_with("1"); }, 10s));
  // The count comes from dunst, which can show the notification before this process has handled
  // the reply to Notify; the main loop gets time for that before the click.
  test::pumpFor(100ms);
  EXPECT_TRUE(center_->capabilities().actions);
  EXPECT_EQ(notifications_->clickContextCount(), 1U);

  dunstctl({"action", "0"});
  // The wait ends with the handler call, and the opened URL is checked without waiting further, so
  // it must have been opened by then.
  ASSERT_TRUE(test::pumpUntil([this] { return !handlers_.calls.empty(); }, 10s));
  EXPECT_THAT(sim_.workspaceActions.actions, ElementsAre(Pair("openurl", "https://example.org/")));
  ASSERT_EQ(handlers_.calls.size(), 1U);
  EXPECT_EQ(handlers_.calls[0].first, "doNotificationClicked");
  // The handler receives one argument, the complete record as it was posted.
  EXPECT_EQ(handlers_.calls[0].second, (List{ScriptValue(record)}));
  // The click used up the context: the count was 1 while the notification was shown and is 0 now.
  EXPECT_EQ(notifications_->clickContextCount(), 0U);
  dunstctl({"close-all"});
}

}  // namespace
}  // namespace quillet
