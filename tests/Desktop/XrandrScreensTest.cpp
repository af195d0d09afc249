// The screen list against the private X server (one 1280x1024 Xvfb screen
// under openbox, and a second monitor the tests define through RandR), and
// the coordinate conversions for layouts of several monitors.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "Platform/desktop/DesktopCoordinates.h"
#include "Platform/desktop/XConnection.h"
#include "Platform/desktop/XrandrScreens.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/Desktop/DesktopSession.h"
#include "tests/Desktop/TestWindow.h"
#include "tests/support/ChildProcess.h"

namespace quillet::desktop {
namespace {

using quillet::test::DesktopTest;
using quillet::test::pumpFor;
using quillet::test::pumpUntil;
using quillet::test::TestWindow;

// Uses two connections on purpose: connection_ belongs to the screen list under test, while other_
// plays a foreign client. Changes made through other_ therefore reach the list as events from the
// server, as they would on a desktop.
class XrandrScreensTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    connection_ = XConnection::open();
    ASSERT_NE(connection_, nullptr);
    other_ = XOpenDisplay(nullptr);
    ASSERT_NE(other_, nullptr);
    workarea_ = XInternAtom(other_, "_NET_WORKAREA", False);
  }
  void TearDown() override {
    // The display is still null when SetUp skipped or failed before opening it, and XCloseDisplay
    // must not be given null.
    if (other_ != nullptr) {
      XCloseDisplay(other_);
    }
  }

  /// Sets the root window's _NET_WORKAREA from another client, as a window
  /// manager does.
  void setWorkarea(const std::vector<long>& values) {
    // The values are x, y, width and height, counted from the top left. Xlib takes format 32 data
    // as an array of long whatever the size of a long, hence the vector's type.
    XChangeProperty(other_, DefaultRootWindow(other_), workarea_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    // Waits until the server has handled the change, so a read on the other connection after this
    // call already sees it.
    XSync(other_, False);
  }

  std::unique_ptr<XConnection> connection_;
  Display* other_ = nullptr;
  Atom workarea_ = None;
};

TEST_F(XrandrScreensTest, OneXvfbScreenIsOnePrimaryScreenAtTheOrigin) {
  // The log is declared before the screens that were given it, so it is destroyed after them.
  sim::SimSystemLog log;
  XrandrScreens screens(connection_.get(), log);
  const std::vector<Screen> list = screens.screens();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].frame, (Rect{{0, 0}, {1280, 1024}}));
  EXPECT_EQ(screens.primaryRootRect(), (RootRect{0, 0, 1280, 1024}));
  // The visible frame never reaches outside the frame.
  EXPECT_GE(list[0].visibleFrame.origin.x, 0);
  EXPECT_GE(list[0].visibleFrame.origin.y, 0);
  EXPECT_LE(list[0].visibleFrame.size.width, 1280);
  EXPECT_LE(list[0].visibleFrame.size.height, 1024);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(XrandrScreensTest, APanelAlongTheTopShrinksTheVisibleFrameAndTellsTheHandler) {
  if (!quillet::test::desktopSession().windowManager) {
    GTEST_SKIP() << "no window manager runs: nothing turns a panel's strut into a work area";
  }
  sim::SimSystemLog log;
  XrandrScreens screens(connection_.get(), log);
  int changes = 0;
  screens.setChangeHandler([&changes] { ++changes; });
  // The numbers below assume a full work area at the start, so leftovers from another test stop
  // this one here.
  ASSERT_EQ(screens.screens().at(0).visibleFrame, (Rect{{0, 0}, {1280, 1024}})) << "a panel is left from elsewhere";

  // The strut takes 30 of the 1024 rows, which leaves 994.
  const Rect belowPanel{{0, 0}, {1280, 994}};
  {
    // The inner block bounds the panel's life: leaving it removes the panel, and the second half
    // of the test waits for the effect.
    TestWindow panel({"--title", "panel", "--strut-top", "30"});
    ASSERT_TRUE(pumpUntil([&] { return panel.ready(); }, std::chrono::seconds(10)));
    // A change may be announced before the work area has its final value, so the wait asks for the
    // call and the frame together.
    ASSERT_TRUE(pumpUntil([&] { return changes > 0 && screens.screens().at(0).visibleFrame == belowPanel; },
                          std::chrono::seconds(10)))
        << "changes: " << changes;
    const std::vector<Screen> list = screens.screens();
    ASSERT_EQ(list.size(), 1u);
    // Bottom-left coordinates: the panel takes the top, so the origin stays.
    EXPECT_EQ(list[0].visibleFrame, belowPanel);
    EXPECT_EQ(list[0].frame, (Rect{{0, 0}, {1280, 1024}}));
  }
  // The panel may have caused more than one call, so its removal is measured against the count
  // reached here and not against a fixed number.
  const int changesWithPanel = changes;
  ASSERT_TRUE(
      pumpUntil([&] { return changes > changesWithPanel && screens.screens().at(0).visibleFrame.size.height == 1024; },
                std::chrono::seconds(10)))
      << "the work area did not come back when the panel went";
}

