/*
 * Checks how one line of menu text is sorted into a directive and its value. parseMenuTextLine is
 * tried first on a table of lines, then against the regular expressions it has to agree with,
 * mainly on where a value ends. A line that does not form a complete directive is not an error: it
 * becomes a title that keeps the whole line. The last test covers menuTextStateValue, which turns
 * the word of a state into a number.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Library/MenuText.h"
#include "Library/RegexCache.h"

namespace quillet {
namespace {

struct LineCase {
  std::string line;
  MenuTextDirective directive;
  std::string value;
  // Stays empty except for image lines, where it tells which keyword, "image" or "icon", was
  // written.
  std::string kind = {};
};

class MenuTextLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(MenuTextLineTest, ClassifiesTheLine) {
  const LineCase& c = GetParam();
  MenuTextLine parsed = parseMenuTextLine(c.line);
  EXPECT_EQ(parsed.directive, c.directive) << c.line;
  EXPECT_EQ(parsed.value, c.value) << c.line;
  EXPECT_EQ(parsed.kind, c.kind) << c.line;
}

using D = MenuTextDirective;
// A keyword that needs a value counts only when one follows: "---tag 7" is a tag, while "---tag "
// is a title with the space kept. The values of "---html" and "---title" run on over line breaks,
// the other values do not.
INSTANTIATE_TEST_SUITE_P(
    Directives, MenuTextLineTest,
    testing::Values(
        LineCase{"Open", D::Title, "Open"}, LineCase{"", D::Title, ""},
        LineCase{"---contextMenuPositionX right", D::ContextMenuPositionX, "right"},
        LineCase{"---contextMenuPositionY 12 px", D::ContextMenuPositionY, "12 px"},
        LineCase{"---imageMaxWidth 16", D::ImageMaxWidth, "16"},
        LineCase{"---imageMaxHeight 8", D::ImageMaxHeight, "8"}, LineCase{"---fontSize 30", D::FontSize, "30"},
        LineCase{"---baseURL http://a.example/", D::BaseURL, "http://a.example/"},
        LineCase{"---submenu", D::Submenu, ""}, LineCase{"---submenu of things", D::Submenu, ""},
        LineCase{"---end submenu", D::EndSubmenu, ""}, LineCase{"---disable", D::Disable, ""},
        // No end anchor: the keyword's first letters decide.
        LineCase{"---disabled", D::Disable, ""}, LineCase{"---separatorItems", D::Separator, ""},
        LineCase{"---state on", D::State, "on"}, LineCase{"---state off", D::State, "off"},
        LineCase{"---image ~/a.png", D::Image, "~/a.png", "image"},
        LineCase{"---icon Finder", D::Image, "Finder", "icon"},
        // "---imageMaxWidth" is tried before "---image".
        LineCase{"---imageMaxWidthless", D::Title, "---imageMaxWidthless"}, LineCase{"---tag 7", D::Tag, "7"},
        LineCase{"---tag -3x", D::Tag, "-3x"}, LineCase{"---html <b>x</b>", D::HTML, "<b>x</b>"},
        LineCase{"---html <b>x</b>\n<i>y</i>", D::HTML, "<b>x</b>\n<i>y</i>"},
        LineCase{"---title ---Total", D::Title, "---Total"}, LineCase{"---title two\nlines", D::Title, "two\nlines"},
        // Lines that look like directives but are not become titles.
        LineCase{"---other", D::Title, "---other"}, LineCase{"---tag", D::Title, "---tag"},
        LineCase{"---tag ", D::Title, "---tag "}, LineCase{"---Submenu", D::Title, "---Submenu"},
        LineCase{"--- submenu", D::Title, "--- submenu"}, LineCase{" ---disable", D::Title, " ---disable"},
        // A value stops at the first line break.
        LineCase{"---tag 12\n34", D::Tag, "12"}, LineCase{"---tag \nx", D::Title, "---tag \nx"}));

// The hand-written matcher must give what the line's regular expressions
// give, line breaks of every kind included.
TEST(MenuTextLine, CapturesAgreeWithTheRegularExpressions) {
  // The samples place a carriage return, vertical tab, form feed, U+0085, U+2028 and U+2029 inside
  // or at the start of a value, since "." matches none of them. Some literals are split because a
  // hex escape takes in every hex digit after it, so a following "6" or "b" would become part of
  // the escape.
  const std::vector<std::string> samples = {"---tag 5",
                                            "---tag 5\r6",
                                            "---tag 5\x0b"
                                            "6",
                                            "---tag 5\xc2\x85"
                                            "6",
                                            "---tag 5\xe2\x80\xa8"
                                            "6",
                                            "---tag \xe2\x80\xa9",
                                            "---html a\r\nb",
                                            "---html a\x0c"
                                            "b",
                                            "---html a\xe2\x80\xa9"
                                            "b",
                                            "---title x\ny",
                                            "---title \x0b",
                                            "---baseURL u\nv",
                                            "---state mixed\n",
                                            "---icon A B",
                                            "---image \n"};
  struct Pattern {
    const char* regex;
    // Empty for the image pattern, which has two keywords and is sorted out by its own test in the
    // loop.
    std::string_view prefix;
  };
  const std::vector<Pattern> patterns = {{"^---tag (.+)", "---tag "},
                                         {"^---html ((?:.|\\n|\\r)+)", "---html "},
                                         {"^---title ((?:.|\\n|\\r)+)", "---title "},
                                         {"^---baseURL (.+)", "---baseURL "},
                                         {"^---state (.+)", "---state "},
                                         {"^---(?:image|icon) (.+)", ""}};
  for (const std::string& sample : samples) {
    for (const Pattern& pattern : patterns) {
      // A pattern is compared only on lines that begin with its keyword; on others a missing match
      // would wrongly ask for a title.
      if (!pattern.prefix.empty() && !sample.starts_with(pattern.prefix)) {
        continue;
      }
      if (pattern.prefix.empty() && !sample.starts_with("---image ") && !sample.starts_with("---icon ")) {
        continue;
      }
      regex::Outcome<std::optional<regex::Match>> expected = regex::firstMatch(pattern.regex, sample);
      // An error here means that the expression itself could not be run. Finding no match is no
      // error and leaves the inner optional empty.
      ASSERT_TRUE(expected) << *expected.error;
      MenuTextLine parsed = parseMenuTextLine(sample);
      // No match, as for "---tag " followed by U+2029, must give a title holding the complete
      // line.
      if (!expected.value) {
        EXPECT_EQ(parsed.directive, MenuTextDirective::Title) << sample;
        EXPECT_EQ(parsed.value, sample);
      } else {
        // A matched "---title " line is itself a title, so the directive cannot show whether it
        // was recognised; only the value can.
        if (pattern.prefix != "---title ") {
          EXPECT_NE(parsed.directive, MenuTextDirective::Title) << sample;
        }
        // Group 1 is the value. For "---tag 5", a carriage return and "6" it is "5", and "---html
        // a" followed by a form feed also stops, because that pattern adds only \n and \r to what
        // "." matches.
        EXPECT_EQ(parsed.value, *(*expected.value)[1]) << sample;
      }
    }
  }
}

TEST(MenuTextState, ReadsTheFiveWordsOnly) {
  struct Case {
    const char* value;
    bool changes;
    int state;
  };
  for (const Case& c :
       {Case{"on", true, 1}, Case{"1", true, 1}, Case{"true", true, 1}, Case{"mixed", true, -1}, Case{"-1", true, -1},
        Case{"off", false, 0}, Case{"On", false, 0}, Case{"0", false, 0}, Case{"on ", false, 0}}) {
    // Starts at 0 for every word, so a rejected one must leave 0 behind. "off" and "0" also return
    // false: they are not read as a change to 0.
    int state = 0;
    EXPECT_EQ(menuTextStateValue(c.value, state), c.changes) << c.value;
    EXPECT_EQ(state, c.state) << c.value;
  }
}

}  // namespace
}  // namespace quillet
