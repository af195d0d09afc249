/*
 * Checks how comparisons are looked up by name, how two script values are ordered, and how a list
 * is sorted by that order. Pairs are rows of OrderCase: a single parametrised body runs each row
 * forwards and mirrored, and separate instantiations supply numbers, texts and other kinds. The
 * sort tests then use whole lists, where ties and values that doubles cannot tell apart would show
 * as a wrong sequence.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Library/Comparison.h"
#include "Library/TextForm.h"

namespace quillet {
namespace {

TEST(ComparisonTest, NamesAreMatchedExactlyAsWritten) {
  EXPECT_EQ(comparisonNamed("compare"), Comparison::Compare);
  EXPECT_EQ(comparisonNamed("caseInsensitiveCompare"), Comparison::CaseInsensitiveCompare);
  EXPECT_EQ(comparisonNamed("localizedCaseInsensitiveCompare"), Comparison::LocalizedCaseInsensitiveCompare);
  EXPECT_EQ(comparisonNamed("localizedStandardCompare"), Comparison::LocalizedStandardCompare);
  // Near misses by case, by a space at either end, by a trailing colon and by similar words. An
  // unknown name gives no value rather than a default order.
  for (const char* other : {"Compare", "COMPARE", "caseinsensitivecompare", "localizedstandardcompare", " compare",
                            "compare ", "compare:", "", "localizedCompare", "numeric"}) {
    EXPECT_FALSE(comparisonNamed(other).has_value()) << other;
  }
}

// One row of the tables below. Its name also becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique within its instantiation.
struct OrderCase {
  const char* name;
  ScriptValue a;
  ScriptValue b;
  Comparison comparison;
  /// -1, 0 or 1: a before, with, or after b.
  int expected;
};

// GoogleTest finds this by the argument's namespace, so it must stay beside OrderCase. Without it
// a failing row would be printed as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

// Empty because it only ties the parameter type to the suite name that the instantiations share.
class ComparisonOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Reduces a result to -1, 0 or 1, because a comparison promises only its sign: 5 becomes 1 and -3
// becomes -1.
int sign(int v) { return (v > 0) - (v < 0); }

// Expected values are written for a against b, and the mirrored check negates them. A tie stays 0
// both ways.
TEST_P(ComparisonOrderTest, OrdersThePairAndItsMirror) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(sign(compareValues(c.a, c.b, c.comparison)), c.expected) << textForm(c.a) << " vs " << textForm(c.b);
  // The order must be antisymmetric, or sorting has no defined result.
  EXPECT_EQ(sign(compareValues(c.b, c.a, c.comparison)), -c.expected) << textForm(c.b) << " vs " << textForm(c.a);
}

// As a double this rounds up to 2^63, so comparing through doubles would call the two equal. The
// table expects it to be below.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
// Converting -1 to unsigned 64-bit gives this very value, which is why the table sets the two
// against each other: a plain cast would make them equal instead of putting -1 first.
constexpr uint64_t kUInt64Max = std::numeric_limits<uint64_t>::max();
// In C++ each ordering test against NaN is false, so the order has to place it by rule: before
// minus infinity, and level with any other NaN, whatever its width.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Up to 2^53 a double holds each integer exactly. 2^53 + 1 has no double of its own and would
// round back to this value.
constexpr double kTwoTo53 = 9007199254740992.0;

// Numbers are ordered by their exact value whatever type holds them, and true counts as 1. Signed
// against unsigned is the delicate pair: 2^63 cast to a signed type would turn negative and sort
// below kInt64Max, though it is one larger. Fractions are not cut off either: -2 comes after -2.5,
// while truncating the real would make them equal. The last rows show that a number comes before a
// text and that numbers keep this order under the text comparisons too.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ComparisonOrderTest,
    ::testing::Values(
        OrderCase{"IntEqualsReal", ScriptValue::int32(1), ScriptValue::real(1.0), Comparison::Compare, 0},
        OrderCase{"IntEqualsFloat32", ScriptValue::int32(3), Number::float32(3.0F), Comparison::Compare, 0},
        OrderCase{"Int32EqualsInt64", ScriptValue::int32(-7), ScriptValue::int64(-7), Comparison::Compare, 0},
        OrderCase{"BooleanIsOne", ScriptValue::boolean(true), ScriptValue::int32(1), Comparison::Compare, 0},
        OrderCase{"ByValueNotByText", ScriptValue::int32(9), ScriptValue::int32(10), Comparison::Compare, -1},
        OrderCase{"NegativeReal", ScriptValue::real(-0.5), ScriptValue::int32(0), Comparison::Compare, -1},
        OrderCase{"Int64MaxBelowUInt64Max", ScriptValue::int64(kInt64Max), Number::uint64(kUInt64Max),
                  Comparison::Compare, -1},
        OrderCase{"Int64MinBelowUInt64Zero", ScriptValue::int64(kInt64Min), Number::uint64(0), Comparison::Compare, -1},
        OrderCase{"NegativeBelowHugeUnsigned", ScriptValue::int32(-1), Number::uint64(kUInt64Max), Comparison::Compare,
                  -1},
        OrderCase{"UnsignedAboveSignedRange", Number::uint64(uint64_t{1} << 63), ScriptValue::int64(kInt64Max),
                  Comparison::Compare, 1},
        OrderCase{"EqualUnsignedAndSigned", Number::uint64(42), ScriptValue::int64(42), Comparison::Compare, 0},
        OrderCase{"UInt64MaxEqualsItself", Number::uint64(kUInt64Max), Number::uint64(kUInt64Max), Comparison::Compare,
                  0},
        // Integers beyond 2^53 are not all reals; converting them would make these equal.
        OrderCase{"IntegerJustAboveAReal", ScriptValue::int64((int64_t{1} << 53) + 1), ScriptValue::real(kTwoTo53),
                  Comparison::Compare, 1},
        OrderCase{"Int64MaxBelowTwoTo63", ScriptValue::int64(kInt64Max), ScriptValue::real(9223372036854775808.0),
                  Comparison::Compare, -1},
        OrderCase{"UInt64MaxBelowTwoTo64", Number::uint64(kUInt64Max), ScriptValue::real(18446744073709551616.0),
                  Comparison::Compare, -1},
        OrderCase{"IntegerAgainstFraction", ScriptValue::int32(2), ScriptValue::real(2.5), Comparison::Compare, -1},
        OrderCase{"NegativeIntegerAgainstFraction", ScriptValue::int32(-2), ScriptValue::real(-2.5),
                  Comparison::Compare, 1},
        OrderCase{"InfinityAboveEveryInteger", Number::uint64(kUInt64Max), ScriptValue::real(kInf), Comparison::Compare,
                  -1},
        OrderCase{"MinusInfinityBelowEveryInteger", ScriptValue::real(-kInf), ScriptValue::int64(kInt64Min),
                  Comparison::Compare, -1},
        OrderCase{"NaNBeforeMinusInfinity", ScriptValue::real(kNaN), ScriptValue::real(-kInf), Comparison::Compare, -1},
        OrderCase{"NaNBeforeIntegers", ScriptValue::real(kNaN), ScriptValue::int64(kInt64Min), Comparison::Compare, -1},
        OrderCase{"NaNWithNaN", ScriptValue::real(kNaN), Number::float32(std::nanf("")), Comparison::Compare, 0},
        OrderCase{"NumbersBeforeTexts", ScriptValue::int32(100), ScriptValue("1"), Comparison::Compare, -1},
        OrderCase{"NumbersBeforeTextsInEveryOrder", ScriptValue::real(1e300), ScriptValue(""),
                  Comparison::LocalizedStandardCompare, -1},
        OrderCase{"NumbersByValueInEveryOrder", ScriptValue::int32(10), ScriptValue::real(9.5),
                  Comparison::CaseInsensitiveCompare, 1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The same digits sort differently by comparison. As characters "file10" comes before "file2",
// since '1' is below '2'; localizedStandardCompare reads the runs as 10 and 2 and reverses them.
// In "a9b" against "a10a" the run 9 < 10 decides before the final letters are reached. Accents
// differ as well: by code point U+00E9 comes after "z", while the localized orders keep it with
// "e" and so before "f". Ignoring case covers non-ASCII letters, but an accent still makes a
// difference.
INSTANTIATE_TEST_SUITE_P(
    Texts, ComparisonOrderTest,
    ::testing::Values(
        OrderCase{"CodePointsAreCaseSensitive", ScriptValue("B"), ScriptValue("a"), Comparison::Compare, -1},
        OrderCase{"CodePointsEqual", ScriptValue("abc"), ScriptValue("abc"), Comparison::Compare, 0},
        OrderCase{"PrefixFirst", ScriptValue("ab"), ScriptValue("abc"), Comparison::Compare, -1},
        OrderCase{"DigitsAsCharacters", ScriptValue("file10"), ScriptValue("file2"), Comparison::Compare, -1},
        // U+FF61 against U+1F600: in UTF-16 units the surrogate would sort first.
        OrderCase{"CodePointsNotUtf16Units", ScriptValue("\xEF\xBD\xA1"), ScriptValue("\xF0\x9F\x98\x80"),
                  Comparison::Compare, -1},
        OrderCase{"AccentAfterAllAscii", ScriptValue("z"), ScriptValue("\xC3\xA9"), Comparison::Compare, -1},
        OrderCase{"CaseInsensitiveEqual", ScriptValue("Hello"), ScriptValue("hELLO"),
                  Comparison::CaseInsensitiveCompare, 0},
        OrderCase{"CaseInsensitiveOrder", ScriptValue("a"), ScriptValue("B"), Comparison::CaseInsensitiveCompare, -1},
        OrderCase{"CaseInsensitiveNonAscii", ScriptValue("\xC3\x84pfel"), ScriptValue("\xC3\xA4PFEL"),
                  Comparison::CaseInsensitiveCompare, 0},
        OrderCase{"CaseInsensitiveKeepsDigitsAsCharacters", ScriptValue("file10"), ScriptValue("FILE2"),
                  Comparison::CaseInsensitiveCompare, -1},
        OrderCase{"LocalizedIgnoresCase", ScriptValue("a"), ScriptValue("A"),
                  Comparison::LocalizedCaseInsensitiveCompare, 0},
        OrderCase{"LocalizedOrder", ScriptValue("a"), ScriptValue("B"), Comparison::LocalizedCaseInsensitiveCompare,
                  -1},
        OrderCase{"LocalizedPutsAccentsWithTheirLetter", ScriptValue("\xC3\xA9t\xC3\xA9"), ScriptValue("f"),
                  Comparison::LocalizedCaseInsensitiveCompare, -1},
        OrderCase{"LocalizedKeepsAccentsApart", ScriptValue("e"), ScriptValue("\xC3\xA9"),
                  Comparison::LocalizedCaseInsensitiveCompare, -1},
        OrderCase{"LocalizedDigitsAsCharacters", ScriptValue("file10"), ScriptValue("file2"),
                  Comparison::LocalizedCaseInsensitiveCompare, -1},
        OrderCase{"StandardNumericRuns", ScriptValue("file2"), ScriptValue("file10"),
                  Comparison::LocalizedStandardCompare, -1},
        OrderCase{"StandardNumericRunsInTheMiddle", ScriptValue("a9b"), ScriptValue("a10a"),
                  Comparison::LocalizedStandardCompare, -1},
        OrderCase{"StandardIgnoresCase", ScriptValue("File2"), ScriptValue("file2"),
                  Comparison::LocalizedStandardCompare, 0},
        OrderCase{"StandardOrder", ScriptValue("b"), ScriptValue("A"), Comparison::LocalizedStandardCompare, 1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Kinds that are neither number nor text come after all texts, whatever the text says: "zzz" is
// before a list holding "a". Among themselves they are ordered by their text form, so a list and a
// code can be compared without a rule for each pair of kinds.
INSTANTIATE_TEST_SUITE_P(OtherKinds, ComparisonOrderTest,
                         ::testing::Values(OrderCase{"TextBeforeList", ScriptValue("zzz"), ScriptValue(List{"a"}),
                                                     Comparison::Compare, -1},
                                           OrderCase{"TextBeforeMissing", ScriptValue("zzz"), ScriptValue::missing(),
                                                     Comparison::Compare, -1},
                                           OrderCase{"OthersByTextForm", ScriptValue(List{"a"}), ScriptValue(List{"b"}),
                                                     Comparison::Compare, -1},
                                           OrderCase{"CodeAfterListByTextForm", ScriptValue(FourCharCode("abcd")),
                                                     ScriptValue(List{"abcd"}), Comparison::Compare, 1}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ComparisonTest, SortIsStableAndPutsNaNFirst) {
  // Two ties test stability: real 1.0 stands before integer 1, and "b" before "B". Both pairs must
  // leave the sort in that order.
  List values{ScriptValue::int32(3), ScriptValue("b"),    ScriptValue::real(kNaN), ScriptValue::real(1.0),
              ScriptValue::int32(1), ScriptValue("B"),    ScriptValue::int64(-2),  Number::uint64(kUInt64Max),
              ScriptValue("file10"), ScriptValue("file2")};
  sortValues(values, Comparison::CaseInsensitiveCompare);
  const List expected{ScriptValue::real(kNaN), ScriptValue::int64(-2), ScriptValue::real(1.0),
                      ScriptValue::int32(1),   ScriptValue::int32(3),  Number::uint64(kUInt64Max),
                      ScriptValue("b"),        ScriptValue("B"),       ScriptValue("file10"),
                      ScriptValue("file2")};
  // Fatal, because the loop indexes both lists by the same i.
  ASSERT_EQ(values.size(), expected.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // NaN is never equal to itself, so compare the text forms.
    EXPECT_EQ(textForm(values[i]), textForm(expected[i])) << "at " << i;
    // Tells real 1.0 from integer 1, which compare as equal, so a swapped tie is noticed here.
    EXPECT_EQ(values[i].kind(), expected[i].kind()) << "at " << i;
  }
}

TEST(ComparisonTest, StandardOrderSortsNamesAsAFileBrowserDoes) {
  // Both ties are set up by the input order: "File1.txt" precedes "file1.txt", and "file10.txt"
  // precedes "file010.txt".
  List names{ScriptValue("file10.txt"), ScriptValue("File1.txt"), ScriptValue("file2.txt"), ScriptValue("file1.txt"),
             ScriptValue("file010.txt")};
  sortValues(names, Comparison::LocalizedStandardCompare);
  std::vector<std::string> sorted;
  for (const auto& name : names) {
    // Dereferenced without a check, which holds because the list is built from texts only.
    sorted.push_back(*name.textIf());
  }
  // "File1" and "file1" are equal and keep their order; 10 and 010 are the same number.
  EXPECT_EQ(sorted, (std::vector<std::string>{"File1.txt", "file1.txt", "file2.txt", "file10.txt", "file010.txt"}));
}

TEST(ComparisonTest, MixedIntegersAndRealsNearTwoTo53SortByTheirExactValues) {
  // With the integers rounded to reals, 2^53 + 1 "equals" both 2^53 and
  // 2^53 + 2, and the sort may leave them in any order.
  struct Item {
    ScriptValue value;
    // The value as a plain integer, kept beside the script value so that the result can be judged
    // without using the comparison under test.
    int64_t exact;
  };
  std::vector<Item> items;
  // Nine rounds give 18 items in falling order. Integers run from 2^53 + 4 down to 2^53 - 4, reals
  // from 2^53 + 8 down to 2^53 - 8.
  for (int64_t offset = 4; offset >= -4; --offset) {
    items.push_back({ScriptValue::int64((int64_t{1} << 53) + offset), (int64_t{1} << 53) + offset});
    // Steps of 2 keep the reals exact, because neighbouring doubles just above 2^53 are 2 apart.
    // An odd offset there would be rounded and no longer match its integer.
    items.push_back({ScriptValue::real(kTwoTo53 + static_cast<double>(offset * 2)), (int64_t{1} << 53) + offset * 2});
  }
  List values;
  for (const auto& item : items) {
    values.push_back(item.value);
  }
  sortValues(values, Comparison::Compare);
  // The first match is enough: items of the same numeric value, such as integer and real 2^53 + 2,
  // carry the same exact number. A value that matched nothing would give 0, far below the rest,
  // and fail the check against its predecessor.
  auto exactOf = [&](const ScriptValue& value) {
    for (const auto& item : items) {
      if (item.value == value) {
        return item.exact;
      }
    }
    return int64_t{0};
  };
  for (size_t i = 1; i < values.size(); ++i) {
    // Less or equal, not less, because some integers have a real twin of the same value.
    EXPECT_LE(exactOf(values[i - 1]), exactOf(values[i]))
        << textForm(values[i - 1]) << " before " << textForm(values[i]);
  }
}

}  // namespace
}  // namespace quillet
