/*
 * Converts values both ways between a Lua stack and the program's own forms, Apple event
 * descriptors and ScriptValues. Toward the host, scalars convert directly, while a
 * DescriptorBuilder walks tables and picks a list, a record or an opaque reference by their keys
 * and mark. Toward Lua, pushValue follows a descriptor and pushHost a ScriptValue, and both aim at
 * the same Lua values. What Lua has no type for is told by identity through the registry: one
 * metatable for null and the codes, and one for each of the two table marks. openValueLibrary
 * fills those registry entries, so it has to run in a state before codes, null or marks are used
 * there.
 */
#include "ScriptEngine/lua/LuaValues.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/lua/LuaRecordViews.h"
#include "lauxlib.h"

namespace quillet::lua {

namespace {

// Registry keys: light userdata made from these addresses, which are
// distinct, and which need no allocation to look up.
struct RegistryKeys {
  char codeMetatable;
  char codeIntern;
  char null;
  char keyedMetatable;
  char recordMetatable;
};
// Only the addresses of these members matter; what the chars hold is never read.
RegistryKeys registryKeys;

const char& kCodeMetatableKey = registryKeys.codeMetatable;
const char& kCodeInternKey = registryKeys.codeIntern;
const char& kNullKey = registryKeys.null;
const char& kKeyedMetatableKey = registryKeys.keyedMetatable;
const char& kRecordMetatableKey = registryKeys.recordMetatable;

// Takes the key by reference on purpose: a by-value copy would have an address of its own, and the
// registry lookup would find nil.
const void* registryKey(const char& key) { return &key; }

// The memory block of the userdata behind null and the codes. Both kinds share one metatable, so
// isNull is what tells them apart, and code means nothing when it is set. The metatable has no
// __gc, so no destructor ever runs on this; keep it trivially destructible.
struct SentinelData {
  uint32_t code;
  bool isNull;
};

// Looks at the type alone. pushValue asks only after textIf has given nothing, to turn a text type
// without data into an empty string instead of null.
bool isTextType(ae::DescType type) {
  return type == ae::typeUnicodeText || type == ae::typeText || type == ae::typeIntlText || type == ae::typeUTF8Text ||
         type == ae::typeUTF16ExternalRepresentation || type == ae::typeCString || type == ae::typePString;
}

// The index is made absolute first because the registry entry pushed next would shift a relative
// one: -1 would then mean the entry itself, and the comparison would always hold. Raw equality
// runs no __eq. Needs one free stack slot, which the callers provide.
bool sameAsRegistryEntry(lua_State* L, int index, const char& key) {
  index = lua_absindex(L, index);
  lua_rawgetp(L, LUA_REGISTRYINDEX, registryKey(key));
  const bool same = lua_rawequal(L, index, -1) != 0;
  lua_pop(L, 1);
  return same;
}

// The __tostring of null and the codes. It is also what luaL_tolstring calls, so pushLabel gets
// its text from here when a record label is a code.
int sentinelToString(lua_State* L) {
  std::optional<Sentinel> sentinel = sentinelAt(L, 1);
  if (!sentinel) {
    // luaL_typeerror does not return; the return statement only makes that plain to the reader and
    // the compiler.
    return luaL_typeerror(L, 1, "quillet code");
  }
  if (sentinel->isNull) {
    lua_pushliteral(L, "null");
  } else if (sentinel->code == kMissingValueCode) {
    lua_pushliteral(L, "missing value");
  } else {
    const std::string text = "\u00AB" + sentinel->code.toString() + "\u00BB";  // «abcd»
    lua_pushlstring(L, text.data(), text.size());
  }
  return 1;
}

// Because pushCode interns, two calls with the same four bytes give values that are equal by ==,
// as long as the first is still alive.
int luaCode(lua_State* L) {
  pushCode(L, checkCodeArgument(L, 1));
  return 1;
}

// With nil or no argument a fresh table is marked. Otherwise the caller's own table is marked in
// place and returned, not a copy, and any metatable it had is replaced. Both branches leave the
// table alone on the stack, which is why index 1 and a result count of 1 hold for either.
int markArgument(lua_State* L, TableMark mark) {
  if (lua_isnoneornil(L, 1)) {
    lua_settop(L, 0);
    lua_newtable(L);
  } else {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
  }
  markTable(L, 1, mark);
  return 1;
}

int luaKeyed(lua_State* L) { return markArgument(L, TableMark::Keyed); }
int luaRecord(lua_State* L) { return markArgument(L, TableMark::Record); }

// ---- Lua to descriptor ------------------------------------------------------

ae::Descriptor referenceTo(lua_State* L, int index, ae::DescType type) {
  // The type name is read and the value copied before anything else is pushed, so a relative index
  // still works. luaL_ref inside take pops the copy, and the caller's stack ends as it began.
  auto value = std::make_shared<LuaReference>(LuaState::of(L).token(), luaL_typename(L, index));
  lua_pushvalue(L, index);
  value->take(L);
  return ae::Descriptor::opaque(type, std::move(value));
}

// The descriptor of a value that is not a table: these need neither the
// set of open tables nor a budget, so a scalar is converted without them.
ae::Descriptor valueDescriptor(lua_State* L, int index, int type) {
  switch (type) {
    case LUA_TNIL:
      return ae::Descriptor::null();
    case LUA_TBOOLEAN:
      return ae::Descriptor::boolean(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
      // Lua's integer and float subtypes stay apart: 3 goes through integerDescriptor, while 3.0
      // is not an integer to lua_isinteger and becomes a float64.
      if (lua_isinteger(L, index)) {
        return integerDescriptor(lua_tointeger(L, index));
      }
      return ae::Descriptor::float64(lua_tonumber(L, index));
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      return ae::Descriptor::text(std::string(text, length));
    }
    case LUA_TUSERDATA:
      // Only userdata carrying the code metatable is read as null or a code; other userdata goes
      // across as a reference to itself.
      if (std::optional<Sentinel> sentinel = sentinelAt(L, index)) {
        return sentinel->isNull ? ae::Descriptor::null() : ae::Descriptor::code(sentinel->code);
      }
      return referenceTo(L, index, kLuaReferenceType);
    default:  // functions, coroutines, light userdata
      return referenceTo(L, index, kLuaReferenceType);
  }
}

// Converts one table and everything in it. The budget and the set of open tables belong to the
// whole walk and the budget is never refilled, so each conversion takes a builder of its own.
class DescriptorBuilder {
 public:
  explicit DescriptorBuilder(lua_State* L) : L_(L) {}

