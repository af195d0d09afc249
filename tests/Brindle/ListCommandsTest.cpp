// The list commands as a script sends them: Dict/List on a stored list and
// Hndl/List on a list passed in, their item counts and wrong kinds, the
// error reply of a bad pattern, and the same from a Lua script.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/VariableStore.h"
#include "Library/TextForm.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LuaHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using test::textRecord;

using test::texts;

// Wraps a plain integer as a script value of the integer kind, the kind that counts, positions and
// flags are compared with in the replies below.
ScriptValue i32(int32_t v) { return ScriptValue::int32(v); }

/// What came back: a value, nothing, or an error.
using Answer = test::CommandAnswer;

// GoogleTest builds a new fixture for each test, so changes to the store do not carry over between
// tests; within one test the table loops have to reset what they need themselves.
class ListCommandsTest : public test::FakeHostTest {
 protected:
  ListCommandsTest() : FakeHostTest("Lists") {}

  // Both commands share the event ID List, so the event class alone picks Dict or Hndl. The class
  // text must form a valid code, since value() is taken without a check. An empty optional stands
  // for an event without a parameter, which is a different case from an empty list.
  Answer send(std::string_view eventClass, const std::optional<ScriptValue>& parameter) {
    return test::sendCommand(events_, FourCharCode::fromString(eventClass).value(), ae::AEEventID("List"), parameter);
  }
  Answer dict(const List& items) { return send("Dict", ScriptValue(items)); }
  Answer hndl(const List& items) { return send("Hndl", ScriptValue(items)); }

  // Reads through delegate_ on each call, so it follows the delegate when a test replaces it and
  // shows the store as the last command left it.
  const Record& store() { return delegate_->variableStore().scriptVarDic(); }
  void setStore(Record store) { delegate_->variableStore().setScriptVarDic(std::move(store)); }
  // Builds the store {d: {v: value}}. The first two items of a Dict/List argument name these two
  // levels, which is why the cases below start with "d", "v".
  Record storeWith(const ScriptValue& value) { return textRecord({{"d", textRecord({{"v", value}})}}); }
};

struct DictCase {
  const char* name;
  /// The variable's value before; none: unset.
  std::optional<ScriptValue> before;
  // Unset sends no parameter at all; a parameter that is a single text instead of a list is a case
  // of its own.
  std::optional<ScriptValue> parameter;
  /// None: no reply at all.
  std::optional<ScriptValue> reply;
  /// The variable afterwards; none: unset.
  std::optional<ScriptValue> after;
};

