#include "Library/DecimalArithmetic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Library/TextForm.h"
#include "Library/ValueReadings.h"

namespace quillet {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An exponent this large is far outside the range either way; refusing it
// before the parser sees it keeps "1e999999999999" from wrapping around.
constexpr int kMaxExponentDigits = 6;

/// A decimal as sign, significant digits (no trailing zeros) and the
/// exponent of the first digit: -1.25 is {true, "125", 0}.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

/// 10^k for the exponents that scaling to and from 38 whole digits needs.
/// Decimal powers of ten are exact, so scaling by them is too.
template <class Value>
const Value& powerOfTen(int k) {
  constexpr int kLowest = -400;
  constexpr int kHighest = 400;
  static const std::vector<Value> table = [] {
    std::vector<Value> powers;
    for (int i = kLowest; i <= kHighest; ++i) {
      powers.emplace_back("1e" + std::to_string(i));
    }
    return powers;
  }();
  return table[static_cast<size_t>(std::clamp(k, kLowest, kHighest) - kLowest)];
}

constexpr int kWholeDigits = 38;
// Far outside the range, and beyond every double, yet within the table of
// powers of ten: values read from outside may be this large or small.
constexpr int kMaxHeldExponent = 360;
constexpr uint64_t kTenTo19 = 10000000000000000000ULL;

/// The digits of a nonzero finite value rounded to 38 (half away from zero).
/// Formatting through the library's text takes most of a command's time;
/// scaling to a 38-digit whole number and reading it as two 64-bit halves
/// gives the same digits several times faster.
template <class Value>
std::optional<DecimalDigits> digitsOf(const Value& value) {
  if (!boost::multiprecision::isfinite(value) || value.is_zero()) {
    return std::nullopt;
  }
  DecimalDigits out;
  out.negative = value.sign() < 0;
  out.exponent = static_cast<int>(value.backend().order());
  if (out.exponent < -kMaxHeldExponent || out.exponent > kMaxHeldExponent) {
    return std::nullopt;
  }
  Value whole = boost::multiprecision::round(boost::multiprecision::abs(value) *
                                             powerOfTen<Value>(kWholeDigits - 1 - out.exponent));
  if (whole >= powerOfTen<Value>(kWholeDigits)) {
    // Rounding carried into a new digit: 9.99...95 became 10.
    whole = powerOfTen<Value>(kWholeDigits - 1);
    ++out.exponent;
  }
  const Value high = boost::multiprecision::trunc(whole * powerOfTen<Value>(-19));
  const auto highPart = high.template convert_to<uint64_t>();
  const auto lowPart = Value(whole - high * powerOfTen<Value>(19)).template convert_to<uint64_t>();
  if (lowPart >= kTenTo19) {
    return std::nullopt;
  }
  std::string low = std::to_string(lowPart);
  out.digits = std::to_string(highPart) + std::string(19 - low.size(), '0') + low;
  while (out.digits.size() > 1 && out.digits.back() == '0') {
    out.digits.pop_back();
  }
  if (out.digits.front() == '0') {
    return std::nullopt;
  }
  return out;
}

/// The value the digits stand for, built without parsing text.
template <class Value>
Value valueOf(const DecimalDigits& parts) {
  std::string padded = parts.digits + std::string(static_cast<size_t>(kWholeDigits) - parts.digits.size(), '0');
  uint64_t high = 0;
  uint64_t low = 0;
  std::from_chars(padded.data(), padded.data() + 19, high);
  std::from_chars(padded.data() + 19, padded.data() + padded.size(), low);
  Value v = (Value(high) * powerOfTen<Value>(19) + Value(low)) * powerOfTen<Value>(parts.exponent - (kWholeDigits - 1));
  return parts.negative ? Value(-v) : v;
}

/// How far a decimal text of fromText's form reaches: the number of
/// mantissa digits and whether its exponent stays within bounds. Zero
/// digits means the text is not of that form.
struct TextShape {
  size_t digits = 0;
  bool exponentInBounds = true;
};

TextShape shapeOf(std::string_view text) {
  TextShape shape;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  size_t mantissaDigits = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    ++mantissaDigits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0) {
    return {};
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    size_t exponentStart = i;
    while (i < text.size() && text[i] == '0') {
      ++i;
    }
    size_t significantStart = i;
    while (i < text.size() && isDigit(text[i])) {
      ++i;
    }
    if (i == exponentStart) {
      return {};
    }
    shape.exponentInBounds = i - significantStart <= static_cast<size_t>(kMaxExponentDigits);
  }
  if (i != text.size()) {
    return {};
  }
  shape.digits = mantissaDigits;
  return shape;
}

}  // namespace