  // The absolute index keeps pointing at the table while the walk pushes keys and values above it.
  // When the walk gives up, the partial result is dropped and the whole table goes across as one
  // reference.
  ae::Descriptor build(int index) {
    index = lua_absindex(L_, index);
    std::optional<ae::Descriptor> descriptor = convert(index, 0);
    if (!descriptor) {
      return reference(index, kLuaTableType);
    }
    return std::move(*descriptor);
  }

 private:
  using Entries = std::vector<std::pair<std::string, ae::Descriptor>>;

  // No value means the whole conversion gives up (a cycle, too deep, too
  // big): the outermost table then stands for itself.
  std::optional<ae::Descriptor> convert(int index, int depth) {
    // Each value visited costs one unit, tables and scalars alike, but keys cost nothing. Testing
    // before the decrement keeps the unsigned counter from wrapping.
    if (budget_ == 0) {
      return std::nullopt;
    }
    --budget_;
    const int type = lua_type(L_, index);
    if (type == LUA_TTABLE) {
      return convertTable(index, depth + 1);
    }
    return valueDescriptor(L_, index, type);
  }

  // The outermost table arrives with depth 1, so exactly kMaxTableDepth nested tables are
  // accepted, the same limit pushValue applies in the other direction.
  std::optional<ae::Descriptor> convertTable(int index, int depth) {
    if (depth > kMaxTableDepth) {
      return std::nullopt;
    }
    const void* identity = lua_topointer(L_, index);
    // A table counts as open only while its own contents are being converted. In {a, a} the inner
    // table is closed before it is met again, so it is no cycle: it is converted twice and spends
    // budget twice. When open refuses, nothing was recorded, so close must not be called.
    if (!open(identity)) {
      return std::nullopt;
    }
    luaL_checkstack(L_, 4, "value nested too deeply");
    std::optional<ae::Descriptor> result = convertOpenTable(index, depth);
    close(identity);
    return result;
  }

  // The tables open on the way to the one being converted: a table met
  // again among them is a cycle. The first few are kept in place, so the
  // table of a send (rarely more than a level or two) costs no allocation.
  bool open(const void* identity) {
    // Only the first openCount_ slots are live; slots past that may still hold tables already
    // closed. The far set needs no search here, since its insert reports a duplicate by itself.
    const auto inPlace = near_.begin() + static_cast<std::ptrdiff_t>(std::min(openCount_, near_.size()));
    if (std::find(near_.begin(), inPlace, identity) != inPlace) {
      return false;
    }
    if (openCount_ < near_.size()) {
      near_[openCount_] = identity;
    } else if (!far_.insert(identity).second) {
      return false;
    }
    ++openCount_;
    return true;
  }

  // Tables close in the reverse order they opened.
  void close(const void* identity) {
    // Works only in last-in, first-out order, because the count alone decides where the entry
    // lives. Closing the 17th table brings the count to 16, so it is erased from far_; closing the
    // 16th brings it to 15, and its slot in near_ simply falls out of the live range.
    if (--openCount_ >= near_.size()) {
      far_.erase(identity);
    }
  }

