// Lua values and descriptors, both ways, and the values scripts use to say
// what plain Lua cannot: missing value, null, four-character codes and the
// two kinds of record (keyed, and empty-but-a-record).
//
// Every function here that takes a lua_State may raise a Lua error (memory,
// stack) and must run inside LuaState::protect or a Lua call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Library/FourCharCode.h"
#include "Library/ScriptValue.h"
#include "ScriptEngine/Descriptor.h"
#include "ScriptEngine/ScalarCommand.h"
#include "ScriptEngine/lua/LuaState.h"
#include "lua.h"

namespace quillet::lua {

/// A function, coroutine or userdata of the script: the host hands it back unchanged.
inline constexpr ae::DescType kLuaReferenceType("lref");
/// A table that has no descriptor form; the host treats it as a failed conversion.
inline constexpr ae::DescType kLuaTableType("ltab");

/// Tables nested deeper than this have no descriptor form (nor does anything
/// holding them), and neither do tables that contain themselves.
inline constexpr int kMaxTableDepth = 200;
/// More values than this in one conversion give up the same way, so that a
/// table shared many times over cannot blow up into a huge descriptor.
inline constexpr size_t kMaxConvertedValues = 1'000'000;

/// A Lua value kept alive for the host through a registry reference. Safe to
/// destroy at any time: after its state is gone it does nothing, and while the
/// state lives the reference is released at the state's next protected call.
class LuaReference final : public OpaqueEngineValue {
 public:
  /// `kind` is the Lua type name, for describe().
  LuaReference(std::shared_ptr<StateToken> token, std::string kind);
  ~LuaReference() override;
  LuaReference(const LuaReference&) = delete;
  LuaReference& operator=(const LuaReference&) = delete;

  std::string describe() const override;

  /// Pops the value on top of the stack into the registry and keeps it.
  void take(lua_State* L);
  /// Pushes the value when it belongs to the state of `L`; answers whether it did.
  bool push(lua_State* L) const;

 private:
  std::shared_ptr<StateToken> token_;
  std::string kind_;
  int ref_;
};

/// Fills the table on top of the stack with `missing`, `null`, `code`,
/// `keyed` and `record`, and sets up the registry entries they rely on.
void openValueLibrary(lua_State* L);

/// The descriptor form of a Lua integer: a 'long' where it fits, else a 'comp'.
inline ae::Descriptor integerDescriptor(lua_Integer value) {
  if (value >= INT32_MIN && value <= INT32_MAX) {
    return ae::Descriptor::int32(static_cast<int32_t>(value));
  }
  return ae::Descriptor::int64(value);
}

/// The descriptor form of the value at `index` (nil gives null). Only a
/// table needs the bookkeeping of a nested conversion; any other value is
/// converted directly.
ae::Descriptor toDescriptor(lua_State* L, int index);
/// The same, for a caller that has asked lua_type already.
ae::Descriptor toDescriptor(lua_State* L, int index, int type);
/// Pushes the Lua form of `descriptor`. Raises when it nests too deeply.
void pushDescriptor(lua_State* L, const ae::Descriptor& descriptor);

/// The quick form (ScalarCommand.h) of a plain value at `index` whose type
/// lua_type gave: a number, string, boolean, null or code, read as
/// toDescriptor would convert it. False for anything else. Never raises.
bool scalarAt(lua_State* L, int index, int type, ae::Scalar& scalar);
/// The same for a table with no metatable that holds one to `capacity`
/// plain values under the keys 1..n: the tables toDescriptor makes a list of
/// plain values. Fills `items` and `parameter`.
bool scalarListAt(lua_State* L, int index, ae::Scalar* items, size_t capacity, ae::ScalarParameter& parameter);
/// Pushes a quick answer's null or code.
void pushScalarSentinel(lua_State* L, const ae::Scalar& value);
/// Pushes the Lua form of a quick answer: what pushDescriptor pushes for the
/// descriptor of the same value (nil for Absent).
inline void pushScalar(lua_State* L, const ae::Scalar& value) {
  switch (value.kind) {
    case ae::Scalar::Kind::Integer:
      lua_pushinteger(L, value.integer);
      return;
    case ae::Scalar::Kind::Real:
      lua_pushnumber(L, value.real);
      return;
    case ae::Scalar::Kind::Text:
      lua_pushlstring(L, value.text.data(), value.text.size());
      return;
    case ae::Scalar::Kind::Boolean:
      lua_pushboolean(L, value.boolean ? 1 : 0);
      return;
    case ae::Scalar::Kind::Absent:
      lua_pushnil(L);
      return;
    case ae::Scalar::Kind::Null:
    case ae::Scalar::Kind::Code:
      pushScalarSentinel(L, value);
      return;
  }
  lua_pushnil(L);
}

/// Pushes the Lua forms of `count` host values, exactly what pushDescriptor
/// of each one's descriptorFromScriptValue form pushes. All or nothing: when
/// one of them has no descriptor form, nothing is pushed and the answer is
/// false. Raises as pushDescriptor does when a value nests too deeply.
bool pushScriptValues(lua_State* L, const ScriptValue* values, size_t count);
inline bool pushScriptValue(lua_State* L, const ScriptValue& value) { return pushScriptValues(L, &value, 1); }

/// The code a Lua string of exactly four bytes names, read from its bytes
/// (the first the highest); raises an argument error for anything else.
FourCharCode checkCodeArgument(lua_State* L, int index);

/// Pushes the interned value of quillet.code(code) (quillet.missing for 'msng').
void pushCode(lua_State* L, FourCharCode code);
/// Pushes quillet.null.
void pushNull(lua_State* L);

/// What a sentinel value stands for.
struct Sentinel {
  bool isNull = false;
  FourCharCode code;
};
/// The sentinel at `index`, if that value is one. Never raises.
std::optional<Sentinel> sentinelAt(lua_State* L, int index);

enum class TableMark : uint8_t { None, Keyed, Record, Foreign };
/// How the table at `index` is marked by its metatable. Never raises.
TableMark tableMarkAt(lua_State* L, int index);
/// Sets the metatable that marks a table (Keyed or Record) on the table at `index`.
void markTable(lua_State* L, int index, TableMark mark);

}  // namespace quillet::lua
