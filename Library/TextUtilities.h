// The text functions of the Text/Util command: case conversion and
// printf-style formatting of one number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

/// Full Unicode upper-casing, independent of the user's locale ("ß" gives
/// "SS").
std::string uppercaseString(std::string_view text);

/// Every word with its first character upper-cased (title case, so "ǆ"
/// gives "ǅ") and the rest lower-cased. Words are separated by blanks, tabs
/// and line ends (LF, CR, U+0085, U+2028, U+2029) only, so "o'neil-smith"
/// is one word and gives "O'neil-smith"; the separators are kept.
std::string capitalizedString(std::string_view text);

/// A printf-style formatted text, or why there is none.
struct FormatOutcome {
  std::optional<std::string> text;
  /// Set when there is no text.
  std::string why;
};

/// `format` applied to the 64-bit integer reading of `argument` (a number cut
/// toward zero, or a text's leading integer; an empty text is 0), so the
/// unsigned conversions show a negative number in 64-bit two's complement.
/// The format may hold at most one integer conversion (see formatInteger).
FormatOutcome printfInt(std::string_view format, const ScriptValue& argument);

/// `format` applied to `argument` as a double (a number, or the number a text
/// starts with; an empty text is 0.0). The format may hold at most one
/// floating-point conversion (see formatReal).
FormatOutcome printfDouble(std::string_view format, const ScriptValue& argument);

}  // namespace quillet
