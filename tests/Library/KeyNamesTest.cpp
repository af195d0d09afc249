// Key names and characters to virtual key codes.
#include <map>

#include <gtest/gtest.h>

#include "Library/KeyNames.h"

namespace quillet {
namespace {

/// A few keys of a US keyboard: "1" on the main row and on the keypad.
KeyTranslator smallUsLayout() {
  // Being static, the map outlives this function, and the returned lambda can use it without a
  // capture.
  static const std::map<int, std::string> characters = {{0, "a"},  {12, "q"}, {18, "1"}, {47, "."}, {49, " "},
                                                        {65, "."}, {83, "1"}, {44, "/"}, {33, "["}};
  return [](int code) -> std::optional<std::string> {
    auto found = characters.find(code);
    return found != characters.end() ? std::optional<std::string>(found->second) : std::nullopt;
  };
}

// The codes stay within 0 to 128, the same range that a layout is asked about. The yen sign,
// written in UTF-8, and the backslash share code 93.
TEST(KeyNamesTest, TheFixedTableHasItsFortySevenRows) {
  const KeyCodeTable& names = keyNameToKeyCodeDic();
  EXPECT_EQ(names.size(), 47u);
  for (const auto& [name, code] : names) {
    EXPECT_GE(code, 0) << name;
    EXPECT_LE(code, 128) << name;
  }
  EXPECT_EQ(names.at("\xC2\xA5"), 93);
  EXPECT_EQ(names.at("\\"), 93);
  EXPECT_EQ(names.at("keypad enter"), 76);
}

// A code of -1 stands for text that names no key.
struct LookupCase {
  const char* text;
  int code;
};

class KeyNameLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(KeyNameLookupTest, FindsTheCode) {
  const KeyNames keys(smallUsLayout());
  EXPECT_EQ(keys.NSStringToKeyCode(GetParam().text), GetParam().code) << GetParam().text;
}

// Fixed names are found in any case, but a layout's characters only as they are: "a" is 0 and "A"
// is -1. The fixed names also go before the layout, so "[" gives 30 although the layout has it at
// 33. Among the layout's own keys the later code wins, hence 83 and not 18 for "1".
INSTANTIATE_TEST_SUITE_P(Cases, KeyNameLookupTest,
                         ::testing::Values(LookupCase{"f5", 96}, LookupCase{"F5", 96}, LookupCase{"Esc", 53},
                                           LookupCase{"ESC", 53}, LookupCase{".", 47}, LookupCase{"", -1},
                                           LookupCase{"a", 0}, LookupCase{"A", -1}, LookupCase{"1", 83},
                                           LookupCase{"Keypad Enter", 76}, LookupCase{"PageUp", 116},
                                           LookupCase{"space", 49}, LookupCase{" ", 49}, LookupCase{"/", 44},
                                           LookupCase{"[", 30}, LookupCase{"\xC2\xA5", 93}, LookupCase{"q", 12},
                                           LookupCase{"f20", -1}, LookupCase{"tabs", -1},
                                           LookupCase{"a very long name that is no key at all", -1}));

// Codes are asked in ascending order, so 70 is stored last and replaces 5 and 9. The order in
// which the condition names them plays no part.
TEST(KeyNamesTest, ALaterKeyWinsACharacterOfSeveral) {
  const KeyNames keys([](int code) -> std::optional<std::string> {
    return code == 5 || code == 70 || code == 9 ? std::optional<std::string>("x") : std::nullopt;
  });
  EXPECT_EQ(keys.NSStringToKeyCodeDic().size(), 1u);
  EXPECT_EQ(keys.NSStringToKeyCode("x"), 70);
}

// Creating the object asks nothing. The first lookup that needs the layout goes through all codes,
// and the second reuses the result. Strictly rising codes that start above -1, number 129 and end
// at 128 can only be 0 to 128, each asked once.
TEST(KeyNamesTest, TheLayoutIsAskedOnceAndForEveryCode) {
  int asked = 0;
  int last = -1;
  const KeyNames keys([&](int code) -> std::optional<std::string> {
    ++asked;
    EXPECT_GT(code, last);
    last = code;
    return std::nullopt;
  });
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(keys.NSStringToKeyCode("a"), -1);
  EXPECT_EQ(keys.NSStringToKeyCode("b"), -1);
  EXPECT_EQ(asked, 129);
  EXPECT_EQ(last, 128);
}

// A null translator is allowed and acts like a layout without characters.
TEST(KeyNamesTest, WithoutALayoutOnlyTheFixedNamesAreKnown) {
  const KeyNames keys(nullptr);
  EXPECT_EQ(keys.NSStringToKeyCode("tab"), 48);
  EXPECT_EQ(keys.NSStringToKeyCode("a"), -1);
}

TEST(KeyNamesTest, NonAsciiTextIsLowerCasedInFull) {
  const KeyNames keys(nullptr);
  // U+212A KELVIN SIGN lower-cases to "k".
  EXPECT_EQ(keys.NSStringToKeyCode("\xE2\x84\xAA"
                                   "EYPAD ENTER"),
            76);
  EXPECT_EQ(keys.NSStringToKeyCode("\xC3\xA9"), -1);
}

}  // namespace
}  // namespace quillet
