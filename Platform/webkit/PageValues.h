// Page values in the host: the variants of the page bridge (see
// BridgeProtocol.h) and JavaScriptCore's values, converted to and from the
// host's ScriptValue.
#pragma once

#include <string>

#include "Library/ScriptValue.h"

typedef struct _GVariant GVariant;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _JSCValue JSCValue;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::webkit {

/// The bridge variant `value` (a "v" is unwrapped) as a script value: text,
/// numbers (integral ones within 2^53 as integers), booleans, lists,
/// records, and missing value for null. False, with `why` set, for a value
/// nested deeper than kMaxPageValueDepth or of a type the bridge never sends.
bool scriptValueFromVariant(GVariant* value, ScriptValue& out, std::string& why);

/// `value` as a floating bridge variant (not wrapped in "v"); null, with
/// `why` set, when it nests too deep. Missing value and null go as null;
/// other four-character codes and engine values as their text.
GVariant* variantFromScriptValue(const ScriptValue& value, std::string& why);

/// A JavaScript result as a script value, with the same rules as the
/// variants; undefined is missing value. Functions are missing value too.
bool scriptValueFromJavaScript(JSCValue* value, ScriptValue& out, std::string& why);

}  // namespace quillet::webkit
