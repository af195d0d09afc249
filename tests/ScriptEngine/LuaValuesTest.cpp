// Values between Lua and descriptors: each direction, the round trips, the
// sentinels, and the values that only the script can look into.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/ScriptEngine.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "tests/support/LuaDeepEqual.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ae::Descriptor;

// Helpers the cases are written against, after deepEqual.
constexpr const char* kHelpers = R"lua(
function value(code) return assert(load('return ' .. code, '=case', 't'))() end
function doMake(code) return value(code) end
function doCheck(v, code) return assert(load('local v = ...; return ' .. code, '=check', 't'))(v) end
function doRoundTrip(code)
  local v = value(code)
  return deepEqual(v, quillet.send('test', 'echo', v))
end
function doEcho(v) return v end
function doKeep(code) kept = value(code); return kept end
function doIsKept(v) return rawequal(v, kept) end
)lua";

// Joins both sources into one chunk with deepEqual's first, so that doRoundTrip can name it
// whether it is a global or a local there.
std::string script() { return std::string(test::kLuaDeepEqual) + kHelpers; }

// Shorthand for text of the default type; the cases that need another text type call
// Descriptor::text with it themselves.
Descriptor text(const std::string& s) { return Descriptor::text(s); }
// Builds a record whose only field is the flat list label, value, label, value. Nothing checks the
// pairs, so a case can pass an odd count or a label that is not text on purpose. Order counts when
// the result is compared with one made from a Lua table.
Descriptor userRecord(std::vector<Descriptor> alternating) {
  return Descriptor::record({{ae::keyASUserRecordFields, Descriptor::list(std::move(alternating))}});
}

// Gives each test its own engine, event manager and loaded helper script. Tests send Lua source to
// the helpers as text, and the conversion under test happens on the way in or out of the handler.
// The handlers are asked for in lower case ("domake" for doMake), so the tests also rely on a
// lookup that finds them in spite of the case.
class LuaValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The echo that doRoundTrip sends to. It copies the descriptor into the reply untouched, so a
    // difference seen in Lua comes from the conversions and not from the handler.
    events_.installEventHandler(FourCharCode("test"), FourCharCode("echo"),
                                [](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                  if (const Descriptor* parameter = event.directParameter()) {
                                    reply.setDirectParameter(*parameter);
                                  }
                                });
    instance_ = loadScript(script());
  }

  // The counter goes into the file name, so a second script in the same test gets script2.scpt and
  // leaves the file of the first alone.
  std::unique_ptr<ScriptInstance> loadScript(const std::string& source) {
    std::string path = dir_.path() + "/script" + std::to_string(++scripts_) + ".scpt";
    test::writeFile(path, source);
    auto instance = engine_.load(path);
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_NE(instance, nullptr);
    return instance;
  }

  // Runs one handler, with the argument list as its positional parameters. A handler that gives no
  // result yields the text "<no result>", so the caller's comparison fails with a readable value
  // instead of reading an empty optional.
  Descriptor call(ScriptInstance& instance, const std::string& name, std::vector<Descriptor> args) {
    HandlerOutcome outcome = engine_.runHandler(instance, makeSubroutineEvent(name, Descriptor::list(std::move(args))));
    // The streamed part is evaluated only when the expectation fails, which is just when there is
    // an error to read the message from.
    EXPECT_FALSE(outcome.error) << name << ": " << outcome.error->message.value_or("?");
    return outcome.result.value_or(text("<no result>"));
  }
  Descriptor call(const std::string& name, std::vector<Descriptor> args) {
    return call(*instance_, name, std::move(args));
  }
  // value() puts "return " before the code, so it must be a single expression; cases that need
  // statements wrap them in a function that they call at once. What comes back is the handler's
  // result after its conversion to a descriptor.
  Descriptor make(const std::string& code) { return call("domake", {text(code)}); }

  test::TempDir dir_;
  // Declared before engine_, which is constructed with it; members are destroyed in reverse order,
  // so it also outlives the engine.
  ae::EventManager events_;
  LuaEngine engine_{events_, "Quillet Test"};
  int scripts_ = 0;
  // Declared last so that the script goes before the engine that loaded it. One test resets it
  // early to see what a descriptor does without its script.
  std::unique_ptr<ScriptInstance> instance_;
};

