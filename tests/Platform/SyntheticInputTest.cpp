// The press-time bound every backend's wait keeps, and the input of a
// backend without a desktop.
#include <limits>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/SyntheticInput.h"
#include "Platform/sim/SimPlatform.h"

namespace quillet {
namespace {

using ::testing::ElementsAre;

// Ten itself comes back unchanged while 10.000001 and infinity both become 10, and anything below
// zero becomes 0. NaN has its own row because it compares false with every bound, so a clamp built
// only from less-than tests would hand it through.
TEST(BoundedPressSeconds, KeepsTimesWithinZeroAndTenSeconds) {
  struct Case {
    double given;
    double waited;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  for (const Case& c :
       {Case{0.1, 0.1}, Case{0, 0}, Case{10, 10}, Case{10.000001, 10}, Case{1e300, 10}, Case{infinity, 10},
        Case{-infinity, 0}, Case{-0.5, 0}, Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(boundedPressSeconds(c.given), c.waited) << c.given;
  }
}

// ElementsAre matches the whole list, so a second line for any of the later calls fails the test
// just as a missing one does.
TEST(DroppingSyntheticInput, DropsEverythingWithOneLogLine) {
  sim::SimSystemLog log;
  std::unique_ptr<SyntheticInput> input = makeDroppingSyntheticInput(log, "no desktop session");
  input->postKey(0, true, KeyTarget::systemWide());
  input->postKey(0, false, KeyTarget::application(42));
  input->movePointer(Point{1, 2});
  input->pressButton(MouseButton::Left, Point{}, 2, 0);
  input->waitPressTime(kLongestPressSeconds);
  input->releaseButton(MouseButton::Left, Point{});
  EXPECT_THAT(log.lines, ElementsAre("Synthetic keyboard and mouse input is not available (no desktop session); the "
                                     "events are dropped"));
}

}  // namespace
}  // namespace quillet