  // One pass over the keys gathers the facts, then the mark and those facts choose the form. A
  // table whose keys fit no form becomes a reference on its own, and the tables around it still
  // convert; only an empty optional gives up the whole walk. A view has to be made plain first,
  // since lua_next sees just what the table itself holds.
  std::optional<ae::Descriptor> convertOpenTable(int index, int depth) {
    // A view is converted by what it reads as: its merged contents.
    makeViewPlain(L_, index);
    const TableMark mark = tableMarkAt(L_, index);
    lua_Integer count = 0;
    lua_Integer largestKey = 0;
    bool allStrings = true;
    bool allKeywords = true;
    bool allPositiveIntegers = true;
    lua_pushnil(L_);
    while (lua_next(L_, index) != 0) {
      ++count;
      // The type is tested before lua_tolstring because that call turns a number key into a string
      // in place, which would confuse the next lua_next.
      if (lua_type(L_, -2) == LUA_TSTRING) {
        size_t length = 0;
        lua_tolstring(L_, -2, &length);
        allKeywords = allKeywords && length == 4;
        allPositiveIntegers = false;
      } else {
        allStrings = false;
        allKeywords = false;
        if (lua_isinteger(L_, -2) && lua_tointeger(L_, -2) >= 1) {
          largestKey = std::max(largestKey, lua_tointeger(L_, -2));
        } else {
          allPositiveIntegers = false;
        }
      }
      lua_pop(L_, 1);
    }

    switch (mark) {
      case TableMark::Keyed:
        // A Keyed table needs four-byte string keys throughout; one key of another kind or length
        // makes the table a reference. An empty one passes, since no key has cleared the flag, and
        // becomes an empty record.
        if (!allKeywords) {
          return reference(index, kLuaTableType);
        }
        return keyedRecord(index, depth);
      case TableMark::Record:
        // The mark is what makes {} an empty record; without it an empty table becomes an empty
        // list below.
        if (count == 0) {
          return ae::Descriptor::record({});
        }
        if (!allStrings) {
          return reference(index, kLuaTableType);
        }
        return userFieldRecord(index, depth);
      case TableMark::None:
      case TableMark::Foreign:
        break;
    }
    // Tables with no mark or with some other metatable are judged by their keys alone. {10, 20,
    // 30} has count 3 and largest key 3, so it is a list. {[1]=10, [3]=30} has count 2 but largest
    // key 3, and as its keys are not strings either it ends as a reference. Mixed string and
    // integer keys end there too.
    if (count == 0) {
      return ae::Descriptor::list({});
    }
    // Distinct integer keys, all in 1..count, are exactly 1..count.
    if (allPositiveIntegers && largestKey == count) {
      return list(index, count, depth);
    }
    if (allStrings) {
      return userFieldRecord(index, depth);
    }
    return reference(index, kLuaTableType);
  }

  std::optional<ae::Descriptor> list(int index, lua_Integer count, int depth) {
    std::vector<ae::Descriptor> items;
    items.reserve(static_cast<size_t>(count));
    for (lua_Integer i = 1; i <= count; ++i) {
      lua_rawgeti(L_, index, i);
      // The item sits on top of the stack, so gettop gives convert an absolute index. convert
      // leaves the stack as it found it, so the single pop removes just the item, also when giving
      // up.
      std::optional<ae::Descriptor> item = convert(lua_gettop(L_), depth);
      lua_pop(L_, 1);
      if (!item) {
        return std::nullopt;
      }
      items.push_back(std::move(*item));
    }
    return ae::Descriptor::list(std::move(items));
  }

