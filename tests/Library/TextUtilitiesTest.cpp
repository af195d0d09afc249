// Case mapping and the regular-expression layer.
#include <gtest/gtest.h>

#include "Library/RegexCache.h"
#include "Library/TextCase.h"

namespace quillet {
namespace {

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

TEST(RegexCacheTest, FindsCaseInsensitivelyAndRejectsBadPatterns) {
  EXPECT_TRUE(regex::find("(?i)clickmenubaritem", "doClickMenuBarItem"));
  EXPECT_FALSE(regex::find("clickmenubaritem", "doClickMenuBarItem"));
  EXPECT_TRUE(regex::find("icon (.+)", "use icon /apps/Files.app"));
  EXPECT_FALSE(regex::find("([unclosed", "([unclosed"));
  // The same pattern again comes from the cache and still works.
  EXPECT_TRUE(regex::find("(?i)clickmenubaritem", "CLICKMENUBARITEM"));
}

TEST(RegexCacheTest, ReplacesWithTemplates) {
  EXPECT_EQ(regex::replaceAll("doAfterSec my-timer", "[^a-zA-Z_0-9]", "_"), "doAfterSec_my_timer");
  EXPECT_EQ(regex::replaceAll("2026-12-20", "(\\d+)-(\\d+)-(\\d+)", "$3.$2.$1"), "20.12.2026");
  EXPECT_EQ(regex::replaceAll("x", "(", "y"), std::nullopt);
}

}  // namespace
}  // namespace quillet
