// Property lists (the XML and binary forms) to and from ScriptValues.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

/// The deepest nesting read or written. libplist parses, writes and frees
/// nodes recursively, and a few hundred thousand levels exhaust the stack;
/// nothing real nests this deep, so deeper data is refused before libplist
/// sees it.
inline constexpr size_t kMaxPropertyListNesting = 512;

/// Parses XML or binary property-list data. Strings become text, integers
/// 64-bit integers (32-bit when they fit), reals 64-bit reals, booleans
/// booleans, arrays lists and dictionaries records with text keys; dates
/// become their ISO 8601 text and data its base64 text. The forms
/// binaryDataFromPropertyList gives texts and keys it cannot keep as strings
/// read back as those texts and keys, byte for byte. None when the data is
/// not a property list.
std::optional<ScriptValue> propertyListFromData(std::string_view data);

/// Reads and parses a property-list file; none when it cannot be read or parsed.
std::optional<ScriptValue> propertyListFromFile(const std::string& path);

/// The XML form of a value. None when the value, or anything inside it, has
/// no property-list form (null, codes, engine values, records keyed by codes).
std::optional<std::string> xmlDataFromPropertyList(const ScriptValue& value);

/// The binary form of a value, which every text round-trips through exactly:
/// a text that is not valid UTF-8 or holds NUL is written as data behind a
/// prefix, and such a dictionary key as a marked string of its bytes in
/// hexadecimal; propertyListFromData reads both back as the text. Texts
/// that are valid UTF-8 (control characters included) stay strings, so
/// other tools read them as they are. None when the value, or anything
/// inside it, has no property-list form (null, codes, engine values,
/// records keyed by codes).
std::optional<std::string> binaryDataFromPropertyList(const ScriptValue& value);

}  // namespace quillet