// ---- Lua to descriptor ------------------------------------------------------

struct ToDescriptorCase {
  // A Lua expression, also printed when the case fails.
  const char* code;
  Descriptor expected;
};

// Integers take the narrowest of two types: 2147483647 is an int32, 2147483648 an int64. Floats
// stay float64 even when integral, as 1.0 shows. Labels are expected in sorted order, so {name =
// 'Ann', age = 3} gives age before name and the result does not hang on Lua's table order. An
// empty table is a list unless quillet.record or quillet.keyed has marked it.
TEST_F(LuaValuesTest, LuaValuesBecomeDescriptors) {
  // Two spellings matter here: the explicit length 3 keeps the zero byte that would otherwise end
  // the C string, and -2147483647 - 1 stays an int, where the literal 2147483648 would not fit
  // one.
  const std::vector<ToDescriptorCase> cases = {
      {"'caf\\u{E9}'", text("caf\xC3\xA9")},
      {"'a\\0b'", text(std::string("a\0b", 3))},
      {"0", Descriptor::int32(0)},
      {"2147483647", Descriptor::int32(2147483647)},
      {"-2147483648", Descriptor::int32(-2147483647 - 1)},
      {"2147483648", Descriptor::int64(2147483648LL)},
      {"-2147483649", Descriptor::int64(-2147483649LL)},
      {"math.maxinteger", Descriptor::int64(std::numeric_limits<int64_t>::max())},
      {"math.mininteger", Descriptor::int64(std::numeric_limits<int64_t>::min())},
      {"1.0", Descriptor::float64(1.0)},
      {"0.1", Descriptor::float64(0.1)},
      {"-1/0", Descriptor::float64(-std::numeric_limits<double>::infinity())},
      {"true", Descriptor::boolean(true)},
      {"false", Descriptor::boolean(false)},
      {"nil", Descriptor::null()},
      {"quillet.null", Descriptor::null()},
      {"quillet.missing", Descriptor::missingValue()},
      {"quillet.code('msng')", Descriptor::missingValue()},
      {"quillet.code('abcd')", Descriptor::code(FourCharCode("abcd"))},
      {"{}", Descriptor::list({})},
      {"quillet.record()", Descriptor::record({})},
      {"quillet.record{}", Descriptor::record({})},
      {"quillet.keyed{}", Descriptor::record({})},
      {"{1, 'two', {3}}",
       Descriptor::list({Descriptor::int32(1), text("two"), Descriptor::list({Descriptor::int32(3)})})},
      {"{[1] = 'a', [2] = 'b'}", Descriptor::list({text("a"), text("b")})},
      {"{name = 'Ann', age = 3}", userRecord({text("age"), Descriptor::int32(3), text("name"), text("Ann")})},
      {"quillet.record{b = 1, a = 2}", userRecord({text("a"), Descriptor::int32(2), text("b"), Descriptor::int32(1)})},
      {"{['with space'] = {}}", userRecord({text("with space"), Descriptor::list({})})},
      {"quillet.keyed{pnam = 'x', usrf = {'label', 1}}",
       Descriptor::record({{FourCharCode("pnam"), text("x")},
                           {ae::keyASUserRecordFields, Descriptor::list({text("label"), Descriptor::int32(1)})}})},
      {"quillet.keyed{usrf = {}}", Descriptor::record({{ae::keyASUserRecordFields, Descriptor::list({})}})},
      {"{quillet.missing, quillet.null}", Descriptor::list({Descriptor::missingValue(), Descriptor::null()})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make(c.code), c.expected) << c.code;
  }
}

