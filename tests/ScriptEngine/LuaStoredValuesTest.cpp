// The stored form: the author's source kept as written, plus the values of
// the script's globals, read back by a new instance.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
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
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The text that follows the opening long bracket of a saved block. The tests build blocks from it
// and count it to see how many blocks a file holds. Its newline puts the block's Lua on a line of
// its own, which the line numbers expected from log messages depend on.
constexpr const char* kHeaderLine = "quillet saved values: edit or delete this block to change or reset them\n";

// Counts matches, overlapping ones included, because each search resumes one character after the
// last hit: "aa" occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Google Test builds a new fixture for each test, so the folder, event manager, engine and log
// start fresh every time. Within one test they are shared by every script that load() brings in.
class LuaStoredValuesTest : public ::testing::Test {
 protected:
  LuaStoredValuesTest() {
    // The view is copied into a string, so the tests can inspect a line after the callback has
    // returned.
    engine_.setLog([this](std::string_view line) { logLines_.emplace_back(line); });
  }

  // Writes `text` as the script file and loads it.
  std::unique_ptr<ScriptInstance> load(const std::string& text) {
    // Every load overwrites the same main.scpt. Passing stored text back in therefore stands for a
    // relaunch, and the fixed file name is what the expected error and log messages contain.
    test::writeFile(path_, text);
    auto instance = engine_.load(path_);
    EXPECT_NE(instance, nullptr);
    return instance;
  }

  // Runs one handler and fails the test if it reports an error. Callers pass the name in lower
  // case although the scripts spell it doSet or doRun, so these calls also rely on handler names
  // matching without regard to case.
  Descriptor call(ScriptInstance& instance, const std::string& name, std::vector<Descriptor> args = {}) {
    HandlerOutcome outcome = engine_.runHandler(instance, makeSubroutineEvent(name, Descriptor::list(std::move(args))));
    EXPECT_FALSE(outcome.error) << name << ": " << outcome.error->message.value_or("?");
    // A placeholder for an outcome without a result. It keeps a comparison with an expected value
    // failing visibly instead of reading an empty optional.
    return outcome.result.value_or(Descriptor::text("<no result>"));
  }

  // A store that yields nothing is recorded as a test failure, and the empty string returned lets
  // the remaining checks run.
  std::string store(ScriptInstance& instance) {
    std::optional<std::string> data = engine_.store(instance);
    EXPECT_TRUE(data);
    return data.value_or("");
  }

  test::TempDir dir_;
  // Members are initialised in the order they are declared: the path needs dir_, and the engine
  // below needs events_. Destruction runs in reverse, so the engine goes before the event manager
  // and the folder goes last.
  std::string path_ = dir_.path() + "/main.scpt";
  ae::EventManager events_;
  LuaEngine engine_{events_, "Quillet Test"};
  std::vector<std::string> logLines_;
};

// One global to store and read back. The name need not be a Lua identifier, since the generated
// script assigns it through _G[name]. The value is pasted in as source, so it must be a single
// expression.
struct GlobalCase {
  const char* name;
  const char* value;  // a Lua expression
};

// Escapes a global name for a Lua string literal in the generated script.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Only the quote and the backslash would end or change the literal. Other bytes, such as the
    // UTF-8 ones in a name, go through unchanged, so a name must not contain a line break, which a
    // short Lua string cannot hold raw.
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