TEST_F(XrandrScreensTest, ABurstOfWorkAreaChangesCallsTheHandlerOnceOnTheLoop) {
  sim::SimSystemLog log;
  XrandrScreens screens(connection_.get(), log);
  int changes = 0;
  screens.setChangeHandler([&changes] { ++changes; });
  const Rect before = screens.screens().at(0).visibleFrame;
  // The three areas give different frames, so the check below can tell which one was used. The
  // last starts 20 rows down and ends at 20 + 1004 = 1024, which in bottom-left coordinates is an
  // origin of 0 and a height of 1004.
  setWorkarea({0, 40, 1280, 984});
  setWorkarea({0, 0, 1280, 1000});
  setWorkarea({0, 20, 1280, 1004});
  ASSERT_TRUE(pumpUntil([&] { return changes > 0; }, std::chrono::seconds(10)));
  // The wait above ends at the first call; this extra time would let a second call for the same
  // burst show itself.
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(changes, 1) << "the handler runs once per burst, from the main loop";
  EXPECT_EQ(screens.screens().at(0).visibleFrame, (Rect{{0, 0}, {1280, 1004}}));
  // A later change is a burst of its own; the list follows it.
  setWorkarea({0, 0, static_cast<long>(before.size.width), static_cast<long>(before.size.height)});
  // This also puts the old size back. The property lives on the server's root window and would
  // otherwise carry over into later tests.
  EXPECT_TRUE(pumpUntil([&] { return changes == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(screens.screens().at(0).visibleFrame, before);
}

TEST_F(XrandrScreensTest, NothingRunsAfterTheListIsGone) {
  int changes = 0;
  // Filled inside the block but needed after it, when there is no list left to ask.
  std::vector<long> kept;
  {
    sim::SimSystemLog log;
    XrandrScreens screens(connection_.get(), log);
    screens.setChangeHandler([&changes] { ++changes; });
    const Rect frame = screens.screens().at(0).visibleFrame;
    kept = {0, 0, static_cast<long>(frame.size.width), static_cast<long>(frame.size.height)};
    setWorkarea({0, 10, 1280, 1014});
    // The new height is read from the list, not learned from the handler. The final count of 0
    // depends on the handler's call still being pending when the block ends.
    ASSERT_TRUE(pumpUntil([&] { return screens.screens().at(0).visibleFrame.size.height == 1014; }));
  }
  // The pending call and the listener went with the object.
  setWorkarea(kept);
  // Gives a leftover call or listener the chance to run, so that the count of 0 below means
  // something.
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(changes, 0);
}

TEST_F(XrandrScreensTest, AMonitorAddedAndRemovedIsSeen) {
  int major = 0;
  int minor = 0;
  // Monitors that a client can define came with RandR 1.5, so an older 1.x server cannot run this
  // test.
  if (!XRRQueryVersion(other_, &major, &minor) || (major == 1 && minor < 5)) {
    GTEST_SKIP() << "the X server has no RandR 1.5 monitors";
  }
  sim::SimSystemLog log;
  XrandrScreens screens(connection_.get(), log);
  int changes = 0;
  screens.setChangeHandler([&changes] { ++changes; });
  ASSERT_EQ(screens.screens().size(), 1u);
  // A monitor of its own on the right half of the screen, beside the one
  // Xvfb has.
  XRRMonitorInfo* monitor = XRRAllocateMonitor(other_, 0);
  monitor->name = XInternAtom(other_, "QuilletTestMonitor", False);
  monitor->primary = False;
  monitor->x = 640;
  monitor->y = 0;
  monitor->width = 640;
  monitor->height = 512;
  monitor->mwidth = 160;
  monitor->mheight = 128;
  XRRSetMonitor(other_, DefaultRootWindow(other_), monitor);
  XSync(other_, False);
  // The result is stored instead of asserted, because a fatal failure here would return before the
  // monitor is deleted and leave it on the server for later tests. The checks in the block below
  // are non-fatal for the same reason.
  const bool added = pumpUntil([&] { return screens.screens().size() == 2; }, std::chrono::seconds(10));
  if (added) {
    EXPECT_TRUE(pumpUntil([&] { return changes > 0; }, std::chrono::seconds(10))) << "the handler was not told";
    const std::vector<Screen> list = screens.screens();
    EXPECT_EQ(list[0].frame, (Rect{{0, 0}, {1280, 1024}}));
    // Bottom-left coordinates from the primary monitor: its top half.
    EXPECT_EQ(list[1].frame, (Rect{{640, 512}, {640, 512}}));
    EXPECT_EQ(list[1].visibleFrame, list[1].frame);
  }
  // The name is read from the structure, so the deletion has to come before XRRFreeMonitors.
  XRRDeleteMonitor(other_, DefaultRootWindow(other_), monitor->name);
  XSync(other_, False);
  XRRFreeMonitors(monitor);
  ASSERT_TRUE(added) << "the monitor defined never showed";
  EXPECT_TRUE(pumpUntil([&] { return screens.screens().size() == 1; }, std::chrono::seconds(10)));
}

// Layouts of two monitors as X lays them out in one root window: the host
// counts from the primary monitor, y upward in bottom-left coordinates.
struct LayoutCase {
  const char* name;
  // Both monitors are given in root coordinates, with y growing downward; the expected rectangle
  // is the other monitor in the host's bottom-left coordinates.
  RootRect primary;
  RootRect other;
  Rect expected;
};

class DesktopCoordinates : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DesktopCoordinates, SecondMonitorInBottomLeftCoordinates) {
  const LayoutCase& layout = GetParam();
  // The primary monitor measured against itself must land at the origin, wherever it lies in the
  // root window.
  EXPECT_EQ(bottomLeftFromRoot(layout.primary, layout.primary),
            (Rect{{0, 0}, {layout.primary.width, layout.primary.height}}));
  // The new y is the primary's bottom edge minus the other's bottom edge. In LeftTopsAligned that
  // is 1080 - 1024 = 56, and x is 0 - 1280 = -1280; in RightTaller y is 1080 - 1440 = -360.
  EXPECT_EQ(bottomLeftFromRoot(layout.other, layout.primary), layout.expected);
  // The top-left corner of the other monitor, both ways.
  const Point topLeft = topLeftFromRoot(Point{layout.other.x, layout.other.y}, layout.primary);
  // Turns the expected rectangle into a distance from the primary's top. For Above this is 1080 -
  // 1080 - 1080 = -1080, the same as the root distance 0 - 1080.
  EXPECT_EQ(topLeft, (Point{layout.expected.origin.x,
                            layout.primary.height - layout.expected.origin.y - layout.expected.size.height}));
  const Point bottomLeftCorner{layout.expected.origin.x, layout.expected.origin.y};
  // The way back gives the lower-left corner, so the other monitor's height is added to its root
  // y. In LeftTopsAligned, (-1280, 56) returns to (0, 1024).
  EXPECT_EQ(rootFromBottomLeft(bottomLeftCorner, layout.primary),
            (Point{layout.other.x, layout.other.y + layout.other.height}));
}

INSTANTIATE_TEST_SUITE_P(
    TwoMonitors, DesktopCoordinates,
    ::testing::Values(
        // Above: the top-left distance of the other monitor is negative.
        LayoutCase{"Above", {0, 1080, 1920, 1080}, {0, 0, 1920, 1080}, {{0, 1080}, {1920, 1080}}},
        LayoutCase{"AboveSmallerAndShifted", {0, 900, 1920, 1080}, {320, 0, 1440, 900}, {{320, 1080}, {1440, 900}}},
        LayoutCase{"LeftTopsAligned", {1280, 0, 1920, 1080}, {0, 0, 1280, 1024}, {{-1280, 56}, {1280, 1024}}},
        LayoutCase{"RightTaller", {0, 0, 1920, 1080}, {1920, 0, 2560, 1440}, {{1920, -360}, {2560, 1440}}},
        LayoutCase{"Below", {0, 0, 1920, 1080}, {0, 1080, 1920, 1080}, {{0, -1080}, {1920, 1080}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace quillet::desktop
