// The backend's own X connection against the private X server: its events
// reach the listeners from the main loop, the errors of its requests are
// counted and trapped without ending the process, and another connection's
// errors still go to the handler that was there before.
#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Platform/desktop/XConnection.h"
#include "tests/Desktop/DesktopSession.h"

namespace quillet::desktop {
namespace {

using quillet::test::pumpFor;
using quillet::test::pumpUntil;

class XConnectionTest : public quillet::test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    other_ = XOpenDisplay(nullptr);
    ASSERT_NE(other_, nullptr);
    property_ = XInternAtom(other_, "QUILLET_TEST_CONNECTION", False);
  }
  void TearDown() override {
    if (other_ != nullptr) {
      XDeleteProperty(other_, DefaultRootWindow(other_), property_);
      XCloseDisplay(other_);
    }
  }

  void touchRootProperty(long value) {
    XChangeProperty(other_, DefaultRootWindow(other_), property_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(other_, False);
  }

  /// A window id that names no window: made by the other client and destroyed.
  ::Window goneWindow() {
    const ::Window window = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(other_, window);
    XSync(other_, False);
    return window;
  }

  /// A connection of its own that counts in `seen` the changes of the
  /// test's root property it is handed; none when the display is gone.
  std::unique_ptr<XConnection> countingRootChanges(int& seen) {
    std::unique_ptr<XConnection> connection = XConnection::open();
    if (connection == nullptr) {
      return nullptr;
    }
    connection->addListener([&seen, this](const XEvent& event) {
      if (event.type == PropertyNotify && event.xproperty.atom == property_) {
        ++seen;
      }
    });
    connection->selectInput(connection->rootWindow(), PropertyChangeMask);
    XSync(connection->display(), False);
    return connection;
  }

  Display* other_ = nullptr;
  Atom property_ = None;
};

TEST_F(XConnectionTest, EventsReachTheListenersFromTheMainLoopUntilRemoved) {
  std::unique_ptr<XConnection> connection = XConnection::open();
  ASSERT_NE(connection, nullptr);
  std::vector<long> seen;
  const int id = connection->addListener([&](const XEvent& event) {
    if (event.type == PropertyNotify && event.xproperty.atom == property_) {
      seen.push_back(event.xproperty.state);
    }
  });
  connection->selectInput(connection->rootWindow(), PropertyChangeMask);
  // A second user of the same window, then gone: the first one's selection stays.
  connection->selectInput(connection->rootWindow(), PropertyChangeMask | StructureNotifyMask);
  connection->deselectInput(connection->rootWindow(), PropertyChangeMask | StructureNotifyMask);
  XSync(connection->display(), False);
  touchRootProperty(1);
  EXPECT_TRUE(seen.empty()) << "an event was handed over outside the main loop";
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1; }));
  touchRootProperty(2);
  // Taken in without the loop, on request.
  connection->dispatchPending();
  EXPECT_EQ(seen.size(), 2u);
  connection->removeListener(id);
  touchRootProperty(3);
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(seen.size(), 2u);
  // The last user gone, nothing is selected any more.
  connection->deselectInput(connection->rootWindow(), PropertyChangeMask);
  XWindowAttributes attributes{};
  XGetWindowAttributes(connection->display(), connection->rootWindow(), &attributes);
  EXPECT_EQ(attributes.your_event_mask, NoEventMask);
}

TEST_F(XConnectionTest, InAReadScopeOnlyTheFirstCatchUpReadsTheSocket) {
  int seen = 0;
  const std::unique_ptr<XConnection> connection = countingRootChanges(seen);
  ASSERT_NE(connection, nullptr);
  {
    XConnection::ReadScope scope(*connection);
    touchRootProperty(1);
    connection->dispatchPending();
    EXPECT_EQ(seen, 1) << "the first catch-up in a scope did not read";
    touchRootProperty(2);
    connection->dispatchPending();
    connection->dispatchPending();
    EXPECT_EQ(seen, 1) << "a later catch-up in the same scope read the socket again";
  }
  // Closed, the next catch-up reads what came meanwhile, and each one after.
  connection->dispatchPending();
  EXPECT_EQ(seen, 2);
  touchRootProperty(3);
  connection->dispatchPending();
  EXPECT_EQ(seen, 3);
}