  // The string-keyed entries, converted and sorted by key so that a record
  // always comes out in the same order.
  std::optional<Entries> stringEntries(int index, int depth) {
    // Used only when each key is known to be a string, so lua_tolstring here reads the key without
    // changing it and lua_next can go on from it.
    Entries entries;
    lua_pushnil(L_);
    while (lua_next(L_, index) != 0) {
      size_t length = 0;
      const char* key = lua_tolstring(L_, -2, &length);
      std::optional<ae::Descriptor> value = convert(lua_gettop(L_), depth);
      if (!value) {
        // Giving up in the middle of the traversal leaves both key and value on the stack, so two
        // slots are popped; the normal path pops the value and keeps the key for lua_next.
        lua_pop(L_, 2);
        return std::nullopt;
      }
      entries.emplace_back(std::string(key, length), std::move(*value));
      lua_pop(L_, 1);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
  }

  // Writes the pairs as one flat list, label then value, under the user-fields keyword. {b=2, a=1}
  // becomes the list "a", 1, "b", 2 in a record of one field. pushRecord undoes this.
  std::optional<ae::Descriptor> userFieldRecord(int index, int depth) {
    std::optional<Entries> entries = stringEntries(index, depth);
    if (!entries) {
      return std::nullopt;
    }
    std::vector<ae::Descriptor> fields;
    fields.reserve(entries->size() * 2);
    for (auto& [key, value] : *entries) {
      fields.push_back(ae::Descriptor::text(std::move(key)));
      fields.push_back(std::move(value));
    }
    return ae::Descriptor::record({{ae::keyASUserRecordFields, ae::Descriptor::list(std::move(fields))}});
  }

  std::optional<ae::Descriptor> keyedRecord(int index, int depth) {
    std::optional<Entries> entries = stringEntries(index, depth);
    if (!entries) {
      return std::nullopt;
    }
    std::vector<ae::Descriptor::Field> fields;
    fields.reserve(entries->size());
    for (auto& [key, value] : *entries) {
      // Dereferenced without a test: convertOpenTable has let through only tables whose keys are
      // all four bytes long.
      const FourCharCode keyword = *FourCharCode::fromString(key);
      // Under the user-fields keyword a record has to hold alternating labels and values. If a
      // script put anything else there, the whole table goes across as a reference, and the
      // entries converted so far are dropped.
      if (keyword == ae::keyASUserRecordFields && !isUserFieldList(value)) {
        return reference(index, kLuaTableType);
      }
      fields.emplace_back(keyword, std::move(value));
    }
    return ae::Descriptor::record(std::move(fields));
  }

  // Accepts an even number of items with text at positions 0, 2, 4 and so on; the values between
  // may be anything. An empty list passes.
  static bool isUserFieldList(const ae::Descriptor& value) {
    const std::vector<ae::Descriptor>* items = value.listIf();
    if (items == nullptr || items->size() % 2 != 0) {
      return false;
    }
    for (size_t i = 0; i < items->size(); i += 2) {
      if ((*items)[i].textIf() == nullptr) {
        return false;
      }
    }
    return true;
  }

  ae::Descriptor reference(int index, ae::DescType type) { return referenceTo(L_, index, type); }

  lua_State* L_;
  std::array<const void*, 16> near_{};
  size_t openCount_ = 0;
  std::unordered_set<const void*> far_;
  size_t budget_ = kMaxConvertedValues;
};

// ---- descriptor to Lua ------------------------------------------------------

void pushValue(lua_State* L, const ae::Descriptor& descriptor, int depth);

// Leaves exactly one string on the stack, whatever the label is. A null label becomes the text
// "null", so the lua_rawset that follows never meets a nil key.
void pushLabel(lua_State* L, const ae::Descriptor& label, int depth) {
  if (const std::string* text = label.textIf()) {
    lua_pushlstring(L, text->data(), text->size());
    return;
  }
  pushValue(L, label, depth);
  luaL_tolstring(L, -1, nullptr);
  lua_remove(L, -2);
}

// The user-field list of a record that has nothing else (no fields at all
// counts as none): the record is then the script's own pairs.
const std::vector<ae::Descriptor>* onlyUserFieldItems(const std::vector<ae::Descriptor::Field>& fields) {
  const ae::Descriptor* userFields = nullptr;
  for (const auto& [keyword, value] : fields) {
    if (keyword == ae::keyASUserRecordFields && value.isList() && userFields == nullptr) {
      userFields = &value;
    } else {
      return nullptr;
    }
  }
  return userFields != nullptr ? userFields->listIf() : nullptr;
}

void pushRecord(lua_State* L, const std::vector<ae::Descriptor::Field>& fields, int depth) {
  const std::vector<ae::Descriptor>* userItems = onlyUserFieldItems(fields);
  // Marked so that an empty record comes back from toDescriptor as a record; a bare {} would come
  // back as a list.
  if (fields.empty() || (userItems != nullptr && userItems->empty())) {
    lua_newtable(L);
    markTable(L, -1, TableMark::Record);
    return;
  }
  if (userItems != nullptr) {
    const std::vector<ae::Descriptor>& items = *userItems;
    // The count is only a size hint for Lua, so capping it at INT_MAX loses no entries. The table
    // gets no mark, as string keys alone make it a user-field record on the way back. If a label
    // occurs twice, the later value replaces the earlier one.
    lua_createtable(L, 0, static_cast<int>(std::min<size_t>(items.size() / 2, INT_MAX)));
    // An odd last label has no value and is dropped.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      pushLabel(L, items[i], depth);
      pushValue(L, items[i + 1], depth);
      lua_rawset(L, -3);
    }
    return;
  }
  lua_createtable(L, 0, static_cast<int>(std::min<size_t>(fields.size(), INT_MAX)));
  for (const auto& [keyword, value] : fields) {
    const std::string key = keyword.toString();
    lua_pushlstring(L, key.data(), key.size());
    pushValue(L, value, depth);
    lua_rawset(L, -3);
  }
  // Without this mark the four-letter keys would go back as user fields with text labels instead
  // of keywords.
  markTable(L, -1, TableMark::Keyed);
}

// A Lua value that travelled out as a reference comes back as the very same value, provided its
// state is still open and is the one asking. A reference that cannot be pushed, an empty pointer
// and an engine value without a text form all give null.
void pushEngineValue(lua_State* L, const EngineValuePtr& value) {
  if (const auto* reference = dynamic_cast<const LuaReference*>(value.get())) {
    if (reference->push(L)) {
      return;
    }
  } else if (value) {
    if (std::optional<std::string> text = value->coerceToText()) {
      lua_pushlstring(L, text->data(), text->size());
      return;
    }
  }
  pushNull(L);
}

// `depth` counts the lists and records around the value.
void pushValue(lua_State* L, const ae::Descriptor& descriptor, int depth) {
  // Room for this level alone: the value, its table, a key and a temporary. Each nested call asks
  // again for its own.
  luaL_checkstack(L, 4, "value nested too deeply");
  if (const EngineValuePtr* value = descriptor.opaqueIf()) {
    pushEngineValue(L, *value);
    return;
  }
  const ae::DescType type = descriptor.type();
  if (type == ae::typeNull) {
    pushNull(L);
    return;
  }
  if (std::optional<bool> flag = descriptor.booleanIf()) {
    lua_pushboolean(L, *flag ? 1 : 0);
    return;
  }
  if (const std::string* text = descriptor.textIf()) {
    lua_pushlstring(L, text->data(), text->size());
    return;
  }
  if (std::optional<int64_t> integer = descriptor.integerIf()) {
    lua_pushinteger(L, *integer);
    return;
  }
  if (std::optional<double> real = descriptor.realIf()) {
    lua_pushnumber(L, *real);
    return;
  }
  if (std::optional<FourCharCode> code = descriptor.codeIf()) {
    pushCode(L, *code);
    return;
  }
  // Checked before the table is created. The outermost table is at depth 0, so the deepest one
  // allowed is at kMaxTableDepth - 1.
  if ((descriptor.listIf() != nullptr || descriptor.recordIf() != nullptr) && depth >= kMaxTableDepth) {
    luaL_error(L, "value nested too deeply");
  }
  if (const std::vector<ae::Descriptor>* items = descriptor.listIf()) {
    lua_createtable(L, static_cast<int>(std::min<size_t>(items->size(), INT_MAX)), 0);
    lua_Integer position = 0;
    for (const ae::Descriptor& item : *items) {
      pushValue(L, item, depth + 1);
      lua_rawseti(L, -2, ++position);
    }
    return;
  }
  if (const std::vector<ae::Descriptor::Field>* fields = descriptor.recordIf()) {
    pushRecord(L, *fields, depth + 1);
    return;
  }
  // A type of no known shape; text types without data land here too.
  if (isTextType(type)) {
    lua_pushliteral(L, "");
    return;
  }
  pushNull(L);
}

// ---- host values to Lua -----------------------------------------------------
//
// The same Lua values as pushValue of the value's descriptor form, built
// without that form. Nothing here raises for a value that does not go
// across: the caller learns it from the answer, with whatever was pushed
// still on the stack, and decides (a conversion that fails must fail
// before anything nests too deeply for Lua, as it did in two steps).

enum class HostPush : uint8_t { Done, NoForm, TooDeep };

// The tables nested in the Lua form of `descriptor`, its own included, as
// pushValue counts them (a record's user-field list is part of the record).
int nesting(const ae::Descriptor& descriptor) {
  // A scalar counts 0, an empty list 1, and the list 1, {2} counts 2. pushThroughDescriptor adds
  // this to the current depth to know beforehand whether pushValue would raise, so the two have to
  // count alike.
  int deepest = 0;
  if (const std::vector<ae::Descriptor>* items = descriptor.listIf()) {
    for (const ae::Descriptor& item : *items) {
      deepest = std::max(deepest, nesting(item));
    }
    return deepest + 1;
  }
  if (const std::vector<ae::Descriptor::Field>* fields = descriptor.recordIf()) {
    const std::vector<ae::Descriptor>* userItems = onlyUserFieldItems(*fields);
    if (userItems != nullptr) {
      // An odd last label is dropped, so it does not count.
      for (size_t i = 0; i + 1 < userItems->size(); i += 2) {
        deepest = std::max({deepest, nesting((*userItems)[i]), nesting((*userItems)[i + 1])});
      }
    } else {
      for (const auto& field : *fields) {
        deepest = std::max(deepest, nesting(field.second));
      }
    }
    return deepest + 1;
  }
  return 0;
}

// A keyword-keyed record with a user-field list: its Lua form follows the
// descriptor's rules for such lists, so it takes the descriptor's way.
bool hasUserFieldList(const Record& record) {
  // The first key stands for the whole record: when it is text, the record is taken as text-keyed
  // and no keyword is looked for.
  const ScriptValue* userFields = record.empty() || std::holds_alternative<std::string>(record.entries().front().first)
                                      ? nullptr
                                      : record.find(RecordKey(ae::keyASUserRecordFields));
  return userFields != nullptr && userFields->isList();
}

// Through the descriptor form after all: the rare values whose Lua form
// depends on details of that form (engine values, a keyword record with a
// user-field list).
HostPush pushThroughDescriptor(lua_State* L, const ScriptValue& value, int depth) {
  std::optional<ae::Descriptor> descriptor = descriptorFromScriptValue(value);
  if (!descriptor) {
    return HostPush::NoForm;
  }
  // With d tables around it and n within, the innermost table would be at depth d + n - 1, and
  // pushValue raises once that reaches kMaxTableDepth. Testing first turns the error into an
  // answer.
  if (depth + nesting(*descriptor) > kMaxTableDepth) {
    return HostPush::TooDeep;
  }
  pushValue(L, *descriptor, depth);
  return HostPush::Done;
}

void pushHostNumber(lua_State* L, const Number& number) {
  switch (number.kind()) {
    case NumberKind::Boolean:
      // Goes across as a 'shor' 0 or 1, which Lua sees as an integer.
      lua_pushinteger(L, number.toInt64() != 0 ? 1 : 0);
      return;
    case NumberKind::Int8:
    case NumberKind::UInt8:
    case NumberKind::Int16:
    case NumberKind::UInt16:
    case NumberKind::Int32:
    case NumberKind::UInt32:
    case NumberKind::Int64:
      lua_pushinteger(L, number.toInt64());
      return;
    case NumberKind::UInt64:
      // 9223372036854775807 still fits a Lua integer. From 9223372036854775808 on, a cast would
      // come out negative, so the number goes as a float and may lose its low digits.
      if (number.toUInt64() <= static_cast<uint64_t>(INT64_MAX)) {
        lua_pushinteger(L, static_cast<lua_Integer>(number.toUInt64()));
      } else {
        lua_pushnumber(L, number.toDouble());
      }
      return;
    case NumberKind::Float32:
      // The round trip through float keeps single precision: 0.1 arrives as about 0.10000000149,
      // not as the double nearest to 0.1.
      lua_pushnumber(L, static_cast<double>(static_cast<float>(number.toDouble())));
      return;
    case NumberKind::Float64:
    case NumberKind::Decimal:
      break;
  }
  lua_pushnumber(L, number.toDouble());
}

HostPush pushHost(lua_State* L, const ScriptValue& value, int depth);

// The first key decides whether the record is keyed by text or by code, and a later key of the
// other kind ends in NoForm. The unfinished table then stays on the stack, as pushScriptValues
// restores the top. The depth passed in already counts this record.
HostPush pushHostRecord(lua_State* L, const Record& record, int depth) {
  if (record.empty()) {
    lua_newtable(L);
    markTable(L, -1, TableMark::Record);
    return HostPush::Done;
  }
  const bool textKeys = std::holds_alternative<std::string>(record.entries().front().first);
  lua_createtable(L, 0, static_cast<int>(std::min<size_t>(record.size(), INT_MAX)));
  for (const auto& [key, item] : record) {
    if (textKeys) {
      const auto* text = std::get_if<std::string>(&key);
      if (text == nullptr) {
        return HostPush::NoForm;
      }
      lua_pushlstring(L, text->data(), text->size());
    } else {
      const auto* code = std::get_if<FourCharCode>(&key);
      if (code == nullptr) {
        return HostPush::NoForm;
      }
      const std::string name = code->toString();
      lua_pushlstring(L, name.data(), name.size());
    }
    if (const HostPush pushed = pushHost(L, item, depth); pushed != HostPush::Done) {
      return pushed;
    }
    lua_rawset(L, -3);
  }
  if (!textKeys) {
    markTable(L, -1, TableMark::Keyed);
  }
  return HostPush::Done;
}

// `depth` counts the lists and records around the value, as in pushValue.
HostPush pushHost(lua_State* L, const ScriptValue& value, int depth) {
  luaL_checkstack(L, 4, "value nested too deeply");
  switch (value.kind()) {
    case ScriptValue::Kind::Null:
      pushNull(L);
      return HostPush::Done;
    case ScriptValue::Kind::Text: {
      const std::string& text = *value.textIf();
      lua_pushlstring(L, text.data(), text.size());
      return HostPush::Done;
    }
    case ScriptValue::Kind::Number:
      pushHostNumber(L, *value.numberIf());
      return HostPush::Done;
    case ScriptValue::Kind::Code:
      pushCode(L, *value.codeIf());
      return HostPush::Done;
    case ScriptValue::Kind::Engine:
      return pushThroughDescriptor(L, value, depth);
    case ScriptValue::Kind::List:
    case ScriptValue::Kind::Record:
      break;
  }
  if (depth >= kMaxTableDepth) {
    return HostPush::TooDeep;
  }
  if (const List* items = value.listIf()) {
    lua_createtable(L, static_cast<int>(std::min<size_t>(items->size(), INT_MAX)), 0);
    lua_Integer position = 0;
    for (const ScriptValue& item : *items) {
      if (const HostPush pushed = pushHost(L, item, depth + 1); pushed != HostPush::Done) {
        return pushed;
      }
      lua_rawseti(L, -2, ++position);
    }
    return HostPush::Done;
  }
  const Record& record = *value.recordIf();
  if (hasUserFieldList(record)) {
    // Passes depth, not depth + 1, because pushValue and nesting count the record itself.
    return pushThroughDescriptor(L, value, depth);
  }
  return pushHostRecord(L, record, depth + 1);
}

}  // namespace

// ---- LuaReference -----------------------------------------------------------

LuaReference::LuaReference(std::shared_ptr<StateToken> token, std::string kind)
    : token_(std::move(token)), kind_(std::move(kind)), ref_(LUA_NOREF) {}

// Makes no call into Lua: the slot number is only queued on the token. A negative ref_ covers
// LUA_NOREF and LUA_REFNIL, which hold no slot, and a null state means the registry is gone. The
// catch is needed because an exception leaving a destructor ends the program.
LuaReference::~LuaReference() {
  if (ref_ < 0 || token_->state == nullptr) {
    return;
  }
  try {
    token_->pendingUnrefs.push_back(ref_);
  } catch (const std::bad_alloc&) {
    // The registry slot stays taken until the state closes; nothing breaks.
  }
}

std::string LuaReference::describe() const { return "\u00ABlua " + kind_ + "\u00BB"; }

// Pops the value on top of the stack and keeps it alive through the registry. Call it once for
// each object: a second call would overwrite ref_ and lose the first slot.
void LuaReference::take(lua_State* L) { ref_ = luaL_ref(L, LUA_REGISTRYINDEX); }

bool LuaReference::push(lua_State* L) const {
  // A slot number means something only in the registry it came from. Comparing tokens stops it
  // from picking an unrelated value out of another state.
  if (ref_ < 0 || token_->state == nullptr || LuaState::of(L).token() != token_) {
    return false;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  return true;
}

// ---- library ----------------------------------------------------------------

void openValueLibrary(lua_State* L) {
  // Expects the library table on top of the stack and leaves it there. Its index is made absolute
  // because the steps below push above it. Their order matters: the code metatable has to be
  // registered before null is made, and the intern table as well before pushCode makes the missing
  // value.
  const int library = lua_absindex(L, -1);
  luaL_checkstack(L, 6, nullptr);

  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, &guarded<sentinelToString>);
  lua_setfield(L, -2, "__tostring");
  lua_pushliteral(L, "quillet.code");
  lua_setfield(L, -2, "__name");
  lua_rawsetp(L, LUA_REGISTRYINDEX, registryKey(kCodeMetatableKey));

  // Weak values: a code nobody holds may go, and comes back as the same
  // (new) value the next time anyone asks, so == still holds between live codes.
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_rawsetp(L, LUA_REGISTRYINDEX, registryKey(kCodeInternKey));

  auto* null = static_cast<SentinelData*>(lua_newuserdatauv(L, sizeof(SentinelData), 0));
  new (null) SentinelData{0, true};
  lua_rawgetp(L, LUA_REGISTRYINDEX, registryKey(kCodeMetatableKey));
  lua_setmetatable(L, -2);
  // The registry holds null strongly, unlike the codes, so it is one object for the whole life of
  // the state and can be compared with ==.
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, registryKey(kNullKey));
  lua_setfield(L, library, "null");