struct OpaqueCase {
  const char* code;
  // The four-character type expected: "lref" for values that are not tables, "ltab" for tables.
  const char* type;
};

// A table turns opaque when its keys or fields fit no list or record. {1, x = 2} mixes positions
// with a label, {[2] = 'gap'} does not start at 1, and toolong is not a four-character key. Under
// usrf, {'odd'} is a label without a value, and in {1, 'label not text'} the label is a number.
TEST_F(LuaValuesTest, ValuesWithoutDescriptorFormBecomeOpaque) {
  const std::vector<OpaqueCase> cases = {
      {"print", "lref"},
      {"function() end", "lref"},
      {"coroutine.create(print)", "lref"},
      {"io.stdout", "lref"},
      {"{1, x = 2}", "ltab"},
      {"{[2] = 'gap'}", "ltab"},
      {"{[0] = 'zero'}", "ltab"},
      {"{[1.5] = 'real key'}", "ltab"},
      {"{[true] = 1}", "ltab"},
      {"quillet.record{1, 2}", "ltab"},
      {"quillet.keyed{toolong = 1}", "ltab"},
      {"quillet.keyed{[1] = 1}", "ltab"},
      {"quillet.keyed{usrf = {'odd'}}", "ltab"},
      {"quillet.keyed{usrf = {1, 'label not text'}}", "ltab"},
      {"quillet.keyed{usrf = 'not a list'}", "ltab"},
  };
  for (const auto& c : cases) {
    const Descriptor d = make(c.code);
    EXPECT_EQ(d.type(), FourCharCode::fromString(c.type)) << c.code;
    // The type code alone would not do: the descriptor must also carry an engine value, through
    // which the script can get its own value back.
    EXPECT_NE(d.opaqueIf(), nullptr) << c.code;
  }
}

// Only the item that has no descriptor form turns opaque; the list around it and its plain
// neighbours convert as usual. Cycles and excess depth, tested next, behave differently and take
// the outermost table with them.
TEST_F(LuaValuesTest, BadTableInsideAListStandsForItself) {
  const Descriptor d = make("{1, {1, x = 2}, print}");
  const auto* items = d.listIf();
  ASSERT_NE(items, nullptr);
  // Fatal, since the lines below index the items.
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0], Descriptor::int32(1));
  EXPECT_EQ((*items)[1].type(), FourCharCode("ltab"));
  EXPECT_EQ((*items)[2].type(), FourCharCode("lref"));
}