// Sets every global in one instance, stores it, loads the stored text as a new script and lets
// that script compare its globals with freshly made values. doSet is not called the second time,
// so the values can only have come from the saved block.
TEST_F(LuaStoredValuesTest, GlobalsSurviveARelaunch) {
  // Each loop from 2 to 50 wraps its first table 49 times, giving 50 levels, the deepest nesting
  // these tests expect to survive. The "shared" case holds one table twice, which is allowed
  // because it is no cycle.
  const std::vector<GlobalCase> cases = {
      {"counter", "3"},
      {"name", "'Ann'"},
      {"oddBytes", "'\\0\\1\\2\\127\\255\\n\\r\\t\"\\\\ ]]]==]]=] ' .. string.char(200, 201, 0xE9)"},
      {"unicode", "'caf\\u{E9} \\u{1F600}'"},
      {"lines", "'line one\\nline two\\n'"},
      {"fakeHeader", "'--[==[ quillet saved values: fake\\n]==]'"},
      {"notANumber", "0/0"},
      {"infinity", "1/0"},
      {"minusInfinity", "-1/0"},
      {"minusZero", "-0.0"},
      {"tenth", "0.1"},
      {"huge", "1e300"},
      {"smallest", "5e-324"},
      {"floatThree", "3.0"},
      {"maxInteger", "math.maxinteger"},
      {"minInteger", "math.mininteger"},
      {"yes", "true"},
      {"no", "false"},
      {"missing", "quillet.missing"},
      {"null", "quillet.null"},
      {"code", "quillet.code('ab\\0d')"},
      {"emptyList", "{}"},
      {"emptyRecord", "quillet.record()"},
      {"nested", "{name = 'x', list = {1, 2, {3, {4}}}, prefs = {dark = true, size = 12.5}}"},
      {"keys",
       "{[1] = 'a', [3] = 'c', [-1] = 'minus', [1.5] = 'half', [1/0] = 'inf', [true] = 'yes', [false] = 'no', "
       "['not id'] = 1, ['end'] = 2, [math.mininteger] = 'min'}"},
      {"keyed", "quillet.keyed{pnam = 'x', usrf = {'label', 1}}"},
      {"markedRecord", "quillet.record{a = 1}"},
      {"shared", "(function() local s = {1} return {s, s} end)()"},
      {"longList", "(function() local t = {} for i = 1, 500 do t[i] = i * 1.5 end return t end)()"},
      {"deep", "(function() local t = {} for i = 2, 50 do t = quillet.keyed{list = t} end return t end)()"},
      {"deepLists",
       "(function() local t = {} for d = 2, 50 do local n = {} for i = 1, 60 do n[i] = i end n[30] = t t = n end "
       "return t end)()"},
      {"listOfRecords", "{{name = 'a'}, {name = 'b', tags = {'x', 'y'}}}"},
      {"wholeFloat", "2^53"},
      {"floatBeyondIntegers", "2^63"},
      {"smallestNormal", "2.2250738585072014e-308"},
      {"minusSmallest", "-5e-324"},
      {"third", "1/3"},
      {"oddFloats", "{1e16, 1e-7, 123456789.125, -1e308, 0x1.fffffffffffffp1023}"},
      {"integerExtremes", "{math.maxinteger, math.mininteger, math.mininteger + 1, -1, 0}"},
      {"specialFloats", "{0/0, 1/0, -1/0, -0.0, 0.0}"},
      {"invalidUtf8", "'\\xC0\\x80 \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80 \\xFF\\xFE \\xE2\\x82 \\x80'"},
      {"nul", "'\\0'"},
      {"everyByte",
       "(function() local t = {} for i = 0, 255 do t[#t + 1] = string.char(i) end return table.concat(t) end)()"},
      {"oddKeys",
       "{['\\0'] = 1, ['\\xFF'] = 2, [''] = 3, [2^53] = 'whole float key', [-0.5] = 'half', "
       "[math.maxinteger] = 'max'}"},
      {"odd codes",
       "{quillet.code('\\0\\0\\0\\0'), quillet.code('\\255\\254ab'), quillet.code('msng'), "
       "quillet.code('\\\\\\\"]]')}"},
      {"marksInside", "{quillet.keyed{}, quillet.record{}, {quillet.null, quillet.missing}}"},
      {"deepPlainLists", "(function() local t = {'bottom'} for i = 2, 50 do t = {t, i} end return t end)()"},
      {"mixed",
       "(function() local t = {} for i = 1, 120 do t[i] = ({i, i + 0.5, 'x' .. i, i % 2 == 0, {i}})[i % 5 + 1] end "
       "return t end)()"},
      {"my var", "'spaced'"},
      {"end", "'reserved word'"},
      {"caf\xC3\xA9", "'not an identifier'"},
  };
  std::string source = "-- kept exactly as written";
  // The appended text has to begin with a line break, or its first line would become part of the
  // comment above.
  source += test::kLuaDeepEqual;
  source += "expected = {\n";
  // Each value is wrapped in a function, so doSet and doCheck each build their own copy and the
  // comparison is by content, not by table identity. The table of functions is itself a global,
  // but it cannot be stored; the source defines it again on every load.
  for (const auto& c : cases) {
    source += "  [" + quoted(c.name) + "] = function() return " + c.value + " end,\n";
  }
  source +=
      "}\n"
      "function doSet() for name, make in pairs(expected) do _G[name] = make() end end\n"
      "function doCheck()\n"
      "  local wrong = {}\n"
      "  for name, make in pairs(expected) do\n"
      "    if not deepEqual(rawget(_G, name), make()) then wrong[#wrong + 1] = name end\n"
      "  end\n"
      "  table.sort(wrong)\n"
      "  return table.concat(wrong, ', ')\n"
      "end\n";

  auto first = load(source);
  call(*first, "doset");
  const std::string data = store(*first);
  // The data spells "]==]", so the block needs a longer bracket.
  EXPECT_THAT(data, StartsWith(source + "\n--[===[ " + kHeaderLine + "return {\n"));
  // The closing bracket must have as many equals signs as the opening one, three here, or Lua
  // would not end the comment there.
  EXPECT_THAT(data, ::testing::EndsWith("\n}\n]===]\n"));
  EXPECT_THAT(data, HasSubstr("\n  counter = 3,\n"));
  // A name that is not an identifier needs the bracketed key form. The reserved word "end" needs
  // it too, although it is spelled like an identifier.
  EXPECT_THAT(data, HasSubstr("\n  [\"my var\"] = \"spaced\",\n"));
  EXPECT_THAT(data, HasSubstr("\n  [\"end\"] = \"reserved word\",\n"));
  // Lua has no literal for not-a-number, so it is written as the division that produces it.
  EXPECT_THAT(data, HasSubstr("\n  notANumber = 0/0,\n"));
  // The ".0" matters: without it the value would read back as an integer, which is a different
  // subtype in Lua.
  EXPECT_THAT(data, HasSubstr("\n  floatThree = 3.0,\n"));

  // The old instance is gone before the stored text is loaded, so no live state can supply the
  // values. doCheck returns the sorted names of the globals that differ, and an empty text means
  // that all came back equal.
  first.reset();
  auto second = load(data);
  const Descriptor wrong = call(*second, "docheck");
  ASSERT_NE(wrong.textIf(), nullptr);
  EXPECT_EQ(*wrong.textIf(), "") << "globals that came back different";
}

