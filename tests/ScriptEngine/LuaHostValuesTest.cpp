// Host values pushed straight into Lua against the way through descriptors
// (descriptorFromScriptValue, then pushDescriptor), which stays the
// reference: for every value, both ways must leave Lua with the same thing,
// down to number kinds, metatables and the identity of codes, and must fail
// alike.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Library/TextForm.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/ScriptEngine.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "ScriptEngine/lua/LuaState.h"
#include "ScriptEngine/lua/LuaValues.h"
#include "lauxlib.h"
#include "lualib.h"
#include "tests/support/LuaDeepEqual.h"
#include "tests/support/TestDecimals.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ae::Descriptor;

// A text that shows everything Lua can tell apart: number kinds and their
// exact bits, string bytes, the metatables that mark records, codes by
// their text, other values by identity, table keys in a fixed order.
constexpr const char* kDump = R"lua(
function dump(v)
  local t = type(v)
  if t == 'number' then
    if math.type(v) == 'integer' then return 'int:' .. tostring(v) end
    return 'float:' .. string.format('%a', v)
  end
  if t == 'string' then return string.format('%q', v) end
  if t ~= 'table' then return t .. ':' .. tostring(v) end
  local mt = getmetatable(v)
  local parts = { mt == nil and 'plain' or (rawget(mt, '__name') or 'foreign') }
  local entries = {}
  for k, item in pairs(v) do entries[#entries + 1] = dump(k) .. '=' .. dump(item) end
  table.sort(entries)
  for _, e in ipairs(entries) do parts[#parts + 1] = e end
  return '{' .. table.concat(parts, ',') .. '}'
end
function dumpArguments(...)
  local parts = { 'n=' .. select('#', ...) }
  for i = 1, select('#', ...) do parts[#parts + 1] = dump((select(i, ...))) end
  return table.concat(parts, ' ')
end
)lua";

/// Stands in for a value of another engine, coercible to text or not.
class ForeignValue : public OpaqueEngineValue {
 public:
  explicit ForeignValue(std::optional<std::string> text) : text_(std::move(text)) {}
  std::optional<std::string> coerceToText() const override { return text_; }
  std::string describe() const override { return "foreign"; }

 private:
  std::optional<std::string> text_;
};

ScriptValue foreign(std::optional<std::string> text) {
  return ScriptValue(EngineValuePtr(std::make_shared<ForeignValue>(std::move(text))));
}

ScriptValue deepList(int depth, ScriptValue inner = ScriptValue::int32(1)) {
  ScriptValue v = std::move(inner);
  for (int i = 0; i < depth; ++i) {
    v = ScriptValue(List{v});
  }
  return v;
}

// Records around records, `depth` of them, keyed by text or by keyword.
ScriptValue deepRecord(int depth, bool keywords) {
  ScriptValue v = "core";
  for (int i = 0; i < depth; ++i) {
    v = keywords ? ScriptValue(Record{{FourCharCode("pnam"), v}}) : ScriptValue(Record{{"in", v}});
  }
  return v;
}

Record mixedKeys() { return Record{{std::string("name"), "x"}, {FourCharCode("pnam"), "y"}}; }

// A keyword record whose user-field list holds `items`, beside `extra`.
ScriptValue userFieldRecord(List items, std::vector<Record::Entry> extra = {}) {
  Record record;
  for (auto& [key, value] : extra) {
    record.set(key, value);
  }
  record.set(RecordKey(ae::keyASUserRecordFields), ScriptValue(std::move(items)));
  return record;
}

// The host value an engine value of the descriptor `reference` comes back as.
ScriptValue engineValueOf(const Descriptor& reference) { return *scriptValueFromDescriptor(reference); }

struct Row {
  const char* name;
  ScriptValue value;
};

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Every row of the host-to-engine conversion table, and more: nesting up to
// and past what Lua takes, the values with no descriptor form, and the rare
// shapes whose Lua form follows descriptor rules.
std::vector<Row> rows() {
  return {
      {"text", ScriptValue("h\xC3\xA9")},
      {"textWithNul", ScriptValue(std::string("a\0b", 3))},
      {"emptyText", ScriptValue("")},
      {"booleanTrue", ScriptValue::boolean(true)},
      {"booleanFalse", ScriptValue::boolean(false)},
      {"int8", ScriptValue(Number::int8(-128))},
      {"uint8", ScriptValue(Number::uint8(255))},
      {"int16", ScriptValue(Number::int16(-32768))},
      {"uint16Fits", ScriptValue(Number::uint16(32767))},
      {"uint16AboveShort", ScriptValue(Number::uint16(40000))},
      {"uint16Max", ScriptValue(Number::uint16(65535))},
      {"int32Min", ScriptValue::int32(std::numeric_limits<int32_t>::min())},
      {"uint32Max", ScriptValue(Number::uint32(std::numeric_limits<uint32_t>::max()))},
      {"int64Max", ScriptValue::int64(kInt64Max)},
      {"int64Min", ScriptValue::int64(std::numeric_limits<int64_t>::min())},
      {"int64BeyondDouble", ScriptValue::int64((int64_t{1} << 62) + 1)},
      {"uint64AtInt64Max", ScriptValue(Number::uint64(static_cast<uint64_t>(kInt64Max)))},
      {"uint64AboveInt64Max", ScriptValue(Number::uint64(static_cast<uint64_t>(kInt64Max) + 1))},
      {"uint64Max", ScriptValue(Number::uint64(std::numeric_limits<uint64_t>::max()))},
      {"float32", ScriptValue(Number::float32(0.1f))},
      {"float64", ScriptValue::real(-2.5)},
      {"float64NegativeZero", ScriptValue::real(-0.0)},
      {"float64NaN", ScriptValue::real(kNaN)},
      {"float64Infinity", ScriptValue::real(-kInfinity)},
      {"float64Integral", ScriptValue::real(3.0)},
      {"decimal", test::decimal("0.1")},
      {"decimalIntegral", test::decimal("12")},
      {"null", ScriptValue::null()},
      {"missingValue", ScriptValue::missing()},
      {"code", ScriptValue(FourCharCode("abcd"))},
      {"codeOfOddBytes", ScriptValue(FourCharCode(0x00FF0A41))},
      {"emptyList", ScriptValue(List{})},
      {"list", ScriptValue(List{"a", ScriptValue::boolean(true), List{}})},
      {"textsInNestedLists", ScriptValue(List{List{"in", List{"deeper"}}, "out"})},
      {"emptyRecord", ScriptValue(Record{})},
      {"textKeyRecord", ScriptValue(Record{{"z", ScriptValue::int32(1)}, {"a", "x"}, {"m", ScriptValue::null()}})},
      {"emptyTextKey", ScriptValue(Record{{"", "blank"}})},
      {"codeKeyRecord",
       ScriptValue(Record{{FourCharCode("pnam"), "x"}, {FourCharCode("pidx"), ScriptValue::int32(2)}})},
      {"codeKeyOfOddBytes", ScriptValue(Record{{FourCharCode(0x00010203), "x"}})},
      {"nestedRecords", ScriptValue(Record{{"outer", List{Record{{FourCharCode("pnam"), "in"}}}}})},
      {"emptyRecordsInside", ScriptValue(List{Record{}, Record{{"r", Record{}}}})},
      {"userFieldsAlone", userFieldRecord({"a", ScriptValue::int32(1), "b", "two"})},
      {"userFieldsOddLabelDropped", userFieldRecord({"a", ScriptValue::int32(1), "b"})},
      {"userFieldsEmpty", userFieldRecord({})},
      {"userFieldsWithNonTextLabels",
       userFieldRecord({ScriptValue::int32(5), "five", FourCharCode("abcd"), "code", ScriptValue::missing(), "m"})},
      {"userFieldsBesideFields", userFieldRecord({"k", "v"}, {{FourCharCode("pnam"), "x"}})},
      {"userFieldKeyNotAList", ScriptValue(Record{{ae::keyASUserRecordFields, "text"}})},
      {"foreignValueAsText", foreign("seen as text")},
      {"foreignValueWithoutText", foreign(std::nullopt)},
      {"heldReference", engineValueOf(Descriptor::text("closure#7", ae::DescType("lref")))},
      {"heldReferenceWithoutObject", engineValueOf(Descriptor::opaque(ae::DescType("lref"), nullptr))},
      {"engineValuesInAList", ScriptValue(List{foreign("a"), List{foreign(std::nullopt)}})},
      {"listsAtTheLimit", deepList(200)},
      {"listsJustTooDeep", deepList(201)},
      {"listsFarTooDeep", deepList(600)},
      {"listsBeyondTheHostLimit", deepList(5000)},
      {"recordsAtTheLimit", deepRecord(200, false)},
      {"recordsJustTooDeep", deepRecord(201, false)},
      {"keywordRecordsAtTheLimit", deepRecord(200, true)},
      {"keywordRecordsJustTooDeep", deepRecord(201, true)},
      {"userFieldsAtTheLimit", userFieldRecord({"k", deepList(198)})},
      {"userFieldsJustTooDeep", userFieldRecord({"k", deepList(199)})},
      {"userFieldLabelTooDeep", userFieldRecord({deepList(250), "v"})},
      {"userFieldsDeepOddLabelDropped", userFieldRecord({"k", "v", deepList(300)})},
      {"mixedKeysTextFirst", ScriptValue(mixedKeys())},
      {"mixedKeysCodeFirst", ScriptValue(Record{{FourCharCode("pnam"), "y"}, {std::string("name"), "x"}})},
      {"mixedRecordDeepInside",
       ScriptValue(Record{{"ok", ScriptValue::real(1.5)}, {"bad", List{"a", deepList(3, mixedKeys())}}})},
      {"mixedKeysBesideUserFields",
       ScriptValue(Record{{ae::keyASUserRecordFields, List{"a", "b"}}, {std::string("name"), "x"}})},
      {"nullEngineValue", ScriptValue(EngineValuePtr())},
      {"nullEngineValueAfterItems", ScriptValue(List{"a", List{"b"}, EngineValuePtr()})},
      {"failingAfterTooDeep", ScriptValue(List{deepList(300), mixedKeys()})},
      {"tooDeepAfterFailing", ScriptValue(List{mixedKeys(), deepList(300)})},
  };
}

// ---- pushed both ways into one state ----------------------------------------

class HostPushTest : public ::testing::Test {
 protected:
  HostPushTest() {
    state_.protect([](lua_State* L) {
      luaL_openlibs(L);
      lua_createtable(L, 0, 8);
      lua::openValueLibrary(L);
      lua_setglobal(L, "quillet");
      luaL_dostring(L, test::kLuaDeepEqual);
      luaL_dostring(L, kDump);
    });
  }

  /// How one way went: pushed or not, or raised, with the dump of the value.
  struct Pushed {
    int status = LUA_OK;
    bool pushed = false;
    std::string failure;
    std::string dump;
    int stackGrowth = 0;
  };

  // Pushes the values one way, keeps them in the global `global` (a list of
  // them) and dumps them.
  Pushed push(const List& values, bool direct, const char* global) {
    Pushed out;
    out.status = state_.protect(
        [&](lua_State* L) {
          const int top = lua_gettop(L);
          if (direct) {
            out.pushed = lua::pushScriptValues(L, values.data(), values.size());
          } else {
            std::vector<Descriptor> descriptors;
            for (const ScriptValue& value : values) {
              if (std::optional<Descriptor> descriptor = descriptorFromScriptValue(value)) {
                descriptors.push_back(std::move(*descriptor));
              }
            }
            out.pushed = descriptors.size() == values.size();
            if (out.pushed) {
              for (const Descriptor& descriptor : descriptors) {
                lua::pushDescriptor(L, descriptor);
              }
            }
          }
          out.stackGrowth = lua_gettop(L) - top;
          lua_createtable(L, out.stackGrowth, 0);
          lua_insert(L, top + 1);
          for (int i = out.stackGrowth; i >= 1; --i) {
            lua_rawseti(L, top + 1, i);
          }
          lua_setglobal(L, global);
          lua_getglobal(L, "dump");
          lua_getglobal(L, global);
          lua_call(L, 1, 1);
          out.dump = lua_tostring(L, -1);
          lua_settop(L, top);
        },
        &out.failure);
    return out;
  }

  // Whether the globals `a` and `b` are equal as deepEqual sees them.
  bool deepEqualGlobals() {
    bool equal = false;
    state_.protect([&](lua_State* L) {
      luaL_dostring(L, "return deepEqual(a, b)");
      equal = lua_toboolean(L, -1) != 0;
      lua_settop(L, 0);
    });
    return equal;
  }

  void expectAlike(const List& values, const std::string& name) {
    const Pushed reference = push(values, false, "a");
    const Pushed direct = push(values, true, "b");
    EXPECT_EQ(direct.status, reference.status) << name << ": " << direct.failure << " / " << reference.failure;
    EXPECT_EQ(direct.failure, reference.failure) << name;
    if (reference.status == LUA_OK) {
      EXPECT_EQ(direct.pushed, reference.pushed) << name;
      EXPECT_EQ(direct.stackGrowth, reference.stackGrowth) << name;
      EXPECT_EQ(direct.dump, reference.dump) << name;
      EXPECT_TRUE(deepEqualGlobals()) << name << ": " << direct.dump;
    }
  }

  ae::EventManager events_;
  lua::LuaState state_{events_, size_t{1} << 28};
};

TEST_F(HostPushTest, EveryRowLandsInLuaAsThroughItsDescriptor) {
  for (const Row& row : rows()) {
    expectAlike(List{row.value}, row.name);
  }
}

TEST_F(HostPushTest, ArgumentListsGoWholeOrNotAtAll) {
  const List empty;
  expectAlike(empty, "no values");
  // Every row after a plain value and before another: a failure anywhere
  // leaves nothing pushed, and a value too deep raises only when none fails.
  for (const Row& row : rows()) {
    expectAlike(List{"first", row.value, ScriptValue::int32(7)}, row.name);
    expectAlike(List{deepList(250), row.value}, std::string("too deep, then ") + row.name);
    expectAlike(List{row.value, ScriptValue(mixedKeys())}, std::string(row.name) + ", then failing");
  }
}

TEST_F(HostPushTest, ReferencesOfTheScriptComeBackAsTheSameValues) {
  // A function, a coroutine and a userdata of this state, and a function of
  // another state, as the host holds them after a handler handed them out.
  List values;
  state_.protect([&](lua_State* L) {
    luaL_dostring(L, "return function() end, coroutine.create(function() end), io.stdout");
    for (int i = 1; i <= 3; ++i) {
      values.push_back(*scriptValueFromDescriptor(lua::toDescriptor(L, i)));
    }
    lua_settop(L, 0);
  });
  ae::EventManager otherEvents;
  lua::LuaState other{otherEvents, size_t{1} << 24};
  other.protect([&](lua_State* L) {
    luaL_openlibs(L);
    lua_createtable(L, 0, 8);
    lua::openValueLibrary(L);
    lua_setglobal(L, "quillet");
    luaL_dostring(L, "return print");
    values.push_back(*scriptValueFromDescriptor(lua::toDescriptor(L, -1)));
    lua_settop(L, 0);
  });
  ASSERT_THAT(values, ::testing::SizeIs(4));
  expectAlike(values, "references");
  const Pushed direct = push(values, true, "b");
  EXPECT_THAT(direct.dump, ::testing::HasSubstr("userdata:null")) << "another state's value arrives as null";
}

// ---- through the engine -------------------------------------------------------

class HostArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dir_.path() + "/main.scpt";
    test::writeFile(path, std::string(test::kLuaDeepEqual) + kDump + R"lua(
function doDump(...) return dumpArguments(...) end
function doAskGone(text) return text .. ' ' .. tostring(quillet.send('test', 'gone')) end
function doSpoil(record)
  local before = dump(record)
  record.name = 'changed'; record.nested.item = nil; record.extra = {}
  setmetatable(record, nil)
  return before
end
)lua");
    instance_ = engine_.load(path);
    ASSERT_NE(instance_, nullptr);
  }

  // The handler's outcome through descriptors, as the host called it before:
  // all arguments converted, or none given.
  HandlerOutcome throughDescriptors(const std::string& name, const List& arguments) {
    std::optional<Descriptor> parameters;
    std::vector<Descriptor> items;
    for (const ScriptValue& argument : arguments) {
      if (std::optional<Descriptor> descriptor = descriptorFromScriptValue(argument)) {
        items.push_back(std::move(*descriptor));
      }
    }
    if (items.size() == arguments.size()) {
      parameters = Descriptor::list(std::move(items));
    }
    return engine_.runHandler(*instance_, makeSubroutineEvent(name, std::move(parameters)));
  }

  static std::string describe(const HandlerOutcome& outcome) {
    if (outcome.error) {
      return "error " + std::to_string(outcome.error->number.value_or(0)) + ": " + outcome.error->message.value_or("?");
    }
    if (!outcome.result) {
      return "no result";
    }
    const std::optional<ScriptValue> value = scriptValueFromDescriptor(*outcome.result);
    return value ? textForm(*value) : "a result without host form";
  }

  test::TempDir dir_;
  ae::EventManager events_;
  LuaEngine engine_{events_, "Quillet Test"};
  std::unique_ptr<ScriptInstance> instance_;
};

