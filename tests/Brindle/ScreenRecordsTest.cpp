/*
 * Checks how screen rectangles with a bottom-left origin become top-left coordinates, measured
 * against the first screen in the list, which acts as the primary. The record tests send screen
 * lists through allScreenDicArray and compare the eight integers of each record by position. The
 * remaining tests take the pieces separately: cutting a double to an int32, finding the screen
 * under a pointer, and converting a single rectangle.
 */
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brindle/ScreenRecords.h"
#include "Library/TextForm.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

using test::keysOf;
using test::rect;

/// The eight values of a ScreenInfoRecord in field order, checking that each is an int32.
std::vector<int32_t> valuesOf(const ScriptValue& screenRecord) {
  std::vector<int32_t> values;
  const Record* record = screenRecord.recordIf();
  if (!record) {
    ADD_FAILURE() << "not a record: " << textForm(screenRecord);
    // ADD_FAILURE does not stop the test, so the empty list goes back to the caller, whose
    // comparison then fails too.
    return values;
  }
  for (const auto& [key, value] : *record) {
    const Number* number = value.numberIf();
    if (!number || number->kind() != NumberKind::Int32) {
      ADD_FAILURE() << "not an int32: " << textForm(value);
      continue;
    }
    // The cast loses nothing, because the kind was checked to be Int32 just above.
    values.push_back(static_cast<int32_t>(number->toInt64()));
  }
  return values;
}

// The visible part spans y 70 to 878 from the bottom, so its top edge lies 900 - 878 = 22 below
// the top of the screen.
const Screen kPrimary{rect(0, 0, 1440, 900), rect(0, 70, 1440, 808)};

// The layout cases compare values by position and drop the keys, so they rely on the order fixed
// here.
TEST(ScreenRecordsTest, FieldsComeInTheirFixedOrder) {
  List screens = allScreenDicArray({kPrimary});
  ASSERT_EQ(screens.size(), 1u);
  ASSERT_TRUE(screens[0].isRecord());
  EXPECT_EQ(keysOf(*screens[0].recordIf()), (std::vector<std::string>{"width", "height", "x", "y", "visibleWidth",
                                                                      "visibleHeight", "visibleX", "visibleY"}));
}

struct ScreensCase {
  const char* name;
  std::vector<Screen> screens;
  // width, height, x, y, visibleWidth, visibleHeight, visibleX, visibleY per screen
  std::vector<std::vector<int32_t>> expected;
};

void PrintTo(const ScreensCase& c, std::ostream* out) { *out << c.name; }

class ScreenListTest : public ::testing::TestWithParam<ScreensCase> {};