// Each case sets the store, sends one event and compares both the reply and the whole store, so a
// command that answers rightly but changes too much, or too little, still fails.
TEST_F(ListCommandsTest, DictListWorksOnTheStoredListInPlace) {
  const ScriptValue abc(texts({"a", "b", "c"}));
  // An operation without a result still replies missing value, while a call that is not carried
  // out has no reply at all; the reply column keeps the two apart. In the case with three
  // arguments the format "%d=" starts at 0 and steps by 5, so a becomes 0=a and b becomes 5=b.
  const std::vector<DictCase> cases = {
      {"count", abc, List{"d", "v", "count"}, i32(3), abc},
      {"push changes the stored list and replies missing value", abc, List{"d", "v", "push", "e"},
       ScriptValue::missing(), ScriptValue(texts({"a", "b", "c", "e"}))},
      {"pop replies the item", abc, List{"d", "v", "pop"}, ScriptValue("c"), ScriptValue(texts({"a", "b"}))},
      {"pop of an empty list replies missing value", ScriptValue(List{}), List{"d", "v", "pop"}, ScriptValue::missing(),
       ScriptValue(List{})},
      {"operation name in capitals", abc, List{"d", "v", "OBJECTATINDEX", i32(-1)}, ScriptValue("c"), abc},
      {"objectatindex outside the list replies missing value", abc, List{"d", "v", "objectatindex", i32(9)},
       ScriptValue::missing(), abc},
      {"unknown operation replies missing value", abc, List{"d", "v", "nosuch", "x"}, ScriptValue::missing(), abc},
      {"three arguments are read", ScriptValue(texts({"a", "b"})),
       List{"d", "v", "prependindextoeveryitem", "%d=", i32(0), i32(5)}, ScriptValue::missing(),
       ScriptValue(texts({"0=a", "5=b"}))},
      {"items past a3 are ignored", abc, List{"d", "v", "push", "x", "y", "z", "ignored"}, ScriptValue::missing(),
       ScriptValue(texts({"a", "b", "c", "x"}))},
      {"count of a never-set variable stores an empty list", std::nullopt, List{"d", "v", "count"}, i32(0),
       ScriptValue(List{})},
      {"push onto a never-set variable", std::nullopt, List{"d", "v", "push", i32(1)}, ScriptValue::missing(),
       ScriptValue(List{i32(1)})},
      {"a variable holding text is left alone", ScriptValue("text"), List{"d", "v", "push", "x"}, std::nullopt,
       ScriptValue("text")},
      {"a variable holding a record is left alone", ScriptValue(textRecord({{"k", "x"}})), List{"d", "v", "count"},
       std::nullopt, ScriptValue(textRecord({{"k", "x"}}))},
      {"two items do nothing", abc, List{"d", "v"}, std::nullopt, abc},
      {"two items create nothing", std::nullopt, List{"d", "v"}, std::nullopt, std::nullopt},
      {"a single value does nothing", abc, ScriptValue("d"), std::nullopt, abc},
      {"no parameter does nothing", abc, std::nullopt, std::nullopt, abc},
  };
  for (const auto& c : cases) {
    // Without an earlier value the outer record d exists but is empty, so the case shows whether v
    // was created: count stores an empty list there, while two items leave d empty.
    setStore(c.before ? storeWith(*c.before) : textRecord({{"d", Record{}}}));
    Answer answer = send("Dict", c.parameter);
    EXPECT_FALSE(answer.errorNumber.has_value()) << c.name;
    // The reply is asserted before it is dereferenced. A failed assertion leaves the test
    // function, so the cases after it do not run.
    if (c.reply) {
      ASSERT_TRUE(answer.value.has_value()) << c.name;
      EXPECT_EQ(*answer.value, *c.reply) << c.name << ": " << textForm(*answer.value);
    } else {
      EXPECT_FALSE(answer.value.has_value()) << c.name << ": " << textForm(*answer.value);
    }
    const Record expected = c.after ? storeWith(*c.after) : textRecord({{"d", Record{}}});
    EXPECT_EQ(store(), expected) << c.name << ": " << textForm(ScriptValue(store()));
  }
  // Checked once for all cases: a variable of the wrong kind or too few items is passed over
  // without a log line, unlike a wrong item 1 in Hndl/List, which logs one.
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(ListCommandsTest, NamesFollowTheChannelConventions) {
  // A number names the same variable as its text, and the operation may be one too.
  dict(List{i32(5), i32(6), "push", "x"});
  // The integers 5 and 6 became the text keys "5" and "6", so the count sent next under text names
  // finds the one pushed item.
  EXPECT_EQ(store(), textRecord({{"5", textRecord({{"6", List{"x"}}})}}));
  EXPECT_EQ(dict(List{"5", "6", "count"}).value, i32(1));
  // A real 1 finds an integer 1 in the stored list; the text 1 does not.
  dict(List{"5", "6", "push", i32(1)});
  // The list is now x, 1. Positions count from 1, so the integer is found at 2; a search without a
  // match gives -1 and not missing value.
  EXPECT_EQ(dict(List{"5", "6", "indexofobject", ScriptValue::real(1.0)}).value, i32(2));
  EXPECT_EQ(dict(List{"5", "6", "indexofobject", "1"}).value, i32(-1));
  // The answer is the integer 1, not a boolean, so a script has to compare it as a number.
  EXPECT_EQ(dict(List{"5", "6", "containsobject", "x"}).value, i32(1));
}

TEST_F(ListCommandsTest, ChangingAStoredListDoesNotReachCopiesHandedOutEarlier) {
  // The saved copy of the store shares its lists with the store after loading.
  sim_.defaults.values.set(std::string("Dict"), ScriptValue(storeWith(ScriptValue(texts({"a", "b"})))));
  // The new delegate is built on the same platform, whose defaults now hold the saved store. It is
  // constructed before the assignment destroys the old one, so both exist for a moment.
  delegate_ = std::make_unique<BrindleAppDelegate>(sim_.view(), engine_, events_);
  // Loading has to come before the push: the expected a, b, c can only arise from the saved a, b.
  delegate_->awakeFromNib();
  dict(List{"d", "v", "push", "c"});
  EXPECT_EQ(store(), storeWith(ScriptValue(texts({"a", "b", "c"}))));
  // The push must work on a list of its own. Were the shared list altered in place, the saved
  // value would read a, b, c as well.
  EXPECT_EQ(*sim_.defaults.values.find("Dict"), ScriptValue(storeWith(ScriptValue(texts({"a", "b"})))));
}

TEST_F(ListCommandsTest, AnInvalidPatternIsAnErrorReplyAndChangesNothing) {
  const ScriptValue list(texts({"apple", "berry"}));
  for (const char* operation : {"grep", "notgrep"}) {
    // Set again for each operation, so that notgrep meets the full list whatever grep did to it.
    setStore(storeWith(list));
    Answer answer = dict(List{"d", "v", operation, "(unclosed"});
    EXPECT_EQ(answer.errorNumber, ae::errAEParamError) << operation;
    EXPECT_THAT(answer.errorMessage, HasSubstr("(unclosed")) << operation;
    EXPECT_FALSE(answer.value.has_value()) << operation;
    // The pattern has to be refused before the first item is filtered out, or the list would be
    // left half changed.
    EXPECT_EQ(store(), storeWith(list)) << operation;

    // The usual pair of changed list and result is withheld here: an error reply carries no value.
    Answer passed = hndl(List{list, operation, "(unclosed"});
    EXPECT_EQ(passed.errorNumber, ae::errAEParamError) << operation;
    EXPECT_FALSE(passed.value.has_value()) << operation;
  }
  // A good pattern still works on the same list.
  EXPECT_EQ(dict(List{"d", "v", "grep", "^b"}).value, ScriptValue::missing());
  EXPECT_EQ(store(), storeWith(ScriptValue(texts({"berry"}))));
}

// A refused format is milder than a refused pattern: the reply is the same missing value that a
// successful call gives, with no error number, so the log line is the only sign of it.
TEST_F(ListCommandsTest, ARejectedIndexFormatLeavesTheListAndLogsOneLine) {
  setStore(storeWith(ScriptValue(texts({"a"}))));
  Answer answer = dict(List{"d", "v", "prependindextoeveryitem", "%s%n"});
  EXPECT_EQ(answer.value, ScriptValue::missing());
  EXPECT_FALSE(answer.errorNumber.has_value());
  EXPECT_EQ(store(), storeWith(ScriptValue(texts({"a"}))));
  // Asserted rather than expected, because the next line reads the first element.
  ASSERT_THAT(sim_.log.lines, SizeIs(1));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("%s%n"));
}

