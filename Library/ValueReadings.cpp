/*
 * Reads numbers out of text and script values by taking the longest numeric prefix and ignoring
 * whatever follows it. Integer text is scanned in one place, leadingInteger64, and the 32-bit form
 * narrows that result. Real text is first measured by leadingDecimalLength, and only the measured
 * part is converted. The readings of a ScriptValue try a number, then text, and give none for
 * other kinds, so a caller can tell "no reading" from 0.
 */
#include "Library/ValueReadings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace quillet {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The range tests come before the cast because converting a double that does not fit an int32_t is
// undefined behaviour. NaN needs its own test, since it compares false with both limits.
int32_t clampToInt32(double v) {
  if (std::isnan(v)) {
    return 0;
  }
  if (v >= 2147483647.0) {
    return std::numeric_limits<int32_t>::max();
  }
  if (v <= -2147483648.0) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t leadingInteger(std::string_view text) {
  const int64_t value = leadingInteger64(text);
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t leadingInteger64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Kept as a magnitude up to 2^63, the one magnitude only a negative number has.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t magnitude = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // The test divides instead of multiplying, so nothing can overflow. After 922337203685477580,
    // a digit 8 still fits and gives exactly 2^63, while a 9 saturates. Once at kLimit the
    // magnitude stays there, however many digits follow.
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  if (negative) {
    // The magnitude 2^63 has no positive int64_t to negate, so the minimum is returned directly.
    return magnitude == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  }
  return magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

// White space is not skipped here, so " 5" gives 0; leadingReal steps over it before calling.
size_t leadingDecimalLength(std::string_view text) {
  // The longest prefix of the decimal form: sign, digits, fraction, exponent.
  // Words like "inf" and "nan", and hexadecimal, are not numbers here.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  size_t digits = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    ++digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      ++digits;
    }
  }
  // Digits on either side of the point count together: "5." and ".5" both have length 2, while "-"
  // and "." have none and give 0.
  if (digits == 0) {
    return 0;
  }
  size_t end = i;
  // "2e" and "2e+" end before the "e": only an exponent with digits counts.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      ++j;
    }
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) {
        ++j;
      }
      end = j;
    }
  }
  return end;
}

double leadingReal(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && isSpace(text[start])) {
    ++start;
  }
  const size_t length = leadingDecimalLength(text.substr(start));
  if (length == 0) {
    return 0;
  }
  // strtod needs a terminated string, which a string_view does not promise. The cut also keeps it
  // from reading forms it knows but this reading excludes: "0x1F" is cut to "0".
  std::string number(text.substr(start, length));
  return std::strtod(number.c_str(), nullptr);
}

std::optional<int32_t> integerReading(const ScriptValue& value) {
  if (const Number* n = value.numberIf()) {
    if (n->isReal() || n->isDecimal()) {
      return clampToInt32(std::trunc(n->toDouble()));
    }
    int64_t v = n->toInt64();
    if (v > std::numeric_limits<int32_t>::max()) {
      return std::numeric_limits<int32_t>::max();
    }
    if (v < std::numeric_limits<int32_t>::min()) {
      return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(v);
  }
  if (const std::string* text = value.textIf()) {
    return leadingInteger(*text);
  }
  return std::nullopt;
}

std::optional<int64_t> integerReading64(const ScriptValue& value) {
  if (const Number* n = value.numberIf()) {
    // A decimal's plain text holds its integer part exactly, where its
    // double may not; the exponent forms are far outside or inside 1.
    if (n->isDecimal() && n->decimalText().find('e') == std::string::npos) {
      return leadingInteger64(n->decimalText());
    }
    return n->toInt64();
  }
  if (const std::string* text = value.textIf()) {
    return leadingInteger64(*text);
  }
  return std::nullopt;
}

std::optional<float> realReading(const ScriptValue& value) {
  if (const Number* n = value.numberIf()) {
    return static_cast<float>(n->toDouble());
  }
  if (const std::string* text = value.textIf()) {
    return static_cast<float>(leadingReal(*text));
  }
  return std::nullopt;
}

std::optional<uint8_t> flagReading(const ScriptValue& value) {
  auto integer = integerReading(value);
  if (!integer) {
    return std::nullopt;
  }
  // The value is already clamped to 32 bits when the low byte is taken, so 256 gives 0, -1 gives
  // 255, and 3000000000 becomes 2147483647 and gives 255.
  return static_cast<uint8_t>(static_cast<uint32_t>(*integer) & 0xffu);
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace quillet
