/*
 * Checks how values are read as 32-bit and 64-bit integers, 32-bit reals and 8-bit flags. Tables
 * of texts drive the leading-number parsers, and the same texts then go through the value
 * readings, so both layers must agree. Numbers out of range clamp to the nearest end of the
 * integer type, while a flag keeps only the low bits of its integer. Null, missing values, lists
 * and records expect an empty optional, which differs from the 0 given for text without a leading
 * number.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Library/TextForm.h"
#include "Library/ValueReadings.h"

namespace quillet {
namespace {

// These are the clamping ends expected of the 32-bit reading, and the low 8 bits of the flag
// reading are taken after that clamp.
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

struct TextIntegerCase {
  const char* text;
  int32_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Without it a failure would show the parameter as raw bytes.
void PrintTo(const TextIntegerCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class LeadingIntegerTest : public ::testing::TestWithParam<TextIntegerCase> {};

TEST_P(LeadingIntegerTest, ReadsTheLeadingDecimalInteger) {
  EXPECT_EQ(leadingInteger(GetParam().text), GetParam().expected);
  // The integer reading of a text is exactly this.
  EXPECT_EQ(integerReading(ScriptValue(GetParam().text)), GetParam().expected);
}

// Leading whitespace is skipped, then one optional sign must touch the first digit, so "- 3" and
// "+-3" give 0. Reading stops at the first non-digit: "1e5" is 1, and "0x1F" is 0 because it ends
// at the x. Digit runs too long for 32 bits clamp instead of wrapping, so "2147483648" gives
// 2147483647. These cases keep numbered test names, since the texts hold characters a test name
// can't.
INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingIntegerTest,
    ::testing::Values(TextIntegerCase{"42", 42}, TextIntegerCase{"12abc", 12}, TextIntegerCase{"abc", 0},
                      TextIntegerCase{"", 0}, TextIntegerCase{"   7", 7}, TextIntegerCase{"\t\n\r\f\v 8", 8},
                      TextIntegerCase{"-15", -15}, TextIntegerCase{"+15", 15}, TextIntegerCase{"  -3 apples", -3},
                      TextIntegerCase{"- 3", 0}, TextIntegerCase{"+-3", 0}, TextIntegerCase{"--3", 0},
                      TextIntegerCase{"2.9", 2}, TextIntegerCase{"-2.9", -2}, TextIntegerCase{"1e5", 1},
                      TextIntegerCase{"0x1F", 0}, TextIntegerCase{"007", 7}, TextIntegerCase{"x12", 0},
                      TextIntegerCase{"2147483647", kInt32Max}, TextIntegerCase{"2147483648", kInt32Max},
                      TextIntegerCase{"99999999999999999999999999", kInt32Max},
                      TextIntegerCase{"-2147483648", kInt32Min}, TextIntegerCase{"-2147483649", kInt32Min},
                      TextIntegerCase{"-99999999999999999999999999", kInt32Min}));

struct TextRealCase {
  const char* text;
  double expected;
};

void PrintTo(const TextRealCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class LeadingRealTest : public ::testing::TestWithParam<TextRealCase> {};

// The parser is compared as a double with a few units of rounding allowed. The value reading must
// match exactly once the expected double is narrowed to a float.
TEST_P(LeadingRealTest, ReadsTheLeadingDecimalNumber) {
  EXPECT_DOUBLE_EQ(leadingReal(GetParam().text), GetParam().expected);
  EXPECT_EQ(realReading(ScriptValue(GetParam().text)), static_cast<float>(GetParam().expected));
}

// A digit is needed on at least one side of the point, so ".5" and "5." are numbers but "." is 0.
// An exponent without digits is dropped, leaving "1e+" as 1. The words inf and nan and the
// hexadecimal "0x10" give 0, although strtod would accept them, so it can't simply replace this
// parser.
INSTANTIATE_TEST_SUITE_P(Texts, LeadingRealTest,
                         ::testing::Values(TextRealCase{" 1.5e2x", 150.0}, TextRealCase{"2.5", 2.5},
                                           TextRealCase{"-0.25s", -0.25}, TextRealCase{"+3", 3.0},
                                           TextRealCase{".5", 0.5}, TextRealCase{"5.", 5.0}, TextRealCase{".", 0.0},
                                           TextRealCase{"-.", 0.0}, TextRealCase{"e5", 0.0}, TextRealCase{"1e", 1.0},
                                           TextRealCase{"1e+", 1.0}, TextRealCase{"1E-2", 0.01},
                                           TextRealCase{"2e+3", 2000.0}, TextRealCase{"1.2.3", 1.2},
                                           TextRealCase{"abc", 0.0}, TextRealCase{"", 0.0}, TextRealCase{"inf", 0.0},
                                           TextRealCase{"nan", 0.0}, TextRealCase{"0x10", 0.0},
                                           TextRealCase{"\n 7 ", 7.0}));

// Overflow and underflow of the exponent part ways: too large gives positive infinity, too small
// gives zero.
TEST(ValueReadingsTest, HugeExponentsReadAsInfinity) {
  EXPECT_TRUE(std::isinf(leadingReal("1e999")));
  EXPECT_GT(leadingReal("1e999"), 0);
  EXPECT_EQ(leadingReal("1e-999"), 0.0);
}

struct NumberIntegerCase {
  const char* name;
  ScriptValue value;
  // Empty means the value has no integer reading at all; a NaN or a plain word still has one,
  // namely 0.
  std::optional<int32_t> expected;
};

void PrintTo(const NumberIntegerCase& c, std::ostream* out) { *out << c.name; }

class IntegerReadingTest : public ::testing::TestWithParam<NumberIntegerCase> {};

TEST_P(IntegerReadingTest, CutsTowardZeroAndClampsTo32Bits) {
  // The value's text form is added to the failure message because the case name alone doesn't show
  // what was read.
  EXPECT_EQ(integerReading(GetParam().value), GetParam().expected) << textForm(GetParam().value);
}

// Fractions are dropped toward zero, so -2.9 gives -2 where rounding down would give -3. The row
// 2147483646.9 must give 2147483646, one below the maximum, which shows that rounding up or
// clamping too early would fail. NaN has to be handled apart, as converting it to an integer is
// undefined in C++. Case names become test name suffixes, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, IntegerReadingTest,
    ::testing::Values(NumberIntegerCase{"Int32", ScriptValue::int32(-5), -5},
                      NumberIntegerCase{"RealDown", ScriptValue::real(2.9), 2},
                      NumberIntegerCase{"NegativeRealTowardZero", ScriptValue::real(-2.9), -2},
                      NumberIntegerCase{"Float32", Number::float32(7.75F), 7},
                      NumberIntegerCase{"BooleanTrue", ScriptValue::boolean(true), 1},
                      NumberIntegerCase{"Int64Above", ScriptValue::int64(int64_t{1} << 40), kInt32Max},
                      NumberIntegerCase{"Int64Below", ScriptValue::int64(-(int64_t{1} << 40)), kInt32Min},
                      NumberIntegerCase{"UInt64Max", Number::uint64(std::numeric_limits<uint64_t>::max()), kInt32Max},
                      NumberIntegerCase{"UInt32Above", Number::uint32(4000000000U), kInt32Max},
                      NumberIntegerCase{"RealAbove", ScriptValue::real(1e20), kInt32Max},
                      NumberIntegerCase{"RealBelow", ScriptValue::real(-1e20), kInt32Min},
                      NumberIntegerCase{"RealJustBelowMax", ScriptValue::real(2147483646.9), 2147483646},
                      NumberIntegerCase{"Infinity", ScriptValue::real(std::numeric_limits<double>::infinity()),
                                        kInt32Max},
                      NumberIntegerCase{"NaN", ScriptValue::real(std::numeric_limits<double>::quiet_NaN()), 0},
                      NumberIntegerCase{"Text", ScriptValue(" 12abc"), 12},
                      NumberIntegerCase{"Null", ScriptValue::null(), std::nullopt},
                      NumberIntegerCase{"Missing", ScriptValue::missing(), std::nullopt},
                      NumberIntegerCase{"List", ScriptValue(List{ScriptValue::int32(1)}), std::nullopt},
                      NumberIntegerCase{"Record", ScriptValue(Record{}), std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ValueReadingsTest, TheWideIntegerReadingKeeps64Bits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    ScriptValue value;
    std::optional<int64_t> expected;
  };
  // A decimal carries its digits and a double, and the digits decide: "9007199254740993.5" gives
  // 9007199254740993, while its double would give 9007199254740992. Its exponent counts too, so
  // "1e-11" is 0 and "1.5e+40" clamps, where the leading digits alone would give 1 for both. Texts
  // above 32 bits, such as " 3000000000 apples", come through whole.
  const Case cases[] = {
      {"Int64", ScriptValue::int64(3000000000), 3000000000},
      {"UInt32", Number::uint32(4294967295U), 4294967295},
      {"UInt64Max", Number::uint64(std::numeric_limits<uint64_t>::max()), kMax},
      {"Real", ScriptValue::real(3e9 + 0.7), 3000000000},
      {"NegativeReal", ScriptValue::real(-3e9 - 0.7), -3000000000},
      {"RealAbove", ScriptValue::real(1e30), kMax},
      {"RealBelow", ScriptValue::real(-1e30), kMin},
      {"NaN", ScriptValue::real(std::numeric_limits<double>::quiet_NaN()), 0},
      {"DecimalExactBeyondADouble", Number::decimal("9007199254740993.5", 9007199254740992.0), 9007199254740993},
      {"NegativeDecimal", Number::decimal("-12.9", -12.9), -12},
      {"TinyDecimal", Number::decimal("1e-11", 1e-11), 0},
      {"HugeDecimal", Number::decimal("1.5e+40", 1.5e40), kMax},
      {"Text", ScriptValue(" 3000000000 apples"), 3000000000},
      {"TextAtTheTop", ScriptValue("9223372036854775807"), kMax},
      {"TextAboveTheTop", ScriptValue("9223372036854775808"), kMax},
      {"TextAtTheBottom", ScriptValue("-9223372036854775808"), kMin},
      {"TextBelowTheBottom", ScriptValue("-99999999999999999999999"), kMin},
      {"Word", ScriptValue("many"), 0},
      {"Missing", ScriptValue::missing(), std::nullopt},
      {"List", ScriptValue(List{}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(integerReading64(c.value), c.expected) << c.name;
  }
}

TEST(ValueReadingsTest, RealReadingIsA32BitRealOfNumbersAndTexts) {
  EXPECT_EQ(realReading(ScriptValue::int32(3)), 3.0F);
  // The double 0.1 is narrowed to the nearest float, so the comparison is with 0.1F and not with
  // 0.1.
  EXPECT_EQ(realReading(ScriptValue::real(0.1)), 0.1F);
  EXPECT_EQ(realReading(ScriptValue::boolean(true)), 1.0F);
  EXPECT_EQ(realReading(ScriptValue("2.5 seconds")), 2.5F);
  EXPECT_EQ(realReading(ScriptValue("soon")), 0.0F);
  // The largest uint64, 2^64 - 1, has no exact float and rounds up to 2^64.
  EXPECT_EQ(realReading(Number::uint64(std::numeric_limits<uint64_t>::max())), 18446744073709551616.0F);
  // A double beyond the float range, about 3.4e38, becomes infinity; unlike the integer readings,
  // this one doesn't clamp.
  EXPECT_TRUE(std::isinf(*realReading(ScriptValue::real(1e300))));
  EXPECT_FALSE(realReading(ScriptValue::null()).has_value());
  EXPECT_FALSE(realReading(ScriptValue::missing()).has_value());
  EXPECT_FALSE(realReading(ScriptValue(List{})).has_value());
}

struct FlagCase {
  const char* name;
  ScriptValue value;
  // A byte and not a bool, since values such as 255 must survive the reading.
  std::optional<uint8_t> expected;
};

void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.name; }

class FlagReadingTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagReadingTest, KeepsTheLow8BitsOfTheIntegerReading) {
  EXPECT_EQ(flagReading(GetParam().value), GetParam().expected) << textForm(GetParam().value);
}

// The integer is cut first and masked second: 256.9 becomes 256, whose low 8 bits are 0, and 257
// leaves 1. A nonzero number can therefore read as off. Minus one has all its bits set and gives
// 255.
INSTANTIATE_TEST_SUITE_P(Values, FlagReadingTest,
                         ::testing::Values(FlagCase{"One", ScriptValue::int32(1), 1},
                                           FlagCase{"Zero", ScriptValue::int32(0), 0},
                                           FlagCase{"TwoFiftySixIsOff", ScriptValue::int32(256), 0},
                                           FlagCase{"TwoFiftySevenIsOne", ScriptValue::int32(257), 1},
                                           FlagCase{"MinusOne", ScriptValue::int32(-1), 255},
                                           FlagCase{"RealCutFirst", ScriptValue::real(256.9), 0},
                                           FlagCase{"SmallRealIsOff", ScriptValue::real(0.9), 0},
                                           FlagCase{"Text", ScriptValue("257"), 1},
                                           FlagCase{"TextWord", ScriptValue("yes"), 0},
                                           FlagCase{"BooleanTrue", ScriptValue::boolean(true), 1},
                                           FlagCase{"Null", ScriptValue::null(), std::nullopt},
                                           FlagCase{"Missing", ScriptValue::missing(), std::nullopt}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace quillet
