// Small operations on the host's own lists.
#pragma once

#include <cstddef>

#include "Library/ScriptValue.h"

namespace quillet {

/// Makes `value` the first item of a most-recently-used list: every item
/// equal to it (valuesEqual) is removed, the value goes in front, and items
/// are dropped from the end until at most `maxCount` remain.
void addObjectToFront(List& list, const ScriptValue& value, size_t maxCount);

/// A new list with every text item lower-cased and every other item as it is.
List lowercaseStringArray(const List& list);

}  // namespace quillet
