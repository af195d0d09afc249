// The text form of a value ("%@" in log formats): what a value looks like when
// it is written to the log or used where a name is needed.
#pragma once

#include <string>

#include "Library/ScriptValue.h"

namespace quillet {

/// Text as it stands; integers in decimal; reals in the shortest form that
/// reads back the same (5.0 gives "5"); booleans "1" or "0"; missing value as "missing value",
/// other codes as their four characters; null "<null>"; lists "(a, b)"; records "{key = value; }".
std::string textForm(const ScriptValue& value);

/// Shortest round-trip decimal form of a real ("2.5", "1e+100", "nan", "inf").
std::string realText(double value);

}  // namespace quillet
