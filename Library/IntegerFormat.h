// printf-style formats that a script supplies for one number. A script's
// format never reaches the C library as written: it is parsed, checked to
// hold at most one conversion of the expected kind, and rebuilt from its
// pieces before anything is formatted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

/// The format applied to one integer. Accepted: any literal text, any number
/// of "%%", and at most one conversion d, i, u, x, X or o with the flags
/// "-+ #0", a width and a precision in digits and an optional length
/// modifier (h, hh, l, ll, j, z, t; read and ignored: the value is always
/// 64-bit); a format with no conversion gives its text, the number unused.
/// None for any other format: two conversions, "*", %n, %s, %f and the like,
/// a lone "%" at the end, or a width or precision too large to be meant.
std::optional<std::string> formatInteger(std::string_view format, int64_t value);

/// The same for one real, with the conversions f, F, e, E, g, G, a and A
/// (length modifiers l and L are read and ignored).
std::optional<std::string> formatReal(std::string_view format, double value);

}  // namespace quillet