// doSet creates globals that must all be left out, so the block holds keep alone. One unsuitable
// part rules out the whole value: holder is dropped because of the function nested inside it.
TEST_F(LuaStoredValuesTest, OnlyStorableScriptGlobalsAreWritten) {
  // tooDeep wraps a table 50 times, making 51 levels, one more than the deepest case that survives
  // a relaunch. exploding has only 41 levels, but each level refers twice to the one below, so
  // written out as a tree it would have 2^40 innermost tables.
  const std::string source =
      "keep = 1\n"
      "function doSet()\n"
      "  fn = function() end\n"
      "  holder = {1, {f = print}}\n"
      "  loop = {}; loop.self = {loop}\n"
      "  object = setmetatable({}, {__index = {}})\n"
      "  co = coroutine.create(print)\n"
      "  file = io.stdout\n"
      "  local t = {} for i = 2, 51 do t = {t} end tooDeep = t\n"
      "  local d = {} for i = 1, 40 do d = {d, d} end exploding = d\n"
      "  string.extra = 'changed library table'\n"
      "  _VERSION = 'changed'\n"
      "  quillet = quillet\n"
      "  _G[1] = 'not a name'\n"
      "end\n";
  auto instance = load(source);
  call(*instance, "doset");
  EXPECT_EQ(store(*instance), source + "\n--[==[ " + kHeaderLine + "return {\n  keep = 1,\n}\n]==]\n");
}

TEST_F(LuaStoredValuesTest, NothingToStoreLeavesTheSourceAlone) {
  const std::string source = "local hidden = 1\nfunction doRun() return hidden end";
  auto instance = load(source);
  call(*instance, "dorun");
  // A local and a function leave no value to save, so not even the line break that normally comes
  // before a block is added.
  EXPECT_EQ(store(*instance), source);
}

