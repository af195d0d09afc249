// The ways the host reads a number out of a script value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

/// A text's leading decimal integer (after white space and an optional
/// sign), clamped to 32 bits; 0 when the text does not start with one.
int32_t leadingInteger(std::string_view text);
/// The same clamped to 64 bits.
int64_t leadingInteger64(std::string_view text);
/// A text's leading decimal number (digits, a fraction, an exponent); 0
/// when the text does not start with one.
double leadingReal(std::string_view text);

/// The length of the decimal number that `text` starts with (sign,
/// digits, fraction, an exponent that has digits); 0 when it starts with none.
size_t leadingDecimalLength(std::string_view text);

/// The value of a hexadecimal digit (either case); -1 for any other character.
int hexDigitValue(char c);

/// The integer reading: a number cut toward zero to 32 bits (clamped), or a
/// text's leading integer. None for any other kind of value.
std::optional<int32_t> integerReading(const ScriptValue& value);
/// The integer reading in 64 bits: a number's integer part (clamped; a
/// decimal's exactly), or a text's leading integer. For the formats, which
/// show the whole number.
std::optional<int64_t> integerReading64(const ScriptValue& value);
/// The real reading as a 32-bit real: a number, or a text's leading number.
std::optional<float> realReading(const ScriptValue& value);
/// The low 8 bits of the integer reading.
std::optional<uint8_t> flagReading(const ScriptValue& value);

}  // namespace quillet
