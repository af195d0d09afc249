// The conversions between engine values (descriptors) and ScriptValues.
// A failed conversion yields no value at all, never a partial list or record.
#pragma once

#include <optional>

#include "Library/ScriptValue.h"
#include "ScriptEngine/Descriptor.h"

namespace quillet {

/// Engine to host, the standard conversion.
std::optional<ScriptValue> scriptValueFromDescriptor(const ae::Descriptor& descriptor);

/// Engine to host as a list: a single value becomes a one-item list; a record
/// gives the list of its field values (a record of user fields gives one item,
/// its user-field list).
std::optional<List> listFromDescriptor(const ae::Descriptor& descriptor);

/// Engine to host as a record: a single value gives an empty record, so does
/// an empty list; a non-empty list fails.
std::optional<Record> recordFromDescriptor(const ae::Descriptor& descriptor);

/// Host to engine, the standard conversion.
std::optional<ae::Descriptor> descriptorFromScriptValue(const ScriptValue& value);
/// The same conversion of a value the caller gives up: its texts, and those
/// of lists no other value holds, move into the descriptor instead of being
/// copied. What is left of `value` is unspecified, on failure too.
std::optional<ae::Descriptor> descriptorFromScriptValue(ScriptValue&& value);

/// The host list conversion of the script-file runner: appends zero or one
/// engine value to `list`.
void appendForScriptFileRunner(std::vector<ae::Descriptor>& list, const ScriptValue& value);

}  // namespace quillet