TEST_F(LuaStoredValuesTest, SourceIsKeptByteForByteAcrossGenerations) {
  // The sources vary what surrounds the block: CRLF, no final newline, several final newlines, an
  // ordinary long comment at the end, and strings that look like a block's start or closing
  // bracket. None of these may be changed or mistaken for the saved block.
  const std::vector<std::string> sources = {
      "count = 1\nfunction doRun() count = count + 1 return count end\n",
      "count = 1\r\nfunction doRun() count = count + 1 return count end",
      "count = 1\nfunction doRun() count = count + 1 return count end\n\n\n",
      "count = 1 --[==[ note ]==]\nfunction doRun() count = count + 1 return count end\n--[==[ other comment ]==]\n",
      "marker = '--[==[ quillet saved values: x'\ncount = 1\nfunction doRun() count = count + 1 return count end\n",
      "tail = ']==] ]===]'\ncount = 1\nfunction doRun() count = count + 1 return count end\n",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    std::string data = source;
    for (int generation = 1; generation <= 3; ++generation) {
      auto instance = load(data);
      // The source sets count to 1 on every load, and the block then puts the saved value back.
      // Generation 1 returns 2, generation 2 starts from 2 and returns 3, and generation 3 returns
      // 4. Without the restore every pass would return 2.
      EXPECT_EQ(call(*instance, "dorun"), Descriptor::int32(generation + 1));
      data = store(*instance);
      // The bracket level is left open, because a source whose strings contain "]==]" can need a
      // longer one.
      EXPECT_THAT(data, StartsWith(source + "\n--["));
      // A count of one shows that the new block replaces the block that was loaded and is not
      // added after it.
      EXPECT_EQ(occurrences(data, kHeaderLine), 1u);
    }
  }
}

TEST_F(LuaStoredValuesTest, EachStoreWritesTheCurrentValues) {
  auto instance = load("n = 0\nfunction doBump() n = n + 1 end\n");
  call(*instance, "dobump");
  EXPECT_THAT(store(*instance), HasSubstr("  n = 1,\n"));
  call(*instance, "dobump");
  const std::string data = store(*instance);
  EXPECT_THAT(data, HasSubstr("  n = 2,\n"));
  // Storing twice from the same running instance must not pile up blocks either.
  EXPECT_EQ(occurrences(data, kHeaderLine), 1u);
}

TEST_F(LuaStoredValuesTest, StoredFileIsPlainLua) {
  // The text holds closing brackets with zero to three equals signs, as well as a line that looks
  // like the start of a block. Spelled out in the block, any of them could end a comment of the
  // same level too early.
  auto instance = load("function doSet() text = ']] ]=] ]==] ]===]\\n--' .. '[==[' deep = {{{'x'}}} end\n");
  call(*instance, "doset");
  // Code after the block keeps the block from being taken as saved values:
  // the whole file is compiled, so the block must be a well-formed comment.
  const std::string data = store(*instance) + "after = 'compiled'\nfunction doAfter() return after end\n";
  instance.reset();
  auto again = load(data);
  // The handler sees "compiled" only if the comment ends exactly at its own closing bracket and
  // the code after it runs.
  EXPECT_EQ(call(*again, "doafter"), Descriptor::text("compiled"));
}

struct TrailerCase {
  const char* name;
  const char* block;
  // The source itself sets counter to 1, so 1 here means that the block was ignored and any other
  // value means that it was applied.
  int64_t counter;  // the value counter must have after loading
};

