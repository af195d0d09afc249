// Case mapping, capitalisation, one-number formats and the regular-expression layer.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Library/RegexCache.h"
#include "Library/TextCase.h"
#include "Library/TextUtilities.h"

namespace quillet {
namespace {

// The two functions differ only outside ASCII: lowercaseString turns É (C3 89) into é (C3 A9),
// while asciiLowercase copies those bytes and lowers just the T.
TEST(TextCaseTest, LowercasesAsciiAndUnicode) {
  struct Case {
    const char* in;
    const char* lower;
    const char* asciiLower;
  };
  const Case cases[] = {
      {"Handler", "handler", "handler"},
      {"MenuItemList", "menuitemlist", "menuitemlist"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\x89"},  // ÉTÉ
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercaseString(c.in), c.lower) << c.in;
    EXPECT_EQ(asciiLowercase(c.in), c.asciiLower) << c.in;
  }
}

TEST(TextUtilitiesTest, UppercasesIndependentOfLocale) {
  // One character may become two, as ß turns into SS. The literal is split because the e after
  // \x9F is a hex digit and would extend the escape.
  EXPECT_EQ(uppercaseString("stra\xC3\x9F"
                            "e i"),
            "STRASSE I");  // no Turkish dotted I
  EXPECT_EQ(uppercaseString("\xC3\xA9t\xC3\xA9 1"), "\xC3\x89T\xC3\x89 1");
  EXPECT_EQ(uppercaseString(""), "");
}

// The rest of each word is lowered, so "wORLD" gives "World", and separators are copied unchanged.
// In "1st" the digit takes the first position, so the s stays small.
TEST(TextUtilitiesTest, CapitalizesWordsSeparatedByBlanksTabsAndLineEnds) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"hello wORLD", "Hello World"},
      {"  two  blanks\tand\ttabs\nand\r\nlines", "  Two  Blanks\tAnd\tTabs\nAnd\r\nLines"},
      {"o'neil-smith jean-luc", "O'neil-smith Jean-luc"},  // punctuation does not start a word
      {"\xC3\xA9T\xC3\x89 \xC3\xA0", "\xC3\x89t\xC3\xA9 \xC3\x80"},
      {"\xC7\x86ungla", "\xC7\x85ungla"},  // ǆ takes its title-case form ǅ
      {"1st place", "1st Place"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capitalizedString(c.in), c.out) << c.in;
  }
}

TEST(TextUtilitiesTest, FormatsOneNumberOfTheNamedKind) {
  struct Case {
    // Chooses the function under test: printfInt when true, printfDouble when false.
    bool integer;
    const char* format;
    ScriptValue argument;
    std::optional<std::string> text;
  };
  // A format may hold at most one conversion, and it must suit the kind of number; %% does not
  // count, and a format without any is returned as is. Text arguments give their leading number,
  // so "255 apples" with %x is ff and empty text is 0. Integers are 64 bits wide, hence sixteen
  // f's for -1, and reals are cut towards zero. 2.25 is exact in binary, so %.1f meets a tie and
  // rounds to the even 2.2.
  const Case cases[] = {
      {true, "%05d", ScriptValue::int32(42), "00042"},
      {true, "%d items", ScriptValue(""), "0 items"},
      {true, "%x", ScriptValue("255 apples"), "ff"},
      {true, "%d", ScriptValue::real(-3.9), "-3"},
      {true, "100%% %d", ScriptValue::int32(7), "100% 7"},
      {true, "%d", ScriptValue::int64(3000000000), "3000000000"},
      {true, "%d", ScriptValue("-3000000000"), "-3000000000"},
      {true, "%d", ScriptValue::real(3e9), "3000000000"},
      {true, "%x", ScriptValue::int64(4294967295), "ffffffff"},
      {true, "%x", ScriptValue::int32(-1), "ffffffffffffffff"},
      {true, "%u", ScriptValue::real(-1.0), "18446744073709551615"},
      {true, "%o", ScriptValue("4294967296"), "40000000000"},
      {true, "%d %d", ScriptValue::int32(1), std::nullopt},
      {true, "%s", ScriptValue::int32(1), std::nullopt},
      {true, "%n", ScriptValue::int32(1), std::nullopt},
      {true, "%f", ScriptValue::int32(1), std::nullopt},
      {true, "Total", ScriptValue::int32(1), "Total"},
      {false, "- ", ScriptValue::real(1.0), "- "},
      {true, "%*d", ScriptValue::int32(1), std::nullopt},
      {true, "%d", ScriptValue(List{}), std::nullopt},
      {false, "%.2f", ScriptValue::real(3.14159), "3.14"},
      {false, "%.1f", ScriptValue("2.25 m"), "2.2"},
      {false, "%g", ScriptValue(""), "0"},
      {false, "%e", ScriptValue::int32(1), "1.000000e+00"},
      {false, "%d", ScriptValue::real(1.0), std::nullopt},
      {false, "%f%f", ScriptValue::real(1.0), std::nullopt},
      {false, "%s", ScriptValue::real(1.0), std::nullopt},
      {false, "%f", ScriptValue(Record{}), std::nullopt},
  };
  for (const auto& c : cases) {
    FormatOutcome outcome = c.integer ? printfInt(c.format, c.argument) : printfDouble(c.format, c.argument);
    EXPECT_EQ(outcome.text, c.text) << c.format;
    // Exactly one of the two is filled: a refused format must give a reason, and a successful one
    // must leave it empty.
    EXPECT_EQ(outcome.why.empty(), outcome.text.has_value()) << c.format << ": " << outcome.why;
  }
}

TEST(RegexCacheTest, FindsCaseInsensitivelyAndRejectsBadPatterns) {
  EXPECT_TRUE(regex::find("(?i)clickmenubaritem", "doClickMenuBarItem"));
  EXPECT_FALSE(regex::find("clickmenubaritem", "doClickMenuBarItem"));
  EXPECT_TRUE(regex::find("icon (.+)", "use icon /apps/Files.app"));
  // The subject contains the pattern letter for letter, so this shows that a pattern that does not
  // compile finds nothing rather than being searched for literally.
  EXPECT_FALSE(regex::find("([unclosed", "([unclosed"));
  // The same pattern again comes from the cache and still works.
  EXPECT_TRUE(regex::find("(?i)clickmenubaritem", "CLICKMENUBARITEM"));
}

TEST(RegexCacheTest, ReplacesWithTemplates) {
  EXPECT_EQ(regex::replaceAll("doAfterSec my-timer", "[^a-zA-Z_0-9]", "_"), "doAfterSec_my_timer");
  EXPECT_EQ(regex::replaceAll("2026-12-20", "(\\d+)-(\\d+)-(\\d+)", "$3.$2.$1"), "20.12.2026");
  // A bad pattern gives nullopt, which callers can tell from text in which nothing matched.
  EXPECT_EQ(regex::replaceAll("x", "(", "y"), std::nullopt);
}

}  // namespace
}  // namespace quillet
