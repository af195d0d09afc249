// Text/Regx as a script sends it: each operation with its aliases and a1
// forms, the item count, the error replies of the regular-expression layer
// (a runaway pattern among them), and the same from a Lua script.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Library/TextForm.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LuaHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using test::texts;

// Sends Text/Regx events and sorts the answers into a value, missing value, no reply, and an error
// with number and message. Tables of cases for matching, capturing, splitting and replacing share
// one checking helper, which also demands that no error came back. Failures of the
// regular-expression layer have a table of their own that looks for parts of the message. The Lua
// test shows the same failure reaching a script as an error it can catch.
ScriptValue i32(int32_t v) { return ScriptValue::int32(v); }
// Stands in the tables for a reply that holds missing value, as opposed to std::nullopt, which
// means that no reply came.
const ScriptValue kMissing = ScriptValue::missing();

using Answer = test::CommandAnswer;

class RegexCommandTest : public test::FakeHostTest {
 protected:
  RegexCommandTest() : FakeHostTest("Regex") {}

  // Returns the whole answer and checks nothing itself, because some tests expect an error number
  // and message where others forbid them.
  Answer regx(const std::optional<ScriptValue>& parameter) {
    return test::sendCommand(events_, ae::AEEventClass("Text"), ae::AEEventID("Regx"), parameter);
  }
};

struct ReplyCase {
  const char* name;
  // None sends the event without a direct parameter.
  std::optional<ScriptValue> parameter;
  /// None: no reply at all.
  std::optional<ScriptValue> reply;
};

// A free function cannot call the fixture's regx(), so the caller passes it in as a function. The
// return type must stay void for ASSERT_TRUE to compile. When that check fails it leaves this
// helper and skips the remaining cases, but the calling test goes on.
void expectReplies(const std::vector<ReplyCase>& cases, const std::function<Answer(const ReplyCase&)>& send) {
  for (const ReplyCase& c : cases) {
    Answer answer = send(c);
    EXPECT_FALSE(answer.errorNumber.has_value()) << c.name << ": " << answer.errorMessage;
    if (c.reply) {
      ASSERT_TRUE(answer.value.has_value()) << c.name;
      EXPECT_EQ(*answer.value, *c.reply) << c.name << ": " << textForm(*answer.value);
    } else {
      // The value in the message is read when the check fails, which is exactly when there is one.
      EXPECT_FALSE(answer.value.has_value()) << c.name << ": " << textForm(*answer.value);
    }
  }
}

TEST_F(RegexCommandTest, IsMatchedAndMatchedList) {
  // The items are the operation, the pattern and the text, in that order, and all three are needed
  // for a reply. The operation's name is judged before the pattern: "nosuch" with the broken
  // pattern "(" replies missing value, where a known operation would reply an error. A number as
  // the text is matched by its digits, so 42 fits "^4\d$".
  expectReplies(
      {
          {"ismatched", List{"ismatched", "b", "abc"}, i32(1)},
          {"case matters", List{"ismatched", "B", "abc"}, i32(0)},
          {"(?i) switches it off", List{"ismatched", "(?i)B", "abc"}, i32(1)},
          {"long name, any case", List{"IsMatchedByRegex", "c$", "abc"}, i32(1)},
          {"a1 is not read", List{"ismatched", "b", "abc", List{}}, i32(1)},
          {"a number as the text", List{"ismatched", "^4\\d$", i32(42)}, i32(1)},
          {"matchedlist", List{"matchedlist", "[0-9]+", "a1b22c333"}, ScriptValue(texts({"1", "22", "333"}))},
          {"matchedlist without a match", List{"matchedlist", "[0-9]+", "abc"}, ScriptValue(List{})},
          {"componentsmatchedbyregex", List{"componentsMatchedByRegex", "\\w+", "ab cd"},
           ScriptValue(texts({"ab", "cd"}))},
          {"an unknown operation", List{"nosuch", "b", "abc"}, kMissing},
          {"an unknown operation with a bad pattern is still just unknown", List{"nosuch", "(", "abc"}, kMissing},
          {"two items do nothing", List{"ismatched", "b"}, std::nullopt},
          {"a single value does nothing", ScriptValue("ismatched"), std::nullopt},
          {"no parameter does nothing", std::nullopt, std::nullopt},
      },
      [&](const ReplyCase& c) { return regx(c.parameter); });
}