TEST_F(LuaStoredValuesTest, SavedValuesBlockIsReadOnlyWhenWhole) {
  const std::string source = "counter = 1\nfunction doGet() return counter end\n";
  const std::string header = std::string("--[==[ ") + kHeaderLine;
  const std::vector<TrailerCase> cases = {
      {"valid", "return { counter = 5 }\n]==]\n", 5},
      {"valid with space after", "return { counter = 6 }\n]==]\n\n  \t\n", 6},
      {"syntax error", "return { counter = 5,\n]==]\n", 1},
      {"runtime error", "return { counter = nil .. 1 }\n]==]\n", 1},
      {"not a table", "return 5\n]==]\n", 1},
      {"runs forever", "while true do end\n]==]\n", 1},
      {"reaches for the library", "return { counter = os.exit() }\n]==]\n", 1},
      {"asks for too much memory", "return { counter = ('x'):rep(1 << 40) }\n]==]\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = source;
    // This line break comes before the block and belongs to neither the source nor the comment,
    // matching the layout that the writer produces.
    file += "\n";
    file += header;
    file += c.block;
    auto instance = load(file);
    EXPECT_EQ(call(*instance, "doget"), Descriptor::int32(static_cast<int32_t>(c.counter)));
  }
}

TEST_F(LuaStoredValuesTest, BlockThatIsNotDataIsIgnoredWithOneLogLine) {
  int pings = 0;
  // Counts deliveries of the event that one of the blocks names in quillet.send. If that block
  // were executed as code, the count would leave zero.
  events_.installEventHandler(FourCharCode("test"), FourCharCode("ping"),
                              [&](const ae::AppleEvent&, ae::AppleEvent&) { ++pings; });
  const std::string source =
      "counter = 1\n"
      "function doGet() return counter end\n"
      "function doCheck() return type(quillet.send) == 'function' and getmetatable(_G) == nil end\n";
  const std::string header = std::string("--[==[ ") + kHeaderLine;
  std::string tooMany = "return { counter = 5, list = {";
  // Puts 1,000,001 zeros in the list, just over a million, to go past the limit on the number of
  // values.
  for (int i = 0; i < 1'000'001; ++i) {
    tooMany += "0,";
  }
  tooMany += "} }\n";
  // The value of deep is 51 tables, one inside the other, and the returned table around them adds
  // one more level.
  const std::string tooDeep = "return { counter = 5, deep = " + std::string(51, '{') + std::string(51, '}') + " }\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"return { counter = f() }\n", "line 6: unexpected name 'f'"},
      {"return {\n  counter = 5,\n  other = os.exit(),\n}\n", "line 8: unexpected name 'os'"},
      {"return { counter = print }\n", "unexpected name 'print'"},
      {"return { counter = quillet.send('test', 'ping') }\n", "unexpected name 'quillet.send'"},
      {"quillet.send = nil\nreturn { counter = 5 }\n", "unexpected name 'quillet'"},
      {"return setmetatable({ counter = 5 }, {})\n", "unexpected name 'setmetatable'"},
      {"setmetatable(_G, {__index = function() return 5 end})\nreturn {}\n", "unexpected name 'setmetatable'"},
      {"return { counter = ('a'):rep(30):find(('a?'):rep(30) .. ('a'):rep(30)) }\n", "unexpected '('"},
      {"return { counter = 'unterminated }\n", "unfinished string"},
      {"return { counter = 5, other = 'a' .. 'b' }\n", "unexpected '.'"},
      {"return { counter = 5 }\nos.exit()\n", "line 7: unexpected name 'os'"},
      {"return { counter = nil .. 1 }\n", "unexpected name 'nil'"},
      {"while true do end\n", "unexpected name 'while'"},
      {tooMany, "too many values"},
      {tooDeep, "tables nested too deeply"},
  };
  for (const auto& [block, reason] : cases) {
    // The trace is cut to 80 characters because the block with too many values is about two
    // million characters long.
    SCOPED_TRACE(block.substr(0, 80));
    // Lines from the previous case must go first, since each case expects exactly one.
    logLines_.clear();
    std::string file = source;
    file += "\n";
    file += header;
    file += block;
    file += "]==]\n";
    auto instance = load(file);
    // Although many of these blocks contain a valid counter = 5, the result is 1: a block is taken
    // whole or not at all, so nothing read before the offending part is kept.
    EXPECT_EQ(call(*instance, "doget"), Descriptor::int32(1));
    EXPECT_EQ(call(*instance, "docheck"), Descriptor::boolean(true));
    EXPECT_EQ(pings, 0);
    ASSERT_EQ(logLines_.size(), 1u);
    EXPECT_THAT(logLines_[0], StartsWith("The saved values at the end of main.scpt are ignored: line "));
    EXPECT_THAT(logLines_[0], HasSubstr(reason));
  }
  // What the writer writes reads back without a word.
  logLines_.clear();
  auto instance = load(source + "\n" + header + "return {\n  counter = 7,\n}\n]==]\n");
  EXPECT_EQ(call(*instance, "doget"), Descriptor::int32(7));
  EXPECT_TRUE(logLines_.empty());
}

