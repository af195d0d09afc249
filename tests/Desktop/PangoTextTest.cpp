// Styled titles as Pango markup and attribute lists.
#include <pango/pango.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/desktop/PangoText.h"

namespace quillet::desktop {
namespace {

// Checks that the two renderings of a StyledText, Pango markup and a PangoAttrList, carry the same
// styles over the same ranges. One sample goes down both paths: its markup is searched for escaped
// substrings, then parsed back by Pango, and the attributes found there meet the same expectations
// as those of the directly built list. A last case feeds in colours and sizes outside the usual
// range and requires that Pango still accepts the markup.
TextRun run(const std::string& text) {
  TextRun result;
  result.text = text;
  return result;
}

// The text and the font family hold markup characters on purpose, so escaping is exercised both in
// content and inside a quoted attribute value. The first run has a half transparent colour and the
// last an opaque one, which lets the tests tell when an alpha attribute is expected.
StyledText styledSample() {
  StyledText text;
  TextRun bold = run("<b>&");
  bold.bold = true;
  bold.color = TextColor{1, 0, 0, 0.5};
  TextRun plain = run(" plain ");
  TextRun fancy = run("fancy\"");
  fancy.italic = true;
  fancy.underline = true;
  fancy.strikethrough = true;
  fancy.backgroundColor = TextColor{0, 0, 1, 1};
  fancy.fontSize = 14;
  fancy.fontFamily = "Deja\"Vu <Serif>";
  text.runs = {bold, plain, fancy};
  return text;
}

struct Found {
  std::vector<std::pair<PangoAttrType, std::pair<unsigned, unsigned>>> spans;
  // Matches the exact range, so an attribute that starts or ends one byte off counts as not found.
  bool has(PangoAttrType type, unsigned start, unsigned end) const {
    for (const auto& span : spans) {
      if (span.first == type && span.second.first == start && span.second.second == end) {
        return true;
      }
    }
    return false;
  }
};

Found attributesOf(PangoAttrList* list) {
  Found found;
  // The returned list and the attributes in it are copies owned by the caller. Type and range are
  // therefore saved before an attribute is destroyed, and the list cells are freed separately at
  // the end.
  GSList* attributes = pango_attr_list_get_attributes(list);
  for (GSList* entry = attributes; entry != nullptr; entry = entry->next) {
    auto* attr = static_cast<PangoAttribute*>(entry->data);
    found.spans.push_back({attr->klass->type, {attr->start_index, attr->end_index}});
    pango_attribute_destroy(attr);
  }
  g_slist_free(attributes);
  return found;
}

TEST(PangoTextTest, MarkupEscapesTextAndAttributeValues) {
  const std::string markup = pangoMarkupFromStyledText(styledSample());
  EXPECT_NE(markup.find("&lt;b&gt;&amp;"), std::string::npos) << markup;
  EXPECT_EQ(markup.find("<b>"), std::string::npos) << markup;
  EXPECT_NE(markup.find("weight=\"bold\""), std::string::npos);
  EXPECT_NE(markup.find("foreground=\"#ff0000\""), std::string::npos);
  EXPECT_NE(markup.find("size=\"14336\""), std::string::npos);  // 14 points in Pango units
  EXPECT_NE(markup.find("font_family=\"Deja&quot;Vu &lt;Serif&gt;\""), std::string::npos) << markup;
  EXPECT_NE(markup.find(" plain "), std::string::npos);
  // A run without styles comes out as bare escaped text, with no span around it.
  EXPECT_EQ(pangoMarkupFromStyledText(StyledText{{run("a & b")}}), "a &amp; b");
}

TEST(PangoTextTest, MarkupParsesBackToTheTextAndTheStyles) {
  const StyledText text = styledSample();
  PangoAttrList* parsed = nullptr;
  char* plain = nullptr;
  GError* error = nullptr;
  const std::string markup = pangoMarkupFromStyledText(text);
  // Must be an ASSERT: after a failed parse, plain and parsed would still be null for the lines
  // below.
  ASSERT_TRUE(pango_parse_markup(markup.c_str(), -1, 0, &parsed, &plain, nullptr, &error))
      << (error ? error->message : "") << "\n"
      << markup;
  EXPECT_EQ(std::string(plain), text.plainText());
  const Found fromMarkup = attributesOf(parsed);
  PangoAttrList* direct = pangoAttributesFromStyledText(text);
  const Found fromList = attributesOf(direct);
  // Ranges are byte offsets into the unescaped text: 4 bytes for the first run, then 7 for " plain
  // ", so the last run starts at 11 and, being 6 bytes long, ends at 17.
  const unsigned boldEnd = 4;  // "<b>&"
  const unsigned fancyStart = boldEnd + 7;
  const unsigned fancyEnd = fancyStart + 6;
  for (const Found* found : {&fromMarkup, &fromList}) {
    EXPECT_TRUE(found->has(PANGO_ATTR_WEIGHT, 0, boldEnd));
    EXPECT_TRUE(found->has(PANGO_ATTR_FOREGROUND, 0, boldEnd));
    EXPECT_TRUE(found->has(PANGO_ATTR_FOREGROUND_ALPHA, 0, boldEnd));
    EXPECT_TRUE(found->has(PANGO_ATTR_STYLE, fancyStart, fancyEnd));
    EXPECT_TRUE(found->has(PANGO_ATTR_UNDERLINE, fancyStart, fancyEnd));
    EXPECT_TRUE(found->has(PANGO_ATTR_STRIKETHROUGH, fancyStart, fancyEnd));
    EXPECT_TRUE(found->has(PANGO_ATTR_BACKGROUND, fancyStart, fancyEnd));
    EXPECT_TRUE(found->has(PANGO_ATTR_SIZE, fancyStart, fancyEnd));
    EXPECT_TRUE(found->has(PANGO_ATTR_FAMILY, fancyStart, fancyEnd));
    EXPECT_FALSE(found->has(PANGO_ATTR_BACKGROUND_ALPHA, fancyStart, fancyEnd));  // opaque: no alpha
  }
  g_free(plain);
  pango_attr_list_unref(parsed);
  pango_attr_list_unref(direct);
}

TEST(PangoTextTest, OutOfRangeValuesStayParseable) {
  StyledText text;
  TextRun odd = run("odd");
  // Components are clamped to 0..1 before they become hex: 2 gives ff, -1 gives 00, and 0.5 gives
  // 80, hence the "#ff0080" expected below.
  odd.color = TextColor{2, -1, 0.5, 0};
  odd.fontSize = 1e12;
  TextRun zero = run("zero");
  zero.fontSize = 0;
  TextRun empty = run("");
  empty.bold = true;
  text.runs = {odd, zero, empty};
  const std::string markup = pangoMarkupFromStyledText(text);
  ASSERT_TRUE(pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr)) << markup;
  EXPECT_NE(markup.find("#ff0080"), std::string::npos) << markup;
  EXPECT_EQ(markup.find("size=\"0\""), std::string::npos) << markup;
  PangoAttrList* list = pangoAttributesFromStyledText(text);
  const Found found = attributesOf(list);
  // "odd" and "zero" take 3 + 4 = 7 bytes, so a bold attribute of the empty run would sit at 7..7.
  // None may be emitted.
  EXPECT_FALSE(found.has(PANGO_ATTR_WEIGHT, 7, 7));
  pango_attr_list_unref(list);
}

}  // namespace
}  // namespace quillet::desktop
