/*
 * Checks the conversions between engine descriptors and host script values in both directions,
 * mostly as tables of input and expected result that feed one parameterized body each. Engine
 * input goes through scriptValueFromDescriptor, with listFromDescriptor and recordFromDescriptor
 * as shaped variants, while host input goes through descriptorFromScriptValue. Failure is an empty
 * optional, and the failure tables demand that one bad item deep inside fails the whole value.
 * appendForScriptFileRunner follows looser rules of its own and has a separate table. The
 * round-trip suites chain the two main directions, so a change to a one-way rule usually shows up
 * there as well. The small builders at the top make the descriptor shapes that the tables share.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Library/TextForm.h"
#include "ScriptEngine/DescriptorConversion.h"

namespace quillet {
namespace {

using ae::Descriptor;

// Type of an engine reference. scriptValueFromDescriptor must keep such a descriptor whole as an
// engine value, and a host-held engine object is sent out under this type.
constexpr ae::DescType kLref("lref");
// Type of a script table, which is refused even when the engine object behind it offers a text;
// kLref, in contrast, is accepted as a value without any text.
constexpr ae::DescType kLtab("ltab");

/// Stands in for a value of the engine: optionally coercible to text.
class FakeEngineValue : public OpaqueEngineValue {
 public:
  // Without an argument the object has no text to offer, so an opaque descriptor around it
  // converts only if its type is accepted for another reason, as kLref is.
  explicit FakeEngineValue(std::optional<std::string> text = std::nullopt) : text_(std::move(text)) {}
  // An empty optional means that the coercion fails; an empty string would be a successful
  // coercion to an empty text.
  std::optional<std::string> coerceToText() const override { return text_; }
  std::string describe() const override { return "fake"; }

 private:
  std::optional<std::string> text_;
};

// Each call makes a new object, so descriptors from two calls hold different pointers. Tests about
// identity therefore build one reference or pointer and use it throughout.
EngineValuePtr fake(std::optional<std::string> text = std::nullopt) {
  return std::make_shared<FakeEngineValue>(std::move(text));
}

// Puts labels and values alternately into one list under keyASUserRecordFields: {"a", 1, "b", 2}
// stands for a:1, b:2. The length is not checked, which the odd-count failure cases rely on.
// Fields from `extra` come before the user list, so a conversion that looked at the first field
// alone would miss it.
Descriptor userRecord(std::vector<Descriptor> alternating, std::vector<Descriptor::Field> extra = {}) {
  std::vector<Descriptor::Field> fields = std::move(extra);
  fields.emplace_back(ae::keyASUserRecordFields, Descriptor::list(std::move(alternating)));
  return Descriptor::record(std::move(fields));
}

// A descriptor that no conversion accepts: a script table without a host form.
Descriptor unconvertible() { return Descriptor::opaque(kLtab, fake()); }

// Nested lists `depth` deep around a single integer.
Descriptor deepDescriptor(int depth) {
  // The bare integer is depth 0, and each pass wraps the result so far in a one-item list, so
  // depth 2 gives {{1}}.
  Descriptor d = Descriptor::int32(1);
  for (int i = 0; i < depth; ++i) {
    // The braces copy d into the new list before the assignment replaces it, so d can be both the
    // item and the target.
    d = Descriptor::list({d});
  }
  return d;
}

}  // namespace

// Readable failure messages for the tables below.
void PrintTo(const ScriptValue& value, std::ostream* os) { *os << textForm(value); }

namespace {

// ---------------------------------------------------------------------------
// Engine to host

struct EngineToHostCase {
  // Becomes the last part of the generated test name, so it must be unique within its table and
  // keep to letters and digits. The same holds for the name in the other case structs here.
  const char* name;
  Descriptor input;
  ScriptValue expected;
};

// Empty fixture that ties the test body to the case type; the shared work is in the body and the
// data in the table.
class EngineToHostTest : public testing::TestWithParam<EngineToHostCase> {};

TEST_P(EngineToHostTest, Converts) {
  const auto& c = GetParam();
  auto value = scriptValueFromDescriptor(c.input);
  // ASSERT and not EXPECT, because the next line dereferences the optional and must not run when
  // the conversion failed.
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, c.expected);
}

// All seven text types give a plain host text, and both boolean forms give a host boolean. Numbers
// keep their width: a 16-bit value stays int16, and 2^62 + 1 stays int64, where a detour through a
// double would round it to 2^62. Keyword records keep codes as keys, while user records get text
// keys. A type without a rule of its own still converts if it carries text or if its engine object
// can be coerced to text.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineToHostTest,
    testing::Values(
        EngineToHostCase{"utxt", Descriptor::text("h\xC3\xA9llo"), ScriptValue("h\xC3\xA9llo")},
        EngineToHostCase{"TEXT", Descriptor::text("a", ae::typeText), ScriptValue("a")},
        EngineToHostCase{"itxt", Descriptor::text("b", ae::typeIntlText), ScriptValue("b")},
        EngineToHostCase{"utf8", Descriptor::text("c", ae::typeUTF8Text), ScriptValue("c")},
        EngineToHostCase{"ut16", Descriptor::text("d", ae::typeUTF16ExternalRepresentation), ScriptValue("d")},
        EngineToHostCase{"cstr", Descriptor::text("e", ae::typeCString), ScriptValue("e")},
        EngineToHostCase{"pstr", Descriptor::text("f", ae::typePString), ScriptValue("f")},
        EngineToHostCase{"emptyText", Descriptor::text(""), ScriptValue("")},
        EngineToHostCase{"boolTrue", Descriptor::boolean(true), ScriptValue::boolean(true)},
        EngineToHostCase{"boolFalse", Descriptor::boolean(false), ScriptValue::boolean(false)},
        EngineToHostCase{"true", Descriptor::trueValue(), ScriptValue::boolean(true)},
        EngineToHostCase{"fals", Descriptor::falseValue(), ScriptValue::boolean(false)},
        EngineToHostCase{"shorMin", Descriptor::int16(-32768), ScriptValue(Number::int16(-32768))},
        EngineToHostCase{"shorMax", Descriptor::int16(32767), ScriptValue(Number::int16(32767))},
        EngineToHostCase{"longMin", Descriptor::int32(std::numeric_limits<int32_t>::min()),
                         ScriptValue::int32(std::numeric_limits<int32_t>::min())},
        EngineToHostCase{"longMax", Descriptor::int32(std::numeric_limits<int32_t>::max()),
                         ScriptValue::int32(std::numeric_limits<int32_t>::max())},
        EngineToHostCase{"magnMax", Descriptor::uint32(std::numeric_limits<uint32_t>::max()),
                         ScriptValue(Number::uint32(std::numeric_limits<uint32_t>::max()))},
        EngineToHostCase{"compMin", Descriptor::int64(std::numeric_limits<int64_t>::min()),
                         ScriptValue::int64(std::numeric_limits<int64_t>::min())},
        EngineToHostCase{"compMax", Descriptor::int64(std::numeric_limits<int64_t>::max()),
                         ScriptValue::int64(std::numeric_limits<int64_t>::max())},
        EngineToHostCase{"compBeyondDouble", Descriptor::int64((int64_t{1} << 62) + 1),
                         ScriptValue::int64((int64_t{1} << 62) + 1)},
        EngineToHostCase{"sing", Descriptor::float32(0.1f), ScriptValue(Number::float32(0.1f))},
        EngineToHostCase{"doub", Descriptor::float64(2.5), ScriptValue::real(2.5)},
        EngineToHostCase{"doubInf", Descriptor::float64(-INFINITY), ScriptValue::real(-INFINITY)},
        EngineToHostCase{"null", Descriptor::null(), ScriptValue::null()},
        EngineToHostCase{"type", Descriptor::code(FourCharCode("abcd")), ScriptValue(FourCharCode("abcd"))},
        EngineToHostCase{"enum", Descriptor::code(FourCharCode("yes "), ae::typeEnumerated),
                         ScriptValue(FourCharCode("yes "))},
        EngineToHostCase{"keyw", Descriptor::code(FourCharCode("pnam"), ae::typeKeyword),
                         ScriptValue(FourCharCode("pnam"))},
        EngineToHostCase{"sign", Descriptor::code(FourCharCode("MACS"), ae::typeApplSignature),
                         ScriptValue(FourCharCode("MACS"))},
        EngineToHostCase{"missingValue", Descriptor::missingValue(), ScriptValue::missing()},
        EngineToHostCase{"emptyList", Descriptor::list({}), ScriptValue(List{})},
        EngineToHostCase{"list", Descriptor::list({Descriptor::text("a"), Descriptor::int32(2), Descriptor::null()}),
                         ScriptValue(List{"a", ScriptValue::int32(2), ScriptValue::null()})},
        EngineToHostCase{"nestedList", Descriptor::list({Descriptor::list({Descriptor::list({})})}),
                         ScriptValue(List{ScriptValue(List{ScriptValue(List{})})})},
        EngineToHostCase{"emptyRecord", Descriptor::record({}), ScriptValue(Record{})},
        EngineToHostCase{
            "keywordRecord",
            Descriptor::record({{FourCharCode("pnam"), Descriptor::text("x")},
                                {FourCharCode("pcls"), Descriptor::code(FourCharCode("docu"))}}),
            ScriptValue(Record{{FourCharCode("pnam"), "x"}, {FourCharCode("pcls"), FourCharCode("docu")}})},
        EngineToHostCase{"userRecord",
                         userRecord({Descriptor::text("name"), Descriptor::text("x"), Descriptor::text("count"),
                                     Descriptor::int32(3)}),
                         ScriptValue(Record{{std::string("name"), "x"}, {"count", ScriptValue::int32(3)}})},
        EngineToHostCase{"userRecordNested",
                         userRecord({Descriptor::text("inner"),
                                     userRecord({Descriptor::text("a"), Descriptor::list({Descriptor::int16(1)})})}),
                         ScriptValue(Record{{"inner", Record{{"a", List{Number::int16(1)}}}}})},
        EngineToHostCase{"opaqueWithText", Descriptor::opaque(FourCharCode("furl"), fake("/tmp/x")),
                         ScriptValue("/tmp/x")},
        EngineToHostCase{"otherTypeCarryingText", Descriptor::text("2024-01-01", FourCharCode("ldt ")),
                         ScriptValue("2024-01-01")}),
    [](const testing::TestParamInfo<EngineToHostCase>& p) { return std::string(p.param.name); });

// There is no expected value, because a refusal carries none: the empty optional is the whole
// result.
struct FailureCase {
  const char* name;
  // Must be refused by all three conversions, since the body runs each of them on it. An engine
  // reference would not qualify: it converts as a value and gives an empty record.
  Descriptor input;
};

class EngineToHostFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(EngineToHostFailureTest, FailsWholly) {
  const auto& c = GetParam();
  EXPECT_FALSE(scriptValueFromDescriptor(c.input).has_value());
  // Neither of the shaped conversions may salvage part of it.
  EXPECT_FALSE(recordFromDescriptor(c.input).has_value());
  // A single value that converts is wrapped into a one-item list, so this also shows that the
  // wrapping does not hide a value that failed.
  EXPECT_FALSE(listFromDescriptor(c.input).has_value());
}

// Data must match its type: the text "12" under a 32-bit integer type is refused, not parsed. User
// fields must be a list of even length whose labels have a text form. A null engine pointer is
// refused just like an object without text. One bad item fails everything around it, at whatever
// level it sits. The 5000 nested lists must be refused, while another test needs 200 to convert,
// so the nesting limit has to lie between the two.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineToHostFailureTest,
    testing::Values(
        FailureCase{"scriptTable", unconvertible()},
        // A script table fails even when its engine object offers a text.
        FailureCase{"scriptTableWithText", Descriptor::opaque(kLtab, fake("table: 0x1"))},
        FailureCase{"opaqueWithoutText", Descriptor::opaque(FourCharCode("obj "), fake())},
        FailureCase{"opaqueNullPointer", Descriptor::opaque(FourCharCode("obj "), nullptr)},
        FailureCase{"unknownTypeWithoutData", Descriptor::code(FourCharCode("abcd"), FourCharCode("zzzz"))},
        FailureCase{"listWithFailingItem", Descriptor::list({Descriptor::int32(1), unconvertible()})},
        FailureCase{"failingItemInListInRecord",
                    userRecord({Descriptor::text("a"), Descriptor::int32(1), Descriptor::text("b"),
                                Descriptor::list({Descriptor::text("ok"), unconvertible()})})},
        FailureCase{"failingItemInListInKeywordRecord",
                    Descriptor::record({{FourCharCode("pnam"), Descriptor::list({unconvertible()})}})},
        FailureCase{"oddUserFields", userRecord({Descriptor::text("a"), Descriptor::int32(1), Descriptor::text("b")})},
        FailureCase{"userFieldsNotAList", Descriptor::record({{ae::keyASUserRecordFields, Descriptor::text("a")}})},
        FailureCase{"failingUserLabel", userRecord({unconvertible(), Descriptor::int32(1)})},
        FailureCase{"textTypeWithoutText", Descriptor::code(FourCharCode("abcd"), ae::typeUnicodeText)},
        FailureCase{"integerTypeWithoutInteger", Descriptor::text("12", ae::typeSInt32)},
        FailureCase{"realTypeWithoutReal", Descriptor::text("1.5", ae::typeIEEE64BitFloatingPoint)},
        FailureCase{"codeTypeWithoutCode", Descriptor::text("abcd", ae::typeType)},
        FailureCase{"tooDeep", deepDescriptor(5000)}),
    [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// The engine fields pnam and pcls stand before the user list here, and still the result holds the
// single key "mine".
TEST(EngineToHostRecordTest, UserFieldsDropTheEngineFieldsBesideThem) {
  Descriptor input = userRecord(
      {Descriptor::text("mine"), Descriptor::int32(1)},
      {{FourCharCode("pnam"), Descriptor::text("engine term")}, {FourCharCode("pcls"), Descriptor::int32(9)}});
  auto value = scriptValueFromDescriptor(input);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, ScriptValue(Record{{std::string("mine"), ScriptValue::int32(1)}}));
}

// The counterpart of the failingUserLabel case: a part that cannot be converted fails the record
// only if it would have been in the result.
TEST(EngineToHostRecordTest, UserFieldsAreExclusiveEvenWhenTheDroppedFieldWouldFail) {
  // Only the user fields are converted, so a bad engine field beside them is
  // dropped rather than failing the record.
  Descriptor input =
      userRecord({Descriptor::text("k"), Descriptor::text("v")}, {{FourCharCode("pnam"), unconvertible()}});
  auto value = scriptValueFromDescriptor(input);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, ScriptValue(Record{{"k", "v"}}));
}

// The labels are deliberately unsorted, so a record that ordered its keys as a, m, z would fail.
TEST(EngineToHostRecordTest, KeepsTheScriptsOrder) {
  Descriptor input = userRecord({Descriptor::text("z"), Descriptor::int32(1), Descriptor::text("a"),
                                 Descriptor::int32(2), Descriptor::text("m"), Descriptor::int32(3)});
  auto value = scriptValueFromDescriptor(input);
  // The kind is settled before recordIf() is dereferenced, since that call has no record to point
  // to for another kind.
  ASSERT_TRUE(value.has_value() && value->isRecord());
  std::vector<std::string> keys;
  for (const auto& [key, item] : *value->recordIf()) {
    // std::get throws if the key holds a code instead of a text, so this line also checks the kind
    // of each key.
    keys.push_back(std::get<std::string>(key));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
}

// Labels that are not text are written out as text: the integer 5 becomes "5", the code abcd
// becomes "abcd" and 2.5 becomes "2.5".
TEST(EngineToHostRecordTest, NonTextLabelsBecomeTheirTextForm) {
  Descriptor input = userRecord({Descriptor::int32(5), Descriptor::text("five"), Descriptor::code(FourCharCode("abcd")),
                                 Descriptor::text("code"), Descriptor::float64(2.5), Descriptor::text("real")});
  auto value = scriptValueFromDescriptor(input);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, ScriptValue(Record{{"5", "five"}, {std::string("abcd"), "code"}, {"2.5", "real"}}));
  // A label that reads like a code is still a text key, not a keyword.
  EXPECT_EQ(value->recordIf()->find(RecordKey(FourCharCode("abcd"))), nullptr);
}

// A lookup with the same four letters as text must find nothing. The two kinds of key have to stay
// apart because descriptorFromScriptValue picks the record's shape by them: text keys give user
// fields, code keys give keyword fields.
TEST(EngineToHostRecordTest, KeywordKeysAreCodesNotTexts) {
  auto value = scriptValueFromDescriptor(Descriptor::record({{FourCharCode("pnam"), Descriptor::text("x")}}));
  ASSERT_TRUE(value.has_value() && value->isRecord());
  EXPECT_NE(value->recordIf()->find(RecordKey(FourCharCode("pnam"))), nullptr);
  EXPECT_EQ(value->recordIf()->find("pnam"), nullptr);
}

// The later value wins: a:1 followed by a:2 leaves one entry that holds 2.
TEST(EngineToHostRecordTest, ARepeatedLabelKeepsOneEntry) {
  auto value = scriptValueFromDescriptor(
      userRecord({Descriptor::text("a"), Descriptor::int32(1), Descriptor::text("a"), Descriptor::int32(2)}));
  ASSERT_TRUE(value.has_value() && value->isRecord());
  ASSERT_EQ(value->recordIf()->size(), 1u);
  EXPECT_EQ(*value->recordIf()->find("a"), ScriptValue::int32(2));
}

// Holds the nesting limit up from below: lowering it under 200 breaks this test, just as removing
// it breaks the tooDeep cases with their 5000 levels.
TEST(EngineToHostNestingTest, ModeratelyDeepNestingStillConverts) {
  auto value = scriptValueFromDescriptor(deepDescriptor(200));
  ASSERT_TRUE(value.has_value());
  // Points into `value`, which therefore has to stay alive and unchanged during the walk.
  const ScriptValue* v = &*value;
  int depth = 0;
  // Each list holds exactly one item, so front() is all of its content. The walk ends at the
  // integer, with depth equal to the number of lists passed.
  while (v->isList()) {
    v = &v->listIf()->front();
    ++depth;
  }
  EXPECT_EQ(depth, 200);
  EXPECT_EQ(*v, ScriptValue::int32(1));
}

// ---------------------------------------------------------------------------
// Engine to host, as a list

struct AsListCase {
  const char* name;
  Descriptor input;
  // nullopt marks a case that must fail; an empty List{} is a success without items.
  std::optional<List> expected;
};

class AsListTest : public testing::TestWithParam<AsListCase> {};

TEST_P(AsListTest, Converts) {
  const auto& c = GetParam();
  auto list = listFromDescriptor(c.input);
  // Once both sides agree on success, checking `list` alone is enough to dereference both of them
  // below.
  ASSERT_EQ(list.has_value(), c.expected.has_value());
  if (list) {
    // Wrapped in ScriptValue so that a mismatch is printed through PrintTo as readable text.
    EXPECT_EQ(ScriptValue(*list), ScriptValue(*c.expected));
  }
}

// A list stays as it is, and a single value becomes a one-item list, null and missing value
// included. A keyword record gives its values and loses its keys. A user record becomes one item,
// namely its alternating list: a:1, b:"x" gives {{"a", 1, "b", "x"}}, and engine fields beside it
// are dropped. An engine reference fails here, although scriptValueFromDescriptor accepts it and
// recordFromDescriptor answers with an empty record.
INSTANTIATE_TEST_SUITE_P(
    Table, AsListTest,
    testing::Values(
        AsListCase{"list", Descriptor::list({Descriptor::text("a"), Descriptor::int32(1)}),
                   List{"a", ScriptValue::int32(1)}},
        AsListCase{"emptyList", Descriptor::list({}), List{}}, AsListCase{"text", Descriptor::text("a"), List{"a"}},
        AsListCase{"number", Descriptor::float64(1.5), List{ScriptValue::real(1.5)}},
        AsListCase{"boolean", Descriptor::boolean(true), List{ScriptValue::boolean(true)}},
        AsListCase{"null", Descriptor::null(), List{ScriptValue::null()}},
        AsListCase{"missingValue", Descriptor::missingValue(), List{ScriptValue::missing()}},
        AsListCase{"opaqueWithText", Descriptor::opaque(FourCharCode("furl"), fake("/x")), List{"/x"}},
        AsListCase{"keywordRecord",
                   Descriptor::record({{FourCharCode("pnam"), Descriptor::text("x")},
                                       {FourCharCode("pidx"), Descriptor::int32(4)}}),
                   List{"x", ScriptValue::int32(4)}},
        AsListCase{"emptyRecord", Descriptor::record({}), List{}},
        AsListCase{
            "userRecordIsOneItem",
            userRecord({Descriptor::text("a"), Descriptor::int32(1), Descriptor::text("b"), Descriptor::text("x")}),
            List{ScriptValue(List{"a", ScriptValue::int32(1), "b", "x"})}},
        AsListCase{"userRecordDropsEngineFields",
                   userRecord({Descriptor::text("a"), Descriptor::int32(1)},
                              {{FourCharCode("pnam"), Descriptor::text("dropped")}}),
                   List{ScriptValue(List{"a", ScriptValue::int32(1)})}},
        AsListCase{"engineReference", Descriptor::opaque(kLref, fake()), std::nullopt},
        AsListCase{"scriptTable", unconvertible(), std::nullopt},
        AsListCase{"failingItem", Descriptor::list({Descriptor::text("a"), unconvertible()}), std::nullopt},
        AsListCase{"failingFieldValue", Descriptor::record({{FourCharCode("pnam"), unconvertible()}}), std::nullopt},
        AsListCase{"oddUserFields", userRecord({Descriptor::text("a")}), std::nullopt}),
    [](const testing::TestParamInfo<AsListCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Engine to host, as a record

struct AsRecordCase {
  const char* name;
  Descriptor input;
  // Three outcomes are kept apart: a filled record, an empty Record{} for input that has no fields
  // to give, and nullopt for a refusal.
  std::optional<Record> expected;
};

class AsRecordTest : public testing::TestWithParam<AsRecordCase> {};

TEST_P(AsRecordTest, Converts) {
  const auto& c = GetParam();
  auto record = recordFromDescriptor(c.input);
  // Stops on a disagreement about success, so that the block below never dereferences an empty
  // optional on either side.
  ASSERT_EQ(record.has_value(), c.expected.has_value());
  if (record) {
    EXPECT_EQ(ScriptValue(*record), ScriptValue(*c.expected));
  }
}

// Single values, an opaque value with text and an engine reference all give an empty record rather
// than a failure. An empty list does too, but a list with even one item is refused. Script tables
// fail as they do elsewhere, and so do records with an odd user list or a value that cannot be
// converted.
INSTANTIATE_TEST_SUITE_P(
    Table, AsRecordTest,
    testing::Values(AsRecordCase{"userRecord", userRecord({Descriptor::text("a"), Descriptor::int32(1)}),
                                 Record{{"a", ScriptValue::int32(1)}}},
                    AsRecordCase{"keywordRecord", Descriptor::record({{FourCharCode("pnam"), Descriptor::text("x")}}),
                                 Record{{FourCharCode("pnam"), "x"}}},
                    AsRecordCase{"emptyRecord", Descriptor::record({}), Record{}},
                    AsRecordCase{"text", Descriptor::text("a"), Record{}},
                    AsRecordCase{"number", Descriptor::int32(3), Record{}},
                    AsRecordCase{"boolean", Descriptor::falseValue(), Record{}},
                    AsRecordCase{"null", Descriptor::null(), Record{}},
                    AsRecordCase{"missingValue", Descriptor::missingValue(), Record{}},
                    AsRecordCase{"opaqueWithText", Descriptor::opaque(FourCharCode("furl"), fake("/x")), Record{}},
                    AsRecordCase{"engineReference", Descriptor::opaque(kLref, fake()), Record{}},
                    AsRecordCase{"emptyList", Descriptor::list({}), Record{}},
                    AsRecordCase{"nonEmptyList", Descriptor::list({Descriptor::text("a")}), std::nullopt},
                    AsRecordCase{"scriptTable", unconvertible(), std::nullopt},
                    AsRecordCase{"oddUserFields", userRecord({Descriptor::text("a")}), std::nullopt},
                    AsRecordCase{"failingValue", userRecord({Descriptor::text("a"), unconvertible()}), std::nullopt}),
    [](const testing::TestParamInfo<AsRecordCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Host to engine

struct HostToEngineCase {
  const char* name;
  ScriptValue input;
  // Compared by type as well as by content, so int16(1) for a boolean fixes the engine type and
  // not just the number.
  Descriptor expected;
};

class HostToEngineTest : public testing::TestWithParam<HostToEngineCase> {};

/// An equal value whose lists, at every depth, no other value shares.
ScriptValue unsharedCopy(const ScriptValue& value) {
  // listIf() gives null for anything that is not a list, and such a value is returned as a plain
  // copy. Records count among these, so lists held inside a record are not rebuilt.
  const List* list = value.listIf();
  if (!list) {
    return value;
  }
  List items;
  for (const ScriptValue& item : *list) {
    items.push_back(unsharedCopy(item));
  }
  // The items are moved in, which leaves the returned value as the one holder of the new list.
  return ScriptValue(std::move(items));
}

TEST_P(HostToEngineTest, Converts) {
  const auto& c = GetParam();
  // c is a const reference into the table, so this call converts a value that its owner keeps.
  auto descriptor = descriptorFromScriptValue(c.input);
  ASSERT_TRUE(descriptor.has_value());
  // Compared separately from the content so that a wrong choice of type is reported by its code.
  EXPECT_EQ(descriptor->type(), c.expected.type()) << descriptor->type().toString();
  EXPECT_TRUE(*descriptor == c.expected);

  // A value given up converts the same, whether its lists are its own
  // (their texts move) or shared with a value that is kept, which stays as
  // it was.
  auto moved = descriptorFromScriptValue(unsharedCopy(c.input));
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(*moved == c.expected);
  // A copy that can share its lists with c.input. Moving from it must not take texts out of lists
  // that the table still uses.
  ScriptValue sharing = c.input;
  auto fromShared = descriptorFromScriptValue(std::move(sharing));
  ASSERT_TRUE(fromShared.has_value());
  EXPECT_TRUE(*fromShared == c.expected);
  // Converts the kept value once more. Had the call above emptied any shared text, the result
  // would now differ from the expected descriptor.
  EXPECT_TRUE(*descriptorFromScriptValue(c.input) == c.expected);
}

// The largest number that goes out as an engine integer: a uint64 of 9223372036854775807 becomes
// int64, and one more becomes a float64.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// Small kinds widen to 16 bits, so uint8 255 gives int16 255, and booleans go out as 1 and 0, not
// as engine booleans. A uint16 is judged by its value: 32767 fits int16, 40000 needs int32. A
// uint64 is too: up to 2^63 - 1 it is int64, above that float64, where 2^64 - 1 rounds to 2^64.
// Text keys give an alternating user list in their own order, code keys give keyword fields, and
// an empty record has no user list at all. A text may contain a NUL without being cut there.
INSTANTIATE_TEST_SUITE_P(
    Table, HostToEngineTest,
    testing::Values(
        HostToEngineCase{"text", ScriptValue("h\xC3\xA9"), Descriptor::text("h\xC3\xA9")},
        HostToEngineCase{"textWithNul", ScriptValue(std::string("a\0b", 3)), Descriptor::text(std::string("a\0b", 3))},
        HostToEngineCase{"booleanTrue", ScriptValue::boolean(true), Descriptor::int16(1)},
        HostToEngineCase{"booleanFalse", ScriptValue::boolean(false), Descriptor::int16(0)},
        HostToEngineCase{"int8", ScriptValue(Number::int8(-128)), Descriptor::int16(-128)},
        HostToEngineCase{"uint8", ScriptValue(Number::uint8(255)), Descriptor::int16(255)},
        HostToEngineCase{"int16", ScriptValue(Number::int16(-32768)), Descriptor::int16(-32768)},
        HostToEngineCase{"uint16Fits", ScriptValue(Number::uint16(32767)), Descriptor::int16(32767)},
        HostToEngineCase{"uint16AboveShort", ScriptValue(Number::uint16(40000)), Descriptor::int32(40000)},
        HostToEngineCase{"uint16Max", ScriptValue(Number::uint16(65535)), Descriptor::int32(65535)},
        HostToEngineCase{"int32Min", ScriptValue::int32(std::numeric_limits<int32_t>::min()),
                         Descriptor::int32(std::numeric_limits<int32_t>::min())},
        HostToEngineCase{"uint32Max", ScriptValue(Number::uint32(std::numeric_limits<uint32_t>::max())),
                         Descriptor::uint32(std::numeric_limits<uint32_t>::max())},
        HostToEngineCase{"int64Max", ScriptValue::int64(kInt64Max), Descriptor::int64(kInt64Max)},
        HostToEngineCase{"int64Min", ScriptValue::int64(kInt64Min), Descriptor::int64(kInt64Min)},
        HostToEngineCase{"int64BeyondDouble", ScriptValue::int64((int64_t{1} << 62) + 1),
                         Descriptor::int64((int64_t{1} << 62) + 1)},
        HostToEngineCase{"int64MaxMinusOne", ScriptValue::int64(kInt64Max - 1), Descriptor::int64(kInt64Max - 1)},
        HostToEngineCase{"uint64AtInt64Max", ScriptValue(Number::uint64(static_cast<uint64_t>(kInt64Max))),
                         Descriptor::int64(kInt64Max)},
        HostToEngineCase{"uint64AboveInt64Max", ScriptValue(Number::uint64(static_cast<uint64_t>(kInt64Max) + 1)),
                         Descriptor::float64(9223372036854775808.0)},
        HostToEngineCase{"uint64Max", ScriptValue(Number::uint64(std::numeric_limits<uint64_t>::max())),
                         Descriptor::float64(18446744073709551615.0)},
        HostToEngineCase{"float32", ScriptValue(Number::float32(0.1f)), Descriptor::float32(0.1f)},
        HostToEngineCase{"float64", ScriptValue::real(-2.5), Descriptor::float64(-2.5)},
        HostToEngineCase{"null", ScriptValue::null(), Descriptor::null()},
        HostToEngineCase{"missingValue", ScriptValue::missing(), Descriptor::missingValue()},
        HostToEngineCase{"code", ScriptValue(FourCharCode("abcd")), Descriptor::code(FourCharCode("abcd"))},
        HostToEngineCase{"emptyList", ScriptValue(List{}), Descriptor::list({})},
        HostToEngineCase{"list", ScriptValue(List{"a", ScriptValue::boolean(true), List{}}),
                         Descriptor::list({Descriptor::text("a"), Descriptor::int16(1), Descriptor::list({})})},
        HostToEngineCase{"textsInNestedLists", ScriptValue(List{List{"in", List{"deeper"}}, "out"}),
                         Descriptor::list({Descriptor::list({Descriptor::text("in"),
                                                             Descriptor::list({Descriptor::text("deeper")})}),
                                           Descriptor::text("out")})},
        HostToEngineCase{"emptyRecord", ScriptValue(Record{}), Descriptor::record({})},
        HostToEngineCase{"textKeyRecord",
                         ScriptValue(Record{{"z", ScriptValue::int32(1)}, {"a", "x"}, {"m", ScriptValue::null()}}),
                         userRecord({Descriptor::text("z"), Descriptor::int32(1), Descriptor::text("a"),
                                     Descriptor::text("x"), Descriptor::text("m"), Descriptor::null()})},
        HostToEngineCase{
            "codeKeyRecord",
            ScriptValue(Record{{FourCharCode("pnam"), "x"}, {FourCharCode("pidx"), ScriptValue::int32(2)}}),
            Descriptor::record({{FourCharCode("pnam"), Descriptor::text("x")},
                                {FourCharCode("pidx"), Descriptor::int32(2)}})},
        HostToEngineCase{
            "nestedRecords", ScriptValue(Record{{"outer", List{Record{{FourCharCode("pnam"), "in"}}}}}),
            userRecord({Descriptor::text("outer"),
                        Descriptor::list({Descriptor::record({{FourCharCode("pnam"), Descriptor::text("in")}})})})}),
    [](const testing::TestParamInfo<HostToEngineCase>& p) { return std::string(p.param.name); });

struct HostFailureCase {
  const char* name;
  ScriptValue input;
};

class HostToEngineFailureTest : public testing::TestWithParam<HostFailureCase> {};

TEST_P(HostToEngineFailureTest, FailsWholly) {
  EXPECT_FALSE(descriptorFromScriptValue(GetParam().input).has_value());
  // The copy owns its lists, so this covers the case where texts may be moved, which must refuse
  // the same input. unsharedCopy recurses once per list level, so a deeper tooDeep case also costs
  // more stack in the test itself.
  EXPECT_FALSE(descriptorFromScriptValue(unsharedCopy(GetParam().input)).has_value());
}

// Text and code keys together fit neither record shape of the engine. With both orders in the
// table, a conversion that judged a record by its first key alone would be caught whichever kind
// comes first.
Record mixedTextFirst() { return Record{{std::string("name"), "x"}, {FourCharCode("pnam"), "y"}}; }
Record mixedCodeFirst() { return Record{{FourCharCode("pnam"), "y"}, {std::string("name"), "x"}}; }

// The host counterpart of deepDescriptor: `depth` one-item lists around an integer, or the bare
// integer for depth 0.
ScriptValue deepValue(int depth) {
  ScriptValue v = ScriptValue::int32(1);
  for (int i = 0; i < depth; ++i) {
    v = ScriptValue(List{v});
  }
  return v;
}

// Mixed keys must be found at the top, as a list item and inside a list within a record, where the
// valid entry "ok" beside them does not save the outer record. A null engine pointer is refused,
// while a real object goes out as a reference.
INSTANTIATE_TEST_SUITE_P(Table, HostToEngineFailureTest,
                         testing::Values(HostFailureCase{"mixedKeysTextFirst", ScriptValue(mixedTextFirst())},
                                         HostFailureCase{"mixedKeysCodeFirst", ScriptValue(mixedCodeFirst())},
                                         HostFailureCase{"mixedRecordInsideListInsideRecord",
                                                         ScriptValue(Record{{"ok", ScriptValue::real(1.5)},
                                                                            {"bad", List{"a", mixedTextFirst()}}})},
                                         HostFailureCase{"mixedRecordAsListItem",
                                                         ScriptValue(List{"a", mixedCodeFirst(), "b"})},
                                         HostFailureCase{"nullEngineValue", ScriptValue(EngineValuePtr())},
                                         HostFailureCase{"tooDeep", deepValue(5000)}),
                         [](const testing::TestParamInfo<HostFailureCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Engine values pass through untouched

TEST(EngineValueTest, EngineReferenceGoesBackAsAnEqualDescriptor) {
  // The fake has no text, so a success cannot come from the text fallback that other opaque types
  // use.
  Descriptor reference = Descriptor::opaque(kLref, fake());
  auto value = scriptValueFromDescriptor(reference);
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(value->isEngineValue());
  auto back = descriptorFromScriptValue(*value);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == reference);
  // opaqueIf() points to a shared pointer, and comparing two of those compares addresses. A copy
  // of the engine's object would fail here even if it described itself the same way.
  EXPECT_EQ(*back->opaqueIf(), *reference.opaqueIf()) << "must be the engine's very object";
}

TEST(EngineValueTest, EngineReferenceInsideAStructureGoesBackUnchanged) {
  Descriptor reference = Descriptor::opaque(kLref, fake());
  // The reference sits in a list under a user label, so both the record path and the list path
  // have to pass it on unchanged, in each direction.
  Descriptor input = userRecord({Descriptor::text("handler"), Descriptor::list({reference, Descriptor::int32(1)})});
  auto value = scriptValueFromDescriptor(input);
  ASSERT_TRUE(value.has_value());
  auto back = descriptorFromScriptValue(*value);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == input);
}

TEST(EngineValueTest, TheSameReferenceConvertsToEqualValues) {
  Descriptor reference = Descriptor::opaque(kLref, fake());
  // The two sides are separate conversions, so their equality has to rest on the engine's
  // reference and not on something made anew by each call.
  EXPECT_EQ(scriptValueFromDescriptor(reference), scriptValueFromDescriptor(reference));
}

TEST(EngineValueTest, ReferenceWithoutAnEngineObjectIsKeptWhole) {
  // A reference the engine marked with data of its own still comes back as
  // exactly that descriptor.
  Descriptor reference = Descriptor::text("closure#7", kLref);
  // Text under another type would become a plain host text, as otherTypeCarryingText shows. Under
  // kLref that must not happen, or the host would get "closure#7" and the reference would be lost.
  auto value = scriptValueFromDescriptor(reference);
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(value->isEngineValue());
  // The text form names the descriptor's type and does not show the data it carries.
  EXPECT_EQ(textForm(*value), "«engine value lref»");
  auto back = descriptorFromScriptValue(*value);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == reference);
}

TEST(EngineValueTest, HostHeldEngineValueGoesAsReference) {
  // This object never came from a descriptor, so the conversion has no type to restore and has to
  // choose one itself.
  EngineValuePtr object = fake();
  auto descriptor = descriptorFromScriptValue(ScriptValue(object));
  ASSERT_TRUE(descriptor.has_value());
  EXPECT_EQ(descriptor->type(), kLref);
  // Guards the dereference below, since a null here means that the descriptor holds no engine
  // object.
  ASSERT_NE(descriptor->opaqueIf(), nullptr);
  EXPECT_EQ(*descriptor->opaqueIf(), object);
  // ...and comes back as that same host value.
  EXPECT_EQ(scriptValueFromDescriptor(*descriptor), ScriptValue(object));
}

// ---------------------------------------------------------------------------
// Host list conversion of the script-file runner

struct RunnerCase {
  const char* name;
  ScriptValue input;
  // A list, because a value may append nothing: each case here expects either one item or, with
  // empty braces, none.
  std::vector<Descriptor> expected;
};

class RunnerListTest : public testing::TestWithParam<RunnerCase> {};

TEST_P(RunnerListTest, Appends) {
  const auto& c = GetParam();
  // Appends after what is already there.
  std::vector<Descriptor> list{Descriptor::text("before")};
  // Input without a proper form does not fail here. A record without the text key "boolean"
  // appends nothing, and null, missing value and engine values append the text of kInvalidClass.
  appendForScriptFileRunner(list, c.input);
  std::vector<Descriptor> expected{Descriptor::text("before")};
  expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  // The loop below uses the size of one vector to index both, so the sizes must agree before it
  // starts.
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].type(), expected[i].type()) << "item " << i << ": " << list[i].type().toString();
    EXPECT_TRUE(list[i] == expected[i]) << "item " << i;
  }
}

// The text that stands in for a value the runner has no form for. It is compared exactly, so the
// spaces around the colon matter.
const Descriptor kInvalidClass = Descriptor::text("ERROR : invalid Class");

// Numbers become int32, cut toward zero and clamped: 2.7 gives 2, 1e12 gives 2147483647, -(2^40)
// gives -2147483648, and NaN gives 0. A record counts only through the text key "boolean", in that
// very case, and is true for a non-zero value; 0.5 is true, so it is not cut first. Text counts by
// its leading number: " -12abc" is true, while "000x" and "true" are false. Inside a list a record
// without the key vanishes, so {"a", {}, {boolean:"1"}} becomes {"a", true}.
INSTANTIATE_TEST_SUITE_P(
    Table, RunnerListTest,
    testing::Values(
        RunnerCase{"text", ScriptValue("a"), {Descriptor::text("a")}},
        RunnerCase{"realCutToward0", ScriptValue::real(2.7), {Descriptor::int32(2)}},
        RunnerCase{"negativeRealCutToward0", ScriptValue::real(-2.7), {Descriptor::int32(-2)}},
        RunnerCase{"int16", ScriptValue(Number::int16(-5)), {Descriptor::int32(-5)}},
        RunnerCase{"booleanNumber", ScriptValue::boolean(true), {Descriptor::int32(1)}},
        RunnerCase{
            "hugeRealClamped", ScriptValue::real(1e12), {Descriptor::int32(std::numeric_limits<int32_t>::max())}},
        RunnerCase{"hugeNegativeClamped",
                   ScriptValue::int64(-(int64_t{1} << 40)),
                   {Descriptor::int32(std::numeric_limits<int32_t>::min())}},
        RunnerCase{"uint64MaxClamped",
                   ScriptValue(Number::uint64(std::numeric_limits<uint64_t>::max())),
                   {Descriptor::int32(std::numeric_limits<int32_t>::max())}},
        RunnerCase{"nanIsZero", ScriptValue::real(NAN), {Descriptor::int32(0)}},
        RunnerCase{
            "booleanRecordOne", ScriptValue(Record{{"boolean", ScriptValue::int32(1)}}), {Descriptor::boolean(true)}},
        RunnerCase{
            "booleanRecordZero", ScriptValue(Record{{"boolean", ScriptValue::int32(0)}}), {Descriptor::boolean(false)}},
        RunnerCase{"booleanRecordFraction",
                   ScriptValue(Record{{"boolean", ScriptValue::real(0.5)}}),
                   {Descriptor::boolean(true)}},
        RunnerCase{"booleanRecordHugeUnsigned",
                   ScriptValue(Record{{"boolean", Number::uint64(std::numeric_limits<uint64_t>::max())}}),
                   {Descriptor::boolean(true)}},
        RunnerCase{"booleanRecordText", ScriptValue(Record{{"boolean", " -12abc"}}), {Descriptor::boolean(true)}},
        RunnerCase{"booleanRecordZeroText", ScriptValue(Record{{"boolean", "000x"}}), {Descriptor::boolean(false)}},
        RunnerCase{"booleanRecordWordText", ScriptValue(Record{{"boolean", "true"}}), {Descriptor::boolean(false)}},
        RunnerCase{
            "booleanRecordNull", ScriptValue(Record{{"boolean", ScriptValue::null()}}), {Descriptor::boolean(false)}},
        RunnerCase{"booleanRecordWithOtherKeys",
                   ScriptValue(Record{{"other", "x"}, {"boolean", ScriptValue::boolean(true)}}),
                   {Descriptor::boolean(true)}},
        RunnerCase{"recordWithoutKey", ScriptValue(Record{{"Boolean", ScriptValue::int32(1)}}), {}},
        RunnerCase{"codeKeyRecord", ScriptValue(Record{{FourCharCode("bool"), ScriptValue::int32(1)}}), {}},
        RunnerCase{"emptyRecord", ScriptValue(Record{}), {}},
        RunnerCase{
            "nestedList",
            ScriptValue(List{ScriptValue::real(1.5), List{"a", Record{}, Record{{"boolean", "1"}}},
                             ScriptValue::null()}),
            {Descriptor::list({Descriptor::int32(1),
                               Descriptor::list({Descriptor::text("a"), Descriptor::boolean(true)}), kInvalidClass})}},
        RunnerCase{"emptyList", ScriptValue(List{}), {Descriptor::list({})}},
        RunnerCase{"null", ScriptValue::null(), {kInvalidClass}},
        RunnerCase{"code", ScriptValue::missing(), {kInvalidClass}},
        RunnerCase{"engineValue", ScriptValue(fake()), {kInvalidClass}}),
    [](const testing::TestParamInfo<RunnerCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Round trips host -> engine -> host

class RoundTripTest : public testing::TestWithParam<ScriptValue> {};

// Compares with the input itself, so the table can hold only values whose kind survives the
// engine; those that come back as another kind belong to ChangedRoundTripTest.
TEST_P(RoundTripTest, ComesBackEqual) {
  auto descriptor = descriptorFromScriptValue(GetParam());
  ASSERT_TRUE(descriptor.has_value());
  auto back = scriptValueFromDescriptor(*descriptor);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, GetParam());
}

// No name generator is passed, so GoogleTest numbers these cases, and a value inserted in the
// middle shifts the numbers after it. The fake engine value comes back equal because its very
// object travels inside a reference. The records cover both key kinds, each in a record of its
// own, because a mixed one would be refused.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RoundTripTest,
    testing::Values(ScriptValue("text \xE2\x9C\x93"), ScriptValue(""), ScriptValue(Number::int16(-32768)),
                    ScriptValue::int32(std::numeric_limits<int32_t>::min()),
                    ScriptValue(Number::uint32(std::numeric_limits<uint32_t>::max())), ScriptValue::int64(kInt64Min),
                    ScriptValue::int64(kInt64Max), ScriptValue::int64((int64_t{1} << 62) + 1),
                    ScriptValue(Number::float32(-0.1f)), ScriptValue::real(1e-300), ScriptValue::real(INFINITY),
                    ScriptValue::null(), ScriptValue::missing(), ScriptValue(FourCharCode("abcd")), ScriptValue(fake()),
                    ScriptValue(List{}), ScriptValue(Record{}),
                    ScriptValue(List{"a", List{ScriptValue::int32(1), ScriptValue::null()}}),
                    ScriptValue(Record{{"b", ScriptValue::int32(2)}, {"a", List{Record{{"c", "d"}}}}}),
                    ScriptValue(Record{{FourCharCode("pnam"), "x"}, {FourCharCode("pidx"), ScriptValue::real(2.5)}})));

struct ChangedRoundTripCase {
  const char* name;
  ScriptValue input;
  // The value as the host gets it back, written in the kind that belongs to the engine type chosen
  // on the way out.
  ScriptValue expected;
};

class ChangedRoundTripTest : public testing::TestWithParam<ChangedRoundTripCase> {};

// Kinds the engine has no type of its own for come back as the wider kind.
TEST_P(ChangedRoundTripTest, ComesBackAsTheEnginesKind) {
  const auto& c = GetParam();
  // The original kind is lost in this step: uint8 200 leaves as int16 200, and the way back has
  // only the descriptor to go by.
  auto descriptor = descriptorFromScriptValue(c.input);
  ASSERT_TRUE(descriptor.has_value());
  auto back = scriptValueFromDescriptor(*descriptor);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c.expected);
}

// Each result follows from the two one-way tables in turn: true leaves as int16 1 and returns as
// that number, so a boolean does not survive as one. A uint16 of 7 returns as int16 but 65535 as
// int32, and a uint64 of 5 returns as int64 while the largest one returns as the real 2^64.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangedRoundTripTest,
    testing::Values(ChangedRoundTripCase{"booleanTrue", ScriptValue::boolean(true), ScriptValue(Number::int16(1))},
                    ChangedRoundTripCase{"booleanFalse", ScriptValue::boolean(false), ScriptValue(Number::int16(0))},
                    ChangedRoundTripCase{"int8", ScriptValue(Number::int8(-7)), ScriptValue(Number::int16(-7))},
                    ChangedRoundTripCase{"uint8", ScriptValue(Number::uint8(200)), ScriptValue(Number::int16(200))},
                    ChangedRoundTripCase{"uint16Small", ScriptValue(Number::uint16(7)), ScriptValue(Number::int16(7))},
                    ChangedRoundTripCase{"uint16Large", ScriptValue(Number::uint16(65535)), ScriptValue::int32(65535)},
                    ChangedRoundTripCase{"uint64Small", ScriptValue(Number::uint64(5)), ScriptValue::int64(5)},
                    ChangedRoundTripCase{"uint64Large",
                                         ScriptValue(Number::uint64(std::numeric_limits<uint64_t>::max())),
                                         ScriptValue::real(18446744073709551615.0)}),
    [](const testing::TestParamInfo<ChangedRoundTripCase>& p) { return std::string(p.param.name); });

TEST(DescriptorRoundTripTest, EngineToHostToEngineKeepsEveryConvertibleDescriptor) {
  // Holds forms that the outgoing conversion also produces. An engine boolean would not fit, since
  // it becomes a host boolean and leaves again as int16. The numbers need their types: 70000 is
  // too large for 16 bits, and 4000000000 is above the int32 maximum.
  Descriptor input = Descriptor::list(
      {Descriptor::text("a"), Descriptor::int16(-3), Descriptor::int32(70000), Descriptor::uint32(4000000000u),
       Descriptor::int64(kInt64Min), Descriptor::float32(1.25f), Descriptor::float64(0.1), Descriptor::null(),
       Descriptor::missingValue(), Descriptor::record({{FourCharCode("pnam"), Descriptor::text("x")}}),
       userRecord({Descriptor::text("k"), Descriptor::list({})}), Descriptor::record({})});
  auto value = scriptValueFromDescriptor(input);
  ASSERT_TRUE(value.has_value());
  auto back = descriptorFromScriptValue(*value);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == input);
}

}  // namespace
}  // namespace quillet
