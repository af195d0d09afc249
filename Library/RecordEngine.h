// The record engine: the named operations a script applies to a record, both
// to one kept in the variable store (Dict/Dict) and to one it passes in
// (Hndl/Dict). Works on the record in place; the command layer decides which
// record that is and what to reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

struct RecordOperationResult {
  /// The operation's answer; none when the operation has none (the commands
  /// reply missing value then).
  std::optional<ScriptValue> result;
  /// Set when the operation needed an argument of another kind and so did
  /// nothing: what a1 should have been ("a record", "a list"). The engine
  /// writes no log; a command uses this for its one log line.
  std::string_view refusedArgument;
};

/// The text key an argument names: a text as it stands, any other value as
/// its text form (the number 5 names the key "5").
std::string recordKeyOfItem(const ScriptValue& item);

/// Runs one operation on the record. The name is matched case-insensitively;
/// a1 and a2 are the operation's arguments (empty text when the script gave
/// none). An unknown name changes nothing and has no result.
RecordOperationResult handleNSMutableDictionary(Record& record, std::string_view operation, const ScriptValue& a1,
                                                const ScriptValue& a2);

}  // namespace quillet
