/*
 * Checks that a printf-style format is used only when it holds at most one conversion, and one
 * that suits the number passed. Each row pairs a format and a number with the expected text, or
 * with no value for a refusal. The format has to be examined before it is used, since a stray "%s"
 * or "%n" would make printf treat something that is no pointer as one.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Library/IntegerFormat.h"

namespace quillet {
namespace {

// An empty text is a valid result and not a refusal: "%.0d" prints nothing for 0.
struct FormatCase {
  const char* format;
  int64_t value;
  std::optional<std::string> expected;  // none: the format is refused
};

// Length letters are accepted but do not narrow the number: "%hhd" prints 300 and not 44, and "%x"
// of -1 shows all 64 bits. "*" is refused because it would take a further argument, and huge
// widths and precisions are refused too.
TEST(IntegerFormatTest, AcceptsExactlyOneIntegerConversion) {
  const FormatCase cases[] = {
      {"%d", 42, "42"},
      {"%d : ", 3, "3 : "},
      {"%i", -7, "-7"},
      {"%5.3d", 7, "  007"},
      {"%-08x|", 255, "ff      |"},
      {"%08X", 255, "000000FF"},
      {"%#o", 8, "010"},
      {"%+d", 5, "+5"},
      {"% d", 5, " 5"},
      {"%u", 5, "5"},
      {"%%d%d", 4, "%d4"},
      {"100%% of %d%%", 9, "100% of 9%"},
      {"%ld", 5000000000, "5000000000"},
      {"%lld", -5000000000, "-5000000000"},
      {"%hhd", 300, "300"},
      {"%zu %%", 1, "1 %"},
      {"%.0d", 0, ""},
      {"[%3d]", 1, "[  1]"},
      {"%d", INT64_MIN, "-9223372036854775808"},
      {"%x", -1, "ffffffffffffffff"},
      {"é%dü", 1, "é1ü"},
      // No conversion: the text is the result, the number unused.
      {"", 1, ""},
      {"Total", 1, "Total"},
      {"- ", 1, "- "},
      {"%%", 1, "%"},
      {"100%% done", 1, "100% done"},

      {"no conversion but a lone %", 1, std::nullopt},
      {"%n", 1, std::nullopt},
      {"%s", 1, std::nullopt},
      {"%d%s", 1, std::nullopt},
      {"%d%d", 1, std::nullopt},
      {"%d and %i", 1, std::nullopt},
      {"%f", 1, std::nullopt},
      {"%c", 65, std::nullopt},
      {"%p", 1, std::nullopt},
      {"%*d", 1, std::nullopt},
      {"%.*d", 1, std::nullopt},
      {"%d%", 1, std::nullopt},
      {"%", 1, std::nullopt},
      {"%1$d", 1, std::nullopt},
      {"%Ld", 1, std::nullopt},
      {"%lf", 1, std::nullopt},
      {"%99999999d", 1, std::nullopt},
      {"%.99999999d", 1, std::nullopt},
      {"%'d", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatInteger(c.format, c.value), c.expected) << '"' << c.format << '"';
  }
}

TEST(IntegerFormatTest, LiteralTextIsCopiedAsItIsEvenWithANul) {
  const std::string format("a\0%d", 4);
  // The literal is split because "\05" would be read as a single octal escape. The length of 3
  // keeps the NUL in the expected text.
  EXPECT_EQ(formatInteger(format, 5), std::string("a\0"
                                                  "5",
                                                  3));
}

// Integer conversions are refused here just as "%f" is refused for integers, and "l" is allowed
// where "h" is not. 12.345 rounds up to 12.35 because the nearest double lies slightly above it.
TEST(IntegerFormatTest, RealFormatsTakeOneRealConversion) {
  struct Case {
    const char* format;
    double value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"%f", 1.5, "1.500000"},        {"%.2f%%", 12.345, "12.35%"}, {"%e", 1500.0, "1.500000e+03"},
      {"%G", 0.0001, "0.0001"},       {"%lf", 2.0, "2.000000"},     {"%08.3f", -1.5, "-001.500"},
      {"%a", 1.0, "0x1p+0"},          {"%d", 1.0, std::nullopt},    {"%f%f", 1.0, std::nullopt},
      {"%s", 1.0, std::nullopt},      {"%n", 1.0, std::nullopt},    {"%hf", 1.0, std::nullopt},
      {"%*f", 1.0, std::nullopt},     {"plain", 1.0, "plain"},      {"50%% off", 1.0, "50% off"},
      {"plain %", 1.0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatReal(c.format, c.value), c.expected) << '"' << c.format << '"';
  }
}

}  // namespace
}  // namespace quillet
