// The UTF-8 unit at the edges of strict UTF-8: overlong forms, surrogates,
// the last code point, bytes that start nothing, and characters cut short.
#include <glib.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "Library/Utf8.h"

namespace quillet {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
    out += ' ';
  }
  return out;
}

constexpr std::string_view kFFFD = "\xEF\xBF\xBD";

/// `count` U+FFFD between `before` and `after`.
std::string replaced(size_t count, std::string_view before = "", std::string_view after = "") {
  std::string out(before);
  for (size_t i = 0; i < count; ++i) {
    out += kFFFD;
  }
  out += after;
  return out;
}

TEST(Utf8Test, BoundaryBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    size_t characterLength;  // of the first character
    size_t validPrefix;
    size_t incompleteTail;
    std::string madeValid;
    size_t cutBeforeLastByte;  // utf8CutLength(bytes, size - 1)
  };
  const Case cases[] = {
      {"", 0, 0, 0, "", 0},
      {"A", 1, 1, 0, "A", 0},
      {"\0"s, 1, 1, 0, replaced(1), 0},  // valid, but not in a C string
      {"a\0b"s, 1, 3, 0, replaced(1, "a", "b"), 2},
      {"\x80", 0, 0, 0, replaced(1), 0},  // a continuation byte alone
      // Two bytes: C0 and C1 could only start overlong forms.
      {"\xC0\x80", 0, 0, 0, replaced(2), 0},
      {"\xC1\xBF", 0, 0, 0, replaced(2), 0},
      {"\xC2\x80", 2, 2, 0, "\xC2\x80", 0},
      {"\xDF\xBF", 2, 2, 0, "\xDF\xBF", 0},
      // Three bytes: E0 80–9F is overlong, ED A0–BF a surrogate.
      {"\xE0\x9F\xBF", 0, 0, 0, replaced(3), 0},
      {"\xE0\xA0\x80", 3, 3, 0, "\xE0\xA0\x80", 0},
      {"\xED\x9F\xBF", 3, 3, 0, "\xED\x9F\xBF", 0},
      {"\xED\xA0\x80", 0, 0, 0, replaced(3), 0},
      {"\xEF\xBF\xBF", 3, 3, 0, "\xEF\xBF\xBF", 0},  // a noncharacter is still a character
      // Four bytes: F0 80–8F is overlong, F4 90 and above past U+10FFFF, F5–FF start nothing.
      {"\xF0\x8F\xBF\xBF", 0, 0, 0, replaced(4), 0},
      {"\xF0\x90\x80\x80", 4, 4, 0, "\xF0\x90\x80\x80", 0},
      {"\xF4\x8F\xBF\xBF", 4, 4, 0, "\xF4\x8F\xBF\xBF", 0},
      {"\xF4\x90\x80\x80", 0, 0, 0, replaced(4), 0},
      {"\xF5\x80\x80\x80", 0, 0, 0, replaced(4), 0},
      {"\xFF", 0, 0, 0, replaced(1), 0},
      // Cut after 1, 2 and 3 bytes: kept for the next piece when valid so far.
      {"a\xE2", 1, 1, 1, replaced(1, "a"), 1},
      {"a\xE2\x82", 1, 1, 2, replaced(2, "a"), 1},
      {"a\xF0", 1, 1, 1, replaced(1, "a"), 1},
      {"a\xF0\x9F", 1, 1, 2, replaced(2, "a"), 1},
      {"a\xF0\x9F\x98", 1, 1, 3, replaced(3, "a"), 1},
      {"a\xE0\xA0", 1, 1, 2, replaced(2, "a"), 1},
      {"a\xED\x9F", 1, 1, 2, replaced(2, "a"), 1},
      {"a\xF4\x8F", 1, 1, 2, replaced(2, "a"), 1},
      {"a\xF4\x8F\xBF", 1, 1, 3, replaced(3, "a"), 1},
      // ... and not when the bytes so far are already wrong.
      {"a\xC0", 1, 1, 0, replaced(1, "a"), 1},
      {"a\xC1", 1, 1, 0, replaced(1, "a"), 1},
      {"a\xE0\x9F", 1, 1, 0, replaced(2, "a"), 1},
      {"a\xED\xA0", 1, 1, 0, replaced(2, "a"), 1},
      {"a\xF0\x8F", 1, 1, 0, replaced(2, "a"), 1},
      {"a\xF4\x90", 1, 1, 0, replaced(2, "a"), 1},
      {"a\xF5", 1, 1, 0, replaced(1, "a"), 1},
      {"a\xF0\x9F\x41", 1, 1, 0, replaced(2, "a", "A"), 3},
      {"a\x80", 1, 1, 0, replaced(1, "a"), 0},
      {"\xFF\xE2\x82", 0, 0, 0, replaced(3), 1},  // invalid before the cut character
      // Whole characters in a row.
      {"a\xE2\x82\xAC"
       "b",
       1, 5, 0,
       "a\xE2\x82\xAC"
       "b",
       4},
      {"\xF0\x9F\x98\x80\xC3\xA9", 4, 6, 0, "\xF0\x9F\x98\x80\xC3\xA9", 4},
      {"\xE2\x82\xAC\xFF\xE2\x82\xAC", 3, 3, 0, replaced(1, "\xE2\x82\xAC", "\xE2\x82\xAC"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    EXPECT_EQ(utf8CharacterLength(c.bytes), c.characterLength);
    EXPECT_EQ(validUtf8PrefixLength(c.bytes), c.validPrefix);
    EXPECT_EQ(isValidUtf8(c.bytes), c.validPrefix == c.bytes.size());
    EXPECT_EQ(incompleteUtf8TailLength(c.bytes), c.incompleteTail);
    EXPECT_EQ(hex(makeValidUtf8(c.bytes)), hex(c.madeValid));
    EXPECT_EQ(utf8CutLength(c.bytes, c.bytes.empty() ? 0 : c.bytes.size() - 1), c.cutBeforeLastByte);
    // Panels and menus showed GLib's reading of these bytes; ours is the same.
    gchar* glibValid = g_utf8_make_valid(c.bytes.data(), static_cast<gssize>(c.bytes.size()));
    EXPECT_EQ(hex(glibValid), hex(c.madeValid));
    g_free(glibValid);
    EXPECT_EQ(static_cast<bool>(g_utf8_validate(c.bytes.data(), static_cast<gssize>(c.bytes.size()), nullptr)),
              isValidUtf8(c.bytes) && c.bytes.find('\0') == std::string::npos);
  }
}

TEST(Utf8Test, CutsAtTheLimitOrTheCharacterBeforeIt) {
  const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC";
  struct Case {
    size_t limit;
    size_t length;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {100, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(utf8CutLength(euros, c.limit), c.length) << c.limit;
  }
}

}  // namespace
}  // namespace quillet
