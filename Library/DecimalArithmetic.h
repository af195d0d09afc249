// Exact decimal arithmetic with 38 significant digits, for the number
// variables of the store: repeated sums of decimal fractions (0.1 ten
// thousand times) stay exact, where binary reals would drift.
#pragma once

// GCC 12 at -O3 takes the string copies in Boost's parsing of decimal text
// for overlapping ones: a known false -Wrestrict, silenced for that header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#include <boost/multiprecision/cpp_dec_float.hpp>
#pragma GCC diagnostic pop
#include <optional>
#include <string>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

/// A finite decimal of at most 38 significant digits whose magnitude, unless
/// it is zero, lies in [1e-128, 1e128): the range the host's decimal numbers
/// keep, which also keeps every approximation a finite double.
class Decimal {
 public:
  static constexpr int kSignificantDigits = 38;
  static constexpr int kMinExponent = -128;
  static constexpr int kMaxExponent = 127;

  Decimal() = default;

  /// Reads a number. Integers are exact. A real below 1e38 that has no
  /// fraction is exact as well (its shortest text would round the digits it
  /// does hold); any other real reads as its shortest round-trip text, so
  /// the real 0.1 is the decimal 0.1. A 32-bit real reads as its own
  /// shortest text. Decimals read as themselves. None for NaN and infinities.
  /// The range is not checked here: an operand only has to give a result
  /// inside it.
  static std::optional<Decimal> fromNumber(const Number& number);

  /// Reads decimal text: an optional sign, digits with an optional point
  /// (at least one digit), an optional exponent ("e" or "E", optional sign,
  /// digits); nothing else, not even blanks. More than 38 digits are rounded.
  /// None for any other text and for a magnitude beyond 10^360 or below
  /// 10^-360 (far outside the range and beyond every double).
  static std::optional<Decimal> fromText(std::string_view text);

  /// The leading decimal number of a text (blanks first, then what fromText
  /// reads, as far as it goes); 0 when the text does not start with one.
  static std::optional<Decimal> leadingNumberOf(std::string_view text);

  /// Results rounded to 38 significant digits (a tie away from zero, as the
  /// platform's decimal numbers round); none when the result is out
  /// of range, and for division by zero.
  std::optional<Decimal> plus(const Decimal& other) const;
  std::optional<Decimal> minus(const Decimal& other) const;
  std::optional<Decimal> times(const Decimal& other) const;
  std::optional<Decimal> dividedBy(const Decimal& other) const;

  /// -1, 0 or 1, exactly.
  int compare(const Decimal& other) const;
  bool isZero() const;
  /// Whether the part before the point is 0 (the magnitude is below 1).
  bool integerPartIsZero() const;

  /// The shortest text that reads back as this decimal: plain digits with a
  /// point where needed ("1000", "0.1", "-2.5", "0.000001"), and an exponent
  /// only below 1e-10 or from 1e38 on ("1e-11", "1.5e+40"). Zero is "0".
  std::string canonicalText() const;
  /// The double nearest to the decimal.
  double approximation() const;
  /// The decimal as a Number of kind Decimal.
  Number toNumber() const;

 private:
  using Value = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<kSignificantDigits>,
                                              boost::multiprecision::et_off>;
  explicit Decimal(Value value) : value_(std::move(value)) {}
  /// Rounds a raw result to 38 digits and checks its range.
  static std::optional<Decimal> rounded(const Value& raw);

  Value value_;
};

}  // namespace quillet