  pushCode(L, kMissingValueCode);
  lua_setfield(L, library, "missing");

  // These two metatables hold nothing but a name for messages. A table is marked by which of them
  // it carries, so they must stay two separate tables.
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "quillet.keyed");
  lua_setfield(L, -2, "__name");
  lua_rawsetp(L, LUA_REGISTRYINDEX, registryKey(kKeyedMetatableKey));
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "quillet.record");
  lua_setfield(L, -2, "__name");
  lua_rawsetp(L, LUA_REGISTRYINDEX, registryKey(kRecordMetatableKey));

  lua_pushcfunction(L, &guarded<luaCode>);
  lua_setfield(L, library, "code");
  lua_pushcfunction(L, &guarded<luaKeyed>);
  lua_setfield(L, library, "keyed");
  lua_pushcfunction(L, &guarded<luaRecord>);
  lua_setfield(L, library, "record");
}

ae::Descriptor toDescriptor(lua_State* L, int index) { return toDescriptor(L, index, lua_type(L, index)); }

ae::Descriptor toDescriptor(lua_State* L, int index, int type) {
  if (type != LUA_TTABLE) {
    return valueDescriptor(L, index, type);
  }
  return DescriptorBuilder(L).build(index);
}

// Reads a value into the caller's scalar without building a descriptor. False, for nil, tables,
// functions and foreign userdata, means the value has to go another way. A text scalar only views
// Lua's own bytes, so the string must stay reachable in Lua while the scalar is used.
bool scalarAt(lua_State* L, int index, int type, ae::Scalar& scalar) {
  switch (type) {
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) {
        scalar.kind = ae::Scalar::Kind::Integer;
        scalar.integer = lua_tointeger(L, index);
      } else {
        scalar.kind = ae::Scalar::Kind::Real;
        scalar.real = lua_tonumber(L, index);
      }
      return true;
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      scalar.kind = ae::Scalar::Kind::Text;
      scalar.text = std::string_view(text, length);
      return true;
    }
    case LUA_TBOOLEAN:
      scalar.kind = ae::Scalar::Kind::Boolean;
      scalar.boolean = lua_toboolean(L, index) != 0;
      return true;
    case LUA_TUSERDATA:
      if (std::optional<Sentinel> sentinel = sentinelAt(L, index)) {
        scalar.kind = sentinel->isNull ? ae::Scalar::Kind::Null : ae::Scalar::Kind::Code;
        scalar.code = sentinel->code;
        return true;
      }
      return false;
    default:
      return false;
  }
}

