// The placement of web-view windows and the saved frame's text form.
#include <gtest/gtest.h>

#include "Library/WindowPlacement.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

// Shared name generator for any case type with a name field; the names must be unique and valid in
// a test name.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

using test::rect;

/// The record's placement keys as values; absent keys are none.
struct Keys {
  // The empty defaults let a row set just the keys it needs with designated initializers, which
  // must follow the order of these declarations.
  std::optional<ScriptValue> initialWidth = std::nullopt;
  std::optional<ScriptValue> initialHeight = std::nullopt;
  std::optional<ScriptValue> initialX = std::nullopt;
  std::optional<ScriptValue> initialY = std::nullopt;
  std::optional<ScriptValue> width = std::nullopt;
  std::optional<ScriptValue> height = std::nullopt;
  std::optional<ScriptValue> x = std::nullopt;
  std::optional<ScriptValue> y = std::nullopt;

  // The result points into this object, so it must not outlive the Keys it came from. An absent
  // key becomes a null pointer.
  PlacementKeys view() const {
    // The parameter has to be a reference: with a copy, the returned pointer would dangle.
    const auto at = [](const std::optional<ScriptValue>& v) { return v ? &*v : nullptr; };
    // Filled by position, so the order here must match the fields of PlacementKeys.
    return {at(initialWidth), at(initialHeight), at(initialX), at(initialY), at(width), at(height), at(x), at(y)};
  }
};

struct PlacementCase {
  const char* name;
  PlacementContext context;
  Keys keys;
  Rect expected;
};

ScriptValue n(int32_t v) { return ScriptValue::int32(v); }
ScriptValue word(const char* text) { return ScriptValue(text); }

// A 1440 by 900 primary screen, the mouse at (700, 100) from its top-left.
PlacementContext fresh(double chrome = 22, Point mouse = {700, 100}) {
  // The flag marks a new window, for which the initial keys count. The far-off origin must not
  // show up in a result; only the 640 by 480 size carries over.
  return {rect(-15000, -15000, 640, 480), true, 900, mouse, chrome};
}
PlacementContext existing(Rect current, double chrome = 22, Point mouse = {700, 100}) {
  // With the flag off, the current frame is the starting point and the initial keys are ignored.
  return {current, false, 900, mouse, chrome};
}

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, GivesTheFrame) {
  const PlacementCase& c = GetParam();
  EXPECT_EQ(placeWindow(c.context, c.keys.view()), c.expected);
}

