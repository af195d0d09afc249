// The reader of saved values: every literal gives the value Lua's own
// compiler gives it, and everything that is not a literal is refused whole
// without running anything.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/lua/LuaLiteralReader.h"
#include "ScriptEngine/lua/LuaState.h"
#include "ScriptEngine/lua/LuaValues.h"
#include "lauxlib.h"
#include "lualib.h"
#include "tests/support/LuaDeepEqual.h"

namespace quillet::lua {
namespace {

using ::testing::HasSubstr;

// GoogleTest builds a new fixture for each test, so the globals `quillet`, `read` and `deepEqual`,
// and a hook set by a test, live in one state and end with it.
class LuaLiteralReaderTest : public ::testing::Test {
 protected:
  LuaLiteralReaderTest() {
    state_.protect([](lua_State* L) {
      luaL_openlibs(L);
      // The stack order matters: the new table is on top when openValueLibrary runs, and
      // lua_setglobal pops that top value into `quillet`. Lua itself needs this global to evaluate
      // literals such as quillet.null when readsAsLuaDoes compiles them.
      lua_createtable(L, 0, 8);
      openValueLibrary(L);
      lua_setglobal(L, "quillet");
      luaL_dostring(L, test::kLuaDeepEqual);
    });
  }

  // Reads `block`; answers the refusal, or none with the table left in the
  // global `read`.
  std::optional<std::string> read(const std::string& block, int firstLine = 1, const LiteralLimits& limits = {}) {
    // Declared outside the lambda, which fills it by reference, because protect is not used to
    // hand back a value here.
    std::optional<std::string> refusal;
    state_.protect([&](lua_State* L) {
      const int top = lua_gettop(L);
      refusal = pushLiteralBlock(L, block, firstLine, limits);
      // The reader owes its caller a balanced stack: exactly one value more on success, and
      // nothing left over when it refuses half way through a block.
      EXPECT_EQ(lua_gettop(L), top + (refusal ? 0 : 1)) << block;
      // lua_setglobal pops the table, so the stack ends as it began. After a refusal the global
      // `read` still holds what an earlier success left there, so a caller has to look at the
      // refusal first.
      if (!refusal) {
        lua_setglobal(L, "read");
      }
    });
    return refusal;
  }

  // Whether the value read under `v` equals what Lua compiles `literal` to.
  bool readsAsLuaDoes(const std::string& literal) {
    // The literal is wrapped in a table field because a block has to return a table; a bare
    // `return 5` is refused. The condition holds when there is a refusal, not when the reading
    // succeeds.
    if (std::optional<std::string> refusal = read("return { v = " + literal + " }")) {
      ADD_FAILURE() << literal << " refused: " << *refusal;
      return false;
    }
    bool same = false;
    state_.protect([&](lua_State* L) {
      // The same text goes through Lua's own compiler, so no expected values are written down in
      // the test. It is pasted between other tokens, so a literal that ends in a short comment
      // must bring its own newline, or the comment would swallow the closing bracket.
      const std::string check = "return deepEqual(read.v, " + literal + ")";
      if (luaL_dostring(L, check.c_str()) != LUA_OK) {
        ADD_FAILURE() << literal << ": " << lua_tostring(L, -1);
        return;
      }
      same = lua_toboolean(L, -1) != 0;
    });
    return same;
  }