TEST_F(HostArgumentsTest, HandlersSeeEveryRowAsThroughDescriptors) {
  for (const Row& row : rows()) {
    const List arguments{"first", row.value};
    const std::string reference = describe(throughDescriptors("dodump", arguments));
    EXPECT_EQ(describe(engine_.callHandler(*instance_, "doDump", arguments)), reference) << row.name;
  }
}

TEST_F(HostArgumentsTest, AnArgumentWithoutEngineFormLeavesTheHandlerWithoutArguments) {
  const HandlerOutcome outcome = engine_.callHandler(*instance_, "dodump", List{"a", ScriptValue(mixedKeys())});
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(describe(outcome), "n=0");
  // Too deep for Lua, beside nothing that fails: the call fails as before.
  const HandlerOutcome tooDeep = engine_.callHandler(*instance_, "dodump", List{"a", deepList(300)});
  ASSERT_TRUE(tooDeep.error);
  EXPECT_THAT(tooDeep.error->message.value_or(""), ::testing::HasSubstr("value nested too deeply"));
  EXPECT_EQ(describe(tooDeep), describe(throughDescriptors("dodump", List{"a", deepList(300)})));
}

TEST_F(HostArgumentsTest, AScriptSpoilingItsRecordLeavesTheNextCallsRecordWhole) {
  const ScriptValue record = Record{{"name", "host"}, {"nested", Record{{"item", ScriptValue::int32(1)}}}};
  const HandlerOutcome first = engine_.callHandler(*instance_, "dospoil", List{record});
  const HandlerOutcome second = engine_.callHandler(*instance_, "dospoil", List{record});
  ASSERT_FALSE(first.error);
  EXPECT_EQ(describe(second), describe(first));
  EXPECT_EQ(describe(first), describe(throughDescriptors("dospoil", List{record})));
}

