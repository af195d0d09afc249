// Equality of script values as the list and record operations see it, and a
// hash that agrees with it, so searches can be linear rather than quadratic.
#pragma once

#include <cstddef>

#include "Library/ScriptValue.h"

namespace quillet {

/// Texts are equal when they hold the same characters (case matters);
/// numbers by value whatever their kind (1 equals 1.0, true equals 1); a
/// text never equals a number; lists item by item in order; records by the
/// same keys with equal values; codes and null by identity of kind and code.
bool valuesEqual(const ScriptValue& a, const ScriptValue& b);

/// A hash consistent with valuesEqual: equal values hash alike.
size_t valueHash(const ScriptValue& value);

struct ValueHash {
  size_t operator()(const ScriptValue& value) const { return valueHash(value); }
};
struct ValueEqual {
  bool operator()(const ScriptValue& a, const ScriptValue& b) const { return valuesEqual(a, b); }
};

}  // namespace quillet
