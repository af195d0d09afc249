// Style names and level words of web-view windows, with the numeric levels'
// bands.
#include <gtest/gtest.h>

#include "Library/WindowStyle.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

// Checks how window style words combine into a bit mask and how a level word or number becomes a
// banded window level. Rows of expected results feed one parameterised test body for each
// conversion, and a plain test pins the order of the bands. The row's name goes through this
// helper into the test's name, so names must be unique within a table and use letters, digits or
// underscores.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

struct StyleCase {
  const char* name;
  // An absent list reaches the function as a null pointer, an empty one as a real list; both give
  // the default mask, 27.
  std::optional<List> names;
  uint32_t mask;
};

class StyleMaskTest : public ::testing::TestWithParam<StyleCase> {};

TEST_P(StyleMaskTest, IsTheOrOfTheNamedBits) {
  const StyleCase& c = GetParam();
  EXPECT_EQ(styleMaskWithArray(c.names ? &*c.names : nullptr), c.mask);
}

// The bits are ORed, not added: "default" is 27 and "utility" with "hud" 8208, which share the bit
// 16, so "default" with "hud" gives 8219 and not 8235.
INSTANTIATE_TEST_SUITE_P(
    Names, StyleMaskTest,
    ::testing::Values(StyleCase{"Absent", std::nullopt, 27}, StyleCase{"Empty", List{}, 27},
                      StyleCase{"Borderless", test::texts({"borderless"}), 0},
                      StyleCase{"TitledClosable", test::texts({"Titled", "CLOSABLE"}), 3},
                      StyleCase{"Hud", test::texts({"utility", "hud"}), 8208},
                      StyleCase{"DefaultWithHud", test::texts({"default", "hud"}), 8219},
                      StyleCase{"UnknownWordsAddNothing", test::texts({"miniaturizable", "resizable"}), 8},
                      StyleCase{"OnlyUnknownWords", test::texts({"fancy"}), 0},
                      StyleCase{"ItemsThatAreNotText", List{ScriptValue::int32(1), ScriptValue("titled")}, 1}),
    caseName<StyleCase>);

struct LevelCase {
  const char* name;
  ScriptValue level;
  // Added to a word's level but not to a number: "Floating" is 5 and gives 6 with 1, while the
  // number 3 stays 3.
  int32_t levelPlus;
  std::optional<WindowLevel> expected;
};

class WindowLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(WindowLevelTest, FollowsTheWordsAndNumbers) {
  const LevelCase& c = GetParam();
  EXPECT_EQ(windowLevelFor(c.level, c.levelPlus), c.expected);
}

// Words match by prefix in any case, so "desktopicon" must be tried before "desktop", which it
// also begins with. Numbers lose their fraction, 8.9 giving 8, before the band is chosen.
INSTANTIATE_TEST_SUITE_P(
    Words, WindowLevelTest,
    ::testing::Values(
        LevelCase{"FloatingPlusOne", ScriptValue("Floating"), 1, WindowLevel{LevelBand::FloatingLevel, 6}},
        LevelCase{"StatusPrefix", ScriptValue("statusbar"), 0, WindowLevel{LevelBand::StatusLevel, 9}},
        LevelCase{"Normal", ScriptValue("NORMAL"), -1, WindowLevel{LevelBand::NormalLevel, 3}},
        LevelCase{"DesktopIconIsNotDesktop", ScriptValue("desktopicon"), 0,
                  WindowLevel{LevelBand::DesktopIconLevel, 18}},
        LevelCase{"Desktop", ScriptValue("desktop"), 0, WindowLevel{LevelBand::DesktopLevel, 2}},
        LevelCase{"NumberIgnoresLevelPlus", ScriptValue::int32(3), 1, WindowLevel{LevelBand::NormalLevel, 3}},
        LevelCase{"NumberTwoIsDesktop", ScriptValue::int32(2), 0, WindowLevel{LevelBand::DesktopLevel, 2}},
        LevelCase{"NumberFiveIsFloating", ScriptValue::int32(5), 0, WindowLevel{LevelBand::FloatingLevel, 5}},
        LevelCase{"NumberEightIsFloating", ScriptValue::real(8.9), 0, WindowLevel{LevelBand::FloatingLevel, 8}},
        LevelCase{"NumberNineIsStatus", ScriptValue::int32(9), 0, WindowLevel{LevelBand::StatusLevel, 9}},
        LevelCase{"NumberNegativeIsDesktop", ScriptValue::int32(-20), 0, WindowLevel{LevelBand::DesktopLevel, -20}},
        LevelCase{"UnknownWord", ScriptValue("top"), 0, std::nullopt},
        LevelCase{"WordMustBeAPrefix", ScriptValue("afloating"), 0, std::nullopt},
        LevelCase{"List", ScriptValue(test::texts({"status"})), 0, std::nullopt}),
    caseName<LevelCase>);

TEST(WindowLevelTest, BandsKeepTheirOrder) {
  EXPECT_LT(LevelBand::DesktopLevel, LevelBand::DesktopIconLevel);
  EXPECT_LT(LevelBand::DesktopIconLevel, LevelBand::NormalLevel);
  EXPECT_LT(LevelBand::NormalLevel, LevelBand::FloatingLevel);
  EXPECT_LT(LevelBand::FloatingLevel, LevelBand::StatusLevel);
}

}  // namespace
}  // namespace quillet
