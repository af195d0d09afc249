// Records that the host hands to many handler calls unchanged, kept as Lua
// tables and handed to each call as copy-on-write views.
//
// The first time a shared host value (a record with text keys, or a list)
// goes into a state, its Lua form is built once as base tables and kept,
// keyed by the identity of the value's storage (the host hands out the same
// value for as long as it does not change, and a new value when it does).
// Each call gets a view: an empty table whose metatable reads the base.
// Reading fields, `#`, ipairs, table.sort, table.concat and table.unpack
// go through the metatable; a nested table read through a view is a view
// of its own, made at the first read and kept beside the view (in a table
// with weak keys) so that every read gives the same one. The first write
// to a field the base holds, pairs, setmetatable and every conversion back
// to host values turn the view into a plain table with the base's contents
// (the nested tables read so far among them), so from then on the view is
// an ordinary table of that call. Bases never change: a view kept from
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

/// Pushes a view of `shared` (a list, or a record with text keys) that also
/// holds the fields of `own` (text keys), which are this call's alone; a
/// non-empty list or record among them is seen through a view of its own.
/// An empty `shared` gives a plain table of the own fields. Pushes nothing
/// and answers false when a value has no view: a value that is not a list
/// or record, keys that are codes, values that are not texts, numbers,
/// codes, null or such lists and records, nesting too deep.
bool pushRecordView(lua_State* L, const ScriptValue& shared, const Record& own);

/// Whether the value at `index` is a view that is not plain yet.
bool isRecordView(lua_State* L, int index);
/// Makes the view at `index` a plain table with the same contents; does
/// nothing to any other value.
void makeViewPlain(lua_State* L, int index);

/// Forgets the kept base tables (views in use keep theirs).
void dropRecordViewBases(lua_State* L);

}  // namespace quillet::lua
