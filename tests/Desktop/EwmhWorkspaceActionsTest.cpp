// Bringing a running application forward through openbox: windows of two
// other processes (desktop_test_window), the first one's application
// activated; and the wrapped actions used where the window manager cannot
// raise anything.
#include <unistd.h>

// GoogleTest goes before Xlib, whose None and Bool macros it would not survive.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Platform/desktop/EwmhWorkspaceActions.h"
#include "Platform/desktop/XConnection.h"
#include "Platform/sim/SimPlatform.h"
#include "Platform/sim/SimUserNotifications.h"
#include "tests/Desktop/DesktopSession.h"
#include "tests/Desktop/TestWindow.h"

namespace quillet::desktop {
namespace {

using quillet::test::pumpUntil;
using quillet::test::TestWindow;

// Drives EwmhWorkspaceActions over a live X connection, with a recording SimWorkspaceActions
// behind it as the wrapped actions. The tests start windows in other processes, wait until
// topWindowOf() finds them by pid, and then look at one of two results: the root window's
// _NET_ACTIVE_WINDOW, or the action and argument pairs that reached the recorder. An activation
// that the window manager can carry out must leave the recorder empty. Without a window, a
// connection or a window manager it must arrive there, as the other tested actions do.
constexpr auto kWait = std::chrono::seconds(10);

// Fills in nothing but the pid, so an activation has to find the window from that alone.
RunningApplication applicationOf(pid_t pid) {
  RunningApplication application;
  application.processIdentifier = static_cast<int32_t>(pid);
  return application;
}

class EwmhWorkspaceActionsTest : public quillet::test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A skip in the base SetUp() only returns from that function, so this one has to stop by
    // itself before it opens a connection.
    if (IsSkipped()) {
      return;
    }
    connection_ = XConnection::open();
    ASSERT_NE(connection_, nullptr);
    actions_ = std::make_unique<EwmhWorkspaceActions>(connection_.get(), fallback_, log_);
  }