// The short way for a small plain list of scalars. False means only that this way does not fit,
// and items may be partly overwritten by then. On success the parameter points at the caller's
// array, which must outlive it, and text items view strings that the table has to keep alive.
bool scalarListAt(lua_State* L, int index, ae::Scalar* items, size_t capacity, ae::ScalarParameter& parameter) {
  index = lua_absindex(L, index);
  if (!lua_checkstack(L, 3)) {
    return false;
  }
  // Any metatable rules the short way out, since marked tables need the full conversion to be
  // judged.
  if (lua_getmetatable(L, index) != 0) {
    lua_pop(L, 1);
    return false;
  }
  const int base = lua_gettop(L);
  size_t count = 0;
  uint32_t seen = 0;
  bool plain = true;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // A key that is not an integer becomes 0 and so fails the range test below. That test comes
    // before items[key - 1] in the condition, which keeps the index inside the array.
    const lua_Integer key = lua_isinteger(L, -2) ? lua_tointeger(L, -2) : 0;
    if (++count > capacity || count > 32 || key < 1 || key > static_cast<lua_Integer>(capacity) ||
        !scalarAt(L, -1, lua_type(L, -1), items[key - 1])) {
      plain = false;
      break;
    }
    // One bit for each key, as lua_next gives no fixed order. Keys 1 and 2 set binary 11, which
    // matches count 2; keys 1 and 3 set binary 101, which does not, so a list with a hole is
    // refused.
    seen |= uint32_t{1} << (key - 1);
    lua_pop(L, 1);
  }
  // Leaving the loop early keeps a key and a value on the stack; resetting the top clears them on
  // either path.
  lua_settop(L, base);
  // Distinct keys, all in 1..count, are exactly 1..count.
  if (!plain || count == 0 || seen != (uint32_t{1} << count) - 1) {
    return false;
  }
  parameter.isList = true;
  parameter.count = static_cast<uint8_t>(count);
  parameter.items = items;
  return true;
}

