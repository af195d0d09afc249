// Number and text variables: Dict/Num_ and Dict/Text as a script sends
// them, with what they reply, what they leave in the store and what they log.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/VariableStore.h"
#include "Library/DecimalArithmetic.h"
#include "Library/TextForm.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LuaHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

/// A stored decimal; equality compares decimals by their text.
ScriptValue dec(const char* text) {
  // The check is non-fatal and falls back to a default value, so a literal that doesn't parse is
  // reported with its text while the table around it still gets built, and no empty optional is
  // dereferenced.
  std::optional<Decimal> d = Decimal::fromText(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d ? ScriptValue(d->toNumber()) : ScriptValue();
}

// One table row, filled by position, so the order of the fields matters. In reply, std::nullopt
// and ScriptValue::missing() are different expectations: the first means no direct parameter came
// back, the second that the command answered with the missing value.
struct CommandCase {
  // Streamed into the failure messages of check(). A whole table runs inside one test, so this is
  // what tells its rows apart.
  const char* name;
  // None empties the dictionary before the command, which is how a row starts from an unset
  // variable.
  std::optional<ScriptValue> before;
  List parameter;
  /// None: the command must reply nothing.
  std::optional<ScriptValue> reply;
  /// The variable afterwards (none: unset).
  std::optional<ScriptValue> after;
  // Left out where silence is expected. Refusals such as an unknown operation or a stored text
  // reply missing without logging; a calculation that fails replies missing and logs one line.
  bool logs = false;
};

using test::shown;

// Commands go in through events_, while setVariable() and variable() reach straight into the
// delegate's store, so a row compares the stored value itself and not what another command reports
// about it. The helpers are fixed to dictionary "d" and variable "v", which the rows have to use
// for their "after" column to mean anything.
class NumberTextCommandsTest : public test::FakeHostTest {
 protected:
  NumberTextCommandsTest() : FakeHostTest("Numbers") {}

  /// Sends a command the way the engine does: none when the reply has no
  /// direct parameter.
  std::optional<ScriptValue> send(std::string_view eventID, const ScriptValue& parameter) {
    // The event ID has to convert to a four-character code, as "Num_" and "Text" do, because
    // value() is called on the conversion unchecked.
    return test::sendCommand(events_, FourCharCode("Dict"), FourCharCode::fromString(eventID).value(), parameter).value;
  }

  /// Puts the variable "v" of dictionary "d" in place (none: unset).
  void setVariable(const std::optional<ScriptValue>& value) {
    // This must stay a reference, so that clear() and set() change the store's own dictionary.
    // Clearing the whole dictionary, not just "v", also removes what a row wrote under another
    // name, such as the row that uses the number 5 as its variable name.
    Record& dictionary = delegate_->variableStore().variableDictionary("d");
    dictionary.clear();
    if (value) {
      dictionary.set(std::string("v"), *value);
    }
  }

  // Returns a copy, so the result stays as it was read even if a later command changes or removes
  // the stored value.
  std::optional<ScriptValue> variable() {
    const ScriptValue* value = delegate_->variableStore().variableDictionary("d").find("v");
    return value ? std::optional<ScriptValue>(*value) : std::nullopt;
  }

  /// Runs one case on the variable "v" of dictionary "d".
  void check(std::string_view eventID, const CommandCase& c) {
    // The log is emptied after the variable is in place and right before the command, so the line
    // count at the end covers this one command and not the rows before it.
    setVariable(c.before);
    sim_.log.lines.clear();
    std::optional<ScriptValue> reply = send(eventID, ScriptValue(c.parameter));
    if (c.reply) {
      // A fatal failure leaves check() alone: the store and log checks of this row are skipped,
      // but the loop in the test goes on with the next row. It has to be fatal because the next
      // line dereferences the reply.
      ASSERT_TRUE(reply.has_value()) << c.name;
      EXPECT_EQ(*reply, *c.reply) << c.name << ": replied " << textForm(*reply);
    } else {
      EXPECT_FALSE(reply.has_value()) << c.name << ": replied " << shown(reply);
    }
    // Read after the command for failing rows too, since a refused operation must leave the old
    // value: 7 divided by 0 replies missing and still has 7 stored.
    std::optional<ScriptValue> after = variable();
    EXPECT_EQ(after, c.after) << c.name << ": stored " << shown(after);
    // Only an operation that breaks down leaves a trace in the log, one line.
    EXPECT_THAT(sim_.log.lines, SizeIs(c.logs ? 1 : 0)) << c.name;
  }
};

// Arithmetic replies with a real but stores a decimal, hence the differing last two columns. For 1
// - 0.9 the reply is the double 0.1 and the store holds the decimal 0.1, where plain doubles would
// give 0.09999999999999998. "not" differs: it replies with and stores an integer 0 or 1.
TEST_F(NumberTextCommandsTest, NumberOperationsFollowTheirTable) {
  const ScriptValue missing = ScriptValue::missing();
  // Serves as both "before" and "after" of its row, which shows that a refused addition neither
  // converts nor clears the text.
  const ScriptValue text("abc");
  // Some rows sit right at a limit. The largest int64 plus 1 gives 9223372036854775808, which no
  // int64 can hold but which is exact both as a decimal and as a double. 1e+127 times 10 would be
  // 1e+128 and is refused, as is 1e-100 / 1e100, which does not become 0. "not" tests the integer
  // part: 0.5 gives 0 and so replies 1, -1.5 gives -1 and so replies 0. The value with twenty
  // nines would round to 1.0 as a double and wrongly reply 0, so it has to be read as a decimal.
  const CommandCase cases[] = {
      {"+ on an unset variable", std::nullopt, List{"d", "v", "+", ScriptValue::int32(2)}, ScriptValue::real(2.0),
       dec("2")},
      {"+ again", dec("2"), List{"d", "v", "+", ScriptValue::int32(3)}, ScriptValue::real(5.0), dec("5")},
      {"+ without an operand stores 0", std::nullopt, List{"d", "v", "+"}, ScriptValue::real(0.0), dec("0")},
      {"+ on a stored integer", ScriptValue::int32(4), List{"d", "v", "+", ScriptValue::real(0.5)},
       ScriptValue::real(4.5), dec("4.5")},
      {"items past the operand are ignored", std::nullopt, List{"d", "v", "+", ScriptValue::int32(1), "x"},
       ScriptValue::real(1.0), dec("1")},
      {"- leaves no binary remainder", ScriptValue::int32(1), List{"d", "v", "-", ScriptValue::real(0.9)},
       ScriptValue::real(0.1), dec("0.1")},
      {"* of a stored real", ScriptValue::real(0.1), List{"d", "v", "*", ScriptValue::int32(3)}, ScriptValue::real(0.3),
       dec("0.3")},
      {"/ to 38 digits", ScriptValue::int32(1), List{"d", "v", "/", ScriptValue::int32(3)},
       ScriptValue::real(1.0 / 3.0), dec("0.33333333333333333333333333333333333333")},
      {"+ past the 64-bit integers", ScriptValue::int64(std::numeric_limits<int64_t>::max()),
       List{"d", "v", "+", ScriptValue::int32(1)}, ScriptValue::real(9223372036854775808.0),
       dec("9223372036854775808")},
      {"a boolean counts as its 0 or 1", ScriptValue::boolean(true), List{"d", "v", "+", ScriptValue::int32(1)},
       ScriptValue::real(2.0), dec("2")},
      {"a text operand gives its leading number", dec("1"), List{"d", "v", "+", "2.5 apples"}, ScriptValue::real(3.5),
       dec("3.5")},
      {"a text operand without a number is 0", ScriptValue::int32(4), List{"d", "v", "+", "apples"},
       ScriptValue::real(4.0), dec("4")},
      {"a number names a variable as its text", std::nullopt, List{"d", ScriptValue::int32(5), "+"},
       ScriptValue::real(0.0), std::nullopt},

      {"not on an unset variable", std::nullopt, List{"d", "v", "not"}, ScriptValue::int32(1), ScriptValue::int32(1)},
      {"not again", ScriptValue::int32(1), List{"d", "v", "not"}, ScriptValue::int32(0), ScriptValue::int32(0)},
      {"not ignores its operand", ScriptValue::int32(0), List{"d", "v", "NOT", List{}}, ScriptValue::int32(1),
       ScriptValue::int32(1)},
      {"not of a fraction below 1", dec("0.5"), List{"d", "v", "not"}, ScriptValue::int32(1), ScriptValue::int32(1)},
      {"not reads the integer part exactly", dec("0.99999999999999999999"), List{"d", "v", "not"},
       ScriptValue::int32(1), ScriptValue::int32(1)},
      {"not of -1.5", ScriptValue::real(-1.5), List{"d", "v", "not"}, ScriptValue::int32(0), ScriptValue::int32(0)},

      {"a variable holding text", text, List{"d", "v", "+", ScriptValue::int32(1)}, missing, text},
      {"a variable holding a list", ScriptValue(List{ScriptValue::int32(1)}), List{"d", "v", "not"}, missing,
       ScriptValue(List{ScriptValue::int32(1)})},
      {"an unknown operation", ScriptValue::int32(4), List{"d", "v", "%", ScriptValue::int32(2)}, missing,
       ScriptValue::int32(4)},
      {"an unknown operation stores nothing", std::nullopt, List{"d", "v", "plus", ScriptValue::int32(2)}, missing,
       std::nullopt},
      {"2 items", std::nullopt, List{"d", "v"}, std::nullopt, std::nullopt},

      {"division by zero", dec("7"), List{"d", "v", "/", ScriptValue::int32(0)}, missing, dec("7"), true},
      {"division by zero text", dec("7"), List{"d", "v", "/", "0 apples"}, missing, dec("7"), true},
      {"division of unset by default 0", std::nullopt, List{"d", "v", "/"}, missing, std::nullopt, true},
      {"overflow", dec("1e+127"), List{"d", "v", "*", ScriptValue::int32(10)}, missing, dec("1e+127"), true},
      {"overflow of reals", ScriptValue::real(1e300), List{"d", "v", "*", ScriptValue::real(1e300)}, missing,
       ScriptValue::real(1e300), true},
      {"underflow", dec("1e-100"), List{"d", "v", "/", ScriptValue::real(1e100)}, missing, dec("1e-100"), true},
      {"an operand that is a list", dec("1"), List{"d", "v", "+", List{ScriptValue::int32(1)}}, missing, dec("1"),
       true},
      {"an infinite operand", dec("1"), List{"d", "v", "-", ScriptValue::real(std::numeric_limits<double>::infinity())},
       missing, dec("1"), true},
  };
  // Rows don't build on each other, even those named "again": check() sets the variable anew from
  // "before", so they can be moved or removed freely.
  for (const auto& c : cases) {
    check("Num_", c);
  }
}

// No row sets logs, so the refusals here must be silent as well. "append" stores what it replies;
// "compare" replies -1, 0 or 1 for the stored text against the operand and leaves the store alone.
// An unset variable counts as empty text, so comparing it with "a" gives -1 and creates nothing.
TEST_F(NumberTextCommandsTest, TextOperationsFollowTheirTable) {
  const ScriptValue missing = ScriptValue::missing();
  // A stored number is not turned into text for these commands: comparing 5 with "5" replies
  // missing, not 0. An operand is converted, though, as appending 2.5 to "n=" shows.
  const ScriptValue five = ScriptValue::int32(5);
  // "B" against "b" separates the comparisons: by code points 66 comes before 98 and gives -1,
  // ignoring case gives 0. A name that isn't matched exactly falls back to the code point order,
  // so "CaseInsensitiveCompare" gives -1. "file10" against "file9" gives 1 because the digits are
  // read as numbers; by code points "1" comes before "9" and the answer would be -1.
  const CommandCase cases[] = {
      {"append to an unset variable", std::nullopt, List{"d", "v", "append", "abc"}, ScriptValue("abc"),
       ScriptValue("abc")},
      {"append again", ScriptValue("abc"), List{"d", "v", "append", "def"}, ScriptValue("abcdef"),
       ScriptValue("abcdef")},
      {"APPEND in capitals", ScriptValue("abc"), List{"d", "v", "APPEND", "!"}, ScriptValue("abc!"),
       ScriptValue("abc!")},
      {"append without a1 appends empty text", std::nullopt, List{"d", "v", "append"}, ScriptValue(""),
       ScriptValue("")},
      {"append of a number appends its text form", ScriptValue("n="), List{"d", "v", "append", ScriptValue::real(2.5)},
       ScriptValue("n=2.5"), ScriptValue("n=2.5")},

      {"compare after", ScriptValue("b"), List{"d", "v", "compare", "a"}, ScriptValue::int32(1), ScriptValue("b")},
      {"compare equal", ScriptValue("b"), List{"d", "v", "compare", "b"}, ScriptValue::int32(0), ScriptValue("b")},
      {"compare before", ScriptValue("a"), List{"d", "v", "compare", "b"}, ScriptValue::int32(-1), ScriptValue("a")},
      {"compare ignoring case", ScriptValue("B"), List{"d", "v", "compare", "b", "caseInsensitiveCompare"},
       ScriptValue::int32(0), ScriptValue("B")},
      {"compare by code points", ScriptValue("B"), List{"d", "v", "compare", "b", "compare"}, ScriptValue::int32(-1),
       ScriptValue("B")},
      {"comparison names are exact", ScriptValue("B"), List{"d", "v", "compare", "b", "CaseInsensitiveCompare"},
       ScriptValue::int32(-1), ScriptValue("B")},
      {"an unknown comparison compares", ScriptValue("B"), List{"d", "v", "compare", "b", "nonsense"},
       ScriptValue::int32(-1), ScriptValue("B")},
      {"compare file names", ScriptValue("file10"), List{"d", "v", "compare", "file9", "localizedStandardCompare"},
       ScriptValue::int32(1), ScriptValue("file10")},
      {"compare of an unset variable stores nothing", std::nullopt, List{"d", "v", "compare", "a"},
       ScriptValue::int32(-1), std::nullopt},
      {"compare without a1", ScriptValue(""), List{"d", "v", "compare"}, ScriptValue::int32(0), ScriptValue("")},

      {"a variable holding a number", five, List{"d", "v", "append", "x"}, missing, five},
      {"compare on a number", five, List{"d", "v", "compare", "5"}, missing, five},
      {"an unknown operation", ScriptValue("abc"), List{"d", "v", "prepend", "x"}, missing, ScriptValue("abc")},
      {"an unknown operation stores nothing", std::nullopt, List{"d", "v", "prepend", "x"}, missing, std::nullopt},
      {"2 items", std::nullopt, List{"d", "v"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    check("Text", c);
  }
}

// Kept out of the table because NaN is not equal to itself, so an "after" column could not be
// checked by plain equality; isnan() is used instead.
TEST_F(NumberTextCommandsTest, AStoredNaNIsLeftAsItIs) {
  setVariable(ScriptValue::real(std::nan("")));
  EXPECT_EQ(send("Num_", List{"d", "v", "+", ScriptValue::int32(1)}), ScriptValue::missing());
  std::optional<ScriptValue> after = variable();
  // Fatal because the next line dereferences numberIf(). It also requires the value to still be a
  // real, so a failed addition may not have rewritten it as a decimal.
  ASSERT_TRUE(after && after->numberIf() && after->numberIf()->isReal());
  EXPECT_TRUE(std::isnan(after->numberIf()->toDouble()));
  // Counted before "not" is sent, so the one line belongs to the addition.
  EXPECT_THAT(sim_.log.lines, SizeIs(1));
  // "not" has an answer for it: NaN has no integer part but 0.
  EXPECT_EQ(send("Num_", List{"d", "v", "not"}), ScriptValue::int32(1));
}

// The tables count log lines; this test reads them. The line has to give the reason and, for the
// division, the quoted name of the variable.
TEST_F(NumberTextCommandsTest, AFailedOperationSaysWhyInOneLine) {
  setVariable(dec("7"));
  EXPECT_EQ(send("Num_", List{"d", "v", "/", ScriptValue::int32(0)}), ScriptValue::missing());
  // Fatal, since indexing lines[0] of an empty log would be undefined behaviour.
  ASSERT_THAT(sim_.log.lines, SizeIs(1));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("division by zero"));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("\"v\""));
  // Without this, lines[0] further down would still be the division's line and the overflow's
  // would be second.
  sim_.log.lines.clear();
  setVariable(dec("1e+127"));
  EXPECT_EQ(send("Num_", List{"d", "v", "*", ScriptValue::int32(10)}), ScriptValue::missing());
  ASSERT_THAT(sim_.log.lines, SizeIs(1));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("out of the decimal range"));
}

