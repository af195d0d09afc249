// The layout table of the key names over keyboard layouts compiled by
// xkbcommon from their names, with no display server.
#include <memory>

#include <gtest/gtest.h>

#include "Library/KeyNames.h"
#include "Platform/headless/NamedKeyboardLayout.h"

namespace quillet {
namespace {

using headless::NamedKeyboardLayout;

class NamedLayoutTest : public ::testing::Test {
 protected:
  /// The key names over `layout`; skips the test when the machine has no
  /// keyboard data.
  std::unique_ptr<KeyNames> keyNamesOf(const char* name) {
    layout_ = NamedKeyboardLayout::create(name);
    if (!layout_) {
      return nullptr;
    }
    const NamedKeyboardLayout* layout = layout_.get();
    return std::make_unique<KeyNames>([layout](int code) { return layout->characterOfVirtualKey(code); });
  }

  std::unique_ptr<NamedKeyboardLayout> layout_;
};

#define KEY_NAMES_OF(name)                                          \
  auto keys = keyNamesOf(name);                                     \
  if (!keys) {                                                      \
    GTEST_SKIP() << "xkbcommon cannot compile the layout " << name; \
  }

struct LayoutCase {
  const char* layout;
  const char* text;
  int code;
};

class LayoutLookupTest : public NamedLayoutTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutLookupTest, FindsTheKeyThatTypesIt) {
  const LayoutCase& c = GetParam();
  KEY_NAMES_OF(c.layout);
  EXPECT_EQ(keys->NSStringToKeyCode(c.text), c.code) << c.layout << " " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutLookupTest,
    ::testing::Values(LayoutCase{"us", "a", 0}, LayoutCase{"us", "A", -1}, LayoutCase{"us", ".", 47},
                      LayoutCase{"us", "Esc", 53}, LayoutCase{"us", "", -1}, LayoutCase{"us", "1", 83},
                      LayoutCase{"us", "9", 92}, LayoutCase{"us", "f5", 96}, LayoutCase{"us", "=", 81},
                      LayoutCase{"us", "`", 50}, LayoutCase{"us", "z", 6}, LayoutCase{"us", "'", 39},
                      // The letters that move on German and French keyboards.
                      LayoutCase{"de", "z", 16}, LayoutCase{"de", "y", 6}, LayoutCase{"de", "\xC3\xB6", 41},
                      LayoutCase{"fr", "a", 12}, LayoutCase{"fr", "q", 0}, LayoutCase{"fr", "z", 13},
                      LayoutCase{"fr", "w", 6}, LayoutCase{"fr", "m", 41},
                      // The fixed names come first whatever the layout.
                      LayoutCase{"fr", ";", 41}, LayoutCase{"de", "-", 27}, LayoutCase{"jp", "\xC2\xA5", 93},
                      LayoutCase{"jp", "_", 94}, LayoutCase{"jp", "a", 0}));

TEST_F(NamedLayoutTest, KeysThatTypeNothingAddNothing) {
  KEY_NAMES_OF("us");
  EXPECT_FALSE(layout_->characterOfVirtualKey(55));   // command
  EXPECT_FALSE(layout_->characterOfVirtualKey(56));   // shift
  EXPECT_FALSE(layout_->characterOfVirtualKey(96));   // F5
  EXPECT_FALSE(layout_->characterOfVirtualKey(123));  // left arrow
  EXPECT_FALSE(layout_->characterOfVirtualKey(52));   // no key
  EXPECT_FALSE(layout_->characterOfVirtualKey(-1));
  EXPECT_FALSE(layout_->characterOfVirtualKey(129));
}

TEST_F(NamedLayoutTest, DeadKeysTypeNothing) {
  KEY_NAMES_OF("de");
  // The key left of backspace is a dead acute on a German keyboard, and
  // the one left of 1 a dead circumflex.
  EXPECT_FALSE(layout_->characterOfVirtualKey(24));
  EXPECT_FALSE(layout_->characterOfVirtualKey(50));
}

TEST_F(NamedLayoutTest, TheJapaneseBackslashIsTheHigherOfItsKeys) {
  KEY_NAMES_OF("jp");
  // Both the yen key and the underscore key type a backslash unshifted on
  // jp; the layout table keeps the later one, the fixed name the yen key.
  EXPECT_EQ(layout_->characterOfVirtualKey(93), std::optional<std::string>("\\"));
  EXPECT_EQ(layout_->characterOfVirtualKey(94), std::optional<std::string>("\\"));
  EXPECT_EQ(keys->NSStringToKeyCodeDic().at("\\"), 94);
  EXPECT_EQ(keys->NSStringToKeyCode("\\"), 93);
}

TEST(NamedKeyboardLayoutTest, AnUnknownLayoutIsNone) {
  EXPECT_EQ(NamedKeyboardLayout::create("no-such-layout-here"), nullptr);
}

}  // namespace
}  // namespace quillet
