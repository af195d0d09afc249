// Exact decimal arithmetic: reading numbers and texts, the four operations
// with their rounding and range, and the canonical text.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Library/DecimalArithmetic.h"

namespace quillet {
namespace {

std::string textOf(const std::optional<Decimal>& decimal) { return decimal ? decimal->canonicalText() : "<none>"; }

// For texts that a test relies on being readable. If one is not, the failure is recorded and the
// test goes on with a default Decimal, which is zero.
Decimal parsed(const char* text) {
  std::optional<Decimal> decimal = Decimal::fromText(text);
  EXPECT_TRUE(decimal.has_value()) << text;
  return decimal.value_or(Decimal());
}

TEST(DecimalArithmeticTest, NumbersReadAsTheDecimalTheyShow) {
  struct Case {
    Number number;
    const char* text;
  };
  // The source type decides how the digits are obtained. 4611686018427387904 is 2^62, whose
  // shortest round-trip text has only 16 significant digits, so integral reals are written out in
  // full. Negative zero loses its sign, and a number that is already decimal is read from its own
  // text.
  const Case cases[] = {
      {Number::int32(-7), "-7"},
      {Number::int64(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Number::uint64(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Number::boolean(true), "1"},
      // Shortest round-trip text, not the binary value's 55 digits.
      {Number::float64(0.1), "0.1"},
      {Number::float64(-2.5), "-2.5"},
      {Number::float32(0.1f), "0.1"},
      // Integral reals hold every digit; the shortest text would round them.
      {Number::float64(4611686018427387904.0), "4611686018427387904"},
      {Number::float64(1e20), "100000000000000000000"},
      {Number::float64(1e300), "1e+300"},
      {Number::float64(-0.0), "0"},
      {Number::decimal("0.3", 0.3), "0.3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textOf(Decimal::fromNumber(c.number)), c.text) << c.text;
  }
  // NaN and the infinities have no decimal digits, so the result is empty rather than zero.
  EXPECT_FALSE(Decimal::fromNumber(Number::float64(std::nan(""))).has_value());
  EXPECT_FALSE(Decimal::fromNumber(Number::float64(std::numeric_limits<double>::infinity())).has_value());
  EXPECT_FALSE(Decimal::fromNumber(Number::float64(-std::numeric_limits<double>::infinity())).has_value());
}

TEST(DecimalArithmeticTest, TextReadsOnlyInDecimalForm) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  // The whole text must be a number, so even a space at either end is refused. Exponents are
  // accepted up to 360 either way and refused from 361, except for zero, where "0e99999" is simply
  // 0. Rounding can carry through all digits, as the row of nines that becomes 1 shows.
  const Case cases[] = {
      {"12.50", "12.5"},
      {"+3", "3"},
      {"-.5", "-0.5"},
      {"5.", "5"},
      {"1E3", "1000"},
      {"1e-3", "0.001"},
      {"-0", "0"},
      {"0000.000100", "0.0001"},
      // 40 digits are rounded to 38.
      {"0.12345678901234567890123456789012345678912", "0.12345678901234567890123456789012345679"},
      {"1234567890123456789012345678901234567891", "1.2345678901234567890123456789012345679e+39"},
      {"0.99999999999999999999999999999999999999999", "1"},
      // A tie on the 39th digit rounds away from zero.
      {"-1.00000000000000000000000000000000000005", "-1.0000000000000000000000000000000000001"},
      {"2.44444444444444444444444444444444444445", "2.4444444444444444444444444444444444445"},
      {"", nullptr},
      {".", nullptr},
      {"abc", nullptr},
      {" 1", nullptr},
      {"1 ", nullptr},
      {"1e", nullptr},
      {"1e+", nullptr},
      {"inf", nullptr},
      {"nan", nullptr},
      {"0x10", nullptr},
      {"1e9999999999999", nullptr},
      {"1e100000000", nullptr},
      {"1e360", "1e+360"},
      {"-1e-360", "-1e-360"},
      {"1e361", nullptr},
      {"1e-361", nullptr},
      {"0e99999", "0"},
  };
  for (const auto& c : cases) {
    std::optional<Decimal> decimal = Decimal::fromText(c.text);
    if (c.canonical) {
      EXPECT_EQ(textOf(decimal), c.canonical) << '"' << c.text << '"';
    } else {
      // Prints what was read, since the refused text alone would not show how it was
      // misunderstood.
      EXPECT_FALSE(decimal.has_value()) << '"' << c.text << "\" read as " << textOf(decimal);
    }
  }
}

// The forgiving counterpart of fromText: leading white space is skipped and reading stops at the
// last point where the number was complete. "7e+" gives 7, because the exponent never gets a
// digit, and "1e2e3" gives 100. A comma ends the number, so "1,5" is 1.
TEST(DecimalArithmeticTest, TheLeadingNumberOfATextIsReadAsFarAsItGoes) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  const Case cases[] = {
      {"  0.1 apples", "0.1"}, {"-2.5e1x", "-25"}, {"7e", "7"},   {"7e+", "7"},     {"3.5.2", "3.5"},
      {"apples", "0"},         {"", "0"},          {"+", "0"},    {"\t\n42", "42"}, {"1,5", "1"},
      {".25", "0.25"},         {"1e2e3", "100"},   {"-0.0", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textOf(Decimal::leadingNumberOf(c.text)), c.canonical) << '"' << c.text << '"';
  }
  // No number at all counts as 0, but a number that is out of range gives no result, so the two
  // stay distinguishable.
  EXPECT_FALSE(Decimal::leadingNumberOf("1e99999999").has_value());
}

TEST(DecimalArithmeticTest, OperationsAreExactToThirtyEightDigits) {
  struct Case {
    const char* a;
    char operation;
    const char* b;
    const char* result;  // nullptr: none
  };
  // Results must lie between 1e-128 and just under 1e128, a narrower range than fromText accepts.
  // So 1e-100 / 1e100 has readable operands but no result, as 1e-200 is too small. The long row of
  // nines is rounded up to 1e128 when it is read, and adding 0 then finds it out of range.
  const Case cases[] = {
      {"0.1", '+', "0.2", "0.3"},
      {"1", '-', "0.9", "0.1"},
      {"3", '+', "4", "7"},
      {"2.5", '-', "2.5", "0"},
      {"-1.5", '*', "-2", "3"},
      {"0.1", '*', "0.1", "0.01"},
      {"1", '/', "4", "0.25"},
      {"1", '/', "3", "0.33333333333333333333333333333333333333"},
      {"2", '/', "3", "0.66666666666666666666666666666666666667"},
      {"-10", '/', "4", "-2.5"},
      // The exact difference has 39 digits, the last a 5: a tie, rounded away from zero.
      {"29.572652", '-', "0.0000000000000000988415802528130019255", "29.572651999999999901158419747186998075"},
      // The 38th digit is rounded; a 39th one would have kept the 1.
      {"99999999999999999999999999999999999999", '+', "1", "1e+38"},
      {"99999999999999999999999999999999999998", '+', "1", "99999999999999999999999999999999999999"},
      {"10000000000000000000000000000000000000", '+', "0.1", "10000000000000000000000000000000000000"},
      {"1234567890123456789012345678901234567.8", '*', "1", "1234567890123456789012345678901234567.8"},
      // Division by zero and results out of range have none.
      {"1", '/', "0", nullptr},
      {"0", '/', "0", nullptr},
      {"-5", '/', "0.0", nullptr},
      {"1e100", '*', "1e27", "1e+127"},
      {"1e100", '*', "1e28", nullptr},
      {"-1e100", '*', "1e28", nullptr},
      {"9.999999999999999999999999999999999999999e127", '+', "0", nullptr},
      {"1e-100", '*', "1e-28", "1e-128"},
      {"1e-100", '*', "1e-29", nullptr},
      {"1e-100", '/', "1e100", nullptr},
  };
  for (const auto& c : cases) {
    const Decimal a = parsed(c.a);
    const Decimal b = parsed(c.b);
    std::optional<Decimal> result;
    switch (c.operation) {
      case '+':
        result = a.plus(b);
        break;
      case '-':
        result = a.minus(b);
        break;
      case '*':
        result = a.times(b);
        break;
      // Any sign other than the three above is taken as division, so a new operation in the table
      // needs its own case.
      default:
        result = a.dividedBy(b);
        break;
    }
    // Starting from a std::string makes each + append. With plain literals, " " + c.operation
    // would move a pointer instead.
    const std::string label = std::string(c.a) + " " + c.operation + " " + c.b;
    if (c.result) {
      EXPECT_EQ(textOf(result), c.result) << label;
    } else {
      EXPECT_FALSE(result.has_value()) << label << " gave " << textOf(result);
    }
  }
}

TEST(DecimalArithmeticTest, TenThousandTenthsSumToExactlyOneThousand) {
  // Read through the shortest text, so the double 0.1 becomes exactly one tenth before any adding
  // starts.
  const Decimal tenth = *Decimal::fromNumber(Number::float64(0.1));
  // A default Decimal is zero, which makes it a valid start for the sum.
  Decimal sum;
  for (int i = 0; i < 10000; ++i) {
    sum = *sum.plus(tenth);
  }
  EXPECT_EQ(sum.canonicalText(), "1000");
  EXPECT_EQ(sum.approximation(), 1000.0);
  // The binary sum drifts; this is what the decimal avoids.
  double binary = 0;
  for (int i = 0; i < 10000; ++i) {
    binary += 0.1;
  }
  EXPECT_NE(binary, 1000.0);
}

TEST(DecimalArithmeticTest, CanonicalTextIsPlainForOrdinaryMagnitudes) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // The exponent of the first digit picks the form. From -10 to 37 the number is written out, so
  // 1e37 shows its 38 digits, while 1e38 and 1e-11 switch to exponent form. Digits after the first
  // do not shift the limit: 1.5e-10 is still plain.
  const Case cases[] = {
      {"1000", "1000"},
      {"1e37", "10000000000000000000000000000000000000"},
      {"1.5e37", "15000000000000000000000000000000000000"},
      {"1e38", "1e+38"},
      {"-1.25e40", "-1.25e+40"},
      {"1e-10", "0.0000000001"},
      {"1.5e-10", "0.00000000015"},
      {"1e-11", "1e-11"},
      {"-1.5e-11", "-1.5e-11"},
      {"1e-100", "1e-100"},
      {"123.456", "123.456"},
      {"-0.001", "-0.001"},
  };
  for (const auto& c : cases) {
    const Decimal decimal = parsed(c.text);
    EXPECT_EQ(decimal.canonicalText(), c.canonical) << c.text;
    // Each text reads back as the same decimal.
    std::optional<Decimal> back = Decimal::fromText(decimal.canonicalText());
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(back.has_value()) << c.canonical;
    EXPECT_EQ(back->compare(decimal), 0) << c.canonical;
  }
}

TEST(DecimalArithmeticTest, ApproximationIsTheNearestDouble) {
  EXPECT_EQ(parsed("0.1").approximation(), 0.1);
  EXPECT_EQ(parsed("-2.5").approximation(), -2.5);
  // The extra digit in the 38th place is far below the spacing of doubles near 0.3, so it
  // vanishes.
  EXPECT_EQ(parsed("0.30000000000000000000000000000000000001").approximation(), 0.3);
  EXPECT_EQ(parsed("1e-128").approximation(), 1e-128);
  // 2^53 + 1 lies halfway between two doubles, and the tie goes to the even one, 2^53.
  EXPECT_EQ(parsed("9007199254740993").approximation(), 9007199254740992.0);

  // A decimal stays a kind of its own as a Number: it is not a real, and it keeps its exact text
  // beside the double.
  const Number number = parsed("12.75").toNumber();
  EXPECT_TRUE(number.isDecimal());
  EXPECT_FALSE(number.isReal());
  EXPECT_EQ(number.decimalText(), "12.75");
  EXPECT_EQ(number.toDouble(), 12.75);
  EXPECT_EQ(number.toInt64(), 12);
  // Conversion to an integer cuts toward zero, giving -12 where rounding down would give -13.
  EXPECT_EQ(parsed("-12.75").toNumber().toInt64(), -12);
}

TEST(DecimalArithmeticTest, ComparisonAndIntegerPartAreExact) {
  // Both sides have the same nearest double, so only a comparison of the digits can find the
  // larger one.
  EXPECT_EQ(parsed("0.30000000000000000000000000000000000001").compare(parsed("0.3")), 1);
  EXPECT_EQ(parsed("-1").compare(parsed("1")), -1);
  EXPECT_EQ(parsed("2.50").compare(parsed("2.5")), 0);
  // As a double this would round to 1.0 and seem to have an integer part, so the answer must come
  // from the digits.
  EXPECT_TRUE(parsed("0.99999999999999999999").integerPartIsZero());
  EXPECT_TRUE(parsed("-0.5").integerPartIsZero());
  EXPECT_TRUE(parsed("0").integerPartIsZero());
  EXPECT_FALSE(parsed("1").integerPartIsZero());
  EXPECT_FALSE(parsed("-1.5").integerPartIsZero());
  EXPECT_TRUE(parsed("0").isZero());
  // The smallest magnitude an operation may return still counts as different from zero.
  EXPECT_FALSE(parsed("1e-128").isZero());
}

}  // namespace
}  // namespace quillet
