// The screen list against the private X server (one 1280x1024 Xvfb screen
// under openbox), and the coordinate conversions for layouts of several
// monitors, which one Xvfb screen cannot show.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gdk/gdk.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/desktop/DesktopCoordinates.h"
#include "Platform/desktop/GdkScreens.h"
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

class GdkScreensTest : public DesktopTest {};

TEST_F(GdkScreensTest, OneXvfbScreenIsOnePrimaryScreenAtTheOrigin) {
  sim::SimSystemLog log;
  GdkScreens screens(log);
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

TEST_F(GdkScreensTest, APanelAlongTheTopShrinksTheVisibleFrameAndTellsTheHandler) {
  if (!quillet::test::desktopSession().windowManager) {
    GTEST_SKIP() << "no window manager runs: nothing turns a panel's strut into a work area";
  }
  sim::SimSystemLog log;
  GdkScreens screens(log);
  int changes = 0;
  screens.setChangeHandler([&changes] { ++changes; });
  ASSERT_EQ(screens.screens().at(0).visibleFrame, (Rect{{0, 0}, {1280, 1024}})) << "a panel is left from elsewhere";

  const Rect belowPanel{{0, 0}, {1280, 994}};
  {
    TestWindow panel({"--title", "panel", "--strut-top", "30"});
    ASSERT_TRUE(pumpUntil([&] { return panel.ready(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(pumpUntil([&] { return changes > 0 && screens.screens().at(0).visibleFrame == belowPanel; },
                          std::chrono::seconds(10)))
        << "changes: " << changes;
    const std::vector<Screen> list = screens.screens();
    ASSERT_EQ(list.size(), 1u);
    // Bottom-left coordinates: the panel takes the top, so the origin stays.
    EXPECT_EQ(list[0].visibleFrame, belowPanel);
    EXPECT_EQ(list[0].frame, (Rect{{0, 0}, {1280, 1024}}));
  }
  const int changesWithPanel = changes;
  ASSERT_TRUE(
      pumpUntil([&] { return changes > changesWithPanel && screens.screens().at(0).visibleFrame.size.height == 1024; },
                std::chrono::seconds(10)))
      << "the work area did not come back when the panel went";
}

TEST_F(GdkScreensTest, ABurstOfMonitorSignalsCallsTheHandlerOnceOnTheLoop) {
  sim::SimSystemLog log;
  GdkScreens screens(log);
  int changes = 0;
  screens.setChangeHandler([&changes] { ++changes; });
  GdkScreen* screen = gdk_screen_get_default();
  g_signal_emit_by_name(screen, "monitors-changed");
  g_signal_emit_by_name(screen, "size-changed");
  g_signal_emit_by_name(screen, "monitors-changed");
  GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  ASSERT_NE(monitor, nullptr);
  g_object_notify(G_OBJECT(monitor), "workarea");
  g_object_notify(G_OBJECT(monitor), "geometry");
  EXPECT_EQ(changes, 0) << "the handler runs from the main loop, not inside the signal";
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(changes, 1);
  // A later change is a burst of its own.
  g_signal_emit_by_name(screen, "monitors-changed");
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(changes, 2);
}

TEST_F(GdkScreensTest, NothingRunsAfterTheListIsGone) {
  int changes = 0;
  {
    sim::SimSystemLog log;
    GdkScreens screens(log);
    screens.setChangeHandler([&changes] { ++changes; });
    g_signal_emit_by_name(gdk_screen_get_default(), "monitors-changed");
  }
  // The pending call and every signal connection went with the object.
  g_signal_emit_by_name(gdk_screen_get_default(), "monitors-changed");
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(changes, 0);
}

// Layouts of two monitors as X lays them out in one root window: the host
// counts from the primary monitor, y upward in bottom-left coordinates.
struct LayoutCase {
  const char* name;
  RootRect primary;
  RootRect other;
  Rect expected;
};

class DesktopCoordinates : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DesktopCoordinates, SecondMonitorInBottomLeftCoordinates) {
  const LayoutCase& layout = GetParam();
  EXPECT_EQ(bottomLeftFromRoot(layout.primary, layout.primary),
            (Rect{{0, 0}, {layout.primary.width, layout.primary.height}}));
  EXPECT_EQ(bottomLeftFromRoot(layout.other, layout.primary), layout.expected);
  // The top-left corner of the other monitor, both ways.
  const Point topLeft = topLeftFromRoot(Point{layout.other.x, layout.other.y}, layout.primary);
  EXPECT_EQ(topLeft, (Point{layout.expected.origin.x,
                            layout.primary.height - layout.expected.origin.y - layout.expected.size.height}));
  const Point bottomLeftCorner{layout.expected.origin.x, layout.expected.origin.y};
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