  // Members are built in the order of declaration and destroyed in reverse: state_ is given
  // events_, so events_ has to come first.
  ae::EventManager events_;
  LuaState state_{events_, size_t{1} << 28};
};

TEST_F(LuaLiteralReaderTest, LiteralsReadAsLuaCompilesThem) {
  // Many entries sit on an edge. 0xffffffffffffffff wraps to the integer -1, while decimal
  // 9223372036854775808 does not fit an integer and becomes a float. 9007199254740993 is 2^53 + 1,
  // which a detour through a double would round to 9007199254740992. The tables holding both 'a'
  // and [1] = 'b' set index 1 twice, and the reader must let the same one win as the compiler
  // does.
  const std::vector<std::string> literals = {
      // strings and every escape
      R"('')",
      R"("plain \"double\" and 'single'")",
      R"('\a\b\f\n\r\t\v\\\"\'')",
      R"("\x41\xff\x00\x7F")",
      R"('\0\12\123\255x\0009')",
      R"('\u{0}\u{7F}\u{80}\u{7FF}\u{800}\u{FFFF}\u{10FFFF}\u{7FFFFFFF}\u{000041}')",
      "'a\\z   \n\t  b'",
      "'line\\\nnext'",
      "'cr\\\r\nlf\\\n\rmore'",
      "'invalid \\192\\128 \\237\\160\\128 \\255 \\128 caf\xC3\xA9'",
      "[[\nfirst\r\nsecond\rthird]]",
      "[==[ ]] ]=] ]===] ]==]",
      "[[]]",
      // numbers
      "0",
      "-0",
      "-0.0",
      "0.0",
      "42",
      "-42",
      "0x10",
      "0XfF",
      "0xffffffffffffffff",
      "0x7fffffffffffffff",
      "0x10000000000000000",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775807 - 1",
      "-9223372036854775808",
      "9007199254740993",
      "1e308",
      "1e309",
      "-1e309",
      "5e-324",
      "4.9406564584124654e-324",
      "2.2250738585072014e-308",
      "0.1",
      "1e+16",
      "1E-2",
      ".5",
      "5.",
      "3.",
      "0x1p-1074",
      "0x1.8p3",
      "0xA.8p-1",
      "0x.1p4",
      "0x1P+4",
      "1/0",
      "-1/0",
      "0/0",
      "-0/0",
      "3 - 1.5",
      "7 / 2",
      "1 - 1 - 1",
      "- - 3",
      // booleans, tables, the engine's marks
      "true",
      "false",
      "{}",
      "{1, 2, 3,}",
      "{1; 2; 3}",
      "{'a', [1] = 'b'}",
      "{[1] = 'b', 'a'}",
      "{ x = 1, ['y'] = 2, [3.5] = 'f', [true] = 1, [false] = 0, [2.0] = 'two', [-1] = 'm', [0x10] = 16 }",
      "{ ['\\0'] = 'nul key', ['caf\\xE9'] = 'bad key', [''] = 'empty' }",
      "{ {1, {2, {3}}}, { name = 'x' } }",
      "quillet.missing",
      "quillet.null",
      "quillet.code('abcd')",
      "quillet.code(\"msng\")",
      "quillet.code('\\0\\0\\0\\0')",
      "quillet.code ( 'type' )",
      "quillet.record{}",
      "quillet.record{ a = 1 }",
      "quillet.keyed{pnam = 'x', usrf = {'label', 1}}",
      "quillet . keyed { }",
      "{ quillet.record{ a = { quillet.null, quillet.missing } } }",
      // spacing and comments
      "--[[ long ]] 1 -- short\n",
      "--[==[ ]] ]==] { --\n 1 --[[x]], 2 }",
  };
  for (const std::string& literal : literals) {
    EXPECT_TRUE(readsAsLuaDoes(literal)) << literal;
  }
}

// `block` turns into a std::string up to its first NUL, so a block containing a NUL cannot be a
// row of this table.
struct RefusedCase {
  const char* block;
  const char* reason;  // part of the refusal
};

TEST_F(LuaLiteralReaderTest, AnythingButALiteralIsRefused) {
  // Several rows are valid Lua and still refused, which marks the border of the accepted
  // arithmetic: `3 - 1.5` and `7 / 2` are read as literals, but `1 + 1`, `2 * 3` and a
  // concatenation are not.
  const std::vector<RefusedCase> cases = {
      {"return { x = f() }", "line 1: unexpected name 'f'"},
      {"return { x = os.exit() }", "unexpected name 'os'"},
      {"os.exit()", "unexpected name 'os'"},
      {"return { x = print }", "unexpected name 'print'"},
      {"return { x = _G }", "unexpected name '_G'"},
      {"return { x = quillet.send('Vrax', 'RunH') }", "unexpected name 'quillet.send'"},
      {"quillet.send = nil return {}", "unexpected name 'quillet'"},
      {"return setmetatable({}, {__index = print})", "unexpected name 'setmetatable'"},
      {"return { x = ('a'):rep(30):find(('a?'):rep(30) .. ('a'):rep(30)) }", "unexpected '('"},
      {"return { x = 'open }", "unfinished string"},
      {"return { x = \"line\nbreak\" }", "unfinished string"},
      {"return { x = 'ends in a backslash\\", "unfinished string"},
      {"return { x = [[open }", "unfinished long string"},
      {"--[[ open", "unfinished long comment"},
      {"return { x = 'bad \\q' }", "invalid escape sequence"},
      {"return { x = '\\xZZ' }", "hexadecimal digit expected"},
      {"return { x = '\\256' }", "decimal escape too large"},
      {"return { x = '\\u{80000000}' }", "UTF-8 value too large"},
      {"return { x = '\\u{}' }", "missing '{' or digit"},
      {"return { x = '\\u{41' }", "missing '}'"},
      {"return { x = 1e }", "malformed number near '1e'"},
      {"return { x = 3x }", "malformed number near '3x'"},
      {"return { x = 0x }", "malformed number near '0x'"},
      {"return { x = 1..2 }", "malformed number near '1..2'"},
      {"return { x = nil }", "unexpected name 'nil'"},
      {"return { end = 1 }", "unexpected name 'end'"},
      {"return { x = 1 + 1 }", "unexpected character"},
      {"return { x = 2 * 3 }", "unexpected character"},
      {"return { x = 'a' .. 'b' }", "unexpected '.'"},
      {"return { x = -'5' }", "unexpected string"},
      {"return { x = -true }", "unexpected name 'true'"},
      {"return { x = #{} }", "unexpected character"},
      {"return { [0/0] = 1 }", "table index is NaN"},
      {"return { [{}] = 1 }", "unexpected '{'"},
      {"return { [quillet.null] = 1 }", "unexpected name 'quillet'"},
      {"return { x = 1 }; return {}", "unexpected name 'return'"},
      {"return { x = 1 } extra", "unexpected name 'extra'"},
      {"return { x = 1 x = 2 }", "unexpected name 'x'"},
      {"return 5", "unexpected number '5'"},
      {"return {", "unexpected end of the block"},
      {"", "unexpected end of the block"},
      {"return { x = quillet.code('abc') }", "a code has exactly 4 bytes"},
      {"return { x = quillet.code(5) }", "unexpected number"},
      {"return { x = quillet.other }", "unexpected name 'quillet.other'"},
      {"return { x = quillet['null'] }", "unexpected '['"},
      {"return { x = quillet.record(5) }", "unexpected '('"},
      {"return { x = function() end }", "unexpected name 'function'"},
  };
  for (const RefusedCase& c : cases) {
    const std::optional<std::string> refusal = read(c.block);
    // A fatal check, because the next line dereferences the refusal.
    ASSERT_TRUE(refusal) << c.block;
    EXPECT_THAT(*refusal, HasSubstr(c.reason)) << c.block;
  }
  // A NUL inside the text is the text's own end only for C strings.
  const std::string withNul("return { x = 1 }\n\0", 18);
  const std::optional<std::string> refusal = read(withNul);
  ASSERT_TRUE(refusal);
  EXPECT_THAT(*refusal, HasSubstr("line 2: unexpected character"));
}

TEST_F(LuaLiteralReaderTest, RefusalsNameTheLineOfTheFile) {
  EXPECT_EQ(read("return {\n  x = 1,\n  y = f,\n}\n", 10), "line 12: unexpected name 'f'");
  EXPECT_EQ(read("return {\n  x = 'a\\z\n\n  b',\n  y = f,\n}\n", 10), "line 14: unexpected name 'f'");
  EXPECT_EQ(read("return {\r\n  x = [[\r\n\r\n]],\r\n  y = f,\r\n}\r\n", 1), "line 5: unexpected name 'f'");
}

TEST_F(LuaLiteralReaderTest, SizeAndNestingAreBounded) {
  // A depth of 2 gives `return {{}}`, so the outermost table counts as level one and maxDepth
  // itself is still accepted.
  auto nested = [](int depth) {
    return "return " + std::string(static_cast<size_t>(depth), '{') + std::string(static_cast<size_t>(depth), '}');
  };
  LiteralLimits limits;
  EXPECT_EQ(read(nested(limits.maxDepth)), std::nullopt);
  EXPECT_THAT(read(nested(limits.maxDepth + 1)).value_or(""), HasSubstr("tables nested too deeply"));
  EXPECT_THAT(read(nested(100'000)).value_or(""), HasSubstr("tables nested too deeply"));

  const std::string fits = "return { a = 'thirty bytes' }";
  // The limit is taken from the string, so a block of exactly maxBytes passes and one more byte is
  // refused, even a trailing space that means nothing.
  limits.maxBytes = fits.size();
  EXPECT_EQ(read(fits, 1, limits), std::nullopt);
  EXPECT_THAT(read(fits + " ", 1, limits).value_or(""),
              HasSubstr("the block is longer than " + std::to_string(fits.size()) + " bytes"));

  // Starts again from the defaults, since the small maxBytes from above would refuse the next
  // block for its length.
  limits = LiteralLimits{};
  limits.maxValuesPerEntry = 4;
  // The count begins anew with each entry of the outer table: a and b together hold five items,
  // more than the limit of 4, and still pass. Four items within the single entry below are too
  // many.
  EXPECT_EQ(read("return { a = {1, 2, 3}, b = {x = 1, y = {}} }", 1, limits), std::nullopt);
  EXPECT_THAT(read("return { a = {1, 2, 3, 4} }", 1, limits).value_or(""), HasSubstr("line 1: too many values"));
}

TEST_F(LuaLiteralReaderTest, RunningOutOfMemoryRefusesTheBlockAndTheStateLivesOn) {
  // The text of 8 MiB cannot fit into a state limited to 4 MiB. The default maxBytes has to lie
  // above the block's size, or the refusal would speak of length instead of memory.
  LuaState small(events_, size_t{4} << 20);
  const std::string block = "return { text = '" + std::string(size_t{8} << 20, 'x') + "' }";
  small.protect([&](lua_State* L) {
    luaL_openlibs(L);
    lua_createtable(L, 0, 8);
    openValueLibrary(L);
    lua_setglobal(L, "quillet");
    const int top = lua_gettop(L);
    EXPECT_EQ(pushLiteralBlock(L, block), "not enough memory");
    EXPECT_EQ(lua_gettop(L), top);
    // The reader keeps the collector stopped while it works, so the failing path has to start it
    // again as well.
    EXPECT_NE(lua_gc(L, LUA_GCISRUNNING), 0);
    EXPECT_EQ(luaL_dostring(L, "return #('y'):rep(1000)"), LUA_OK);
    EXPECT_EQ(lua_tointeger(L, -1), 1000);
    lua_pop(L, 1);
  });
}

TEST_F(LuaLiteralReaderTest, RunsNothingOfTheScript) {
  // Neither a hook of the script nor its finalizers run while a block is read,
  // however much the reading allocates.
  std::string block = "return { list = {";
  // The number makes each string different. Equal short strings are shared inside Lua and would
  // allocate far less.
  for (int i = 0; i < 200'000; ++i) {
    block += "'text " + std::to_string(i) + "', ";
  }
  block += "} }";
  state_.protect([&](lua_State* L) {
    // The thousand tables are garbage at once, so a collection during the reading would run their
    // finalizers and raise `calls`. The hook is set last and would count each call, return, line
    // and instruction of Lua code.
    ASSERT_EQ(luaL_dostring(L,
                            "calls = 0\n"
                            "for i = 1, 1000 do setmetatable({}, {__gc = function() calls = calls + 1 end}) end\n"
                            "debug.sethook(function() calls = calls + 1 end, 'crl', 1)\n"),
              LUA_OK);
    lua_getglobal(L, "calls");
    // Compared with a value taken here rather than with 0, because the loop above may already have
    // triggered some finalizers. Reading the global through the C API runs no Lua code, so it does
    // not raise the count itself.
    const lua_Integer before = lua_tointeger(L, -1);
    EXPECT_EQ(pushLiteralBlock(L, block), std::nullopt);
    lua_getglobal(L, "calls");
    EXPECT_EQ(lua_tointeger(L, -1), before);
    EXPECT_NE(lua_gethook(L), nullptr) << "the script's hook is back";
    EXPECT_NE(lua_gc(L, LUA_GCISRUNNING), 0) << "the collector runs again";
    lua_sethook(L, nullptr, 0, 0);
    lua_pop(L, 2);
  });
}

}  // namespace
}  // namespace quillet::lua