// Each kind other than Code gives null, so numbers, text and booleans have to be pushed by the
// caller.
void pushScalarSentinel(lua_State* L, const ae::Scalar& value) {
  if (value.kind == ae::Scalar::Kind::Code) {
    pushCode(L, value.code);
  } else {
    pushNull(L);
  }
}

FourCharCode checkCodeArgument(lua_State* L, int index) {
  // Compares the type instead of using lua_isstring, which also accepts numbers: 1234 is refused
  // though its text has four characters. The error calls here do not return. The bytes of "abcd"
  // give 0x61626364, and the casts through unsigned char keep bytes from 0x80 up from being
  // sign-extended.
  if (lua_type(L, index) != LUA_TSTRING) {
    luaL_typeerror(L, index, "string of 4 bytes");
  }
  size_t length = 0;
  const char* bytes = lua_tolstring(L, index, &length);
  if (length != 4) {
    luaL_argerror(L, index, lua_pushfstring(L, "a code has exactly 4 bytes, not %d", static_cast<int>(length)));
  }
  // The bytes as they are, the first the highest.
  return FourCharCode((static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) << 24) |
                      (static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 16) |
                      (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 8) |
                      static_cast<uint32_t>(static_cast<unsigned char>(bytes[3])));
}

void pushDescriptor(lua_State* L, const ae::Descriptor& descriptor) {
  // Numbers first, as pushValue would take them (only the number types
  // carry number data): one value on the stack, which any caller has room for.
  if (std::optional<int64_t> integer = descriptor.integerIf()) {
    lua_pushinteger(L, *integer);
    return;
  }
  if (std::optional<double> real = descriptor.realIf()) {
    lua_pushnumber(L, *real);
    return;
  }
  pushValue(L, descriptor, 0);
}