// Frames count y from the bottom, keys and mouse from the top. The default x centres the window on
// the mouse, 700 - 640 / 2 = 380, and is cut at 0; a plain number such as -30 is not. A height key
// gives the content, so the chrome is added before y is worked out: in LaterKeysWin 100 + 22 = 122
// and 900 - 10 - 122 = 768. Without a y key, y stays at 900 - 480 = 420 even when the height
// changes.
INSTANTIATE_TEST_SUITE_P(
    Keys, PlacementTest,
    ::testing::Values(
        PlacementCase{"NewWindowDefaults", fresh(), {}, rect(380, 420, 640, 480)},
        PlacementCase{"DefaultXCutToZero", fresh(22, {100, 5}), {}, rect(0, 420, 640, 480)},
        PlacementCase{"DefaultXCutTowardZero", fresh(22, {400.7, 5}), {}, rect(80, 420, 640, 480)},
        PlacementCase{"InitialHeightIsTheContent", fresh(), {.initialHeight = n(300)}, rect(380, 420, 640, 322)},
        PlacementCase{"InitialHeightBorderless", fresh(0), {.initialHeight = n(300)}, rect(380, 420, 640, 300)},
        PlacementCase{"CursorCentresButNotBelowZero",
                      fresh(22, {100, 5}),
                      {.initialWidth = n(400), .initialX = word("Cursor")},
                      rect(0, 420, 400, 480)},
        PlacementCase{
            "CursorCentres", fresh(), {.initialWidth = n(400), .initialX = word("mouse")}, rect(500, 420, 400, 480)},
        PlacementCase{"CursorLeft", fresh(), {.initialX = word("cursor left")}, rect(700, 420, 640, 480)},
        PlacementCase{"OtherTextGivesDefaultX", fresh(), {.initialX = word("left")}, rect(380, 420, 640, 480)},
        PlacementCase{"NumberX", fresh(), {.initialX = n(-30)}, rect(-30, 420, 640, 480)},
        PlacementCase{"InitialYIsFromTheTop", fresh(), {.initialY = n(50)}, rect(380, 370, 640, 480)},
        PlacementCase{"InitialYText", fresh(), {.initialY = word("12")}, rect(380, 420, 640, 480)},
        PlacementCase{"CursorY", fresh(), {.initialY = word("CURSOR")}, rect(380, 320, 640, 480)},
        PlacementCase{
            "CursorYNotBelowZero", fresh(22, {700, 800}), {.initialY = word("cursor")}, rect(380, 0, 640, 480)},
        PlacementCase{"CursorLeftIsNoYWord", fresh(), {.initialY = word("cursor left")}, rect(380, 420, 640, 480)},
        PlacementCase{"LeadingIntegerOfText", fresh(), {.initialWidth = word("300px")}, rect(380, 420, 300, 480)},
        PlacementCase{"LaterKeysWin",
                      fresh(),
                      {.initialWidth = n(300), .initialY = n(0), .width = n(200), .height = n(100), .y = n(10)},
                      rect(380, 768, 200, 122)},
        PlacementCase{"ExistingIgnoresInitialKeys",
                      existing(rect(10, 20, 300, 200)),
                      {.initialWidth = n(999), .initialX = n(5)},
                      rect(10, 20, 300, 200)},
        PlacementCase{
            "ExistingTextLeavesX", existing(rect(10, 20, 300, 200)), {.x = word("left")}, rect(10, 20, 300, 200)},
        PlacementCase{
            "ExistingCursorX", existing(rect(10, 20, 300, 200)), {.x = word("cursor")}, rect(550, 20, 300, 200)},
        PlacementCase{"ExistingHeightAndY",
                      existing(rect(10, 20, 300, 200)),
                      {.height = n(400), .y = n(100)},
                      rect(10, 378, 300, 422)}),
    caseName<PlacementCase>);

TEST(FrameTextTest, KeyIsPrefixed) { EXPECT_EQ(frameDefaultsKey("panel"), "NSWindow Frame panel"); }

TEST(FrameTextTest, FormatsAndParsesBack) {
  const SavedFrame frame{rect(380, 420.5, 640, 480), rect(0, 0, 1440, 877)};
  // Whole numbers are written without a decimal point and fractions are kept, with the window's
  // four numbers before the screen's.
  EXPECT_EQ(frameText(frame), "380 420.5 640 480 0 0 1440 877");
  EXPECT_EQ(parseFrameText(frameText(frame)), frame);
  // Parsing is looser than formatting: extra spaces, tabs, a final newline and exponents are
  // accepted, and an origin may be negative.
  EXPECT_EQ(parseFrameText("  -10 2e1 1 2\t0 0 3 4\n"), (SavedFrame{rect(-10, 20, 1, 2), rect(0, 0, 3, 4)}));
}

// Exactly eight finite numbers are required, and widths and heights can't be negative. The last
// text has eight pieces between spaces, so it fails only because "1,2" is not a number, even where
// a comma is the decimal sign.
TEST(FrameTextTest, RefusesBadText) {
  for (const char* text : {"", "1 2 3 4 5 6 7", "1 2 3 4 5 6 7 8 9", "1 2 3 4 5 6 7 x", "1 2 -3 4 5 6 7 8",
                           "1 2 3 4 5 6 7 -8", "1 2 3 4 5 6 7 inf", "1 2 3 4 5 6 7 nan", "1,2 3 4 5 6 7 8 9"}) {
    EXPECT_EQ(parseFrameText(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace quillet