TEST_F(RegexCommandTest, CaptureReadsA1AsGroupNumbers) {
  // In the text below this matches "ab-cd": group 0 is the whole match, group 1 "ab" and group 2
  // "cd".
  const char* pattern = "(\\w+)-(\\w+)";
  const char* text = "x ab-cd y";
  // One group number replies one value; a list of them replies a list of the same length and
  // order, so {2, 1} gives {"cd", "ab"}. What has no text becomes missing value in its place: no
  // match, a group that took no part, or an item that reads as no integer. The real 2.7 is cut to
  // 2 and not rounded to 3, a group this pattern does not have.
  expectReplies(
      {
          {"no a1 is group 1", List{"capture", pattern, text}, ScriptValue("ab")},
          {"empty a1 is group 1", List{"capture", pattern, text, ""}, ScriptValue("ab")},
          {"group 2", List{"capture", pattern, text, i32(2)}, ScriptValue("cd")},
          {"group 0", List{"capture", pattern, text, i32(0)}, ScriptValue("ab-cd")},
          {"a text spelling a number", List{"stringbymatching", pattern, text, "2"}, ScriptValue("cd")},
          {"a real is cut to an integer", List{"capture", pattern, text, ScriptValue::real(2.7)}, ScriptValue("cd")},
          {"a list of groups", List{"capture", pattern, text, List{i32(2), i32(1)}}, ScriptValue(texts({"cd", "ab"}))},
          {"an empty list", List{"capture", pattern, text, List{}}, ScriptValue(List{})},
          {"no match", List{"capture", pattern, "nothing"}, kMissing},
          {"no match with a list", List{"capture", pattern, "nothing", List{i32(1), i32(2)}},
           ScriptValue(List{kMissing, kMissing})},
          {"a group that took no part", List{"capture", "(a)|(b)", "b", i32(1)}, kMissing},
          {"in a list too", List{"capture", "(a)|(b)", "b", List{i32(1), i32(2)}}, ScriptValue(List{kMissing, "b"})},
          {"a list item that reads as no integer", List{"capture", pattern, text, List{i32(1), Record{}}},
           ScriptValue(List{"ab", kMissing})},
          {"an a1 that reads as no integer", List{"capture", pattern, text, Record{}}, kMissing},
      },
      [&](const ReplyCase& c) { return regx(c.parameter); });
}

TEST_F(RegexCommandTest, SplitAndReplace) {
  // Empty pieces are kept at the start and in the middle but dropped at the end: "a,b,,c" gives
  // four pieces, "a,b,," two. Text matched by a group in the separator is listed between the
  // pieces. In a template $1 and $2 stand for groups, and a backslash before the dollar makes it
  // plain text. An absent template counts as an empty one, so matches are deleted.
  expectReplies(
      {
          {"split", List{"split", ",", "a,b,,c"}, ScriptValue(texts({"a", "b", "", "c"}))},
          {"trailing empties dropped", List{"split", ",", "a,b,,"}, ScriptValue(texts({"a", "b"}))},
          {"leading empty kept", List{"split", ",", ",a"}, ScriptValue(texts({"", "a"}))},
          {"groups appear", List{"componentsseparatedbyregex", "( *, *)", "a , b"},
           ScriptValue(texts({"a", " , ", "b"}))},
          {"no match", List{"split", ",", "abc"}, ScriptValue(texts({"abc"}))},
          {"empty text", List{"split", ",", ""}, ScriptValue(List{})},
          {"replace", List{"replace", "(\\w+)-(\\w+)", "ab-cd", "$2 $1"}, ScriptValue("cd ab")},
          {"empty template deletes", List{"replace", "(\\w+)-(\\w+)", "<ab-cd>", ""}, ScriptValue("<>")},
          {"no template deletes", List{"stringByReplacingOccurrencesOfRegex", "-", "a-b"}, ScriptValue("ab")},
          {"a quoted dollar", List{"replace", "(\\w+)", "ab", "\\$1"}, ScriptValue("$1")},
          {"nothing matches", List{"replace", "z", "abc", "y"}, ScriptValue("abc")},
      },
      [&](const ReplyCase& c) { return regx(c.parameter); });
}

