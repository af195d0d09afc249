// Record and list utilities the whole host shares.
#pragma once

#include <optional>

#include "Library/ScriptValue.h"

namespace quillet {

/// A copy with every text key lower-cased (other keys as they are); a value
/// that is itself a record is lower-cased the same way, recursively. Lists,
/// and records inside lists, are copied unchanged. When two keys differ only
/// in case, the later one in the record's order wins.
Record lowercaseKeyDictionary(const Record& record);

/// Stores the value under the key, or the null placeholder when it is absent.
void setObjectOrNull(Record& record, const std::optional<ScriptValue>& value, RecordKey key);
/// Sets the placeholder setObjectOrNull stores for an absent value (null until set).
void setSetObjectNullValue(ScriptValue placeholder);

/// Appends the value, or the null placeholder when it is absent.
void addObjectOrNull(List& list, const std::optional<ScriptValue>& value);
/// Sets the placeholder addObjectOrNull appends for an absent value (null until set).
void setAddObjectOrNullObject(ScriptValue placeholder);

}  // namespace quillet