  unsigned long activeWindow() {
    Display* display = connection_->display();
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long window = None;
    // One 32-bit item is asked for, but Xlib hands format 32 data over as unsigned longs, hence
    // the cast below. A property that is not set also returns Success, with format 0 and count 0,
    // so the status alone does not prove there is a value.
    if (XGetWindowProperty(display, connection_->rootWindow(), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
      window = *reinterpret_cast<const unsigned long*>(data);
    }
    // Freed outside the check above, because Xlib can return a buffer for a property whose format
    // or count was refused there.
    if (data != nullptr) {
      XFree(data);
    }
    return window;
  }

  /// Waits until the window manager lists a window of the process.
  unsigned long waitForWindow(pid_t pid) {
    unsigned long window = None;
    // The predicate stores each answer in `window`, so after a timeout the caller gets None and
    // has to check for it.
    pumpUntil([&] { return (window = actions_->topWindowOf(pid)) != None; }, kWait);
    return window;
  }

  // actions_ is declared last and so destroyed first, while the log, the wrapped actions and the
  // connection it was built with still exist.
  sim::SimSystemLog log_;
  sim::SimWorkspaceActions fallback_;
  std::unique_ptr<XConnection> connection_;
  std::unique_ptr<EwmhWorkspaceActions> actions_;
};

TEST_F(EwmhWorkspaceActionsTest, ActivatingAnApplicationMakesItsWindowTheActiveOne) {
  if (!quillet::test::desktopSession().windowManager) {
    GTEST_SKIP() << "no window manager runs: nothing raises windows";
  }
  TestWindow first({"--title", "first application"});
  TestWindow second({"--title", "second application"});
  ASSERT_TRUE(first.waitReady());
  ASSERT_TRUE(second.waitReady());
  const unsigned long firstWindow = waitForWindow(first.pid());
  const unsigned long secondWindow = waitForWindow(second.pid());
  ASSERT_NE(firstWindow, None);
  ASSERT_NE(secondWindow, None);
  // With one id for both processes, the second activation below would pass without any change of
  // the active window.
  ASSERT_NE(firstWindow, secondWindow);

  ASSERT_TRUE(actions_->activateApplication(applicationOf(first.pid())));
  EXPECT_TRUE(pumpUntil([&] { return activeWindow() == firstWindow; }, kWait))
      << "the first application's window never became the active one";
  // By now the first window is active, so this activation has to cause a real change whichever
  // window had the focus at the start.
  ASSERT_TRUE(actions_->activateApplication(applicationOf(second.pid())));
  EXPECT_TRUE(pumpUntil([&] { return activeWindow() == secondWindow; }, kWait))
      << "the second application's window never became the active one";
  // The window manager raised both: nothing went to the bus.
  EXPECT_TRUE(fallback_.actions.empty());
}

TEST_F(EwmhWorkspaceActionsTest, AnApplicationWithoutAWindowGoesToTheWrappedActions) {
  // No process 0; init has no window on this private server.
  for (const pid_t pid : {0, 1}) {
    SCOPED_TRACE(pid);
    // The recorder lives for the whole test. Without clearing it, the round for pid 1 would still
    // hold the pair {"activateapp", "0"} and the comparison with a single pair would fail.
    fallback_.actions.clear();
    EXPECT_TRUE(actions_->activateApplication(applicationOf(pid)));
    const std::vector<std::pair<std::string, std::string>> expected = {{"activateapp", std::to_string(pid)}};
    EXPECT_EQ(fallback_.actions, expected);
  }
}

TEST_F(EwmhWorkspaceActionsTest, WithoutADisplayOrWindowManagerTheWrappedActionsActivate) {
  TestWindow window({"--title", "no window manager"});
  ASSERT_TRUE(window.waitReady());
  // Without a connection there is no window manager to ask.
  EwmhWorkspaceActions withoutDisplay(nullptr, fallback_, log_);
  EXPECT_TRUE(withoutDisplay.activateApplication(applicationOf(window.pid())));
  // In a session without a window manager the window is there but nothing
  // would raise it.
  if (!quillet::test::desktopSession().windowManager) {
    EXPECT_TRUE(actions_->activateApplication(applicationOf(window.pid())));
  }
  // With a window manager only the object without a connection passes its request on, which makes
  // 1. Without one, actions_ does so as well, which makes 2.
  const std::size_t expectedCount = quillet::test::desktopSession().windowManager ? 1 : 2;
  // Checked before the loop, which would pass without comparing anything if the recorder were
  // empty.
  ASSERT_EQ(fallback_.actions.size(), expectedCount);
  for (const auto& [action, argument] : fallback_.actions) {
    EXPECT_EQ(action, "activateapp");
    EXPECT_EQ(argument, std::to_string(window.pid()));
  }
}

TEST_F(EwmhWorkspaceActionsTest, TheOtherActionsGoToTheWrappedActions) {
  EXPECT_TRUE(actions_->openURL("https://example.org/"));
  EXPECT_TRUE(actions_->openFile("/tmp/a file"));
  EXPECT_TRUE(actions_->selectFile("/tmp/b"));
  EXPECT_TRUE(actions_->launchApplication("/usr/share/applications/x.desktop"));
  EXPECT_TRUE(actions_->showSearchResults("text"));
  const std::vector<std::pair<std::string, std::string>> expected = {{"openurl", "https://example.org/"},
                                                                     {"openfile", "/tmp/a file"},
                                                                     {"selectfile", "/tmp/b"},
                                                                     {"launchapp", "/usr/share/applications/x.desktop"},
                                                                     {"spotlight", "text"}};
  // Comparing the whole vector also checks the order and that no action was passed on twice. The
  // space in "/tmp/a file" has to arrive as it was given.
  EXPECT_EQ(fallback_.actions, expected);
}

}  // namespace
}  // namespace quillet::desktop
