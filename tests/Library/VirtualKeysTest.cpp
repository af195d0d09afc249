// Virtual key codes and the Linux keys at their positions.
#include <set>

#include <gtest/gtest.h>

#include "Library/VirtualKeys.h"

namespace quillet {
namespace {

struct KeyCase {
  int virtualKey;
  int evdevKey;
};

class VirtualKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(VirtualKeyTest, MapsToTheKeyAtItsPositionAndBack) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(evdevKeyOfVirtualKey(c.virtualKey), c.evdevKey);
  if (c.evdevKey >= 0) {
    EXPECT_EQ(virtualKeyOfEvdevKey(c.evdevKey), c.virtualKey);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, VirtualKeyTest,
                         ::testing::Values(KeyCase{0, 30},     // a
                                           KeyCase{6, 44},     // z
                                           KeyCase{10, 86},    // the ISO key left of Z
                                           KeyCase{18, 2},     // 1 of the main row
                                           KeyCase{36, 28},    // return
                                           KeyCase{47, 52},    // .
                                           KeyCase{49, 57},    // space
                                           KeyCase{50, 41},    // grave
                                           KeyCase{51, 14},    // delete is backspace
                                           KeyCase{53, 1},     // escape
                                           KeyCase{55, 125},   // command is the left Super key
                                           KeyCase{58, 56},    // option is the left Alt key
                                           KeyCase{59, 29},    // control
                                           KeyCase{76, 96},    // keypad enter
                                           KeyCase{83, 79},    // keypad 1
                                           KeyCase{93, 124},   // JIS yen
                                           KeyCase{94, 89},    // JIS underscore
                                           KeyCase{95, 95},    // JIS keypad comma
                                           KeyCase{96, 63},    // F5
                                           KeyCase{102, 123},  // JIS eisu
                                           KeyCase{104, 122},  // JIS kana
                                           KeyCase{117, 111},  // forward delete
                                           KeyCase{122, 59},   // F1
                                           KeyCase{123, 105},  // left arrow
                                           KeyCase{126, 103},  // up arrow
                                           KeyCase{52, -1}, KeyCase{128, -1}, KeyCase{129, -1}, KeyCase{-1, -1},
                                           KeyCase{65536, -1}));

TEST(VirtualKeyTableTest, NoTwoVirtualKeysShareALinuxKey) {
  std::set<int> seen;
  for (int code = 0; code <= kLastVirtualKey; ++code) {
    const int evdev = evdevKeyOfVirtualKey(code);
    if (evdev < 0) {
      continue;
    }
    EXPECT_TRUE(seen.insert(evdev).second) << "virtual key " << code << " repeats Linux key " << evdev;
    EXPECT_EQ(virtualKeyOfEvdevKey(evdev), code);
  }
  EXPECT_EQ(virtualKeyOfEvdevKey(-1), -1);
  EXPECT_EQ(virtualKeyOfEvdevKey(0), -1);  // KEY_RESERVED
  EXPECT_EQ(virtualKeyOfEvdevKey(240), -1);
}

}  // namespace
}  // namespace quillet
