// Log lines: every control character and stray byte becomes a visible
// escape; text stays as it is.
#include <string>

#include <gtest/gtest.h>

#include "Library/LogText.h"

namespace quillet {
namespace {

TEST(LogTextTest, ControlCharactersAndStrayBytesAreEscapedAndTextIsKept) {
  const struct {
    const char* name;
    // A std::string and not a char pointer, because one row has a NUL in the middle and gives its
    // length, 5, explicitly.
    std::string line;
    std::string expected;
  } cases[] = {
      {"plain text", "count=41 100% done", "count=41 100% done"},
      {"empty", "", ""},
      {"line breaks", "first\nsecond\r\nthird", "first\\nsecond\\r\\nthird"},
      {"tab", "a\tb", "a\\tb"},
      {"terminal escape", "\x1B[31mred\x1B[0m \x1B]0;title\x07", "\\e[31mred\\e[0m \\e]0;title\\x07"},
      {"NUL and other C0", std::string("a\0b\x01\x1F", 5), "a\\x00b\\x01\\x1f"},
      {"DEL", "x\x7Fy", "x\\x7fy"},
      {"C1 controls",
       "\xC2\x80 \xC2\x9B"
       "31m \xC2\x9F",
       "\\u{80} \\u{9b}31m \\u{9f}"},
      {"the first character after C1 is text", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
      {"other scripts and emoji",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5 \xF0\x9F\x8E\x89",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5 \xF0\x9F\x8E\x89"},
      {"backslashes as they are", "C:\\dir\\n", "C:\\dir\\n"},
      {"invalid bytes", "caf\xE9 \xFF\xFE", "caf\\xe9 \\xff\\xfe"},
      {"a character cut short", "ab\xE2\x82", "ab\\xe2\\x82"},
      {"overlong and surrogate forms", "\xC0\xAF \xED\xA0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapeLogLine(c.line), c.expected);
  }
}

}  // namespace
}  // namespace quillet