TEST_P(ScreenListTest, ConvertsEveryScreenToTopLeftCoordinates) {
  const ScreensCase& c = GetParam();
  List records = allScreenDicArray(c.screens);
  // Must be fatal: the loop indexes c.expected by the record's position.
  ASSERT_EQ(records.size(), c.expected.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(valuesOf(records[i]), c.expected[i]) << "screen " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ScreenListTest,
    ::testing::Values(
        ScreensCase{"NoScreens", {}, {}},
        // The visible frame loses the dock below and the menu bar above.
        ScreensCase{"Primary", {kPrimary}, {{1440, 900, 0, 0, 1440, 808, 0, 22}}},
        ScreensCase{"SecondAbovePrimary",
                    {kPrimary, Screen{rect(100, 900, 1920, 1080), rect(100, 900, 1920, 1050)}},
                    {{1440, 900, 0, 0, 1440, 808, 0, 22}, {1920, 1080, 100, -1080, 1920, 1050, 100, -1050}}},
        ScreensCase{"SecondLeftAndLower",
                    {kPrimary, Screen{rect(-1280, -200, 1280, 1024), rect(-1280, -200, 1280, 1024)}},
                    {{1440, 900, 0, 0, 1440, 808, 0, 22}, {1280, 1024, -1280, 76, 1280, 1024, -1280, 76}}},
        // The primary's own origin takes part in the conversion.
        ScreensCase{"PrimaryOffOrigin",
                    {Screen{rect(0, 10, 100, 100), rect(0, 10, 100, 90)}},
                    {{100, 100, 0, -20, 100, 90, 0, -10}}},
        // Values are cut toward zero, not rounded.
        ScreensCase{"Fractions",
                    {Screen{rect(0, 0, 1440.9, 900.5), rect(0.7, 0, 1439.2, 877.9)},
                     Screen{rect(-0.5, 900.25, 800.99, 600.5), rect(-100.7, 900, 700.1, 600)}},
                    {{1440, 900, 0, 0, 1439, 877, 0, 22}, {800, 600, 0, -600, 700, 600, -100, -599}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct TruncationCase {
  double value;
  int32_t expected;
};

void PrintTo(const TruncationCase& c, std::ostream* out) { *out << c.value; }

class TruncatedCoordinateTest : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(TruncatedCoordinateTest, CutsTowardZeroWithinTheInt32Range) {
  EXPECT_EQ(truncatedCoordinate(GetParam().value), GetParam().expected) << GetParam().value;
}

// Converting an out-of-range double or a NaN to int32 is undefined in C++, so such values need
// handling before the cast: too large or too small ends at the nearest limit, and NaN becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Values, TruncatedCoordinateTest,
    ::testing::Values(TruncationCase{100.9, 100}, TruncationCase{-0.5, 0}, TruncationCase{-1.5, -1},
                      TruncationCase{-100.9, -100}, TruncationCase{0.0, 0}, TruncationCase{2147483647.9, 2147483647},
                      TruncationCase{3e9, std::numeric_limits<int32_t>::max()},
                      TruncationCase{-3e9, std::numeric_limits<int32_t>::min()},
                      TruncationCase{std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
                      TruncationCase{std::nan(""), 0}));

// Two screens side by side, the second one (1440 wide, 900 high) to the right of
// the primary and 100 points higher up, in bottom-left coordinates.
std::vector<Screen> twoScreens() {
  return {Screen{rect(0, 0, 1440, 900), rect(0, 0, 1440, 875)},
          Screen{rect(1440, 100, 1280, 1024), rect(1440, 100, 1280, 1024)}};
}

// Left and top edges belong to a screen, right and bottom edges do not. So x 1440 is already on
// the second screen and x 2720 = 1440 + 1280 is past it. Its rows run from -224 to 799, since 900
// - (100 + 1024) = -224 and -224 + 1024 = 800.
TEST(ScreenOnCursor, FindsTheScreenUnderThePointer) {
  const std::vector<Screen> screens = twoScreens();
  struct Case {
    Point mouse;  // top-left coordinates
    // Index into screens; std::nullopt when the pointer is on no screen.
    std::optional<size_t> screen;
  };
  for (const Case& c :
       {Case{{0, 0}, 0}, Case{{100, 899}, 0}, Case{{1439, 450}, 0}, Case{{1440, 450}, 1},
        // The second screen's top edge lies 224 above the primary's.
        Case{{1500, -224}, 1}, Case{{1500, -225}, std::nullopt}, Case{{2719, 799}, 1}, Case{{2720, 500}, std::nullopt},
        Case{{100, 900}, std::nullopt}, Case{{-1, 10}, std::nullopt}}) {
    std::optional<Screen> found = screenOnCursor(screens, c.mouse);
    // Fatal, so that below a found screen guarantees an index to dereference.
    ASSERT_EQ(found.has_value(), c.screen.has_value()) << c.mouse.x << "," << c.mouse.y;
    if (found) {
      EXPECT_EQ(*found, screens[*c.screen]) << c.mouse.x << "," << c.mouse.y;
    }
  }
  EXPECT_FALSE(screenOnCursor({}, Point{0, 0}));
}

// The second argument is the primary's frame. Only y changes: 900 - (20 + 40) = 840, while x,
// width and height pass through.
TEST(CarbonFrameRect, ConvertsToTopLeftCoordinates) {
  const std::vector<Screen> screens = twoScreens();
  EXPECT_EQ(carbonFrameRectFromCocoaFrameRect(screens[0].frame, screens[0].frame), rect(0, 0, 1440, 900));
  EXPECT_EQ(carbonFrameRectFromCocoaFrameRect(screens[1].frame, screens[0].frame), rect(1440, -224, 1280, 1024));
  EXPECT_EQ(carbonFrameRectFromCocoaFrameRect(rect(10, 20, 30, 40), rect(0, 0, 1440, 900)), rect(10, 840, 30, 40));
}

}  // namespace
}  // namespace quillet
