#include "ScriptEngine/lua/LuaRecordViews.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <variant>

#include "ScriptEngine/lua/LuaValues.h"
#include "lauxlib.h"

namespace quillet::lua {

namespace {

// Keys made from these addresses, as light userdata: in the registry (the
// cache of bases, the holder's metatable, the original setmetatable), in a
// view's metatable (its base and the holder of the host value) and in a
// base, as the stand-ins of nested empty tables.
struct ViewKeys {
  char cache;
  char holderMetatable;
  char base;
  char holder;
  char emptyList;
  char emptyRecord;
  char children;
};
ViewKeys viewKeys;

/// Bases kept at most; past that the cache starts again empty, and views in
/// use keep their bases alive on their own.
constexpr int kMaxCachedBases = 64;

// A base table is the Lua form of one host value with every nested
// non-empty list or record replaced by the metatable of its views (which
// holds its own base), and every nested empty one by a light userdata.
// Bases are never handed to the script, so no script value is a table
// or a light userdata there.

int holderCollect(lua_State* L) {
  auto* held = static_cast<ScriptValue*>(lua_touserdata(L, 1));
  held->~ScriptValue();
  return 0;
}

void pushCache(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &viewKeys.cache) == LUA_TTABLE) {
    return;
  }
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &viewKeys.cache);
}

// Pushes a full userdata that keeps `value` (and so its storage) alive.
void pushHolder(lua_State* L, const ScriptValue& value) {
  void* memory = lua_newuserdatauv(L, sizeof(ScriptValue), 0);
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &viewKeys.holderMetatable) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &holderCollect);
    lua_setfield(L, -2, "__gc");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &viewKeys.holderMetatable);
  }
  // The metatable goes on only once the value is in place, so a failed
  // copy is never destroyed.
  new (memory) ScriptValue(value);
  lua_setmetatable(L, -2);
}

const void* identityOf(const ScriptValue& value) {
  if (const Record* record = value.recordIf()) {
    return record;
  }
  return value.listIf();
}

bool textKeyed(const Record& record) {
  return std::all_of(record.begin(), record.end(),
                     [](const auto& entry) { return std::holds_alternative<std::string>(entry.first); });
}

bool viewable(const ScriptValue& value, int depth) {
  switch (value.kind()) {
    case ScriptValue::Kind::Null:
    case ScriptValue::Kind::Text:
    case ScriptValue::Kind::Number:
    case ScriptValue::Kind::Code:
      return true;
    case ScriptValue::Kind::Engine:
      return false;
    case ScriptValue::Kind::List:
    case ScriptValue::Kind::Record:
      break;
  }
  if (depth >= kMaxTableDepth) {
    return false;
  }
  if (const List* list = value.listIf()) {
    return std::all_of(list->begin(), list->end(), [&](const ScriptValue& item) { return viewable(item, depth + 1); });
  }
  const Record& record = *value.recordIf();
  if (!textKeyed(record)) {
    return false;
  }
  return std::all_of(record.begin(), record.end(),
                     [&](const auto& entry) { return viewable(entry.second, depth + 1); });
}

bool isEmptyTable(const ScriptValue& value) {
  if (const List* list = value.listIf()) {
    return list->empty();
  }
  const Record* record = value.recordIf();
  return record != nullptr && record->empty();
}

bool pushViewMetatable(lua_State* L, const ScriptValue& value, bool checked);

// A value as a base holds it.
void pushBaseItem(lua_State* L, const ScriptValue& value) {
  if (value.isList() || value.isRecord()) {
    if (isEmptyTable(value)) {
      lua_pushlightuserdata(L, value.isList() ? &viewKeys.emptyList : &viewKeys.emptyRecord);
    } else {
      pushViewMetatable(L, value, true);
    }
    return;
  }
  pushScriptValue(L, value);
}

// A field of a call's own: a list or record among them is a shared value
// too, seen through a view of its own.
bool pushOwnValue(lua_State* L, const ScriptValue& value) {
  if ((value.isList() || value.isRecord()) && !isEmptyTable(value) && pushViewMetatable(L, value, false)) {
    lua_createtable(L, 0, 0);
    lua_insert(L, -2);
    lua_setmetatable(L, -2);
    return true;
  }
  return pushScriptValue(L, value);
}

int viewIndex(lua_State* L);
int viewNewIndex(lua_State* L);
int viewLength(lua_State* L);
int viewPairs(lua_State* L);

