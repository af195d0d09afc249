// The decimal kind of number among the other values: its text form, the
// equality and hash of the list operations, the comparison order, the way it
// goes into a property list.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Library/Comparison.h"
#include "Library/DecimalArithmetic.h"
#include "Library/PropertyList.h"
#include "Library/TextForm.h"
#include "Library/ValueEquality.h"
#include "Library/ValueReadings.h"
#include "tests/support/TestDecimals.h"

namespace quillet {
namespace {

using test::decimal;

// A decimal number carries its text besides the nearest double, and the text is what a copy must
// keep.
TEST(ScriptValueDecimalTest, CopiesShareTheTextAndKeepTheKind) {
  const Number n = Number::decimal("0.1", 0.1);
  const Number copy = n;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.kind(), NumberKind::Decimal);
  EXPECT_EQ(copy.decimalText(), "0.1");
  // Compares addresses, not contents: the copy refers to the same stored string instead of holding
  // its own.
  EXPECT_EQ(&copy.decimalText(), &n.decimalText());
  EXPECT_EQ(Number::float64(0.1).decimalText(), "");
  // Kind-exact equality: a decimal is not the real it approximates.
  EXPECT_EQ(n, Number::decimal("0.1", 0.1));
  EXPECT_FALSE(n == Number::decimal("0.2", 0.2));
  EXPECT_FALSE(n == Number::float64(0.1));
  // This is the strict equality of the value types. The looser valuesEqual, tested below, takes
  // the same pair as equal.
  EXPECT_FALSE(ScriptValue(n) == ScriptValue::real(0.1));
}

// Trailing zeros go, so 0.30 is written 0.3, while digits beyond the precision of a double are all
// kept. Inside a list a decimal looks like any other number.
TEST(ScriptValueDecimalTest, TextFormIsTheCanonicalText) {
  EXPECT_EQ(textForm(decimal("1000")), "1000");
  EXPECT_EQ(textForm(decimal("0.30")), "0.3");
  EXPECT_EQ(textForm(decimal("0.33333333333333333333333333333333333333")), "0.33333333333333333333333333333333333333");
  EXPECT_EQ(textForm(ScriptValue(List{decimal("-2.5"), ScriptValue::int32(1)})), "(-2.5, 1)");
}

// Equality here goes by value across the kinds of number, with true counting as 1, but a text of
// the same digits stays different. Equal values must also hash alike, or a lookup by hash would
// miss a match.
TEST(ScriptValueDecimalTest, EqualsIntegersAndRealsOfTheSameValueAndHashesAlike) {
  struct Case {
    ScriptValue a;
    ScriptValue b;
    bool equal;
  };
  // 9007199254740993 is 2^53 + 1, which no double holds; comparing through doubles would round it
  // to 9007199254740992 and call the two equal. In the same way 0.3 with a far-off last digit
  // rounds to the double 0.3, yet must differ from it.
  const Case cases[] = {
      {decimal("2"), ScriptValue::int32(2), true},
      {decimal("2"), ScriptValue::real(2.0), true},
      {decimal("2"), ScriptValue::boolean(false), false},
      {decimal("1"), ScriptValue::boolean(true), true},
      {decimal("0.1"), ScriptValue::real(0.1), true},
      {decimal("0.1"), decimal("0.10"), true},
      {decimal("-0.5"), ScriptValue::real(-0.5), true},
      {decimal("9223372036854775807"), ScriptValue::int64(std::numeric_limits<int64_t>::max()), true},
      {decimal("18446744073709551615"), Number::uint64(std::numeric_limits<uint64_t>::max()), true},
      {decimal("18446744073709551616"), ScriptValue::real(18446744073709551616.0), true},
      {decimal("-1e19"), ScriptValue::real(-1e19), true},
      {decimal("1e+40"), ScriptValue::real(1e40), true},
      // The real 2^62 is exact; its shortest text is not.
      {decimal("4611686018427387904"), ScriptValue::real(4611686018427387904.0), true},
      {decimal("4611686018427388000"), ScriptValue::real(4611686018427387904.0), false},
      {decimal("9007199254740993"), ScriptValue::int64(9007199254740993), true},
      {decimal("9007199254740993"), ScriptValue::int64(9007199254740992), false},
      {decimal("0.30000000000000000000000000000000000001"), ScriptValue::real(0.3), false},
      {decimal("0.30000000000000000000000000000000000001"), decimal("0.3"), false},
      {decimal("2"), ScriptValue("2"), false},
      {decimal("0"), ScriptValue::real(-0.0), true},
      {ScriptValue(List{decimal("1"), decimal("0.5")}),
       ScriptValue(List{ScriptValue::int32(1), ScriptValue::real(0.5)}), true},
  };
  for (const auto& c : cases) {
    const std::string label = textForm(c.a) + " vs " + textForm(c.b);
    EXPECT_EQ(valuesEqual(c.a, c.b), c.equal) << label;
    // Asked both ways round, since the two kinds may take different paths depending on which comes
    // first.
    EXPECT_EQ(valuesEqual(c.b, c.a), c.equal) << label;
    // Unequal values may share a hash, so only equal pairs are held to this.
    if (c.equal) {
      EXPECT_EQ(valueHash(c.a), valueHash(c.b)) << label;
    }
  }
}

// The result is -1 or 1 by value, whatever the kinds of the two numbers, and digits too fine for a
// double still decide.
TEST(ScriptValueDecimalTest, SortsByValueAmongOtherNumbers) {
  EXPECT_EQ(compareValues(decimal("0.1"), ScriptValue::real(0.2), Comparison::Compare), -1);
  EXPECT_EQ(compareValues(ScriptValue::int32(3), decimal("2.5"), Comparison::Compare), 1);
  EXPECT_EQ(compareValues(decimal("0.30000000000000000000000000000000000001"), decimal("0.3"), Comparison::Compare), 1);
  EXPECT_EQ(compareValues(decimal("9007199254740993"), ScriptValue::int64(9007199254740992), Comparison::Compare), 1);
  EXPECT_EQ(compareValues(decimal("5"), ScriptValue("4"), Comparison::Compare), -1);  // numbers before texts
  // Even a huge negative decimal lies above negative infinity, and the next check puts a NaN below
  // a decimal.
  EXPECT_EQ(compareValues(decimal("-1e100"), ScriptValue::real(-std::numeric_limits<double>::infinity()),
                          Comparison::Compare),
            1);
  EXPECT_EQ(compareValues(decimal("1"), ScriptValue::real(std::nan("")), Comparison::Compare), 1);

  List values{decimal("2.5"), ScriptValue::int32(1),  ScriptValue::real(2.25),
              decimal("-3"),  ScriptValue::real(2.5), decimal("0.1")};
  sortValues(values, Comparison::Compare);
  // The text cannot tell the decimal 2.5 from the real 2.5, so the kind of the fifth value is
  // checked as well.
  EXPECT_EQ(textForm(ScriptValue(values)), "(-3, 0.1, 1, 2.25, 2.5, 2.5)");
  // Stable: the decimal 2.5 came before the real 2.5.
  EXPECT_TRUE(values[4].numberIf()->isDecimal());
}

// The fraction is cut toward zero, so -7.9 reads as -7 and not -8, and a value beyond 32 bits is
// held at the largest one, 2147483647.
TEST(ScriptValueDecimalTest, ReadsAsItsValueWhereANumberIsRead) {
  EXPECT_EQ(integerReading(decimal("7.9")), 7);
  EXPECT_EQ(integerReading(decimal("-7.9")), -7);
  EXPECT_EQ(integerReading(decimal("1e+50")), std::numeric_limits<int32_t>::max());
}

// The decimal kind does not survive a save: even the whole number 1000 is written as a real, and
// reading it back gives the real 1000.0. Strict equality makes the last two checks prove the kind
// as well as the value.
TEST(ScriptValueDecimalTest, IsSavedInAPropertyListAsAReal) {
  Record record;
  record.set(std::string("sum"), decimal("1000"));
  record.set(std::string("tenth"), decimal("0.1"));
  std::optional<std::string> xml = xmlDataFromPropertyList(ScriptValue(record));
  ASSERT_TRUE(xml.has_value());
  EXPECT_NE(xml->find("<real>"), std::string::npos) << *xml;
  EXPECT_EQ(xml->find("<integer>"), std::string::npos) << *xml;
  std::optional<ScriptValue> back = propertyListFromData(*xml);
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->isRecord());
  EXPECT_EQ(*back->recordIf()->find("sum"), ScriptValue::real(1000.0));
  EXPECT_EQ(*back->recordIf()->find("tenth"), ScriptValue::real(0.1));
}

}  // namespace
}  // namespace quillet
