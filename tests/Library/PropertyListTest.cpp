/*
 * Checks how property list data turns into script values and back, in the XML and the binary form.
 * Small builders make documents and raw binary objects by hand, so the reader also meets data that
 * the writers did not produce, including broken, cyclic and extremely nested input. The round-trip
 * suites pass the writers' output to propertyListFromData, which takes both forms. Tables of named
 * cases drive the suites; refusal shows as an empty optional, and some tests discard the result
 * because they ask just that the call returns.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Library/PropertyList.h"
#include "Library/TextForm.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

using test::keysOf;

const std::string kFixtures = QUILLET_TEST_FIXTURES;

// The body goes in as it is, without escaping, so that tests can place broken markup inside an
// otherwise well-formed document.
std::string xmlDocument(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

/// A binary property list from raw objects (marker byte and payload each),
/// with 4-byte references and offsets; object 0 is the top.
std::string binaryPlist(const std::vector<std::string>& objects) {
  // Writes the highest byte first: bigEndian(0x0102, 4) uses the shifts 24, 16, 8 and 0 and gives
  // 00 00 01 02. The shift is signed because the loop ends when it falls below zero.
  auto bigEndian = [](uint64_t value, int bytes) {
    std::string out;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
      out += static_cast<char>((value >> shift) & 0xFF);
    }
    return out;
  };
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& object : objects) {
    // The offset is taken before the object is appended and counts from the start of the data,
    // header included. With arrayObject({1}) and the integer 7 the objects start at 8 and 13, and
    // the table at 15.
    offsets.push_back(out.size());
    out += object;
  }
  const uint64_t tableOffset = out.size();
  for (uint64_t offset : offsets) {
    out += bigEndian(offset, 4);
  }
  // The trailer is 32 bytes long and is found from the end of the data: six zero bytes, the size
  // of an offset, the size of a reference, then three 8-byte numbers, which are the object count,
  // the index of the top object and the start of the offset table.
  out += std::string(6, '\0');
  // The size of a table entry; it must agree with the 4 passed to bigEndian in the loop above.
  out += '\x04';
  // The size of a reference; it must agree with the four bytes that arrayObject writes for each
  // one.
  out += '\x04';
  out += bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(tableOffset, 8);
  return out;
}

/// An array object holding the given references.
std::string arrayObject(const std::vector<uint32_t>& refs) {
  // The upper half of the marker says array and the lower half holds the count, so {1} becomes A1
  // 00 00 00 01. References are indexes into the object list, not offsets.
  std::string out;
  if (refs.size() < 15) {
    out += static_cast<char>(0xA0 | refs.size());
  } else {
    // A lower half of 15 means that the count follows as an integer object of its own, so 15
    // itself already needs this longer form. In 0x12 the 1 says integer and the 2 says 2^2, or 4,
    // bytes.
    out += '\xAF';
    out += '\x12';  // a 4-byte integer count follows
    for (int shift = 24; shift >= 0; shift -= 8) {
      out += static_cast<char>((refs.size() >> shift) & 0xFF);
    }
  }
  for (uint32_t ref : refs) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out += static_cast<char>((ref >> shift) & 0xFF);
    }
  }
  return out;
}

// The marker 0x10 says an integer of 2^0, or 1, byte; the value follows it.
const std::string kSmallIntegerObject("\x10\x07", 2);  // the integer 7

/// Arrays nested `depth` deep, each holding the next; the innermost holds 7.
std::string nestedBinaryArrays(uint32_t depth) {
  // Object i refers to object i + 1, so depth 2 gives two arrays and the integer as object 2. The
  // objects lie side by side in the data, and building even 300000 levels takes a loop and no
  // recursion.
  std::vector<std::string> objects;
  for (uint32_t i = 0; i < depth; ++i) {
    objects.push_back(arrayObject({i + 1}));
  }
  objects.push_back(kSmallIntegerObject);
  return binaryPlist(objects);
}

// Depth 2 gives two opening tags, the integer 7 and two closing tags.
std::string nestedXmlArrays(size_t depth) {
  std::string body;
  for (size_t i = 0; i < depth; ++i) {
    body += "<array>";
  }
  body += "<integer>7</integer>";
  for (size_t i = 0; i < depth; ++i) {
    body += "</array>";
  }
  return xmlDocument(body);
}

// Follows the first element of each list with a loop, so depth costs no stack. A list holding a
// list holding 7 gives 2. An empty list is counted and ends the walk, because it has no front
// element.
size_t nestingOf(const ScriptValue& value) {
  size_t depth = 0;
  const ScriptValue* current = &value;
  while (const List* list = current->listIf()) {
    ++depth;
    if (list->empty()) {
      break;
    }
    current = &list->front();
  }
  return depth;
}

// --- Reading

struct ParseCase {
  // Becomes the last part of the test's name, so it must be unique within its table and made of
  // letters, digits or underscores.
  const char* name;
  std::string body;
  ScriptValue expected;
};

// GoogleTest finds this by argument type and shows the case by name; without it, a failure would
// print the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class PropertyListParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PropertyListParseTest, ParsesToTheExpectedValueAndKind) {
  const ParseCase& c = GetParam();
  auto value = propertyListFromData(xmlDocument(c.body));
  // Has to end the test on failure, since the next line dereferences the optional.
  ASSERT_TRUE(value.has_value()) << c.body;
  EXPECT_EQ(*value, c.expected) << c.body << " gave " << textForm(*value);
}

// Integers are expected in the first kind that holds them, from int32 through int64 to uint64:
// 2147483647 is an int32, 2147483648 an int64 and 18446744073709551615 a uint64. A real stays a
// real even when whole. Dates and data come back as text, data in base64 with the line breaks and
// tabs removed.
INSTANTIATE_TEST_SUITE_P(
    Scalars, PropertyListParseTest,
    ::testing::Values(
        ParseCase{"Text", "<string>h\xC3\xA9llo &amp; &lt;x&gt;</string>", ScriptValue("h\xC3\xA9llo & <x>")},
        ParseCase{"EmptyText", "<string></string>", ScriptValue("")},
        ParseCase{"Zero", "<integer>0</integer>", ScriptValue::int32(0)},
        ParseCase{"Int32Max", "<integer>2147483647</integer>", ScriptValue::int32(2147483647)},
        ParseCase{"Int32Min", "<integer>-2147483648</integer>",
                  ScriptValue::int32(std::numeric_limits<int32_t>::min())},
        ParseCase{"AboveInt32", "<integer>2147483648</integer>", ScriptValue::int64(2147483648LL)},
        ParseCase{"BelowInt32", "<integer>-2147483649</integer>", ScriptValue::int64(-2147483649LL)},
        ParseCase{"Int64Max", "<integer>9223372036854775807</integer>",
                  ScriptValue::int64(std::numeric_limits<int64_t>::max())},
        ParseCase{"Int64Min", "<integer>-9223372036854775808</integer>",
                  ScriptValue::int64(std::numeric_limits<int64_t>::min())},
        ParseCase{"UInt64Max", "<integer>18446744073709551615</integer>",
                  ScriptValue(Number::uint64(std::numeric_limits<uint64_t>::max()))},
        ParseCase{"Real", "<real>0.25</real>", ScriptValue::real(0.25)},
        ParseCase{"WholeReal", "<real>2</real>", ScriptValue::real(2.0)},
        ParseCase{"HugeReal", "<real>-1e300</real>", ScriptValue::real(-1e300)},
        ParseCase{"True", "<true/>", ScriptValue::boolean(true)},
        ParseCase{"False", "<false/>", ScriptValue::boolean(false)},
        ParseCase{"Date", "<date>2020-02-29T12:34:56Z</date>", ScriptValue("2020-02-29T12:34:56Z")},
        ParseCase{"ReferenceDate", "<date>2001-01-01T00:00:00Z</date>", ScriptValue("2001-01-01T00:00:00Z")},
        ParseCase{"DateBeforeReference", "<date>1999-12-31T23:59:59Z</date>", ScriptValue("1999-12-31T23:59:59Z")},
        ParseCase{"EmptyData", "<data></data>", ScriptValue("")},
        ParseCase{"DataOneByte", "<data>AA==</data>", ScriptValue("AA==")},
        ParseCase{"DataTwoBytes", "<data>AAE=</data>", ScriptValue("AAE=")},
        ParseCase{"DataThreeBytes", "<data>AAEC</data>", ScriptValue("AAEC")},
        ParseCase{"DataWrapped", "<data>\n\tAAEC\n\t/w==\n</data>", ScriptValue("AAEC/w==")},
        ParseCase{"EmptyArray", "<array/>", ScriptValue(List{})},
        ParseCase{"EmptyDict", "<dict/>", ScriptValue(Record{})},
        ParseCase{"Mixed", "<array><string>a</string><integer>1</integer><real>1</real><true/></array>",
                  ScriptValue(List{"a", ScriptValue::int32(1), ScriptValue::real(1.0), ScriptValue::boolean(true)})}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PropertyListTest, DictionaryKeepsItsKeyOrderAndNesting) {
  auto value = propertyListFromData(xmlDocument(
      "<dict><key>zeta</key><integer>1</integer><key>alpha</key><dict><key>inner</key><array><string>x</string>"
      "</array></dict><key>mid</key><false/></dict>"));
  ASSERT_TRUE(value.has_value());
  const Record* record = value->recordIf();
  ASSERT_NE(record, nullptr);
  // The order of the document, which is neither alphabetical nor reversed, so a sorted container
  // would show up here.
  EXPECT_EQ(keysOf(*record), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(*record->find("alpha"), ScriptValue(Record{{std::string("inner"), ScriptValue(List{"x"})}}));
}

TEST(PropertyListTest, ReadsBinaryPropertyLists) {
  auto value = propertyListFromFile(kFixtures + "/bundles/Binary.app/Contents/Info.plist");
  ASSERT_TRUE(value.has_value());
  const Record* record = value->recordIf();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(keysOf(*record),
            (std::vector<std::string>{"CFBundleIdentifier", "CFBundleURLTypes", "Name", "Count", "Negative", "Big",
                                      "Ratio", "Enabled", "Disabled", "Created", "Blob", "Nested"}));
  // The literal in Name is split after \x9F because a hex escape takes in every hex digit that
  // follows, and the "e" would become part of it. Big exceeds 2147483647 and so is an int64. Blob
  // is the base64 text of the bytes 00 01 02 FF.
  Record expected{
      {std::string("CFBundleIdentifier"), "org.quillet.Binary"},
      {std::string("CFBundleURLTypes"), List{Record{{std::string("CFBundleURLSchemes"), List{"binaryscheme"}}}}},
      {std::string("Name"),
       "Gr\xC3\xBC\xC3\x9F"
       "e, \xE4\xB8\x96\xE7\x95\x8C"},
      {std::string("Count"), ScriptValue::int32(42)},
      {std::string("Negative"), ScriptValue::int32(-7)},
      {std::string("Big"), ScriptValue::int64(5000000000LL)},
      {std::string("Ratio"), ScriptValue::real(0.25)},
      {std::string("Enabled"), ScriptValue::boolean(true)},
      {std::string("Disabled"), ScriptValue::boolean(false)},
      {std::string("Created"), "2020-02-29T12:34:56Z"},
      {std::string("Blob"), "AAEC/w=="},
      {std::string("Nested"), List{Record{{std::string("empty"), List{}}}, "last"}},
  };
  EXPECT_EQ(*record, expected) << textForm(*value);
}

TEST(PropertyListTest, ReadsAFileOrAnswersNone) {
  auto info = propertyListFromFile(kFixtures + "/bundles/Test.app/Contents/Info.plist");
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(info->isRecord());
  EXPECT_EQ(*info->recordIf()->find("CFBundleIdentifier"), ScriptValue("org.quillet.Test"));

  test::TempDir dir;
  EXPECT_FALSE(propertyListFromFile(dir.path() + "/missing.plist").has_value());
  EXPECT_FALSE(propertyListFromFile(dir.path()).has_value());  // a folder
  test::writeFile(dir.path() + "/empty.plist", "");
  EXPECT_FALSE(propertyListFromFile(dir.path() + "/empty.plist").has_value());
}

// --- Writing and round trips

struct RoundTripCase {
  const char* name;
  ScriptValue value;
};

void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class PropertyListRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PropertyListRoundTripTest, ReadsBackTheSameValueAndKind) {
  const RoundTripCase& c = GetParam();
  auto xml = xmlDataFromPropertyList(c.value);
  ASSERT_TRUE(xml.has_value()) << textForm(c.value);
  // The reader is not told which form it gets; the binary test below uses the same call, so it has
  // to tell them apart from the data.
  auto back = propertyListFromData(*xml);
  ASSERT_TRUE(back.has_value()) << *xml;
  EXPECT_EQ(*back, c.value) << *xml;
}

TEST_P(PropertyListRoundTripTest, BinaryFormReadsBackTheSameValueAndKind) {
  const RoundTripCase& c = GetParam();
  auto binary = binaryDataFromPropertyList(c.value);
  ASSERT_TRUE(binary.has_value()) << textForm(c.value);
  // Makes sure that the output really is binary; XML would also read back correctly and pass the
  // rest of the test.
  EXPECT_EQ(binary->substr(0, 8), "bplist00");
  auto back = propertyListFromData(*binary);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c.value) << textForm(*back);
}

// Values where a writer could lose something: markup characters and "]]>" inside text, the ends of
// the integer ranges, 1.0 / 3, which changes if written with too few digits, 5e-324, the smallest
// positive double, and a record with an empty key.
INSTANTIATE_TEST_SUITE_P(
    Values, PropertyListRoundTripTest,
    ::testing::Values(
        RoundTripCase{"Text", ScriptValue("plain")}, RoundTripCase{"EmptyText", ScriptValue("")},
        RoundTripCase{"MarkupText", ScriptValue("a<b & c>d \"q\" 'a' ]]> <!-- x -->")},
        RoundTripCase{"UnicodeText", ScriptValue("Gr\xC3\xBC\xC3\x9F"
                                                 "e \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x8E\x89")},
        RoundTripCase{"TextWithBreaks", ScriptValue("line1\nline2\ttab")},
        RoundTripCase{"TextThatLooksNested", ScriptValue("<array><array><dict>")},
        RoundTripCase{"Int32", ScriptValue::int32(-123456)},
        RoundTripCase{"Int32Edges", ScriptValue(List{ScriptValue::int32(std::numeric_limits<int32_t>::min()),
                                                     ScriptValue::int32(std::numeric_limits<int32_t>::max())})},
        RoundTripCase{"Int64", ScriptValue::int64(-5000000000LL)},
        RoundTripCase{"Int64Edges", ScriptValue(List{ScriptValue::int64(std::numeric_limits<int64_t>::min()),
                                                     ScriptValue::int64(std::numeric_limits<int64_t>::max())})},
        RoundTripCase{"UInt64Max", ScriptValue(Number::uint64(std::numeric_limits<uint64_t>::max()))},
        RoundTripCase{"Reals",
                      ScriptValue(List{ScriptValue::real(0.1), ScriptValue::real(1.0 / 3), ScriptValue::real(2.0),
                                       ScriptValue::real(-1e300), ScriptValue::real(5e-324), ScriptValue::real(0.0)})},
        RoundTripCase{"Infinities", ScriptValue(List{ScriptValue::real(std::numeric_limits<double>::infinity()),
                                                     ScriptValue::real(-std::numeric_limits<double>::infinity())})},
        RoundTripCase{"Booleans", ScriptValue(List{ScriptValue::boolean(true), ScriptValue::boolean(false)})},
        RoundTripCase{"EmptyList", ScriptValue(List{})}, RoundTripCase{"EmptyRecord", ScriptValue(Record{})},
        RoundTripCase{"Nested", ScriptValue(Record{
                                    {std::string("list"), List{ScriptValue::int32(1), List{}, Record{}, "x"}},
                                    {std::string("record"), Record{{std::string("flag"), ScriptValue::boolean(true)},
                                                                   {std::string("ratio"), ScriptValue::real(1.5)}}},
                                    {std::string(""), "empty key"},
                                })}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Texts that the binary form's strings cannot hold as they are (bytes that
// are not UTF-8, NUL) and texts that look like the form it uses instead, as
// values and as keys: each comes back byte for byte.
struct ExactTextCase {
  const char* name;
  std::string text;
  /// Written as a plain string, which other tools read as the text.
  bool plainString;
};

void PrintTo(const ExactTextCase& c, std::ostream* out) { *out << c.name; }

class PropertyListExactTextTest : public ::testing::TestWithParam<ExactTextCase> {};

// The characters 1 to 31 and then 127, 32 in all. NUL is left out because it has cases of its own,
// which are not written as plain strings.
std::string allControlCharacters() {
  std::string text;
  for (char c = 1; c < 0x20; ++c) {
    text += c;
  }
  return text + '\x7F';
}

TEST_P(PropertyListExactTextTest, ComesBackByteForByteAsValueAndAsKey) {
  const ExactTextCase& c = GetParam();
  // Puts the text in every position at once: value, key, list element, and key and value of an
  // inner record. No case may use "value" or "in a list" as its text, or two keys of the outer
  // record would be equal.
  const ScriptValue value(Record{
      {std::string("value"), c.text},
      {c.text, "as a key"},
      {std::string("in a list"), List{c.text, ScriptValue::int32(1), Record{{c.text, c.text}}}},
  });
  auto binary = binaryDataFromPropertyList(value);
  ASSERT_TRUE(binary.has_value());
  auto back = propertyListFromData(*binary);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, value) << textForm(*back);
  // The substitute form carries the marker "quillet-", so a plain case must not show it and any
  // other case must. A text marked as plain may therefore not contain the marker itself.
  EXPECT_EQ(binary->find("quillet-") == std::string::npos, c.plainString);
}

// Texts with a NUL are built with an explicit length, as a plain literal would end at the NUL:
// "\0quillet-text\0" is 1 + 12 + 1 = 14 bytes. The invalid ones cover a lone byte, a character
// missing its last byte, an encoded surrogate and an overlong slash. The prefix cases check that a
// text resembling the substitute form is not mistaken for it.
INSTANTIATE_TEST_SUITE_P(
    Texts, PropertyListExactTextTest,
    ::testing::Values(ExactTextCase{"ControlCharacters", allControlCharacters(), true},
                      ExactTextCase{"ControlsAmongUnicode", "\x1B[1m\xC3\xA9\x07\xF0\x9F\x8E\x89\b", true},
                      ExactTextCase{"ByteOrderMarkFirst", "\xEF\xBB\xBFtext", true},
                      ExactTextCase{"HighestCharacter", "\xF4\x8F\xBF\xBF", true},
                      ExactTextCase{"InvalidByte", "caf\xE9", false},
                      ExactTextCase{"InvalidBytesOnly", "\xFF\xFE\x80", false},
                      ExactTextCase{"CutShortCharacter", "ab\xE4\xB8", false},
                      ExactTextCase{"Surrogate", "\xED\xA0\x80", false}, ExactTextCase{"Overlong", "\xC0\xAF", false},
                      ExactTextCase{"Nul", std::string(1, '\0'), false},
                      ExactTextCase{"NulInside", std::string("a\0b\0", 4), false},
                      ExactTextCase{"NulAndInvalidBytes", std::string("\0\xFF\x01", 3), false},
                      ExactTextCase{"TheDataPrefix", std::string("\0quillet-text\0", 14), false},
                      ExactTextCase{"TheKeyPrefix", "\x1Bquillet-key:", false},
                      ExactTextCase{"TheKeyPrefixWithHex", "\x1Bquillet-key:6162", false},
                      ExactTextCase{"TheKeyPrefixWithOddHex", "\x1Bquillet-key:616", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PropertyListTest, DataOfOtherToolsStillReadsAsBase64) {
  // The binary form of <data>AAEC</data>, the bytes 00 01 02.
  const std::string binary = binaryPlist({std::string("\x43\x00\x01\x02", 4)});
  // The marker 0x43 says data of 3 bytes, and those read as the base64 text "AAEC".
  EXPECT_EQ(propertyListFromData(binary), std::optional<ScriptValue>("AAEC"));
  // A text beginning with the key form is an ordinary text as a value.
  auto written = binaryDataFromPropertyList(ScriptValue("\x1Bquillet-key:6162"));
  ASSERT_TRUE(written.has_value());
  // The hex digits 6162 would stand for "ab" if this were decoded; as a value the text must come
  // back unchanged.
  EXPECT_EQ(propertyListFromData(*written), std::optional<ScriptValue>("\x1Bquillet-key:6162"));
}

TEST(PropertyListTest, WritesEachNumberKindAsItsPropertyListType) {
  // Looks at the markup itself, because a round trip would also succeed if writer and reader
  // agreed on a wrong element.
  auto xml = xmlDataFromPropertyList(ScriptValue(
      List{ScriptValue::boolean(true), ScriptValue::boolean(false), ScriptValue::int32(1), ScriptValue::real(1.0)}));
  ASSERT_TRUE(xml.has_value());
  EXPECT_NE(xml->find("<true/>"), std::string::npos) << *xml;
  EXPECT_NE(xml->find("<false/>"), std::string::npos) << *xml;
  EXPECT_NE(xml->find("<integer>1</integer>"), std::string::npos) << *xml;
  // Leaves the closing tag out of the search, so that both "1" and "1.0" are accepted as
  // spellings.
  EXPECT_NE(xml->find("<real>1"), std::string::npos) << *xml;
}

TEST(PropertyListTest, NarrowNumberKindsComeBackAsIntegersAndReals) {
  // Property lists do not record an integer's width or a real's precision, so the original kind is
  // lost and the reader picks one by size: 4000000000 is above the int32 limit and becomes an
  // int64, while a uint64 of 12 comes back as an int32. 0.5 is exact as a float, so widening it to
  // a double does not change it.
  const List written{Number::int8(-8),      Number::uint8(200),          Number::int16(-300),
                     Number::uint16(60000), Number::uint32(4000000000U), Number::uint64(12),
                     Number::float32(0.5f)};
  const List expected{ScriptValue::int32(-8),    ScriptValue::int32(200),          ScriptValue::int32(-300),
                      ScriptValue::int32(60000), ScriptValue::int64(4000000000LL), ScriptValue::int32(12),
                      ScriptValue::real(0.5)};
  auto xml = xmlDataFromPropertyList(ScriptValue(written));
  ASSERT_TRUE(xml.has_value());
  auto back = propertyListFromData(*xml);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, ScriptValue(expected)) << *xml;
}

struct UnwritableCase {
  const char* name;
  ScriptValue value;
};

void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.name; }

class PropertyListUnwritableTest : public ::testing::TestWithParam<UnwritableCase> {};

// Covers the XML writer alone. Text with a NUL is refused here, while the exact-text suite above
// expects the binary writer to keep it.
TEST_P(PropertyListUnwritableTest, HasNoXmlForm) {
  EXPECT_FALSE(xmlDataFromPropertyList(GetParam().value).has_value()) << textForm(GetParam().value);
}

class SomeEngineValue final : public OpaqueEngineValue {
 public:
  std::string describe() const override { return "engine value"; }
};

// One unwritable part makes the whole value unwritable, however deep it sits: no partial document
// is returned. A record also needs text keys, so one keyed by a code is refused even though its
// value is plain text. XML has no way to express a NUL, not even as a character reference.
INSTANTIATE_TEST_SUITE_P(
    Values, PropertyListUnwritableTest,
    ::testing::Values(UnwritableCase{"Null", ScriptValue::null()}, UnwritableCase{"Missing", ScriptValue::missing()},
                      UnwritableCase{"Code", ScriptValue(FourCharCode("abcd"))},
                      UnwritableCase{"EngineValue", ScriptValue(EngineValuePtr(std::make_shared<SomeEngineValue>()))},
                      UnwritableCase{"NullInList", ScriptValue(List{"a", ScriptValue::null()})},
                      UnwritableCase{
                          "MissingDeepInRecord",
                          ScriptValue(Record{{std::string("a"), Record{{std::string("b"), ScriptValue::missing()}}}})},
                      UnwritableCase{"CodeKeyedRecord", ScriptValue(Record{{FourCharCode("pnam"), "x"}})},
                      UnwritableCase{"TextWithNul", ScriptValue(std::string("a\0b", 3))},
                      UnwritableCase{"KeyWithNul", ScriptValue(Record{{std::string("a\0b", 3), "x"}})}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PropertyListTest, RefusesToWriteValuesNestedTooDeep) {
  // Each pass wraps the value in another list. The test fixes the writer's limit to somewhere
  // between 100 and 2000 levels without naming it, so the limit can move within that range.
  ScriptValue shallow = ScriptValue::int32(1);
  for (int i = 0; i < 100; ++i) {
    shallow = ScriptValue(List{shallow});
  }
  EXPECT_TRUE(xmlDataFromPropertyList(shallow).has_value());

  ScriptValue deep = ScriptValue::int32(1);
  for (int i = 0; i < 2000; ++i) {
    deep = ScriptValue(List{deep});
  }
  EXPECT_FALSE(xmlDataFromPropertyList(deep).has_value());
}

// --- Bad data

TEST(PropertyListTest, GarbageIsNotAPropertyList) {
  // The two padded rows are longer than the header and the 32-byte trailer together, so length
  // alone does not rule them out: the first has a trailer of zeros, the second one with huge
  // counts and offsets.
  const std::vector<std::string> garbage = {
      "",
      "hello world",
      "<plist",
      "<?xml version=\"1.0\"?>",
      "bplist00",
      "bplist00" + std::string(40, '\0'),
      "bplist00" + std::string(40, '\xFF'),
      std::string("\0\0\0\0", 4),
  };
  for (const auto& data : garbage) {
    EXPECT_FALSE(propertyListFromData(data).has_value()) << testing::PrintToString(data);
  }
}

TEST(PropertyListTest, OddXmlNeverCrashes) {
  // Whether each of these gives a value or none is left open; the loop below discards the answers
  // and requires that every call returns.
  const std::vector<std::string> bodies = {
      "<string>&#0;</string>",
      "<string>&#xFFFFFFFF;</string>",
      "<string>&#55296;</string>",
      "<string>&unknown;</string>",
      "<string><![CDATA[unterminated</string>",
      "<dict><key>a</key></dict>",
      "<dict><string>x</string></dict>",
      "<dict><key>a</key><key>b</key></dict>",
      "<dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict>",
      "<integer></integer>",
      "<integer>12abc</integer>",
      "<integer>99999999999999999999999</integer>",
      "<real></real>",
      "<real>not a number</real>",
      "<date>garbage</date>",
      "<date>9999-99-99T99:99:99Z</date>",
      "<data>!!!</data>",
      "<data>A</data>",
      "<key>x</key>",
      "<array><array></array>",
      "<array></dict>",
      "<unknown/>",
      "<!-- only a comment -->",
      "",
  };
  for (const auto& body : bodies) {
    (void)propertyListFromData(xmlDocument(body));
  }
  // Markup inside CDATA is text, and a repeated key keeps its last value.
  EXPECT_EQ(propertyListFromData(xmlDocument("<string><![CDATA[<array><dict>]]></string>")),
            std::optional<ScriptValue>("<array><dict>"));
  // The result holds a single entry, the later 2, and not two entries with the same key.
  EXPECT_EQ(propertyListFromData(
                xmlDocument("<dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict>")),
            std::optional<ScriptValue>(Record{{std::string("a"), ScriptValue::int32(2)}}));
}

TEST(PropertyListTest, TruncatedDataNeverCrashes) {
  const std::string xml = test::readFile(kFixtures + "/bundles/Test.app/Contents/Info.plist");
  const std::string binary = test::readFile(kFixtures + "/bundles/Binary.app/Contents/Info.plist");
  // The whole files have to parse first, or refusing their prefixes would prove nothing.
  ASSERT_TRUE(propertyListFromData(xml).has_value());
  ASSERT_TRUE(propertyListFromData(binary).has_value());
  // No result is expected for a prefix, because some are complete: a cut that removes just
  // whitespace after the closing tag leaves a whole list.
  for (size_t length = 0; length < xml.size(); ++length) {
    (void)propertyListFromData(std::string_view(xml).substr(0, length));
  }
  // The trailer of a binary list sits at its end: no prefix is complete.
  for (size_t length = 0; length < binary.size(); ++length) {
    EXPECT_FALSE(propertyListFromData(std::string_view(binary).substr(0, length)).has_value()) << length;
  }
}

TEST(PropertyListTest, DamagedBinaryDataNeverCrashes) {
  const std::string binary = test::readFile(kFixtures + "/bundles/Binary.app/Contents/Info.plist");
  ASSERT_FALSE(binary.empty());
  // Starts behind the 8-byte header so that the data is still recognised as binary and the damage
  // reaches the objects, the offset table and the trailer. Each trial changes one byte of a fresh
  // copy.
  for (size_t i = 8; i < binary.size(); ++i) {
    // Among the replacements, 0xAF and 0xDF are the markers of an array and a dictionary whose
    // count follows separately, so the bytes after them are taken as a length.
    for (unsigned char replacement : {0x00, 0xFF, 0x0F, 0xAF, 0xDF}) {
      std::string damaged = binary;
      damaged[i] = static_cast<char>(replacement);
      (void)propertyListFromData(damaged);
    }
    std::string flipped = binary;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x80);
    (void)propertyListFromData(flipped);
  }
}

TEST(PropertyListTest, DeepXmlNestingIsRefused) {
  auto moderate = propertyListFromData(nestedXmlArrays(300));
  ASSERT_TRUE(moderate.has_value());
  // Checks the depth as well as the success, so that levels dropped on the way would be noticed.
  EXPECT_EQ(nestingOf(*moderate), 300u);
  // A reader that called itself for each level could run out of stack here, so the depth has to be
  // limited before that.
  EXPECT_FALSE(propertyListFromData(nestedXmlArrays(300000)).has_value());
}

TEST(PropertyListTest, DeepBinaryNestingIsRefused) {
  auto moderate = propertyListFromData(nestedBinaryArrays(300));
  ASSERT_TRUE(moderate.has_value());
  EXPECT_EQ(nestingOf(*moderate), 300u);
  // Refused for depth alone: each object in this data is well formed and each reference points at
  // an existing object.
  EXPECT_FALSE(propertyListFromData(nestedBinaryArrays(300000)).has_value());
}

TEST(PropertyListTest, BinaryCyclesAreRefused) {
  EXPECT_FALSE(propertyListFromData(binaryPlist({arrayObject({0})})).has_value());
  // The first line has an array holding itself; here the cycle runs 0, 1, 2 and back to 0, so
  // comparing an array with its direct parent would not find it.
  EXPECT_FALSE(propertyListFromData(binaryPlist({arrayObject({1}), arrayObject({2}), arrayObject({0})})).has_value());
}

TEST(PropertyListTest, BinarySharingIsExpandedWithinBounds) {
  // One integer object referred to three times reads as three integers.
  auto shared = propertyListFromData(binaryPlist({arrayObject({1, 1, 1}), kSmallIntegerObject}));
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(*shared, ScriptValue(List{ScriptValue::int32(7), ScriptValue::int32(7), ScriptValue::int32(7)}));

  // Each level refers twice to the next: 2^60 nodes once expanded.
  std::vector<std::string> objects;
  // Sharing keeps the input small: 60 arrays of 9 bytes, one integer of 2, 61 offsets of 4, and 40
  // bytes of header and trailer make 826 bytes in all.
  for (uint32_t i = 0; i < 60; ++i) {
    objects.push_back(arrayObject({i + 1, i + 1}));
  }
  objects.push_back(kSmallIntegerObject);
  // There is no cycle, and 60 levels are fewer than the 300 accepted above, so neither of those
  // checks would stop this; the amount of expanded data has to be bounded as well.
  EXPECT_FALSE(propertyListFromData(binaryPlist(objects)).has_value());
}

}  // namespace
}  // namespace quillet