// Pushes the metatable of the views of `value` (a non-empty list, or a
// non-empty record), made with its base when the cache has none for the
// value. Pushes nothing and answers false when the value has no view
// (`checked`: it is known to have one).
bool pushViewMetatable(lua_State* L, const ScriptValue& value, bool checked) {
  luaL_checkstack(L, 6, "value nested too deeply");
  const void* identity = identityOf(value);
  pushCache(L);
  const int cache = lua_gettop(L);
  if (lua_rawgetp(L, cache, identity) == LUA_TTABLE) {
    lua_remove(L, cache);
    return true;
  }
  lua_pop(L, 2);
  // Only a value met for the first time is looked through.
  if (!checked && !viewable(value, 0)) {
    return false;
  }
  pushCache(L);

  lua_createtable(L, 0, 6);
  const int metatable = lua_gettop(L);
  lua_pushcfunction(L, &guarded<viewIndex>);
  lua_setfield(L, metatable, "__index");
  lua_pushcfunction(L, &guarded<viewNewIndex>);
  lua_setfield(L, metatable, "__newindex");
  lua_pushcfunction(L, &guarded<viewLength>);
  lua_setfield(L, metatable, "__len");
  lua_pushcfunction(L, &guarded<viewPairs>);
  lua_setfield(L, metatable, "__pairs");
  pushHolder(L, value);
  lua_rawsetp(L, metatable, &viewKeys.holder);

  if (const List* list = value.listIf()) {
    lua_createtable(L, static_cast<int>(std::min<size_t>(list->size(), INT_MAX)), 0);
    lua_Integer position = 0;
    for (const ScriptValue& item : *list) {
      pushBaseItem(L, item);
      lua_rawseti(L, -2, ++position);
    }
  } else {
    const Record& record = *value.recordIf();
    lua_createtable(L, 0, static_cast<int>(std::min<size_t>(record.size(), INT_MAX)));
    for (const auto& [key, item] : record) {
      const std::string& text = std::get<std::string>(key);
      lua_pushlstring(L, text.data(), text.size());
      pushBaseItem(L, item);
      lua_rawset(L, -3);
    }
  }
  lua_rawsetp(L, metatable, &viewKeys.base);

  // The holder keeps the value's storage alive while the cache knows it,
  // so no other value can come to the same address meanwhile.
  int cached = 0;
  lua_pushnil(L);
  while (lua_next(L, cache) != 0 && cached < kMaxCachedBases) {
    ++cached;
    lua_pop(L, 1);
  }
  lua_settop(L, metatable);
  if (cached >= kMaxCachedBases) {
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &viewKeys.cache);
    lua_replace(L, cache);
  }
  lua_pushvalue(L, metatable);
  lua_rawsetp(L, cache, identity);
  lua_remove(L, cache);
  return true;
}

// Pushes the base of the view at `index`, or nothing and false when the
// value is no view (or one made plain).
bool pushBaseOf(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE || !lua_checkstack(L, 3) || !lua_getmetatable(L, index)) {
    return false;
  }
  if (lua_rawgetp(L, -1, &viewKeys.base) != LUA_TTABLE) {
    lua_pop(L, 2);
    return false;
  }
  lua_remove(L, -2);
  return true;
}

// Turns the base item on top of the stack into the value a plain table
// holds: a nested view, a fresh empty table, or the item itself.
void itemToValue(lua_State* L) {
  switch (lua_type(L, -1)) {
    case LUA_TTABLE:  // the metatable of the nested table's views
      lua_createtable(L, 0, 0);
      lua_insert(L, -2);
      lua_setmetatable(L, -2);
      return;
    case LUA_TLIGHTUSERDATA: {
      const bool record = lua_touserdata(L, -1) == &viewKeys.emptyRecord;
      lua_pop(L, 1);
      lua_createtable(L, 0, 0);
      if (record) {
        markTable(L, -1, TableMark::Record);
      }
      return;
    }
    default:
      return;
  }
}

// Pushes the table of the nested tables read so far through the view at
// `view` (key -> the nested table), or nil when there is none. With
// `create`, makes it when there is none.
void pushChildren(lua_State* L, int view, bool create) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &viewKeys.children) != LUA_TTABLE) {
    lua_pop(L, 1);
    if (!create) {
      lua_pushnil(L);
      return;
    }
    // Weak keys: what a view has read goes with the view.
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &viewKeys.children);
  }
  lua_pushvalue(L, view);
  if (lua_rawget(L, -2) != LUA_TTABLE && create) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, view);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  lua_remove(L, -2);
}

void makePlain(lua_State* L, int view) {
  view = lua_absindex(L, view);
  if (!pushBaseOf(L, view)) {
    return;
  }
  luaL_checkstack(L, 6, "value nested too deeply");
  const int base = lua_gettop(L);
  pushChildren(L, view, false);
  const int children = lua_gettop(L);
  const bool read = lua_type(L, children) == LUA_TTABLE;
  // Before a view is plain, its own fields and its base's never share a key.
  lua_pushnil(L);
  while (lua_next(L, base) != 0) {
    // A nested table read already stays the one the script holds.
    if (read && (lua_type(L, -1) == LUA_TTABLE || lua_type(L, -1) == LUA_TLIGHTUSERDATA)) {
      lua_pushvalue(L, -2);
      if (lua_rawget(L, children) != LUA_TNIL) {
        lua_remove(L, -2);
      } else {
        lua_pop(L, 1);
        itemToValue(L);
      }
    } else {
      itemToValue(L);
    }
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, view);
  }
  lua_settop(L, base - 1);
  if (read) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &viewKeys.children);
    lua_pushvalue(L, view);
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
  }
  lua_pushnil(L);
  lua_setmetatable(L, view);
}