// No half-converted list may come out: the result as a whole is opaque, wherever inside the
// trouble lies. The depth case starts with one table and wraps it 200 times, which makes 201
// levels, one too many. The doubling case holds only 41 tables, but each level refers twice to the
// one below. In the last case nodes[25] leads back to nodes[20], so the outermost table is not
// itself part of the cycle.
TEST_F(LuaValuesTest, CyclesDepthAndSizeMakeTheOutermostTableOpaque) {
  const std::vector<OpaqueCase> cases = {
      {"(function() local t = {} t[1] = t return t end)()", "ltab"},
      {"(function() local t = {} t.me = {t} return {t} end)()", "ltab"},
      {"(function() local t = {} for i = 2, 201 do t = {t} end return t end)()", "ltab"},
      // 2^40 values if expanded: gives up instead of hanging.
      {"(function() local t = {} for i = 1, 40 do t = {t, t} end return t end)()", "ltab"},
      // Cycles that close far below the first levels: back to the outermost
      // table, and between two tables both deep inside.
      {"(function() local root = {} local t = root for i = 1, 30 do t[1] = {} t = t[1] end t[1] = root "
       "return root end)()",
       "ltab"},
      {"(function() local nodes = {{}} for i = 2, 25 do nodes[i] = {} nodes[i - 1][1] = nodes[i] end "
       "nodes[25][1] = nodes[20] return nodes[1] end)()",
       "ltab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make(c.code).type(), FourCharCode::fromString(c.type)) << c.code;
  }
  // A table reached twice without a cycle converts twice.
  EXPECT_EQ(make("(function() local t = {1} return {t, t} end)()"),
            Descriptor::list({Descriptor::list({Descriptor::int32(1)}), Descriptor::list({Descriptor::int32(1)})}));
  // The same holds deep down: a table open in one branch is closed again
  // before the next branch reaches it.
  const Descriptor shared = make(
      "(function() local shared = {1} for i = 1, 5 do shared = {shared} end "
      "local function chain(d) if d == 0 then return shared end return {chain(d - 1)} end "
      "return {chain(18), chain(18)} end)()");
  // Fatal, because listIf() is dereferenced from here on.
  ASSERT_TRUE(shared.isList());
  ASSERT_EQ(shared.listIf()->size(), 2u);
  EXPECT_EQ(shared.listIf()->at(0), shared.listIf()->at(1));
  // Equality alone could also hold between two opaque items; this makes sure that the second
  // branch, which meets the shared table again, really was converted.
  EXPECT_TRUE(shared.listIf()->at(1).isList());
  // Exactly 200 levels still convert.
  const Descriptor deep = make("(function() local t = {} for i = 2, 200 do t = {t} end return t end)()");
  int levels = 0;
  // Follows the first item of each list. The count goes up after the body, so the innermost empty
  // list, which sets d to null, is still counted. An opaque result would leave the count at 0.
  for (const Descriptor* d = &deep; d != nullptr && d->isList(); ++levels) {
    d = d->listIf()->empty() ? nullptr : &d->listIf()->front();
  }
  // One starting table and 199 wraps, for i from 2 to 200.
  EXPECT_EQ(levels, 200);
}

// ---- descriptor to Lua ------------------------------------------------------

class TextForm final : public OpaqueEngineValue {
 public:
  // An empty optional stands for an engine value that has no text form.
  explicit TextForm(std::optional<std::string> form) : form_(std::move(form)) {}
  // The cases with a text here expect the script to receive that text, those without one
  // quillet.null.
  std::optional<std::string> coerceToText() const override { return form_; }
  std::string describe() const override { return "test value"; }

 private:
  std::optional<std::string> form_;
};

struct ToLuaCase {
  // Handed to the script as v.
  Descriptor value;
  const char* check;  // a Lua expression over v
};

// Several descriptor types share one Lua form: the text types all become strings, and the code
// types the same sentinel. An empty record keeps a metatable, because a bare {} would go back as a
// list. Labels that are not text turn into text, 3 into '3', and a last label without a value is
// dropped. The "lref" case shows that the type code is not enough to be taken for a Lua value: its
// engine value is a TextForm, so it arrives as null.
TEST_F(LuaValuesTest, DescriptorsBecomeLuaValues) {
  const std::vector<ToLuaCase> cases = {
      {text("caf\xC3\xA9"), "v == 'caf\\u{E9}'"},
      {Descriptor::text("plain", ae::typeText), "v == 'plain'"},
      {Descriptor::text("intl", ae::typeIntlText), "v == 'intl'"},
      {Descriptor::text("utf8", ae::typeUTF8Text), "v == 'utf8'"},
      {Descriptor::text("ut16", ae::typeUTF16ExternalRepresentation), "v == 'ut16'"},
      {Descriptor::text("c", ae::typeCString), "v == 'c'"},
      {Descriptor::text("p", ae::typePString), "v == 'p'"},
      {Descriptor::int16(-5), "math.type(v) == 'integer' and v == -5"},
      {Descriptor::int32(7), "math.type(v) == 'integer' and v == 7"},
      {Descriptor::uint32(4294967295u), "math.type(v) == 'integer' and v == 4294967295"},
      {Descriptor::int64(std::numeric_limits<int64_t>::min()), "v == math.mininteger"},
      {Descriptor::float32(1.5f), "math.type(v) == 'float' and v == 1.5"},
      {Descriptor::float64(2.0), "math.type(v) == 'float' and v == 2.0"},
      {Descriptor::float64(std::nan("")), "v ~= v"},
      {Descriptor::boolean(true), "v == true"},
      {Descriptor::trueValue(), "v == true"},
      {Descriptor::falseValue(), "v == false"},
      {Descriptor::null(), "v == quillet.null and tostring(v) == 'null'"},
      {Descriptor::missingValue(), "v == quillet.missing and tostring(v) == 'missing value'"},
      {Descriptor::code(FourCharCode("abcd")), "v == quillet.code('abcd') and tostring(v) == '\\u{AB}abcd\\u{BB}'"},
      {Descriptor::code(FourCharCode("abcd"), ae::typeEnumerated), "v == quillet.code('abcd')"},
      {Descriptor::code(FourCharCode("abcd"), ae::typeKeyword), "v == quillet.code('abcd')"},
      {Descriptor::code(FourCharCode("MACS"), ae::typeApplSignature), "v == quillet.code('MACS')"},
      {Descriptor::list({}), "next(v) == nil and getmetatable(v) == nil"},
      {Descriptor::list({Descriptor::int32(1), text("b")}), "#v == 2 and v[1] == 1 and v[2] == 'b'"},
      {Descriptor::record({}), "next(v) == nil and getmetatable(v) == getmetatable(quillet.record())"},
      {userRecord({}), "next(v) == nil and getmetatable(v) == getmetatable(quillet.record())"},
      {userRecord({text("name"), text("Ann"), text("n"), Descriptor::int32(2)}),
       "v.name == 'Ann' and v.n == 2 and getmetatable(v) == nil"},
      {userRecord({Descriptor::int32(3), text("three"), Descriptor::missingValue(), text("m")}),
       "v['3'] == 'three' and v['missing value'] == 'm'"},
      {userRecord({text("a"), Descriptor::int32(1), text("odd")}), "v.a == 1 and v.odd == nil"},
      {Descriptor::record({{FourCharCode("pnam"), text("x")}}),
       "v.pnam == 'x' and getmetatable(v) == getmetatable(quillet.keyed())"},
      {Descriptor::record({{FourCharCode("pnam"), text("x")},
                           {ae::keyASUserRecordFields, Descriptor::list({text("label"), Descriptor::int32(1)})}}),
       "v.pnam == 'x' and v.usrf[1] == 'label' and v.usrf[2] == 1 and getmetatable(v) == "
       "getmetatable(quillet.keyed())"},
      {Descriptor::opaque(FourCharCode("xxxx"), std::make_shared<TextForm>("as text")), "v == 'as text'"},
      {Descriptor::opaque(FourCharCode("xxxx"), std::make_shared<TextForm>(std::nullopt)), "v == quillet.null"},
      {Descriptor::opaque(FourCharCode("lref"), std::make_shared<TextForm>(std::nullopt)), "v == quillet.null"},
      {Descriptor::opaque(FourCharCode("xxxx"), nullptr), "v == quillet.null"},
      {Descriptor::text("file:///tmp", FourCharCode("furl")), "v == 'file:///tmp'"},
  };
  for (const auto& c : cases) {
    // The check must give a real true; an expression that ends in nil or another truthy value
    // would not equal the boolean descriptor.
    EXPECT_EQ(call("docheck", {c.value, text(c.check)}), Descriptor::boolean(true)) << c.check;
  }
}

// ---- round trips ------------------------------------------------------------

TEST_F(LuaValuesTest, LuaValuesComeBackEqual) {
  // The comparison runs inside Lua, where the value before and the value after the trip both
  // exist. That lets functions, coroutines and the cyclic table take part, though they cross as
  // opaque values. 0/0 can pass only because deepEqual accepts NaN against NaN, which == does not.
  const std::vector<const char*> cases = {
      "'text'",
      "''",
      "'\\0\\1\\255 bytes'",
      "0",
      "-1",
      "2147483647",
      "2147483648",
      "-2147483648",
      "-2147483649",
      "math.maxinteger",
      "math.mininteger",
      "0.0",
      "-0.0",
      "1.0",
      "1e300",
      "1/0",
      "-1/0",
      "0/0",
      "true",
      "false",
      "quillet.null",
      "quillet.missing",
      "quillet.code('abcd')",
      "{}",
      "quillet.record()",
      "{1, 2, 3}",
      "{{}, {{}}, quillet.record()}",
      "{name = 'Ann', nested = {deeper = {1, 2.5, false}}}",
      "quillet.keyed{pnam = 'x', ['ab d'] = 2}",
      "quillet.keyed{pnam = 'x', usrf = {'label', 1, 'other', {1}}}",
      "{quillet.keyed{pnam = 1}, quillet.keyed{kywd = quillet.code('enum')}}",
      "(function() local t = {} for i = 2, 200 do t = {t} end return t end)()",
      "print",
      "function() end",
      "coroutine.create(print)",
      "{print, {f = print}}",
      "{1, x = 2}",
      "(function() local t = {} t[1] = t return t end)()",
  };
  for (const char* code : cases) {
    EXPECT_EQ(call("doroundtrip", {text(code)}), Descriptor::boolean(true)) << code;
  }
}

// The other direction: in through the handler's argument, out through its result. Only descriptors
// in the form that Lua values produce can come back equal. An int16 of -5 would return as an
// int32, a float32 as a float64, and labels must already be in sorted order, as a and b are here.
TEST_F(LuaValuesTest, DescriptorsComeBackEqual) {
  const std::vector<Descriptor> cases = {
      text("text"),
      text(std::string("\0\xff", 2)),
      Descriptor::int32(-7),
      Descriptor::int32(std::numeric_limits<int32_t>::max()),
      Descriptor::int64(std::numeric_limits<int64_t>::max()),
      Descriptor::int64(std::numeric_limits<int32_t>::max() + int64_t{1}),
      Descriptor::float64(0.1),
      Descriptor::float64(-std::numeric_limits<double>::infinity()),
      Descriptor::boolean(false),
      Descriptor::null(),
      Descriptor::missingValue(),
      Descriptor::code(FourCharCode("abcd")),
      Descriptor::list({}),
      Descriptor::record({}),
      Descriptor::list({Descriptor::list({text("a")}), Descriptor::missingValue()}),
      userRecord({text("a"), Descriptor::int32(1), text("b"), Descriptor::list({})}),
      Descriptor::record({{FourCharCode("pnam"), text("x")},
                          {ae::keyASUserRecordFields, Descriptor::list({text("label"), Descriptor::int32(1)})}}),
  };
  for (const Descriptor& d : cases) {
    EXPECT_EQ(call("doecho", {d}), d);
  }
}

// doIsKept uses rawequal, so a copy with the same contents would fail: the script has to get back
// the very object it gave out.
TEST_F(LuaValuesTest, OpaqueValuesGoBackAsTheSameLuaValue) {
  for (const char* code : {"function() end", "coroutine.create(print)", "{1, x = 2}", "io.stdout"}) {
    // doKeep also stores the value in the global kept, which the later calls compare against.
    const Descriptor kept = call("dokeep", {text(code)});
    ASSERT_NE(kept.opaqueIf(), nullptr) << code;
    EXPECT_EQ(call("doiskept", {kept}), Descriptor::boolean(true)) << code;
    // The counter-check: a new list around the value is not the value, so doIsKept can answer
    // false.
    EXPECT_EQ(call("doiskept", {Descriptor::list({kept})}), Descriptor::boolean(false)) << code;
    // Inside a list the opaque item still unwraps to the same object.
    EXPECT_EQ(call("docheck", {Descriptor::list({kept}), text("rawequal(v[1], kept)")}), Descriptor::boolean(true));
  }
}

// The value belongs to the first script. The second runs the same source under the same engine,
// yet must see null and not a function from another script.
TEST_F(LuaValuesTest, OpaqueValueOfAnotherScriptArrivesAsNull) {
  const Descriptor kept = call("dokeep", {text("function() end")});
  auto other = loadScript(script());
  EXPECT_EQ(call(*other, "docheck", {kept, text("v == quillet.null")}), Descriptor::boolean(true));
}

TEST_F(LuaValuesTest, OpaqueValueOutlivesItsScript) {
  const Descriptor kept = call("dokeep", {text("{1, x = 2}")});
  // Destroys the script while the descriptor still refers to a value of it; the descriptor must
  // cope with that in both steps below.
  instance_.reset();
  auto other = loadScript(script());
  EXPECT_EQ(call(*other, "docheck", {kept, text("v == quillet.null")}), Descriptor::boolean(true));
  // The description has to be available without the script, and still say what kind of value it
  // was.
  EXPECT_THAT((*kept.opaqueIf())->describe(), ::testing::HasSubstr("table"));
}

TEST_F(LuaValuesTest, ManyDroppedOpaqueValuesAreReleased) {
  // Each round takes a registry slot that the dropped descriptor gives back;
  // without that, memory would run out under a small cap.
  engine_.setMemoryLimit(8u << 20);
  // Loaded after the limit is set; the script from SetUp takes no part in the loop.
  auto small = loadScript(script());
  // 400 rounds of a 100000-byte string come to 40 million bytes, nearly five times the cap of
  // 8388608, so the loop can only finish if earlier tables are collected.
  for (int i = 0; i < 400; ++i) {
    // The x beside the list item makes the table opaque, so it stays in Lua instead of being
    // copied out as a list. kept dies at the end of each round, which is what lets the table go.
    const Descriptor kept = call(*small, "domake", {text("{string.rep('x', 100000), x = 1}")});
    ASSERT_EQ(kept.type(), FourCharCode("ltab"));
  }
}

// ---- sentinels --------------------------------------------------------------

TEST_F(LuaValuesTest, SentinelsAreInternedAndPrintable) {
  // Codes must be one object per code, since a Lua table finds a userdata key by identity and does
  // not ask __eq. The garbage collection checks that a code still held by the script is found
  // again and not made anew. The number 1234 is refused although Lua could turn it into a
  // four-character string. quillet.record marks the table it is given and returns that same table.
  const std::vector<const char*> checks = {
      "quillet.code('msng') == quillet.missing",
      "quillet.code('abcd') == quillet.code('abcd')",
      "quillet.code('abcd') ~= quillet.code('abce')",
      "quillet.null ~= quillet.missing",
      "quillet.code('null') ~= quillet.null",
      "(function() local a = quillet.code('wxyz') collectgarbage() return a == quillet.code('wxyz') end)()",
      "({[quillet.code('abcd')] = 1})[quillet.code('abcd')] == 1",
      "tostring(quillet.missing) == 'missing value'",
      "tostring(quillet.null) == 'null'",
      "tostring(quillet.code('abcd')) == '\\u{AB}abcd\\u{BB}'",
      "type(quillet.null) == 'userdata'",
      "not pcall(quillet.code, 'abc')",
      "not pcall(quillet.code, 'abcde')",
      "not pcall(quillet.code, 1234)",
      "not pcall(quillet.keyed, 'not a table')",
      "(function() local t = {} return quillet.record(t) == t end)()",
  };
  for (const char* check : checks) {
    // The null only fills the place of v, which these checks do not use.
    EXPECT_EQ(call("docheck", {Descriptor::null(), text(check)}), Descriptor::boolean(true)) << check;
  }
}

}  // namespace
}  // namespace quillet
