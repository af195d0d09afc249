// The list engine: the named operations a script applies to a list, kept in
// the variable store (Dict/List) or passed in (Hndl/List).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

struct ListOperationResult {
  /// The operation's answer; none when it has none (the command replies missing value).
  std::optional<ScriptValue> result;
  /// Set when the operation could not run (an invalid pattern); the list is then unchanged.
  std::optional<std::string> error;
  /// A line for the host's log when the operation refused its arguments
  /// without failing (a rejected format); the list is then unchanged.
  std::optional<std::string> logLine;
};

/// Applies the operation named `operation` (case-insensitive) to `list` in
/// place, with the arguments a1 to a3 (absent ones as empty text). An unknown
/// name changes nothing and has no result. Searches use valuesEqual, so the
/// integer 1 finds the real 1.0 but never the text "1"; text operations use
/// the text form of items that are not text.
ListOperationResult handleNSMutableArray(List& list, std::string_view operation, const ScriptValue& a1,
                                         const ScriptValue& a2, const ScriptValue& a3);

}  // namespace quillet
