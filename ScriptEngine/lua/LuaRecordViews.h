// Records that the host hands to many handler calls unchanged, kept as Lua
// tables and handed to each call as copy-on-write views.
//
// The first time a shared host value (a record with text keys, or a list)
// goes into a state, its Lua form is built once as base tables and kept,
// keyed by the identity of the value's storage (the host hands out the same
// value for as long as it does not change, and a new value when it does).
// Each call gets a view: an empty table whose metatable reads the base.
// Reading fields, `#`, ipairs, table.sort, table.concat and table.unpack
// go through the metatable. The first write to a field the base holds, the
// first read of a nested table, pairs, setmetatable and every conversion
// back to host values turn the view into a plain table with the base's
// contents (nested tables as views of their own), so from then on the view
// is an ordinary table of that call. Bases never change: a view kept from
// an earlier call keeps that call's values.
//
// Like every function that takes a lua_State, these may raise a Lua error
// and must run inside LuaState::protect or a Lua call.
#pragma once

#include "Library/ScriptValue.h"
#include "lua.h"

namespace quillet::lua {

/// Wraps the global setmetatable and getmetatable so that views behave as
/// plain tables there too (setmetatable makes the view plain first,
/// getmetatable of an untouched view answers nil).
void openRecordViews(lua_State* L);

/// Whether a view of `shared` with the fields `own` can be pushed: `shared`
/// is a non-empty list or a non-empty record with text keys holding only
/// texts, numbers, codes, null and such lists and records, and `own` has
/// text keys.
bool canViewRecord(const ScriptValue& shared, const Record& own);
/// Pushes a view of `shared` (canViewRecord must hold) that also holds
/// the fields of `own`, which are this call's alone.
void pushRecordView(lua_State* L, const ScriptValue& shared, const Record& own);

/// Whether the value at `index` is a view that is not plain yet.
bool isRecordView(lua_State* L, int index);
/// Makes the view at `index` a plain table with the same contents; does
/// nothing to any other value.
void makeViewPlain(lua_State* L, int index);

/// Forgets the kept base tables (views in use keep theirs).
void dropRecordViewBases(lua_State* L);

}  // namespace quillet::lua