TEST_F(LuaStoredValuesTest, ByteOrderMarkAndHashLineAreSkippedAndKeptAsWritten) {
  const std::string body =
      "count = 1\n"
      "function doRun() count = count + 1 return count end\n"
      "function doFail() error('here') end\n";
  struct PrefixCase {
    const char* prefix;
    int failLine;  // the line of error('here') in the file
  };
  const std::vector<PrefixCase> cases = {
      {"", 3},
      {"\xEF\xBB\xBF", 3},
      {"#!/usr/bin/env lua\n", 4},
      {"\xEF\xBB\xBF#!/usr/bin/lua5.4 -W\r\n", 4},
      {"# any first line that starts with a hash, even 'unbalanced\n", 4},
      {"\xEF\xBB\xBF\n#!not first\n", -1},  // a '#' on the second line is Lua's to refuse
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string file = c.prefix + body;
    auto instance = load(file);
    // load() gives an instance even for a file that does not compile; the syntax error shows up
    // only when a handler is run.
    HandlerOutcome failed = engine_.runHandler(*instance, makeSubroutineEvent("dofail", std::nullopt));
    ASSERT_TRUE(failed.error);
    if (c.failLine < 0) {
      EXPECT_EQ(failed.error->number, kScriptErrorSyntax);
      // With no compiled script there are no values to save, so the stored form is the file
      // itself, prefix included.
      EXPECT_EQ(store(*instance), file);
      continue;
    }
    EXPECT_EQ(failed.error->message, "main.scpt:" + std::to_string(c.failLine) + ": here");
    EXPECT_EQ(call(*instance, "dorun"), Descriptor::int32(2));
    const std::string data = store(*instance);
    EXPECT_THAT(data, StartsWith(file + "\n--[==["));
    instance.reset();
    auto again = load(data);
    // The first run left count at 2 and the block restores it, so this run returns 3. The prefix
    // must therefore be skipped in a stored file as well.
    EXPECT_EQ(call(*again, "dorun"), Descriptor::int32(3));
    EXPECT_THAT(store(*again), StartsWith(file + "\n--[==["));
  }
  // A file that is nothing but its '#' line has no handlers.
  auto bare = load("#!/usr/bin/env lua");
  HandlerOutcome outcome = engine_.runHandler(*bare, makeSubroutineEvent("dorun", std::nullopt));
  ASSERT_TRUE(outcome.error);
  // The error is the one for a missing handler, not the one for syntax, so the '#' line was
  // skipped although no line break ends it.
  EXPECT_EQ(outcome.error->number, -1708);
}

// The block opens with two equals signs but ends with "]=]", which has one, so Lua reads the
// comment to the end of the file. Storing must give back the same text, so the author can still
// repair it.
TEST_F(LuaStoredValuesTest, UnclosedBlockIsASyntaxErrorAndKeepsTheFile) {
  const std::string file = std::string("counter = 1\nfunction doGet() return counter end\n--[==[ ") + kHeaderLine +
                           "return { counter = 5 }\n]=]\n";
  auto instance = load(file);
  HandlerOutcome outcome = engine_.runHandler(*instance, makeSubroutineEvent("doget", std::nullopt));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->number, kScriptErrorSyntax);
  EXPECT_THAT(outcome.error->message.value_or(""), HasSubstr("unfinished long comment"));
  EXPECT_EQ(store(*instance), file);
}

TEST_F(LuaStoredValuesTest, BlockFollowedByCodeIsOnlyAComment) {
  auto instance = load(std::string("counter = 1\nfunction doGet() return counter end\n--[==[ ") + kHeaderLine +
                       "return { counter = 5 }\n]==]\ncounter = 2\n");
  // A saved block has to be the last thing in the file apart from white space. Here the main chunk
  // sets counter to 1 and then to 2, and the 5 in the comment is never applied.
  EXPECT_EQ(call(*instance, "doget"), Descriptor::int32(2));
}

TEST_F(LuaStoredValuesTest, EditedBlockCannotReplaceHandlersOrLibraries) {
  auto instance = load(std::string("counter = 1\n"
                                   "function doGet() return counter end\n"
                                   "function doCheck() return type(print) == 'function' and _VERSION ~= 'x' end\n"
                                   "--[==[ ") +
                       kHeaderLine + "return { counter = 7, print = 1, doGet = 5, _VERSION = 'x', [1] = 2 }\n]==]\n");
  // The value for counter is accepted while the other entries of the same block are passed over.
  // That this call works at all shows that doGet is still a function and was not replaced by 5.
  EXPECT_EQ(call(*instance, "doget"), Descriptor::int32(7));
  EXPECT_EQ(call(*instance, "docheck"), Descriptor::boolean(true));
}