TEST_F(XConnectionTest, EachNestedReadScopeReadsOnceAndTheOuterGoesOnFromIt) {
  int seen = 0;
  const std::unique_ptr<XConnection> connection = countingRootChanges(seen);
  ASSERT_NE(connection, nullptr);
  connection->openReadScope();
  touchRootProperty(1);
  connection->dispatchPending();
  EXPECT_EQ(seen, 1);
  touchRootProperty(2);
  {
    // A call made inside the outer one reads once again, then no more.
    XConnection::ReadScope inner(*connection);
    connection->dispatchPending();
    EXPECT_EQ(seen, 2) << "a nested scope did not read";
    touchRootProperty(3);
    connection->dispatchPending();
    EXPECT_EQ(seen, 2) << "a nested scope read twice";
  }
  // The outer scope has read, through the inner one: no read until it closes.
  connection->dispatchPending();
  EXPECT_EQ(seen, 2) << "the outer scope read again after the inner one closed";
  {
    // An inner scope that never catches up leaves the outer one as it was.
    XConnection::ReadScope idle(*connection);
  }
  connection->dispatchPending();
  EXPECT_EQ(seen, 2);
  connection->closeReadScope();
  // A close without an open scope changes nothing.
  connection->closeReadScope();
  connection->dispatchPending();
  EXPECT_EQ(seen, 3);
  touchRootProperty(4);
  connection->dispatchPending();
  EXPECT_EQ(seen, 4);
}

TEST_F(XConnectionTest, TheMainLoopReadsInsideAReadScope) {
  int seen = 0;
  const std::unique_ptr<XConnection> connection = countingRootChanges(seen);
  ASSERT_NE(connection, nullptr);
  XConnection::ReadScope scope(*connection);
  connection->dispatchPending();
  touchRootProperty(1);
  // The loop's source is ready because the socket holds data: it reads
  // whatever scope is open (else it would be ready again at once, for ever).
  EXPECT_TRUE(pumpUntil([&] { return seen == 1; }));
  // Nothing is left ready: a source that left data unread would be
  // dispatched again at every iteration.
  int busy = 0;
  for (int i = 0; i < 100; ++i) {
    busy += g_main_context_iteration(nullptr, FALSE) ? 1 : 0;
  }
  EXPECT_LT(busy, 50) << "the loop spins on the connection";
}

TEST_F(XConnectionTest, ErrorsOfItsRequestsAreCountedAndTrapped) {
  std::unique_ptr<XConnection> connection = XConnection::open();
  ASSERT_NE(connection, nullptr);
  const ::Window gone = goneWindow();
  {
    XConnection::ErrorTrap trap(*connection);
    XMapWindow(connection->display(), gone);
    EXPECT_TRUE(trap.failed());
  }
  EXPECT_EQ(connection->errorCount(), 1u);
  // An error outside any trap ends nothing either; a later trap over good
  // requests does not see it.
  XMapWindow(connection->display(), gone);
  XSync(connection->display(), False);
  EXPECT_EQ(connection->errorCount(), 2u);
  XConnection::ErrorTrap trap(*connection);
  XNoOp(connection->display());
  XSync(connection->display(), False);
  EXPECT_FALSE(trap.failed());
}

int gOtherErrors = 0;
int countOtherError(Display*, XErrorEvent*) {
  ++gOtherErrors;
  return 0;
}

TEST_F(XConnectionTest, AnotherConnectionsErrorsGoToTheHandlerBefore) {
  const XErrorHandler before = XSetErrorHandler(countOtherError);
  gOtherErrors = 0;
  {
    std::unique_ptr<XConnection> connection = XConnection::open();
    ASSERT_NE(connection, nullptr);
    XMapWindow(other_, goneWindow());
    XSync(other_, False);
    EXPECT_EQ(gOtherErrors, 1);
    EXPECT_EQ(connection->errorCount(), 0u);
  }
  // Closed, the connection gives the handler back.
  EXPECT_EQ(XSetErrorHandler(before), countOtherError);
}

}  // namespace
}  // namespace quillet::desktop
