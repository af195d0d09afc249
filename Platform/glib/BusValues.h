// Values of the command channel on the bus: D-Bus values read as script
// values and script values written as D-Bus values.
//
// D-Bus to script: strings, object paths and signatures are texts; booleans;
// bytes and 16-, 32- and 64-bit integers are (64-bit) integers; doubles are reals;
// variants are what they hold; dictionaries keyed by strings are records;
// other arrays and structures are lists; the structure ("code", "abcd") is
// the four-character code abcd, and ("code", "msng") is missing value.
// A record key written «abcd» (the four characters between guillemets) is
// the keyword abcd. Dictionaries keyed by anything but strings, file
// descriptors and values nested deeper than kMaxBusValueDepth have no script
// value.
//
// Script to D-Bus is the same table backwards: integers as 64-bit integers,
// reals as doubles, lists as arrays of variants, records as dictionaries of
// variants, codes and missing value (and the engine's null, which other
// programs cannot tell from it) as ("code", "abcd"), a value of the engine
// as its text form when it has one, else missing value.
#pragma once

#include <string>

#include "Library/ScriptValue.h"

typedef struct _GVariant GVariant;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet {

/// Lists and records nested deeper than this are refused (the variants that
/// wrap their items do not count).
inline constexpr int kMaxBusValueDepth = 32;

/// `value` as a script value; false, with `why` set to one line, when it
/// has none.
bool scriptValueFromBusValue(GVariant* value, ScriptValue& out, std::string& why);

/// `value` as a floating D-Bus value (never null); a value nested too deep
/// is cut at the bound, its deeper parts missing value.
GVariant* busValueFromScriptValue(const ScriptValue& value);

}  // namespace quillet