TEST_F(HostArgumentsTest, TheHostsValuesGoOnceTheyAreInLua) {
  // While the handler runs, Lua's copy is the only one: the host value the
  // argument was made of is gone by the time the handler asks.
  auto value = std::make_shared<ForeignValue>("the output");
  const std::weak_ptr<ForeignValue> watched = value;
  events_.installEventHandler(FourCharCode("test"), FourCharCode("gone"),
                              [&](const ae::AppleEvent&, ae::AppleEvent& reply) {
                                reply.setDirectParameter(Descriptor::boolean(watched.expired()));
                              });
  List arguments{ScriptValue(EngineValuePtr(std::move(value)))};
  const HandlerOutcome outcome = engine_.callHandler(*instance_, "doaskgone", std::move(arguments));
  EXPECT_EQ(describe(outcome), "the output true");
}

TEST_F(HostArgumentsTest, AnEngineOfDescriptorsGetsTheArgumentsAsDescriptors) {
  // Another engine's instance takes the way through descriptors, as would an
  // engine that only knows them.
  class Foreign final : public ScriptInstance {};
  Foreign instance;
  const HandlerOutcome outcome = engine_.callHandler(instance, "dodump", List{"a"});
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message.value_or(""), "not a script of this engine");
}

}  // namespace
}  // namespace quillet