// All or nothing: true leaves count new values on the stack in order, false leaves the stack as it
// was.
bool pushScriptValues(lua_State* L, const ScriptValue* values, size_t count) {
  const int base = lua_gettop(L);
  for (size_t i = 0; i < count; ++i) {
    const HostPush pushed = pushHost(L, values[i], 0);
    if (pushed == HostPush::Done) {
      continue;
    }
    lua_settop(L, base);
    // A value too deep for Lua raises only when every value has a
    // descriptor form: a failed conversion came first on the other way.
    if (pushed == HostPush::TooDeep && std::all_of(values, values + count, [](const ScriptValue& v) {
          return descriptorFromScriptValue(v).has_value();
        })) {
      luaL_error(L, "value nested too deeply");
    }
    return false;
  }
  return true;
}

// Lua compares userdata by identity, so equal codes have to be the same object. The intern table
// maps the 32-bit code value to its live userdata; the cast to lua_Integer keeps the slot from
// being negative. Either path removes the intern table and leaves one value.
void pushCode(lua_State* L, FourCharCode code) {
  luaL_checkstack(L, 3, nullptr);
  lua_rawgetp(L, LUA_REGISTRYINDEX, registryKey(kCodeInternKey));
  const auto slot = static_cast<lua_Integer>(code.value());
  // A slot never filled, or cleared by the collector, reads as nil, and a new userdata is made and
  // stored below.
  if (lua_rawgeti(L, -1, slot) == LUA_TUSERDATA) {
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);
  auto* data = static_cast<SentinelData*>(lua_newuserdatauv(L, sizeof(SentinelData), 0));
  new (data) SentinelData{code.value(), false};
  lua_rawgetp(L, LUA_REGISTRYINDEX, registryKey(kCodeMetatableKey));
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  lua_rawseti(L, -3, slot);
  lua_remove(L, -2);
}

void pushNull(lua_State* L) {
  luaL_checkstack(L, 1, nullptr);
  lua_rawgetp(L, LUA_REGISTRYINDEX, registryKey(kNullKey));
}

// The metatable is compared before the block is read, because only then is the memory known to be
// a SentinelData. Without stack room the answer is simply that the value is no sentinel; nothing
// raises.
std::optional<Sentinel> sentinelAt(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_checkstack(L, 2)) {
    return std::nullopt;
  }
  index = lua_absindex(L, index);
  if (!lua_getmetatable(L, index)) {
    return std::nullopt;
  }
  const bool ours = sameAsRegistryEntry(L, -1, kCodeMetatableKey);
  lua_pop(L, 1);
  if (!ours) {
    return std::nullopt;
  }
  const auto* data = static_cast<const SentinelData*>(lua_touserdata(L, index));
  return Sentinel{data->isNull, FourCharCode(data->code)};
}

// Without stack room the answer is Foreign, which the converter treats like no mark. Any metatable
// other than the two marks is Foreign as well.
TableMark tableMarkAt(lua_State* L, int index) {
  if (!lua_checkstack(L, 2)) {
    return TableMark::Foreign;
  }
  index = lua_absindex(L, index);
  if (!lua_getmetatable(L, index)) {
    return TableMark::None;
  }
  TableMark mark = TableMark::Foreign;
  if (sameAsRegistryEntry(L, -1, kKeyedMetatableKey)) {
    mark = TableMark::Keyed;
  } else if (sameAsRegistryEntry(L, -1, kRecordMetatableKey)) {
    mark = TableMark::Record;
  }
  lua_pop(L, 1);
  return mark;
}

// Replaces whatever metatable the table had, since a table carries only one. None and Foreign push
// nil, which takes the metatable off.
void markTable(lua_State* L, int index, TableMark mark) {
  index = lua_absindex(L, index);
  luaL_checkstack(L, 1, nullptr);
  switch (mark) {
    case TableMark::Keyed:
      lua_rawgetp(L, LUA_REGISTRYINDEX, registryKey(kKeyedMetatableKey));
      break;
    case TableMark::Record:
      lua_rawgetp(L, LUA_REGISTRYINDEX, registryKey(kRecordMetatableKey));
      break;
    case TableMark::None:
    case TableMark::Foreign:
      lua_pushnil(L);
      break;
  }
  lua_setmetatable(L, index);
}

}  // namespace quillet::lua
