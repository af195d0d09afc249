// The window manager's workspace notifications against the private X server
// and openbox: windows of another process launch, activate and end, and the
// current desktop changes.
#include <unistd.h>

// GoogleTest goes before Xlib, whose None and Bool macros it would not survive.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Platform/desktop/EwmhWorkspace.h"
#include "Platform/desktop/EwmhWorkspaceEvents.h"
#include "Platform/desktop/XConnection.h"
#include "Platform/glib/SystemWorkspaceNotifications.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/Desktop/DesktopSession.h"
#include "tests/Desktop/TestWindow.h"

namespace quillet::desktop {
namespace {

using quillet::test::pumpUntil;
using quillet::test::TestWindow;
namespace names = workspace_names;

// Checks that changes on a live X server and window manager arrive as workspace notifications. The
// fixture builds the connection, the workspace, the notification center and the event source on
// top of one another, and its observers append what the center delivers to seen_. The tests cause
// a change from outside, then pump until the expected entry turns up in seen_, each wait bounded
// by this limit.
constexpr auto kWait = std::chrono::seconds(10);

class WorkspaceEventsTest : public quillet::test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one has to stop by itself.
    if (IsSkipped()) {
      return;
    }
    if (!quillet::test::desktopSession().windowManager) {
      GTEST_SKIP() << "no window manager runs: no window lists the applications";
    }
    connection_ = XConnection::open();
    ASSERT_NE(connection_, nullptr);
    RunningApplication self;
    self.localizedName = "Events Test";
    self.processIdentifier = static_cast<int32_t>(getpid());
    workspace_ = std::make_unique<EwmhWorkspace>(connection_.get(), log_, self, QUILLET_EXECUTABLE);
    // Both bus addresses name a socket that does not exist, so what lands in seen_ does not come
    // from a bus.
    center_ =
        std::make_unique<glib::SystemWorkspaceNotifications>(log_, "unix:path=/nonexistent", "unix:path=/nonexistent");
    events_ = std::make_unique<EwmhWorkspaceEvents>(connection_.get(), *workspace_, *center_);
    // Installed before the observers below are added, so that the first observer of each name
    // passes that name on to events_.
    center_->setFirstObservationHandler([this](const std::string& name) { events_->observe(name); });
    for (std::string_view name :
         {names::kDidLaunchApplication, names::kDidTerminateApplication, names::kDidActivateApplication,
          names::kDidDeactivateApplication, names::kActiveSpaceDidChange}) {
      center_->addObserver(std::string(name), [this](const WorkspaceNotification& n) { seen_.push_back(n); });
    }
  }
  void TearDown() override {
    // Reverse order of construction: events_ was built on the workspace, the center and the raw
    // connection pointer, so it goes first and the connection last.
    events_.reset();
    center_.reset();
    workspace_.reset();
    connection_.reset();
  }

  // The application is optional in a notification, so it is tested before its process id is read.
  bool sawFor(std::string_view name, pid_t pid) const {
    return std::any_of(seen_.begin(), seen_.end(), [&](const WorkspaceNotification& n) {
      return n.name == name && n.application && n.application->processIdentifier == pid;
    });
  }

  // Asks the window manager for a change through a client message to the root window; the
  // substructure masks are what make it reach the manager. The value goes into the first data
  // slot, and the others stay zero from the initialiser.
  void sendToRoot(const char* message, long value) {
    Display* display = connection_->display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = DefaultRootWindow(display);
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = value;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // XSendEvent only queues the request in Xlib's buffer; the flush sends it without waiting for
    // an answer.
    XFlush(display);
  }

  sim::SimSystemLog log_;
  std::unique_ptr<XConnection> connection_;
  std::unique_ptr<EwmhWorkspace> workspace_;
  std::unique_ptr<glib::SystemWorkspaceNotifications> center_;
  std::unique_ptr<EwmhWorkspaceEvents> events_;
  // Grows through the whole test and is never cleared, so counts and searches also cover earlier
  // steps.
  std::vector<WorkspaceNotification> seen_;
};

TEST_F(WorkspaceEventsTest, AWindowOfAnotherProcessLaunchesActivatesAndEnds) {
  auto window = std::make_unique<TestWindow>(std::vector<std::string>{"--class", "QuilletEventsWindow"});
  ASSERT_TRUE(window->waitReady());
  // Kept apart from the window, because the last two waits need it after the window object is
  // gone.
  const pid_t pid = window->pid();
  ASSERT_TRUE(pumpUntil([&] { return sawFor(names::kDidLaunchApplication, pid); }, kWait))
      << "no launch notification for the window's process";
  // Takes the first launch of whatever process; the wait above has made sure that there is one.
  const auto launch = std::find_if(seen_.begin(), seen_.end(), [](const WorkspaceNotification& n) {
    return n.name == names::kDidLaunchApplication;
  });
  EXPECT_EQ(launch->application->localizedName, std::optional<std::string>("QuilletEventsWindow"));
  // Openbox focuses a new window; the test does not depend on when.
  EXPECT_TRUE(pumpUntil([&] { return sawFor(names::kDidActivateApplication, pid); }, kWait));
  // Counts launches of every process, so a repeat for this one or a launch of another would both
  // fail the check.
  const size_t launches =
      static_cast<size_t>(std::count_if(seen_.begin(), seen_.end(), [](const WorkspaceNotification& n) {
        return n.name == names::kDidLaunchApplication;
      }));
  EXPECT_EQ(launches, 1U) << "one launch per process";

  // Both waits search all of seen_, so termination and deactivation may arrive in either order.
  window.reset();
  EXPECT_TRUE(pumpUntil([&] { return sawFor(names::kDidTerminateApplication, pid); }, kWait));
  EXPECT_TRUE(pumpUntil([&] { return sawFor(names::kDidDeactivateApplication, pid); }, kWait));
}

TEST_F(WorkspaceEventsTest, ChangingTheCurrentDesktopIsNotified) {
  sendToRoot("_NET_NUMBER_OF_DESKTOPS", 2);
  // The predicate never holds, so this just pumps for 200 ms, giving the manager time to take in
  // the new count. Desktops are numbered from 0, so desktop 1 exists only once there are two.
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  sendToRoot("_NET_CURRENT_DESKTOP", 1);
  const bool changed = pumpUntil(
      [&] {
        return std::any_of(seen_.begin(), seen_.end(),
                           [](const WorkspaceNotification& n) { return n.name == names::kActiveSpaceDidChange; });
      },
      kWait);
  EXPECT_TRUE(changed);
  sendToRoot("_NET_CURRENT_DESKTOP", 0);
  EXPECT_TRUE(pumpUntil(
      [&] {
        // The entry for the move to desktop 1 is still in seen_, so only a second one shows that
        // the move back was notified.
        return std::count_if(seen_.begin(), seen_.end(), [](const WorkspaceNotification& n) {
                 return n.name == names::kActiveSpaceDidChange;
               }) >= 2;
      },
      kWait));
}

}  // namespace
}  // namespace quillet::desktop