std::optional<Decimal> Decimal::rounded(const Value& raw) {
  if (!boost::multiprecision::isfinite(raw)) {
    return std::nullopt;
  }
  if (raw.is_zero()) {
    return Decimal();
  }
  // The type keeps guard digits beyond the 38; they are cut here, so the
  // stored value is the one its text shows.
  std::optional<DecimalDigits> parts = digitsOf(raw);
  if (!parts || parts->exponent < kMinExponent || parts->exponent > kMaxExponent) {
    return std::nullopt;
  }
  return Decimal(valueOf<Value>(*parts));
}

std::optional<Decimal> Decimal::fromText(std::string_view text) {
  TextShape shape = shapeOf(text);
  if (shape.digits == 0 || !shape.exponentInBounds) {
    return std::nullopt;
  }
  Value value;
  try {
    value = Value(std::string(text));
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  if (!boost::multiprecision::isfinite(value)) {
    return std::nullopt;
  }
  if (value.is_zero()) {
    return Decimal();
  }
  if (std::abs(value.backend().order()) > kMaxHeldExponent) {
    return std::nullopt;
  }
  if (shape.digits <= static_cast<size_t>(kSignificantDigits)) {
    return Decimal(std::move(value));
  }
  std::optional<DecimalDigits> parts = digitsOf(value);
  if (!parts) {
    return std::nullopt;
  }
  return Decimal(valueOf<Value>(*parts));
}

std::optional<Decimal> Decimal::leadingNumberOf(std::string_view text) {
  size_t start = 0;
  while (start < text.size() &&
         (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r')) {
    ++start;
  }
  const size_t length = leadingDecimalLength(text.substr(start));
  if (length == 0) {
    return Decimal();
  }
  return fromText(text.substr(start, length));
}

std::optional<Decimal> Decimal::fromNumber(const Number& number) {
  if (number.isDecimal()) {
    return fromText(number.decimalText());
  }
  if (number.isReal()) {
    const double d = number.toDouble();
    if (!std::isfinite(d)) {
      return std::nullopt;
    }
    char buffer[64];
    std::to_chars_result written{};
    if (d == std::trunc(d) && std::fabs(d) < 1e38) {
      // With a precision the digits are exact, and at most 38 of them.
      written = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 0);
    } else if (number.kind() == NumberKind::Float32) {
      written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(d));
    } else {
      written = std::to_chars(buffer, buffer + sizeof buffer, d);
    }
    if (written.ec != std::errc()) {
      return std::nullopt;
    }
    return fromText(std::string_view(buffer, static_cast<size_t>(written.ptr - buffer)));
  }
  if (number.isUnsigned64()) {
    return Decimal(Value(number.toUInt64()));
  }
  return Decimal(Value(number.toInt64()));
}

std::optional<Decimal> Decimal::plus(const Decimal& other) const { return rounded(value_ + other.value_); }

std::optional<Decimal> Decimal::minus(const Decimal& other) const { return rounded(value_ - other.value_); }

std::optional<Decimal> Decimal::times(const Decimal& other) const { return rounded(value_ * other.value_); }

std::optional<Decimal> Decimal::dividedBy(const Decimal& other) const {
  if (other.isZero()) {
    return std::nullopt;
  }
  return rounded(value_ / other.value_);
}

int Decimal::compare(const Decimal& other) const {
  int c = value_.compare(other.value_);
  return (c > 0) - (c < 0);
}

bool Decimal::isZero() const { return value_.is_zero(); }

bool Decimal::integerPartIsZero() const { return boost::multiprecision::abs(value_) < 1; }

std::string Decimal::canonicalText() const {
  if (value_.is_zero()) {
    return "0";
  }
  std::optional<DecimalDigits> parts = digitsOf(value_);
  if (!parts) {
    return "0";
  }
  const std::string& digits = parts->digits;
  const int exponent = parts->exponent;
  std::string out = parts->negative ? "-" : "";
  constexpr int kLowestPlainExponent = -10;
  if (exponent < kLowestPlainExponent || exponent >= kSignificantDigits) {
    // The exponent form of the real text: "1e-11", "1.5e+40".
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) {
      out += '0';
    }
    out += std::to_string(magnitude);
    return out;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto wholeDigits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= wholeDigits) {
    out += digits;
    out.append(wholeDigits - digits.size(), '0');
    return out;
  }
  out.append(digits, 0, wholeDigits);
  out += '.';
  out.append(digits, wholeDigits);
  return out;
}

double Decimal::approximation() const {
  const std::string text = canonicalText();
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Only values read from outside the range get here.
    const bool negative = text.front() == '-';
    const bool huge = value_.compare(Value(1)) > 0 || value_.compare(Value(-1)) < 0;
    return huge ? (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity())
                : (negative ? -0.0 : 0.0);
  }
  (void)end;
  return d;
}

Number Decimal::toNumber() const {
  std::string text = canonicalText();
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  (void)end;
  if (ec != std::errc()) {
    d = approximation();
  }
  return Number::decimal(std::move(text), d);
}

}  // namespace quillet
