/*
 * Tests the values that scripts work with: ordered records, lists and records that are shared
 * until one holder changes them, numbers of many kinds, and the text written for all of them.
 * Equality is strict about kind, so an expected value must be built with the same kind as the
 * stored one. The record tests fill records by a fixed rule, which lets any lookup be checked from
 * its key alone, and repeat over several sizes because small and large records search differently.
 * Number conversion and text form are driven by tables whose rows become named tests.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Library/ScriptValue.h"
#include "Library/TextForm.h"

namespace quillet {
namespace {

// Returns the keys in iteration order, which is how the tests see the order of entries. Only for
// records with text keys: std::get throws on a code key.
std::vector<std::string> textKeys(const Record& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record) {
    keys.push_back(std::get<std::string>(key));
  }
  return keys;
}

std::string keyName(size_t i) { return "key" + std::to_string(i); }

// Entry i has the key "key" plus i and the int64 value i, so key7 holds 7. A check must compare
// with an int64, since an int32 of the same value is not equal.
Record numberedRecord(size_t count) {
  Record record;
  for (size_t i = 0; i < count; ++i) {
    record.set(keyName(i), ScriptValue::int64(static_cast<int64_t>(i)));
  }
  return record;
}

// ---------------------------------------------------------------------------
// Record

TEST(RecordTest, KeepsInsertionOrder) {
  Record record;
  record.set(std::string("zeta"), "1");
  record.set(std::string("alpha"), "2");
  record.set(std::string("mid"), "3");
  EXPECT_EQ(textKeys(record), (std::vector<std::string>{"zeta", "alpha", "mid"}));
}

// Setting b again keeps it second and the size at 3; only its value changes.
TEST(RecordTest, SetOnAnExistingKeyReplacesInPlace) {
  Record record{{std::string("a"), "1"}, {std::string("b"), "2"}, {std::string("c"), "3"}};
  record.set(std::string("b"), "new");
  EXPECT_EQ(record.size(), 3u);
  EXPECT_EQ(textKeys(record), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*record.find("b"), ScriptValue("new"));
}

// The list acts like a set for each pair in turn: the second a overwrites the value "1" with "3"
// but stays ahead of b.
TEST(RecordTest, InitializerWithARepeatedKeyKeepsTheFirstPlaceAndTheLastValue) {
  Record record{{std::string("a"), "1"}, {std::string("b"), "2"}, {std::string("a"), "3"}};
  EXPECT_EQ(textKeys(record), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*record.find("a"), ScriptValue("3"));
}

// The same four letters make two keys, one as text and one as a code. A plain string passed to
// find looks up the text key.
TEST(RecordTest, TextAndCodeKeysAreDistinct) {
  Record record;
  record.set(std::string("pnam"), "text");
  record.set(FourCharCode("pnam"), "code");
  EXPECT_EQ(record.size(), 2u);
  EXPECT_EQ(*record.find("pnam"), ScriptValue("text"));
  EXPECT_EQ(*record.find(RecordKey(FourCharCode("pnam"))), ScriptValue("code"));
}

TEST(RecordTest, TextKeysAreCaseSensitive) {
  Record record{{std::string("Name"), "x"}};
  EXPECT_EQ(record.find("name"), nullptr);
  EXPECT_TRUE(record.contains("Name"));
}

// Records below the hashing threshold search linearly, larger ones through an
// index; both must agree after every kind of change.
class RecordSizeTest : public testing::TestWithParam<size_t> {};

// Takes a record through erase, append and replace, checking lookups after each stage, since an
// index that holds positions must follow every shift. With 3 entries, key1 is erased and key2
// moves from place 2 to place 1.
TEST_P(RecordSizeTest, FindsEveryKeyAfterEraseAndAppend) {
  const size_t count = GetParam();
  Record record = numberedRecord(count);
  for (size_t i = 0; i < count; ++i) {
    ASSERT_NE(record.find(keyName(i)), nullptr) << i;
    EXPECT_EQ(*record.find(keyName(i)), ScriptValue::int64(static_cast<int64_t>(i)));
  }

  // Erasing in the middle shifts every later entry down by one.
  const size_t erased = count / 2;
  EXPECT_TRUE(record.erase(keyName(erased)));
  // A second erase of the same key finds nothing and says so, and the size below shows that only
  // one entry went.
  EXPECT_FALSE(record.erase(keyName(erased)));
  EXPECT_EQ(record.size(), count - 1);
  EXPECT_EQ(record.find(keyName(erased)), nullptr);
  // Entries behind the erased one are the telling ones: a stale position would give a neighbour's
  // value or run past the end.
  for (size_t i = 0; i < count; ++i) {
    if (i == erased) {
      continue;
    }
    ASSERT_NE(record.find(keyName(i)), nullptr) << i;
    EXPECT_EQ(*record.find(keyName(i)), ScriptValue::int64(static_cast<int64_t>(i))) << i;
  }

  // A new entry after the erase goes last and is found; so is a replaced one.
  record.set(keyName(erased), "back");
  record.set(std::string("extra"), "more");
  record.set(keyName(0), "replaced");
  // The erase left count - 1 entries; "back" and "extra" add two, and replacing key0 adds none.
  // For 3 that is 2 + 2 = 4.
  EXPECT_EQ(record.size(), count + 1);
  EXPECT_EQ(*record.find(keyName(erased)), ScriptValue("back"));
  EXPECT_EQ(*record.find("extra"), ScriptValue("more"));
  EXPECT_EQ(*record.find(keyName(0)), ScriptValue("replaced"));
  auto keys = textKeys(record);
  // An erased key that is set again does not get its old place back. For 3 entries the order is
  // now key0, key2, key1, extra.
  EXPECT_EQ(keys[keys.size() - 2], keyName(erased));
  EXPECT_EQ(keys.back(), "extra");
  EXPECT_EQ(keys.front(), keyName(0));
  for (size_t i = 1; i < count; ++i) {
    ASSERT_NE(record.find(keyName(i)), nullptr) << i;
  }
}

// Copies after a lookup, so that anything the lookup built is there to be copied, then changes the
// copy alone. Neither record may answer from the other's positions.
TEST_P(RecordSizeTest, CopiesFindTheirOwnEntries) {
  const size_t count = GetParam();
  Record original = numberedRecord(count);
  ASSERT_NE(original.find(keyName(0)), nullptr);  // builds the index, if any
  Record copy = original;
  // Erasing the first entry shifts all the others in the copy, so every position it took over from
  // the original is now off by one.
  copy.erase(keyName(0));
  copy.set(std::string("added"), "x");
  EXPECT_NE(original.find(keyName(0)), nullptr);
  EXPECT_EQ(original.find("added"), nullptr);
  EXPECT_EQ(copy.find(keyName(0)), nullptr);
  ASSERT_NE(copy.find(keyName(count - 1)), nullptr);
  EXPECT_EQ(*copy.find(keyName(count - 1)), ScriptValue::int64(static_cast<int64_t>(count - 1)));
}

// Positions remembered from before the clear must go with the entries, or the lookup of key1 would
// reach into an empty record.
TEST_P(RecordSizeTest, ClearEmptiesAndAcceptsNewEntries) {
  Record record = numberedRecord(GetParam());
  ASSERT_NE(record.find(keyName(1)), nullptr);
  record.clear();
  EXPECT_TRUE(record.empty());
  EXPECT_EQ(record.find(keyName(1)), nullptr);
  record.set(keyName(1), "again");
  EXPECT_EQ(*record.find(keyName(1)), ScriptValue("again"));
}

// The tests need at least 2 entries: they look up key1 and expect the first and last keys to
// differ. The neighbours 11, 12 and 13 let a single erase or append lead from one tested size to
// the next.
INSTANTIATE_TEST_SUITE_P(Sizes, RecordSizeTest,
                         testing::Values(size_t{3}, size_t{11}, size_t{12}, size_t{13}, size_t{40}));

// The lookup comes first so that an index, if the size calls for one, exists before the record
// shrinks.
TEST(RecordTest, ShrinkingBelowTheIndexThresholdStillFinds) {
  Record record = numberedRecord(14);
  ASSERT_NE(record.find(keyName(13)), nullptr);
  // Each erase takes the first entry, so the rest move down ten times: key13 goes from place 13 to
  // place 3.
  for (size_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(record.erase(keyName(i)));
  }
  EXPECT_EQ(record.size(), 4u);
  for (size_t i = 10; i < 14; ++i) {
    ASSERT_NE(record.find(keyName(i)), nullptr) << i;
    EXPECT_EQ(*record.find(keyName(i)), ScriptValue::int64(static_cast<int64_t>(i)));
  }
}

// Two records are equal when they hold the same keys with equal values, in whatever order they
// were set.
TEST(RecordTest, EqualityIgnoresOrderButNotContent) {
  Record a{{std::string("x"), ScriptValue::int32(1)}, {std::string("y"), "two"}};
  Record b{{std::string("y"), "two"}, {std::string("x"), ScriptValue::int32(1)}};
  EXPECT_EQ(a, b);
  EXPECT_EQ(numberedRecord(20), numberedRecord(20));

  Record differentValue{{std::string("x"), ScriptValue::int32(2)}, {std::string("y"), "two"}};
  Record differentKey{{std::string("x"), ScriptValue::int32(1)}, {std::string("z"), "two"}};
  Record subset{{std::string("x"), ScriptValue::int32(1)}};
  EXPECT_FALSE(a == differentValue);
  EXPECT_FALSE(a == differentKey);
  // Tried both ways round: a comparison that only looked for the left side's entries in the right
  // one would accept the subset on the left.
  EXPECT_FALSE(a == subset);
  EXPECT_FALSE(subset == a);
}

// ---------------------------------------------------------------------------
// ScriptValue

TEST(ScriptValueTest, EqualityIsKindExact) {
  // The same value in another width or kind is not equal, and neither are a boolean and the
  // integer 1.
  EXPECT_FALSE(ScriptValue::int32(1) == ScriptValue::real(1.0));
  EXPECT_FALSE(ScriptValue::int32(1) == ScriptValue::int64(1));
  EXPECT_FALSE(ScriptValue::boolean(true) == ScriptValue(Number::int16(1)));
  EXPECT_FALSE(ScriptValue("1") == ScriptValue::int32(1));
  EXPECT_FALSE(ScriptValue::null() == ScriptValue::missing());
  EXPECT_FALSE(ScriptValue(List{}) == ScriptValue(Record{}));
  EXPECT_FALSE(ScriptValue(FourCharCode("abcd")) == ScriptValue("abcd"));
  EXPECT_EQ(ScriptValue(List{"a", List{ScriptValue::int32(1)}}), ScriptValue(List{"a", List{ScriptValue::int32(1)}}));
  // Order counts in a list, unlike in a record.
  EXPECT_FALSE(ScriptValue(List{"a", "b"}) == ScriptValue(List{"b", "a"}));
}

// Both objects describe themselves as "e", so only the identity of the object can tell them apart.
TEST(ScriptValueTest, EngineValuesCompareByIdentity) {
  struct Engine : OpaqueEngineValue {
    std::string describe() const override { return "e"; }
  };
  EngineValuePtr one = std::make_shared<Engine>();
  EngineValuePtr other = std::make_shared<Engine>();
  EXPECT_EQ(ScriptValue(one), ScriptValue(one));
  EXPECT_FALSE(ScriptValue(one) == ScriptValue(other));
}

// There is no separate kind for a missing value: any code msng is one, however it was made. The
// text "msng" and the null value are not.
TEST(ScriptValueTest, MissingValueIsTheCodeMsng) {
  EXPECT_TRUE(ScriptValue::missing().isMissing());
  EXPECT_TRUE(ScriptValue(FourCharCode("msng")).isMissing());
  EXPECT_FALSE(ScriptValue(FourCharCode("null")).isMissing());
  EXPECT_FALSE(ScriptValue::null().isMissing());
  EXPECT_FALSE(ScriptValue("msng").isMissing());
}

// The copy shares its list with the original until mutableListIf is called; that call must give
// the copy a list of its own before the append.
TEST(CopyOnWriteTest, MutatingACopyOfAListLeavesTheOriginal) {
  ScriptValue original(List{"a", "b"});
  ScriptValue copy = original;
  copy.mutableListIf()->push_back("c");
  (*copy.mutableListIf())[0] = "changed";
  EXPECT_EQ(original, ScriptValue(List{"a", "b"}));
  EXPECT_EQ(copy, ScriptValue(List{"changed", "b", "c"}));
}

// The other direction: whichever holder writes first has to detach, not just the later copy.
TEST(CopyOnWriteTest, MutatingTheOriginalLeavesTheCopy) {
  ScriptValue original(Record{{std::string("k"), "v"}});
  ScriptValue copy = original;
  original.mutableRecordIf()->set(std::string("k"), "changed");
  original.mutableRecordIf()->set(std::string("new"), "x");
  EXPECT_EQ(copy, ScriptValue(Record{{std::string("k"), "v"}}));
}

// Detaching the outer record still leaves the inner list and the record inside it shared, so each
// level must detach when it is reached for writing.
TEST(CopyOnWriteTest, NestedContainersDetachLevelByLevel) {
  ScriptValue original(Record{{std::string("list"), List{"x", Record{{std::string("deep"), "1"}}}}});
  ScriptValue copy = original;

  // Each mutable call on the way down separates one level. Going through listIf instead would give
  // a const view of the shared list.
  List* list = copy.mutableRecordIf()->find("list")->mutableListIf();
  list->push_back("y");
  (*list)[1].mutableRecordIf()->set(std::string("deep"), "2");

  const Record* originalRecord = original.recordIf();
  const List* originalList = originalRecord->find("list")->listIf();
  // The append reached only the copy: two items here, three in the copied list below.
  ASSERT_EQ(originalList->size(), 2u);
  EXPECT_EQ(*(*originalList)[1].recordIf()->find("deep"), ScriptValue("1"));

  const List* copiedList = copy.recordIf()->find("list")->listIf();
  ASSERT_EQ(copiedList->size(), 3u);
  EXPECT_EQ(*(*copiedList)[1].recordIf()->find("deep"), ScriptValue("2"));
}

// Compares the address of the list before and after the append: with a single holder there is
// nothing to protect, and a needless copy would show as a new address.
TEST(CopyOnWriteTest, AnUnsharedValueIsMutatedWhereItIs) {
  ScriptValue value(List{"a"});
  const List* before = value.listIf();
  value.mutableListIf()->push_back("b");
  EXPECT_EQ(value.listIf(), before);
  EXPECT_EQ(value.listIf()->size(), 2u);
}

// Asking for the wrong kind gives null and does not convert the value, so callers must check
// before they follow the pointer.
TEST(CopyOnWriteTest, MutableAccessOfTheWrongKindIsNull) {
  ScriptValue text("a");
  EXPECT_EQ(text.mutableListIf(), nullptr);
  EXPECT_EQ(text.mutableRecordIf(), nullptr);
  ScriptValue list(List{});
  EXPECT_EQ(list.mutableRecordIf(), nullptr);
}

// ---------------------------------------------------------------------------
// Number

struct ToInt64Case {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  Number number;
  int64_t expected;
};

class NumberToInt64Test : public testing::TestWithParam<ToInt64Case> {};

// The fraction is dropped, not rounded: 2.7 gives 2 and -2.7 gives -2.
TEST_P(NumberToInt64Test, CutsTowardZeroAndClamps) { EXPECT_EQ(GetParam().number.toInt64(), GetParam().expected); }

// These limits serve both the conversion table and the text form table further down.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUInt64Max = std::numeric_limits<uint64_t>::max();

// 2^63 is one more than the largest int64, and casting such a double directly is undefined in C++,
// so it must be held at the limit. The largest double below it is 2^63 - 1024, which still
// converts exactly. A NaN gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberToInt64Test,
    testing::Values(ToInt64Case{"positiveFraction", Number::float64(2.7), 2},
                    ToInt64Case{"negativeFraction", Number::float64(-2.7), -2},
                    ToInt64Case{"belowOne", Number::float64(-0.9), 0},
                    ToInt64Case{"float32", Number::float32(-3.5f), -3}, ToInt64Case{"nan", Number::float64(NAN), 0},
                    ToInt64Case{"infinity", Number::float64(INFINITY), kInt64Max},
                    ToInt64Case{"negativeInfinity", Number::float64(-INFINITY), kInt64Min},
                    ToInt64Case{"twoTo63", Number::float64(9223372036854775808.0), kInt64Max},
                    ToInt64Case{"huge", Number::float64(1e300), kInt64Max},
                    ToInt64Case{"hugeNegative", Number::float64(-1e300), kInt64Min},
                    ToInt64Case{"largestBelowTwoTo63", Number::float64(9223372036854774784.0), 9223372036854774784},
                    ToInt64Case{"int64Max", Number::int64(kInt64Max), kInt64Max},
                    ToInt64Case{"int64Min", Number::int64(kInt64Min), kInt64Min},
                    ToInt64Case{"uint64AboveInt64", Number::uint64(kUInt64Max), kInt64Max},
                    ToInt64Case{"uint64Small", Number::uint64(42), 42},
                    ToInt64Case{"uint32Max", Number::uint32(std::numeric_limits<uint32_t>::max()), 4294967295},
                    ToInt64Case{"int8", Number::int8(-128), -128}, ToInt64Case{"uint8", Number::uint8(255), 255},
                    ToInt64Case{"booleanTrue", Number::boolean(true), 1},
                    ToInt64Case{"booleanFalse", Number::boolean(false), 0}),
    [](const testing::TestParamInfo<ToInt64Case>& p) { return std::string(p.param.name); });

TEST(NumberTest, UnsignedSixtyFourIsExact) {
  EXPECT_EQ(Number::uint64(kUInt64Max).toUInt64(), kUInt64Max);
  EXPECT_EQ(Number::uint64(kUInt64Max - 1).toUInt64(), kUInt64Max - 1);
  // As doubles both would round to 2^64 and look equal, so the comparison has to be made on the
  // integers.
  EXPECT_FALSE(Number::uint64(kUInt64Max) == Number::uint64(kUInt64Max - 1));
  EXPECT_TRUE(Number::uint64(kUInt64Max).isUnsigned64());
  // A negative value has no unsigned counterpart and is held at 0 instead of wrapping round to a
  // huge number.
  EXPECT_EQ(Number::int64(-5).toUInt64(), 0u);
  EXPECT_EQ(Number::float64(7.9).toUInt64(), 7u);
}

TEST(NumberTest, SixtyFourBitIntegersAreNotWidenedToDouble) {
  // 2^62 + 1 needs 63 bits, while a double has 53. Passing through one would give 2^62, which is
  // odd - 1, and both checks would fail.
  const int64_t odd = (int64_t{1} << 62) + 1;
  EXPECT_EQ(Number::int64(odd).toInt64(), odd);
  EXPECT_FALSE(Number::int64(odd) == Number::int64(odd - 1));
}

TEST(NumberTest, KindsAndEquality) {
  EXPECT_EQ(Number::int32(3).kind(), NumberKind::Int32);
  EXPECT_TRUE(Number::boolean(true).isBoolean());
  EXPECT_TRUE(Number::float32(1.0f).isReal());
  EXPECT_FALSE(Number::int64(1).isReal());
  EXPECT_FALSE(Number::int32(1) == Number::int64(1));
  EXPECT_FALSE(Number::float32(1.0f) == Number::float64(1.0));
  EXPECT_TRUE(Number::float64(0.5) == Number::float64(0.5));
  // 4000000000 is above the largest int32; taken as signed 32 bits it would come out as
  // -294967296.
  EXPECT_DOUBLE_EQ(Number::uint32(4000000000u).toDouble(), 4000000000.0);
  EXPECT_DOUBLE_EQ(Number::int16(-7).toDouble(), -7.0);
}

// ---------------------------------------------------------------------------
// Text form

struct TextFormCase {
  // Names the generated test, so the same rule holds as for the conversion table: unique, letters
  // and digits only.
  const char* name;
  ScriptValue value;
  std::string expected;
};

class TextFormTest : public testing::TestWithParam<TextFormCase> {};

TEST_P(TextFormTest, Writes) { EXPECT_EQ(textForm(GetParam().value), GetParam().expected); }

// Stands in for an engine's own value; its text form is whatever describe returns.
struct Described : OpaqueEngineValue {
  std::string describe() const override { return "«handler»"; }
};

// Reals get the shortest text that reads back as the same number, at their own width: the float32
// 0.1 is written 0.1, although widened to a double it would need 0.10000000149011612. List items
// are parted by commas, while each record entry ends with a semicolon and a space, the last one
// too. An engine value without an object is written like null.
INSTANTIATE_TEST_SUITE_P(
    Table, TextFormTest,
    testing::Values(
        TextFormCase{"text", ScriptValue("h\xC3\xA9llo, (world)"), "h\xC3\xA9llo, (world)"},
        TextFormCase{"emptyText", ScriptValue(""), ""}, TextFormCase{"integer", ScriptValue::int32(-42), "-42"},
        TextFormCase{"int64Min", ScriptValue::int64(kInt64Min), "-9223372036854775808"},
        TextFormCase{"uint64Max", ScriptValue(Number::uint64(kUInt64Max)), "18446744073709551615"},
        TextFormCase{"wholeReal", ScriptValue::real(5.0), "5"}, TextFormCase{"real", ScriptValue::real(2.5), "2.5"},
        TextFormCase{"shortestReal", ScriptValue::real(0.1), "0.1"},
        TextFormCase{"sumReal", ScriptValue::real(0.1 + 0.2), "0.30000000000000004"},
        TextFormCase{"largeReal", ScriptValue::real(1e100), "1e+100"},
        TextFormCase{"negativeReal", ScriptValue::real(-0.25), "-0.25"},
        TextFormCase{"shortestFloat32", ScriptValue(Number::float32(0.1f)), "0.1"},
        TextFormCase{"nan", ScriptValue::real(NAN), "nan"},
        TextFormCase{"infinity", ScriptValue::real(INFINITY), "inf"},
        TextFormCase{"negativeInfinity", ScriptValue::real(-INFINITY), "-inf"},
        TextFormCase{"true", ScriptValue::boolean(true), "1"}, TextFormCase{"false", ScriptValue::boolean(false), "0"},
        TextFormCase{"code", ScriptValue(FourCharCode("abcd")), "abcd"},
        TextFormCase{"missingValue", ScriptValue::missing(), "missing value"},
        TextFormCase{"null", ScriptValue::null(), "<null>"}, TextFormCase{"emptyList", ScriptValue(List{}), "()"},
        TextFormCase{"list", ScriptValue(List{"a", ScriptValue::int32(1), ScriptValue::real(1.5)}), "(a, 1, 1.5)"},
        TextFormCase{"nestedList", ScriptValue(List{"a", List{"b", List{}}, ScriptValue::null()}),
                     "(a, (b, ()), <null>)"},
        TextFormCase{"emptyRecord", ScriptValue(Record{}), "{}"},
        TextFormCase{"record", ScriptValue(Record{{std::string("b"), ScriptValue::int32(1)}, {std::string("a"), "x"}}),
                     "{b = 1; a = x; }"},
        TextFormCase{"codeKeyRecord", ScriptValue(Record{{FourCharCode("pnam"), "n"}}), "{pnam = n; }"},
        TextFormCase{
            "nestedRecord",
            ScriptValue(Record{{std::string("l"), List{Record{{std::string("k"), ScriptValue::boolean(true)}}}}}),
            "{l = ({k = 1; }); }"},
        TextFormCase{"engineValue", ScriptValue(EngineValuePtr(std::make_shared<Described>())), "«handler»"},
        TextFormCase{"nullEngineValue", ScriptValue(EngineValuePtr()), "<null>"}),
    [](const testing::TestParamInfo<TextFormCase>& p) { return std::string(p.param.name); });

TEST(RealTextTest, ReadsBack) {
  // Includes the ends of the range: 5e-324 is the smallest positive double and
  // 1.7976931348623157e308 the largest finite one.
  for (double v : {0.1, 1.0 / 3.0, 123456789.125, 5e-324, 1.7976931348623157e308, -2.0}) {
    std::string text = realText(v);
    // The comparison is exact on purpose, since a text with one digit too few would read back as a
    // neighbouring double.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

// Writing nested values must stop at some depth, so that a deep value cannot use up the stack.
TEST(TextFormDepthTest, VeryDeepNestingIsCutShort) {
  ScriptValue value("core");
  // Each round wraps the value in one more list, which puts "core" under 100 levels.
  for (int i = 0; i < 100; ++i) {
    value = ScriptValue(List{value});
  }
  std::string text = textForm(value);
  EXPECT_NE(text.find("..."), std::string::npos);
  // The innermost text is beyond the cut, so its absence shows that the writer stopped on the way
  // down, while the leading parenthesis below shows that the outer levels were still written.
  EXPECT_EQ(text.find("core"), std::string::npos);
  EXPECT_EQ(text.front(), '(');
}

}  // namespace
}  // namespace quillet