TEST_F(LuaStoredValuesTest, UncompiledScriptStoresItsFileUnchanged) {
  const std::string header = std::string("--[==[ ") + kHeaderLine;
  const std::vector<std::string> files = {
      "counter = 1\nfunction doRun() counter = 2 end\n\n" + header + "return { counter = 5 }\n]==]\n",
      "function doRun(\n",                         // syntax error
      "counter = 9\nerror('main chunk fails')\n",  // fails while running
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    auto neverRun = load(file);
    // Storing before any handler has run returns the file as it is, including a block that is
    // already there.
    EXPECT_EQ(store(*neverRun), file);
    auto failed = load(file);
    HandlerOutcome outcome = engine_.runHandler(*failed, makeSubroutineEvent("donothing", std::nullopt));
    ASSERT_TRUE(outcome.error);
    // The first file has no doNothing handler but compiles, so it reports a missing handler. The
    // other two fail with different errors and go on to the check below.
    if (outcome.error->number == -1708) {
      continue;  // it compiled; the first file is covered by the other tests
    }
    // The third file sets counter to 9 before its main chunk fails, yet no block is written:
    // globals from a chunk that did not finish are not saved.
    EXPECT_EQ(store(*failed), file);
  }
}

// ---- saveToFile -------------------------------------------------------------

class LuaSaveToFileTest : public LuaStoredValuesTest {
 protected:
  // Leaves the script with n at 1 while its file still says n = 0 and has no block, so a
  // successful save is bound to change the file.
  std::unique_ptr<ScriptInstance> runOnce(const std::string& path) {
    test::writeFile(path, "n = 0\nfunction doBump() n = n + 1 end\n");
    auto instance = engine_.load(path);
    EXPECT_NE(instance, nullptr);
    call(*instance, "dobump");
    return instance;
  }
};

TEST_F(LuaSaveToFileTest, ReplacesTheFileAtomically) {
  auto instance = runOnce(path_);
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  // Opened before the save so that it holds the old file. While it stays open the old inode
  // remains in use and its number cannot be given to the new file, which makes the inode
  // comparison below reliable.
  std::ifstream oldReader(path_, std::ios::binary);

  ASSERT_TRUE(saveToFile(engine_, *instance, path_));
  EXPECT_EQ(test::readFile(path_), store(*instance));

  // A new file took the old one's place: a reader of the old one still sees
  // it whole, and no temporary file is left behind.
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  std::ostringstream oldContent;
  oldContent << oldReader.rdbuf();
  EXPECT_EQ(oldContent.str(), "n = 0\nfunction doBump() n = n + 1 end\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // The folder must hold exactly this one entry, so a leftover temporary file under any name would
  // fail the test.
  EXPECT_THAT(names, ::testing::ElementsAre("main.scpt"));
}

TEST_F(LuaSaveToFileTest, WritesThroughASymbolicLink) {
  const std::string target = dir_.path() + "/real/main.scpt";
  const std::string link = dir_.path() + "/bundle/main.scpt";
  test::writeFile(target, "");
  std::filesystem::create_directories(dir_.path() + "/bundle");
  // A relative link is resolved from the folder it lies in, so "../real" leads from bundle to the
  // real folder beside it. The bundle folder has to exist first, because symlink creates no
  // folders.
  ASSERT_EQ(::symlink("../real/main.scpt", link.c_str()), 0);

  auto instance = runOnce(link);
  ASSERT_TRUE(saveToFile(engine_, *instance, link));
  // Renaming a new file onto the link's own path would turn the link into a regular file and leave
  // the target with its old content. These checks require the link to remain and the target to be
  // updated.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_THAT(test::readFile(target), HasSubstr("  n = 1,\n"));
  EXPECT_EQ(test::readFile(link), test::readFile(target));
}

TEST_F(LuaSaveToFileTest, FailsWithoutTouchingAnything) {
  auto instance = runOnce(path_);
  // The folder does not exist, so the save must report failure, and it must not create the folder
  // to make the write succeed.
  EXPECT_FALSE(saveToFile(engine_, *instance, dir_.path() + "/missing-folder/main.scpt"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/missing-folder"));
  // The file the script was loaded from must also stay as it was: it had no saved block before,
  // and a failed save to another path must not add one.
  EXPECT_THAT(test::readFile(path_), Not(HasSubstr("saved values")));
}

}  // namespace
}  // namespace quillet
