// Texts written where a person reads them (log lines, the console) that stay
// one line and cannot drive a terminal: control characters shown as
// escapes.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

enum class EscapeForm {
  /// A log line: the escape character as \e, quotes and backslashes as
  /// they are.
  LogLine,
  /// The inside of a double-quoted text: the escape character as \x1b, `"`
  /// and `\` behind a backslash.
  Quoted,
};

/// Appends `text` with every control character written as an escape: line
/// feed, tab and carriage return as \n, \t and \r; the escape character as
/// the form says; the other C0 controls and DEL as \xHH; the C1 controls
/// (U+0080 to U+009F) as \u{HH}; a byte that is no part of valid UTF-8 as
/// \xHH. Everything else, valid UTF-8 text, stays as it is.
void appendEscapedText(std::string& out, std::string_view text, EscapeForm form);

/// `line` escaped as a log line (EscapeForm::LogLine), so that it is one
/// line and reaches a terminal as text.
std::string escapeLogLine(std::string_view line);

}  // namespace quillet
