// The stored form of a script: its source exactly as the author wrote it,
// followed by a block that holds the current values of its top-level global
// variables. The block is a Lua long comment, so the file stays plain Lua,
// and it is read back as data (LuaLiteralReader), never run:
//
//   --[==[ quillet saved values: edit or delete this block to change or reset them
//   return {
//     counter = 3,
//   }
//   ]==]
//
// Functions that take a lua_State may raise Lua errors (memory) and must run
// inside LuaState::protect.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "lua.h"

namespace quillet::lua {

/// Tables nested deeper than this are not saved, and the block's reader
/// refuses deeper ones.
inline constexpr int kMaxSavedDepth = 50;

struct SplitScript {
  /// The author's text: everything before the block, minus the one line
  /// break that was written in front of it.
  std::string_view source;
  /// The Lua chunk inside the block, when the text ends with one.
  std::optional<std::string_view> savedValues;
};

/// Splits off the last saved-values block, taken only when nothing but white
/// space follows it.
SplitScript splitSavedValues(std::string_view text);

/// The block holding the storable globals that are not in `baseline`; empty
/// when there are none.
std::string savedValuesBlock(lua_State* L, const std::unordered_set<std::string>& baseline);

/// The stored form: `source`, then the block (if any) on a line of its own.
std::string withSavedValues(std::string_view source, std::string_view block);

/// Reads the block's chunk as data (never running it) and assigns its
/// entries to the globals. Entries whose names are not strings, are in
/// `baseline` or would replace a function are left out. A block that is not
/// the data the writer writes is ignored whole: the answer says why, with
/// line numbers counted from `firstLine`.
std::optional<std::string> applySavedValues(lua_State* L, std::string_view chunk,
                                            const std::unordered_set<std::string>& baseline, int firstLine = 1);

}  // namespace quillet::lua
