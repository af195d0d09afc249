// A reader of Lua literals: the saved-values block of a script is data, so it
// is read as syntax and never run. The reader takes what the block writer
// writes, in any spacing, with comments:
//
//   return { name = value, ["any key"] = value, [1] = value, value, ... }
//
// where a value is a string (short strings with every Lua 5.4 escape, or long
// brackets), a number (decimal or hexadecimal, integer or float, with the
// exact value Lua gives the numeral; `-` in front, and `a - b` and `a / b`
// between numbers, computed as Lua computes them, so `0/0`, `1/0`, `-1/0`
// and `-9223372036854775807 - 1` read as the writer meant), `true`, `false`,
// a table of values, `quillet.missing`, `quillet.null`, `quillet.code("abcd")`,
// `quillet.record{...}` or `quillet.keyed{...}`. Anything else (a name, a
// call, an operator on anything but numbers, `nil`) refuses the whole block.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ScriptEngine/lua/LuaStoredValues.h"
#include "ScriptEngine/lua/LuaValues.h"
#include "lua.h"

namespace quillet::lua {

struct LiteralLimits {
  /// Longest block read, in bytes.
  size_t maxBytes = size_t{512} << 20;
  /// Deepest nesting of tables, the outer one included: the writer's limit
  /// and one more.
  int maxDepth = kMaxSavedDepth + 1;
  /// Most values (table entries and the tables themselves) under one entry
  /// of the outer table, as many as the writer writes for one global.
  size_t maxValuesPerEntry = kMaxConvertedValues;
};

/// Whether `word` is one of Lua's reserved words, which are not names.
bool isLuaReservedWord(std::string_view word);

/// Reads `return { ... }` from `chunk` and pushes the table. On refusal
/// pushes nothing and answers why ("line 3: unexpected name 'os'"); line
/// numbers count from `firstLine`. Runs no Lua code and raises no error:
/// running out of memory is a refusal too. The state must have the values
/// library open (the marks of codes, null and records).
std::optional<std::string> pushLiteralBlock(lua_State* L, std::string_view chunk, int firstLine = 1,
                                            const LiteralLimits& limits = {});

}  // namespace quillet::lua
