// Log lines that stay one line and cannot drive a terminal: control
// characters shown as escapes.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

/// `line` with every control character written as an escape, so that it is
/// one line and reaches a terminal as text: line feed, tab, carriage return
/// and escape as \n, \t, \r and \e; the other C0 controls and DEL as \xHH;
/// the C1 controls (U+0080 to U+009F) as \u{HH}; a byte that is no part of
/// valid UTF-8 as \xHH. Everything else, valid UTF-8 text and the backslash
/// included, stays as it is.
std::string escapeLogLine(std::string_view line);

}  // namespace quillet
