// URI escaping in the five encodings, HTML escaping, query records and the
// URL record.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Library/RecordUtilities.h"
#include "Library/TextForm.h"
#include "Library/URLUtilities.h"

namespace quillet {
namespace {

// Quotes make an empty result visible and keep it apart from a failed one.
std::string shown(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "<none>"; }

// Spellings are matched whole after lowering, so "Utf-16" is found while "utf 8" with a blank is
// not. An unknown name gives nullopt, with no fall-back to UTF-8.
TEST(URLUtilitiesTest, EncodingNamesAreLookedUpLowerCased) {
  struct Case {
    const char* name;
    std::optional<TextEncoding> encoding;
  };
  const Case cases[] = {
      {"utf8", TextEncoding::UTF8},
      {"UTF-8", TextEncoding::UTF8},
      {"utf16", TextEncoding::UTF16},
      {"Utf-16", TextEncoding::UTF16},
      {"unicode", TextEncoding::UTF16},
      {"EUC-JP", TextEncoding::EUCJP},
      {"euc_jp", TextEncoding::EUCJP},
      {"eucjp", TextEncoding::EUCJP},
      {"ShiftJIS", TextEncoding::ShiftJIS},
      {"sjis", TextEncoding::ShiftJIS},
      {"shift-jis", TextEncoding::ShiftJIS},
      {"Shift_JIS", TextEncoding::ShiftJIS},
      {"JIS", TextEncoding::JISX0208},
      {"iso-2022-jp", std::nullopt},
      {"latin1", std::nullopt},
      {"", std::nullopt},
      {"utf 8", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodingNameToEncodingNumber(c.name), c.encoding) << c.name;
  }
}

// Serves both directions. When encoding, text is plain and escaped is the expected escape; when
// decoding, text is the escaped input and escaped holds the expected plain text. nullopt means
// that the call must refuse the whole text.
struct EscapeCase {
  const char* encoding;
  const char* text;
  std::optional<std::string> escaped;
};

// Letters, digits and -_.!~*'() are copied as single ASCII characters in every encoding, even
// UTF-16; the rest is converted and each byte written as % and two upper-case digits. UTF-16 is
// big-endian without a byte order mark: a blank gives %00%20, and a character outside the BMP
// gives its surrogate pair. The "jis" bytes are the EUC-JP ones less 80 hex: C6 FC becomes 46 7C.
// One character the encoding lacks fails the whole text.
TEST(URLUtilitiesTest, EncodesInEachEncoding) {
  const EscapeCase cases[] = {
      {"utf8", "a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
      {"utf8", "-_.!~*'()", "-_.!~*'()"},
      {"utf8", ";,/?:@&=+$#", "%3B%2C%2F%3F%3A%40%26%3D%2B%24%23"},
      {"utf8", "a b\xC3\xA9", "a%20b%C3%A9"},
      {"utf8", "", ""},
      {"utf8", "\xF0\x9F\x98\x80", "%F0%9F%98%80"},            // outside the BMP
      {"euc-jp", "\xE6\x97\xA5\xE6\x9C\xAC", "%C6%FC%CB%DC"},  // 日本
      {"sjis", "\xE6\x97\xA5\xE6\x9C\xAC", "%93%FA%96%7B"},
      {"sjis", "a \xE3\x81\x82", "a%20%82%A0"},  // あ
      {"jis", "\xE6\x97\xA5\xE6\x9C\xAC", "%46%7C%4B%5C"},
      {"jis", "ab\xE6\x97\xA5", "ab%46%7C"},   // unescaped ASCII is copied
      {"jis", "\xE6\x97\xA5 ", std::nullopt},  // a blank is not in JIS X 0208
      {"jis", "\xEF\xBD\xB1", std::nullopt},   // half-width katakana ｱ
      {"utf16", "a \xE6\x97\xA5", "a%00%20%65%E5"},
      {"utf16", "\xF0\x9F\x98\x80", "%D8%3D%DE%00"},
      {"euc-jp", "\xF0\x9F\x98\x80", std::nullopt},  // no emoji in EUC-JP
      {"sjis", "\xC3\xA9", std::nullopt},
      {"latin1", "abc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeURIComponentWithEncodingName(c.text, c.encoding), c.escaped) << c.encoding << " " << c.text;
  }
  // The explicit length keeps the NUL and the b, which a C string would lose.
  EXPECT_EQ(encodeURIComponent(std::string("a\0b", 3)), "a%00b");
  EXPECT_EQ(encodeURIComponent("x\xC3"), std::nullopt) << "a cut UTF-8 sequence is not text";
  EXPECT_EQ(encodeURIComponent("\xED\xA0\x80"), std::nullopt) << "a surrogate is not text";
  EXPECT_EQ(encodeURIComponentWithEncodingName("\xFF", "sjis"), std::nullopt);
}

// A plus sign becomes a blank, so a real plus must arrive as %2B. Neighbouring escapes are
// gathered into bytes before conversion: %00%20%65%E5 in UTF-16 is U+0020 followed by U+65E5. Hex
// digits may be in either case, and a malformed escape or an incomplete character refuses the
// whole text.
TEST(URLUtilitiesTest, DecodesInEachEncoding) {
  const EscapeCase cases[] = {
      {"utf8", "a+b%20c", "a b c"},
      {"utf8", "%2B%25", "+%"},
      {"utf8", "a%C3%A9", "a\xC3\xA9"},
      {"utf8", "%c3%a9", "\xC3\xA9"},
      {"utf8", "\xC3\xA9", "\xC3\xA9"},  // unescaped text stays
      {"utf8", "%82%A0", std::nullopt},
      {"utf8", "%C3x%A9", std::nullopt},  // each run of escapes is text by itself
      {"utf8", "100%", std::nullopt},
      {"utf8", "%4", std::nullopt},
      {"utf8", "%G1", std::nullopt},
      {"utf8", "%ED%A0%80", std::nullopt},
      {"sjis", "%82%A0", "\xE3\x81\x82"},
      {"sjis", "%93%FA%96%7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"sjis", "%82", std::nullopt},  // half a character
      {"euc-jp", "%C6%FC%CB%DC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"euc-jp", "%C6", std::nullopt},
      {"jis", "%46%7C%4B%5C", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"jis", "%46", std::nullopt},
      {"jis", "%C6%FC", std::nullopt},  // 8-bit bytes are not JIS X 0208
      {"utf16", "a%00%20%65%E5", "a \xE6\x97\xA5"},
      {"utf16", "%D8%3D%DE%00", "\xF0\x9F\x98\x80"},
      {"utf16", "%D8%3D", std::nullopt},  // a lone surrogate
      {"utf16", "%00", std::nullopt},
      {"eucjp2", "abc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeURIComponentWithEncodingName(c.text, c.encoding), c.escaped)
        << c.encoding << " " << c.text << " gave " << shown(decodeURIComponentWithEncodingName(c.text, c.encoding));
  }
}

// Two characters share one code here, so a round trip cannot keep both: a wave dash encoded as
// %81%60 comes back from Shift_JIS as a fullwidth tilde. A change to the mapping has to keep both
// directions in step.
TEST(URLUtilitiesTest, CharactersWithAStandardAndAVendorFormTakeBoth) {
  struct Case {
    const char* standard;
    const char* vendor;
    const char* sjis;
    const char* euc;
    const char* jis;
  };
  const Case cases[] = {
      {"\xE3\x80\x9C", "\xEF\xBD\x9E", "%81%60", "%A1%C1", "%21%41"},  // wave dash, fullwidth tilde
      {"\xE2\x80\x96", "\xE2\x88\xA5", "%81%61", "%A1%C2", "%21%42"},  // double vertical line, parallel to
      {"\xE2\x88\x92", "\xEF\xBC\x8D", "%81%7C", "%A1%DD", "%21%5D"},  // minus sign, fullwidth hyphen-minus
      {"\xC2\xA2", "\xEF\xBF\xA0", "%81%91", "%A1%F1", "%21%71"},      // cent sign
      {"\xC2\xA3", "\xEF\xBF\xA1", "%81%92", "%A1%F2", "%21%72"},      // pound sign
      {"\xC2\xAC", "\xEF\xBF\xA2", "%81%CA", "%A2%CC", "%22%4C"},      // not sign
  };
  for (const auto& c : cases) {
    for (const char* form : {c.standard, c.vendor}) {
      EXPECT_EQ(encodeURIComponentWithEncodingName(form, "sjis"), c.sjis) << form;
      EXPECT_EQ(encodeURIComponentWithEncodingName(form, "euc-jp"), c.euc) << form;
      EXPECT_EQ(encodeURIComponentWithEncodingName(form, "jis"), c.jis) << form;
    }
    // Shift_JIS and EUC-JP read back the vendor form, "jis" the set's own.
    EXPECT_EQ(decodeURIComponentWithEncodingName(c.sjis, "sjis"), c.vendor) << c.sjis;
    EXPECT_EQ(decodeURIComponentWithEncodingName(c.euc, "euc-jp"), c.vendor) << c.euc;
    EXPECT_EQ(decodeURIComponentWithEncodingName(c.jis, "jis"), c.standard) << c.jis;
  }
  // Within longer texts, beside characters with one form.
  EXPECT_EQ(encodeURIComponentWithEncodingName("10\xE3\x80\x9C"
                                               "20 \xE6\x97\xA5",
                                               "sjis"),
            "10%81%6020%20%93%FA");
  // One run of ten escaped bytes holds five characters, so the choice of form has to work on whole
  // byte pairs and for repeated characters.
  EXPECT_EQ(decodeURIComponentWithEncodingName("%46%7C%21%41%21%41%4B%5C%21%71", "jis"),
            "\xE6\x97\xA5\xE3\x80\x9C\xE3\x80\x9C\xE6\x9C\xAC\xC2\xA2");
}

// "jis" gets a text of its own because the blank in the shared one is not in its character set.
// The shared text avoids characters with two forms, which would not all come back unchanged.
TEST(URLUtilitiesTest, EscapesRoundTripInEveryEncoding) {
  const std::string text = "Ab 1-2 \xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\x82\xE3\x82\xA2&=?";
  for (const char* encoding : {"utf8", "utf16", "euc-jp", "sjis"}) {
    std::optional<std::string> escaped = encodeURIComponentWithEncodingName(text, encoding);
    // ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(escaped) << encoding;
    EXPECT_EQ(decodeURIComponentWithEncodingName(*escaped, encoding), text) << encoding << " " << *escaped;
  }
  const std::string kanji = "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\x82";
  EXPECT_EQ(decodeURIComponentWithEncodingName(*encodeURIComponentWithEncodingName(kanji, "jis"), "jis"), kanji);
}

// Each call adds or removes exactly one level. "&amp;lt;" must decode to "&lt;" and not to "<", so
// an ampersand that decoding has just produced may not start another entity. Only the forms that
// escaping writes are decoded: &#039; is, while &#39;, &nbsp; and &AMP; stay.
TEST(URLUtilitiesTest, HtmlEscapingIsOneLevelAndOrdered) {
  const std::string html = "<a href=\"x\">&</a>";
  const std::string escaped = "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;";
  EXPECT_EQ(htmlSpecialchars(html), escaped);
  EXPECT_EQ(decodeHtmlSpecialchars(escaped), html);
  EXPECT_EQ(htmlSpecialchars("it's &lt;"), "it&#039;s &amp;lt;");
  EXPECT_EQ(decodeHtmlSpecialchars("&amp;lt;"), "&lt;");
  EXPECT_EQ(decodeHtmlSpecialchars("&#39; &nbsp; &AMP;"), "&#39; &nbsp; &AMP;");
  EXPECT_EQ(decodeHtmlSpecialchars(htmlSpecialchars("&amp;&quot;'")), "&amp;&quot;'");
}

TEST(URLUtilitiesTest, ContainsStringIgnoresCase) {
  EXPECT_TRUE(containsString("doClickMenuBarItem", "clickmenubaritem"));
  EXPECT_TRUE(containsString("STRASSE",
                             "stra\xC3\x9F"
                             "e"));  // full case folding
  EXPECT_TRUE(containsString("\xC3\x89T\xC3\x89", "\xC3\xA9t"));
  EXPECT_FALSE(containsString("abc", "abd"));
  // An empty search text is never contained, unlike with std::string::find.
  EXPECT_FALSE(containsString("abc", ""));
}

// Values gather in a list per name, in the order they appear, even when there is just one. A piece
// without an equals sign, such as "flag", is dropped, while "e=" keeps an empty value and "=v" an
// empty name. Text after a second equals sign is lost: "c=d=e" gives "d".
TEST(URLUtilitiesTest, QueryRecordsCollectValuesPerName) {
  EXPECT_EQ(stringByDecodingURLFormat("x+y%2B%C3%A9"), "x y+\xC3\xA9");
  const Record record = dictionaryFromQueryComponents("a=1&b=x+y&a=2&flag&c=d=e&=v&n%20m=%41&e=");
  const Record expected{
      {std::string("a"), ScriptValue(List{"1", "2"})}, {std::string("b"), ScriptValue(List{"x y"})},
      {std::string("c"), ScriptValue(List{"d"})},      {std::string(""), ScriptValue(List{"v"})},
      {std::string("n m"), ScriptValue(List{"A"})},    {std::string("e"), ScriptValue(List{""})},
  };
  EXPECT_EQ(record, expected) << textForm(ScriptValue(record));
  EXPECT_TRUE(dictionaryFromQueryComponents("").empty());
  // An escape that does not decode leaves the piece as written.
  EXPECT_EQ(dictionaryFromQueryComponents("a=100%"), (Record{{std::string("a"), ScriptValue(List{"100%"})}}));
}

class URLRecordTest : public ::testing::Test {
 protected:
  // The value that fills absent parts is a setting outside the fixture object and would outlast
  // the test, so the destructor sets it to null again. Tests of absent parts therefore belong in
  // this fixture.
  URLRecordTest() { setSetObjectNullValue(ScriptValue::missing()); }
  ~URLRecordTest() override { setSetObjectNullValue(ScriptValue::null()); }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. An absent key is
  // recorded as a failure and gives null, which spares the caller a null pointer.
  static ScriptValue part(const Record& record, const char* key) {
    const ScriptValue* value = record.find(key);
    EXPECT_NE(value, nullptr) << key;
    return value ? *value : ScriptValue::null();
  }
};

// Path parts are decoded and stop before the semicolon, giving "/a/b c.html", whereas
// resourceSpecifier and the whole-URL entries keep the escapes as written.
TEST_F(URLRecordTest, HasEveryPartInOrder) {
  const std::string url = "http://me:pw@h:81/a/b%20c.html;x?q=1&q=2#f";
  std::optional<Record> record = parseURLToDictionary(url);
  ASSERT_TRUE(record);
  const ScriptValue missing = ScriptValue::missing();
  const Record expected{
      {std::string("absoluteString"), ScriptValue(url)},
      {std::string("absoluteURL"), ScriptValue(url)},
      {std::string("baseURL"), missing},
      {std::string("scheme"), ScriptValue("http")},
      {std::string("user"), ScriptValue("me")},
      {std::string("password"), ScriptValue("pw")},
      {std::string("host"), ScriptValue("h")},
      {std::string("port"), ScriptValue::int32(81)},
      {std::string("path"), ScriptValue("/a/b c.html")},
      {std::string("relativePath"), ScriptValue("/a/b c.html")},
      {std::string("pathComponents"), ScriptValue(List{"/", "a", "b c.html"})},
      {std::string("lastPathComponent"), ScriptValue("b c.html")},
      {std::string("pathExtension"), ScriptValue("html")},
      {std::string("parameterString"), ScriptValue("x")},
      {std::string("query"), ScriptValue("q=1&q=2")},
      {std::string("fragment"), ScriptValue("f")},
      {std::string("resourceSpecifier"), ScriptValue("//me:pw@h:81/a/b%20c.html;x?q=1&q=2#f")},
      {std::string("relativeString"), ScriptValue(url)},
      {std::string("queryComponents"), ScriptValue(Record{{std::string("q"), ScriptValue(List{"1", "2"})}})},
  };
  // ASSERT, because the loop indexes the entries by the expected count.
  ASSERT_EQ(record->size(), expected.size());
  size_t i = 0;
  for (const auto& entry : expected) {
    // Entries are compared by position, so a change in the order of keys fails as well.
    EXPECT_EQ(record->entries()[i], entry) << "key " << i << ": " << textForm(ScriptValue(*record));
    ++i;
  }
}

// Absent and empty are kept apart: a URL that ends after its host has the path "" but no
// pathComponents.
TEST_F(URLRecordTest, MissingPartsAreMissingValue) {
  const ScriptValue missing = ScriptValue::missing();
  std::optional<Record> record = parseURLToDictionary("https://example.com");
  ASSERT_TRUE(record);
  for (const char* key : {"baseURL", "user", "password", "port", "pathComponents", "parameterString", "query",
                          "fragment", "queryComponents"}) {
    EXPECT_EQ(part(*record, key), missing) << key;
  }
  EXPECT_EQ(part(*record, "path"), ScriptValue(""));
  EXPECT_EQ(part(*record, "lastPathComponent"), ScriptValue(""));

  // The empty host between the slashes counts as absent, and the path loses its trailing slash.
  record = parseURLToDictionary("file:///tmp/lock/");
  ASSERT_TRUE(record);
  EXPECT_EQ(part(*record, "host"), missing);
  EXPECT_EQ(part(*record, "path"), ScriptValue("/tmp/lock"));
  EXPECT_EQ(part(*record, "pathComponents"), ScriptValue(List{"/", "tmp", "lock"}));
  EXPECT_EQ(part(*record, "lastPathComponent"), ScriptValue("lock"));

  // With no slashes after the scheme, the query is still split off and decoded, while
  // resourceSpecifier keeps its escapes.
  record = parseURLToDictionary("mailto:someone@example.com?subject=a%20b");
  ASSERT_TRUE(record);
  EXPECT_EQ(part(*record, "resourceSpecifier"), ScriptValue("someone@example.com?subject=a%20b"));
  EXPECT_EQ(part(*record, "query"), ScriptValue("subject=a%20b"));
  EXPECT_EQ(part(*record, "queryComponents"), ScriptValue(Record{{std::string("subject"), ScriptValue(List{"a b"})}}));

  record = parseURLToDictionary("http://h/?a=b=c");
  ASSERT_TRUE(record);
  EXPECT_EQ(part(*record, "queryComponents"), ScriptValue(Record{{std::string("a"), ScriptValue(List{"b"})}}));
  EXPECT_EQ(part(*record, "path"), ScriptValue("/"));
  EXPECT_EQ(part(*record, "pathComponents"), ScriptValue(List{"/"}));
}

// Blanks, non-ASCII letters and angle brackets must arrive already escaped; they are refused, not
// escaped on the caller's behalf.
TEST_F(URLRecordTest, RefusesTextThatIsNotAURL) {
  for (const char* text : {"", "http://h/a b", "http://h/\xC3\xA9", "http://h/%zz", "http://h/a#b#c", "http://h:port/",
                           "http://[::1/", "http://h/<x>"}) {
    EXPECT_EQ(parseURLToDictionary(text), std::nullopt) << text;
  }
}

// Without a scheme, resourceSpecifier is the whole text, and pathComponents has no leading "/"
// because the path is relative.
TEST_F(URLRecordTest, AcceptsRelativeReferences) {
  std::optional<Record> record = parseURLToDictionary("docs/a.txt?x=1");
  ASSERT_TRUE(record);
  EXPECT_EQ(part(*record, "scheme"), ScriptValue::missing());
  EXPECT_EQ(part(*record, "path"), ScriptValue("docs/a.txt"));
  EXPECT_EQ(part(*record, "pathComponents"), ScriptValue(List{"docs", "a.txt"}));
  EXPECT_EQ(part(*record, "resourceSpecifier"), ScriptValue("docs/a.txt?x=1"));
}

}  // namespace
}  // namespace quillet