TEST_F(NumberTextCommandsTest, NumberCommandsShareTheStoreWithTheOtherCommands) {
  // A variable named by a number is the one named by its text.
  send("Num_", List{"d", ScriptValue::int32(5), "+", ScriptValue::int32(2)});
  // The number 5 and the text "5" name one variable: the first command leaves 2 there, GetV reads
  // it as the real 2.0, and adding 2 under the text name makes 4.
  EXPECT_EQ(send("GetV", List{"d", "5"}), ScriptValue::real(2.0));
  EXPECT_EQ(send("Num_", List{"d", "5", "+", ScriptValue::int32(2)}), ScriptValue::real(4.0));
  // A text the script stores is a text for Dict/Num_, even when it reads as a number.
  send("SetV", List{"d", "t", "12"});
  // The stored "12" is not read as a number, so this is missing and not 13. It also stays a text,
  // which the next line needs to get "123" by appending "3".
  EXPECT_EQ(send("Num_", List{"d", "t", "+", ScriptValue::int32(1)}), ScriptValue::missing());
  EXPECT_EQ(send("Text", List{"d", "t", "append", "3"}), ScriptValue("123"));
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

// --- From a Lua script

class NumberTextLuaTest : public ::testing::Test, protected test::LuaHost {
 protected:
  NumberTextLuaTest() : LuaHost("LuaNumbers") {}
};

// The sum comes out exact because the operand is taken as the decimal 0.1. The double's full
// binary value is slightly larger than 0.1, and ten thousand of those would leave digits after
// 1000 that 38 digits are enough to show.
TEST_F(NumberTextLuaTest, TenThousandTenthsAddUpToExactlyOneThousand) {
  // The second loop is the control: it adds the same tenths as Lua floats and must miss 1000. If
  // it didn't, the test would prove nothing about decimals.
  runScript(R"(
function doRun()
  local last
  for i = 1, 10000 do
    last = quillet.send("Dict", "Num_", {"sums", "total", "+", 0.1})
  end
  local binary = 0
  for i = 1, 10000 do binary = binary + 0.1 end
  return {
    last = last,
    isFloat = math.type(last) == "float",
    read = quillet.send("Dict", "GetV", {"sums", "total"}),
    binaryDrifts = binary ~= 1000,
  }
end
)");
  EXPECT_EQ(result("last"), ScriptValue::real(1000.0));
  // 1000 is a whole number, yet the reply must arrive in Lua as a float; equality with 1000 in the
  // script would not notice an integer.
  EXPECT_EQ(result("isFloat"), ScriptValue::boolean(true));
  EXPECT_EQ(result("read"), ScriptValue::real(1000.0));
  EXPECT_EQ(result("binaryDrifts"), ScriptValue::boolean(true));
  // Looks past GetV, whose real reply could round away a tiny remainder. The chained calls rely on
  // "sums" being there as a record, which the script's first send creates; just the last step,
  // "total", is checked for null.
  const ScriptValue* stored = delegate.variableStore().scriptVarDic().find("sums")->recordIf()->find("total");
  ASSERT_NE(stored, nullptr);
  ASSERT_TRUE(stored->numberIf() && stored->numberIf()->isDecimal()) << textForm(*stored);
  // The decimal's text has to be "1000" with no trailing digits, which is the exactness the test
  // is named for.
  EXPECT_EQ(stored->numberIf()->decimalText(), "1000");
  EXPECT_THAT(sim.log.lines, IsEmpty());
}

TEST_F(NumberTextLuaTest, AScriptCountsAccumulatesAndSurvivesADivisionByZero) {
  // The "after" entry is sent while the returned table is built, so it reads "n" after the
  // division by zero and shows that 5 survived it.
  runScript(R"(
function doRun()
  local first = quillet.send("Dict", "Num_", {"c", "n", "+", 2})
  local second = quillet.send("Dict", "Num_", {"c", "n", "+", 3})
  local byZero = quillet.send("Dict", "Num_", {"c", "n", "/", 0})
  local flag = quillet.send("Dict", "Num_", {"c", "flag", "not"})
  quillet.send("Dict", "Text", {"c", "log", "append", "abc"})
  local text = quillet.send("Dict", "Text", {"c", "log", "append", "def"})
  local order = quillet.send("Dict", "Text", {"c", "log", "compare", "ABCDEF", "caseInsensitiveCompare"})
  local wrong = quillet.send("Dict", "Num_", {"c", "log", "+", 1})
  local few = quillet.send("Dict", "Num_", {"c", "n"})
  return {
    first = first, second = second, byZeroMissing = byZero == quillet.missing,
    after = quillet.send("Dict", "GetV", {"c", "n"}),
    flag = flag, flagIsInteger = math.type(flag) == "integer",
    text = text, order = order, wrongMissing = wrong == quillet.missing, fewIsNil = few == nil,
  }
end
)");
  EXPECT_EQ(result("first"), ScriptValue::real(2.0));
  EXPECT_EQ(result("second"), ScriptValue::real(5.0));
  EXPECT_EQ(result("byZeroMissing"), ScriptValue::boolean(true));
  EXPECT_EQ(result("after"), ScriptValue::real(5.0));
  EXPECT_EQ(result("flag"), ScriptValue::int32(1));
  // Lua tells the two kinds of reply apart: "not" gives an integer, while the arithmetic replies
  // are floats.
  EXPECT_EQ(result("flagIsInteger"), ScriptValue::boolean(true));
  EXPECT_EQ(result("text"), ScriptValue("abcdef"));
  EXPECT_EQ(result("order"), ScriptValue::int32(0));
  EXPECT_EQ(result("wrongMissing"), ScriptValue::boolean(true));
  // With two items there is no reply at all, which reaches the script as nil and not as
  // quillet.missing.
  EXPECT_EQ(result("fewIsNil"), ScriptValue::boolean(true));
  // Two commands replied missing, but adding 1 to the text in "log" is a silent refusal, so the
  // division's line stands alone.
  ASSERT_THAT(sim.log.lines, SizeIs(1));
  EXPECT_THAT(sim.log.lines[0], HasSubstr("division by zero"));
}

}  // namespace
}  // namespace quillet
