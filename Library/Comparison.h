// The four named orders a script may choose for sorting and comparing.
#pragma once

#include <optional>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

enum class Comparison : uint8_t {
  Compare,                          ///< "compare": numbers by value, text by code points
  CaseInsensitiveCompare,           ///< "caseInsensitiveCompare": text ignoring case
  LocalizedCaseInsensitiveCompare,  ///< "localizedCaseInsensitiveCompare": the locale's collation, ignoring case
  LocalizedStandardCompare,         ///< "localizedStandardCompare": as a file browser sorts names
};

/// The comparison of that exact name (case matters); none for any other text.
std::optional<Comparison> comparisonNamed(std::string_view name);

/// Negative, zero or positive as a sorts before, with, or after b. Numbers
/// compare by value whatever their kind; a number sorts before a text; other
/// values compare by their text form after both.
int compareValues(const ScriptValue& a, const ScriptValue& b, Comparison comparison);

/// Sorts ascending, keeping the order of equal values.
void sortValues(List& values, Comparison comparison);

}  // namespace quillet