TEST_F(RegexCommandTest, LayerErrorsAreErrorReplies) {
  struct Case {
    const char* name;
    List parameter;
    // Parts that must each occur in the message, mostly the offending pattern or template and the
    // name of the ICU error.
    std::vector<std::string> mentions;
  };
  // A group number is checked even when nothing matches: -1 is an error on "zzz", which "(a)" does
  // not match. Since a missing a1 means group 1, capture on the pattern "a", which has no groups,
  // is an error too. For the runaway pattern, the ways to divide the 40 letters between the nested
  // repeats double with each letter, and the final "b" makes them all fail, so the match ends by
  // running out of time.
  const std::vector<Case> cases = {
      {"invalid pattern", List{"ismatched", "file[", "file1"}, {"file[", "U_REGEX_MISSING_CLOSE_BRACKET"}},
      {"invalid pattern in split", List{"split", "(a", "a"}, {"(a", "U_REGEX_MISMATCHED_PAREN"}},
      {"capture group out of range", List{"capture", "(a)", "a", i32(2)}, {"(a)", "U_INDEX_OUTOFBOUNDS_ERROR"}},
      {"capture group 1 of a pattern without groups", List{"capture", "a", "a"}, {"U_INDEX_OUTOFBOUNDS_ERROR"}},
      {"one bad group in a list", List{"capture", "(a)", "zzz", List{i32(1), i32(-1)}}, {"-1"}},
      {"template naming a missing group", List{"replace", "(a)", "a", "$2"}, {"$2", "U_INDEX_OUTOFBOUNDS_ERROR"}},
      {"runaway pattern", List{"ismatched", "(a+)+$", std::string(40, 'a') + "b"}, {"(a+)+$", "U_REGEX_TIME_OUT"}},
  };
  for (const Case& c : cases) {
    Answer answer = regx(ScriptValue(c.parameter));
    // errorNumber is optional, and an empty one equals no number, so this also fails when no error
    // was replied.
    EXPECT_EQ(answer.errorNumber, ae::errAEParamError) << c.name;
    for (const std::string& mention : c.mentions) {
      EXPECT_THAT(answer.errorMessage, HasSubstr(mention)) << c.name;
    }
    // An error reply carries no value beside it.
    EXPECT_FALSE(answer.value.has_value()) << c.name;
  }
}

// --- From a Lua script

class RegexCommandLuaTest : public ::testing::Test, protected test::LuaHost {
 protected:
  RegexCommandLuaTest() : LuaHost("LuaRegex") {}
};

TEST_F(RegexCommandLuaTest, AScriptParsesALineAndCatchesABadPattern) {
  // The delimiter lua is needed because the script contains a closing parenthesis followed by a
  // quote, as in "(x)", which would end a plain raw string. C++ leaves the doubled backslashes
  // alone and Lua halves them, so the command receives \d+.
  runScript(R"lua(
function doRun()
  local line = "2026-12-20 backup done, 3 files"
  local date = quillet.send("Text", "Regx", {"capture", "(\\d+)-(\\d+)-(\\d+)", line, {3, 2, 1}})
  local ok, e = pcall(quillet.send, "Text", "Regx", {"matchedlist", "[0-9", line})
  return {
    day = table.concat(date, "."),
    numbers = table.concat(quillet.send("Text", "Regx", {"matchedList", "[0-9]+", line}), ","),
    words = #quillet.send("Text", "Regx", {"split", "\\s+", line}),
    swapped = quillet.send("Text", "Regx", {"replace", "(\\d+) files", line, "files: $1"}),
    none = quillet.send("Text", "Regx", {"capture", "(x)", line}) == quillet.missing,
    caught = not ok,
    errorNumber = e.number,
    errorMessage = e.message,
  }
end
)lua");
  // Groups 3, 2 and 1 of 2026-12-20 are 20, 12 and 2026, in the order the list asked for.
  EXPECT_EQ(result("day"), ScriptValue("20.12.2026"));
  EXPECT_EQ(result("numbers"), ScriptValue("2026,12,20,3"));
  // Split at white space, the line gives "2026-12-20", "backup", "done,", "3" and "files".
  EXPECT_EQ(result("words"), i32(5));
  EXPECT_EQ(result("swapped"), ScriptValue("2026-12-20 backup done, files: 3"));
  EXPECT_EQ(result("none"), ScriptValue::boolean(true));
  // pcall returned false for the unclosed bracket. The error it caught is a table, whose number
  // and message fields are checked next.
  EXPECT_EQ(result("caught"), ScriptValue::boolean(true));
  EXPECT_EQ(result("errorNumber"), i32(ae::errAEParamError));
  EXPECT_THAT(textForm(result("errorMessage")), AllOf(HasSubstr("[0-9"), HasSubstr("U_REGEX_MISSING_CLOSE_BRACKET")));
  // The failure goes to the script as an error and leaves no line in the log.
  EXPECT_THAT(sim.log.lines, IsEmpty());
}

}  // namespace
}  // namespace quillet
