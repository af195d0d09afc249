// Script values written briefly in tests, and shown in failure messages.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Library/Geometry.h"
#include "Library/ScriptValue.h"

namespace quillet::test {

/// A list of the texts, in order.
List texts(std::initializer_list<const char*> items);

/// A value's text form for failure messages; "<none>" for no value.
std::string shown(const std::optional<ScriptValue>& value);

/// A rectangle from its origin and size.
Rect rect(double x, double y, double width, double height);

/// The keys of a record with text keys, in order.
std::vector<std::string> keysOf(const Record& record);

/// A record with text keys, in the order given.
Record textRecord(std::initializer_list<std::pair<std::string, ScriptValue>> entries);

}  // namespace quillet::test