struct HndlCase {
  const char* name;
  std::optional<ScriptValue> parameter;
  /// None: no reply at all.
  std::optional<ScriptValue> reply;
  // The exact number of lines the call logs: 1 only where item 1 is not a list, 0 when there are
  // too few items or no parameter.
  size_t logLines;
};

// The reply is a list of two items: the list after the operation, then the operation's result. For
// example, shift on a, b replies {b} and a. insertaftertheitem puts y after each x, so x, z, x
// becomes x, y, z, x, y with the result 2. Operations that change nothing, such as count, still
// reply the list first.
TEST_F(ListCommandsTest, HndlListRepliesTheChangedCopyAndTheResult) {
  const List ab = texts({"a", "b"});
  const std::vector<HndlCase> cases = {
      {"push", List{ab, "push", "d"}, ScriptValue(List{texts({"a", "b", "d"}), ScriptValue::missing()}), 0},
      {"count", List{ab, "Count"}, ScriptValue(List{ab, i32(2)}), 0},
      {"shift", List{ab, "shift"}, ScriptValue(List{texts({"b"}), "a"}), 0},
      {"unknown operation", List{ab, "nosuch"}, ScriptValue(List{ab, ScriptValue::missing()}), 0},
      {"pop of an empty list", List{List{}, "pop"}, ScriptValue(List{List{}, ScriptValue::missing()}), 0},
      {"insertaftertheitem", List{texts({"x", "z", "x"}), "insertaftertheitem", "x", "y"},
       ScriptValue(List{texts({"x", "y", "z", "x", "y"}), i32(2)}), 0},
      {"one item does nothing", List{ab}, std::nullopt, 0},
      {"item 1 not a list", List{"a", "count"}, std::nullopt, 1},
      {"item 1 a record", List{textRecord({{"k", "v"}}), "count"}, std::nullopt, 1},
      {"no parameter", std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // The log gathers lines across calls, so without this the line from one wrong item 1 would be
    // counted against the next case.
    sim_.log.lines.clear();
    Answer answer = send("Hndl", c.parameter);
    EXPECT_FALSE(answer.errorNumber.has_value()) << c.name;
    if (c.reply) {
      ASSERT_TRUE(answer.value.has_value()) << c.name;
      EXPECT_EQ(*answer.value, *c.reply) << c.name << ": " << textForm(*answer.value);
    } else {
      EXPECT_FALSE(answer.value.has_value()) << c.name << ": " << textForm(*answer.value);
    }
    EXPECT_THAT(sim_.log.lines, SizeIs(c.logLines)) << c.name;
  }
  // The store is not touched.
  EXPECT_EQ(store(), Record{});
}

// --- From a Lua script

class ListCommandsLuaTest : public ::testing::Test, protected test::LuaHost {
 protected:
  ListCommandsLuaTest() : LuaHost("LuaLists") {}
};

TEST_F(ListCommandsLuaTest, AScriptKeepsAListAndCatchesABadPattern) {
  // The four pushes give file10, file2, file1, file2; uniq drops the second file2 and the sort
  // compares digits as numbers, giving file1, file2, file10. The bad pattern raises a Lua error,
  // which pcall turns into a table with number and message. A call with too few items returns nil,
  // which is not the same as quillet.missing.
  runScript(R"(
function doRun()
  for _, name in ipairs({"file10", "file2", "file1", "file2"}) do
    quillet.send("Dict", "List", {"files", "recent", "push", name})
  end
  quillet.send("Dict", "List", {"files", "recent", "uniq"})
  quillet.send("Dict", "List", {"files", "recent", "sort", "localizedStandardCompare"})
  local ok, e = pcall(quillet.send, "Dict", "List", {"files", "recent", "grep", "file["})
  local passed = quillet.send("Hndl", "List", {{"a", "b"}, "push", "d"})
  return {
    last = quillet.send("Dict", "List", {"files", "recent", "objectatindex", -1}),
    count = quillet.send("Dict", "List", {"files", "recent", "count"}),
    has = quillet.send("Dict", "List", {"files", "recent", "containsobject", "file1"}),
    outside = quillet.send("Dict", "List", {"files", "recent", "objectatindex", 0}) == quillet.missing,
    joined = quillet.send("Dict", "List", {"files", "recent", "join", ","}),
    caught = not ok,
    errorNumber = e.number,
    errorMessage = e.message,
    passedList = table.concat(passed[1], ","),
    passedResult = passed[2] == quillet.missing,
    tooFew = quillet.send("Dict", "List", {"files", "recent"}) == nil,
  }
end
)");
  // Position -1 is the last item after the sort; a plain text sort would have put file2 there.
  EXPECT_EQ(result("last"), ScriptValue("file10"));
  EXPECT_EQ(result("count"), i32(3));
  EXPECT_EQ(result("has"), i32(1));
  EXPECT_EQ(result("outside"), ScriptValue::boolean(true));
  EXPECT_EQ(result("joined"), ScriptValue("file1,file2,file10"));
  EXPECT_EQ(result("caught"), ScriptValue::boolean(true));
  EXPECT_EQ(result("errorNumber"), i32(ae::errAEParamError));
  EXPECT_THAT(textForm(result("errorMessage")), HasSubstr("file["));
  EXPECT_EQ(result("passedList"), ScriptValue("a,b,d"));
  EXPECT_EQ(result("passedResult"), ScriptValue::boolean(true));
  EXPECT_EQ(result("tooFew"), ScriptValue::boolean(true));
  // Read from the host and not through the script: the sorted order was stored, and neither the
  // failed grep nor the reading operations after it changed the list.
  EXPECT_EQ(delegate.variableStore().scriptVarDic(),
            textRecord({{"files", textRecord({{"recent", texts({"file1", "file2", "file10"})}})}}));
  EXPECT_THAT(sim.log.lines, IsEmpty());
}

}  // namespace
}  // namespace quillet