// __index(view, key)
int viewIndex(lua_State* L) {
  if (!pushBaseOf(L, 1)) {
    return 0;
  }
  lua_pushvalue(L, 2);
  const int type = lua_rawget(L, -2);
  if (type == LUA_TTABLE || type == LUA_TLIGHTUSERDATA) {
    // A nested table: made at the first read and kept beside the view, so
    // the same one comes back at every read.
    const int item = lua_gettop(L);
    pushChildren(L, 1, true);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) == LUA_TNIL) {
      lua_pop(L, 1);
      lua_pushvalue(L, item);
      itemToValue(L);
      lua_pushvalue(L, 2);
      lua_pushvalue(L, -2);
      lua_rawset(L, -4);
    }
  }
  return 1;
}

// __newindex(view, key, value)
int viewNewIndex(lua_State* L) {
  if (pushBaseOf(L, 1)) {
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) != LUA_TNIL) {
      makePlain(L, 1);
    }
  }
  lua_settop(L, 3);
  lua_rawset(L, 1);
  return 0;
}

// __len(view): the base's length, unless the script has added past it.
int viewLength(lua_State* L) {
  if (!pushBaseOf(L, 1)) {
    lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, 1)));
    return 1;
  }
  const auto length = static_cast<lua_Integer>(lua_rawlen(L, -1));
  if (lua_rawgeti(L, 1, length + 1) == LUA_TNIL) {
    lua_pushinteger(L, length);
    return 1;
  }
  makePlain(L, 1);
  lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, 1)));
  return 1;
}

int plainNext(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);
  if (lua_next(L, 1) != 0) {
    return 2;
  }
  lua_pushnil(L);
  return 1;
}

// __pairs(view)
int viewPairs(lua_State* L) {
  makePlain(L, 1);
  lua_pushcfunction(L, &guarded<plainNext>);
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  return 3;
}

int viewAwareSetmetatable(lua_State* L) {
  makePlain(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

int viewAwareGetmetatable(lua_State* L) {
  if (isRecordView(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

void wrapGlobal(lua_State* L, const char* name, lua_CFunction wrapper) {
  if (lua_getglobal(L, name) != LUA_TFUNCTION) {
    lua_pop(L, 1);
    return;
  }
  lua_pushcclosure(L, wrapper, 1);
  lua_setglobal(L, name);
}

}  // namespace

void openRecordViews(lua_State* L) {
  wrapGlobal(L, "setmetatable", &guarded<viewAwareSetmetatable>);
  wrapGlobal(L, "getmetatable", &guarded<viewAwareGetmetatable>);
}

bool pushRecordView(lua_State* L, const ScriptValue& shared, const Record& own) {
  if (!shared.isList() && !shared.isRecord()) {
    return false;
  }
  if (!std::all_of(own.begin(), own.end(),
                   [](const auto& entry) { return std::holds_alternative<std::string>(entry.first); })) {
    return false;
  }
  luaL_checkstack(L, 8, "value nested too deeply");
  const int top = lua_gettop(L);
  bool viewed = !isEmptyTable(shared);
  if (viewed) {
    if (!pushViewMetatable(L, shared, false)) {
      return false;
    }
    lua_rawgetp(L, top + 1, &viewKeys.base);
  }
  lua_createtable(L, 0, static_cast<int>(std::min<size_t>(own.size(), INT_MAX)));
  const int view = lua_gettop(L);
  if (viewed) {
    lua_pushvalue(L, top + 1);
    lua_setmetatable(L, view);
  } else if (own.empty() && shared.isRecord()) {
    markTable(L, view, TableMark::Record);
  }
  for (const auto& [key, item] : own) {
    const std::string& text = std::get<std::string>(key);
    lua_pushlstring(L, text.data(), text.size());
    if (!pushOwnValue(L, item)) {
      lua_settop(L, top);
      return false;
    }
    // A field the base has too would shadow it: the view goes plain first.
    if (viewed) {
      lua_pushvalue(L, -2);
      if (lua_rawget(L, top + 2) != LUA_TNIL) {
        makePlain(L, view);
        viewed = false;
      }
      lua_pop(L, 1);
    }
    lua_rawset(L, view);
  }
  if (view != top + 1) {
    lua_replace(L, top + 1);
    lua_settop(L, top + 1);
  }
  return true;
}

bool isRecordView(lua_State* L, int index) {
  if (!pushBaseOf(L, index)) {
    return false;
  }
  lua_pop(L, 1);
  return true;
}

void makeViewPlain(lua_State* L, int index) { makePlain(L, index); }

void dropRecordViewBases(lua_State* L) {
  lua_pushnil(L);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &viewKeys.cache);
}

}  // namespace quillet::lua
