// The record commands as a script sends them: Dict/Dict on records kept in
// the variable store, Hndl/Dict on records passed in, their item counts and
// the kinds they refuse, and a utility using both from Lua.
#include <optional>
#include <string>
#include <string_view>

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

// Sends record commands and checks three things after each: the reply, the variable store and the
// number of log lines. Dict/Dict names a record in the store by two names and may change it there,
// while Hndl/Dict carries the record as its first item and replies a list of the resulting record
// and the operation's result. Most behaviour is pinned down in one table that starts each case
// from a freshly set store. Separate tests cover variables never set, saved data, and a Lua script
// that uses both commands.
ScriptValue i32(int32_t v) { return ScriptValue::int32(v); }

class RecordCommandsTest : public test::FakeHostTest {
 protected:
  RecordCommandsTest() : FakeHostTest("Records") {}

  /// None when the reply carries no direct parameter.
  std::optional<ScriptValue> send(std::string_view eventClass, const ScriptValue& parameter) {
    // The event class comes from the case table as text and is converted here; the event ID is
    // "Dict" for both commands. Just the value is kept, so an error number in the answer would not
    // be noticed by these tests.
    return test::sendCommand(events_, FourCharCode::fromString(eventClass).value(), FourCharCode("Dict"), parameter)
        .value;
  }
  // The items are the two names that lead to the variable, the operation, then its arguments. For
  // setobjectforkey the value comes before the key: {"prefs", "window", "setobjectforkey", 800,
  // "width"}.
  std::optional<ScriptValue> dictDict(const List& items) { return send("Dict", ScriptValue(items)); }
  // The record itself takes the place of the two names, so the operation is item 2 and two items
  // are enough.
  std::optional<ScriptValue> hndlDict(const List& items) { return send("Hndl", ScriptValue(items)); }

  // A reference to the live store, not a snapshot: it shows later changes. A test that wants the
  // earlier state must copy it.
  const Record& store() { return delegate_->variableStore().scriptVarDic(); }
  void setStore(Record store) { delegate_->variableStore().setScriptVarDic(std::move(store)); }
};

struct CommandCase {
  const char* name;
  const char* eventClass;
  List items;
  /// None: the command must reply nothing.
  std::optional<ScriptValue> reply;
  /// The store afterwards; none when it must be as it was.
  std::optional<Record> storeAfter;
  /// Log lines the command must write.
  size_t logLines = 0;
};

TEST_F(RecordCommandsTest, ItemCountsKindsAndRepliesOfBothCommands) {
  const Record window = textRecord({{"width", i32(640)}, {"height", i32(480)}});
  const Record initial = textRecord({{"prefs", textRecord({{"window", window}, {"title", "text"}})}});
  // Builds the whole expected store around a changed window record, because the loop compares the
  // store as a whole. The neighbouring "title" has to survive each change.
  auto prefsWith = [&](const Record& newWindow) {
    return textRecord({{"prefs", textRecord({{"window", newWindow}, {"title", "text"}})}});
  };
  const Record ab = textRecord({{"a", i32(1)}, {"b", i32(2)}});

  // An absent key and an unknown operation reply missing value without logging. An argument of the
  // wrong kind also replies missing value but logs one line and leaves the record alone. Too few
  // items, or a stored variable that is not a record, give no reply and no log line, whereas
  // Hndl/Dict on something that is not a record does log. Equality compares numbers by value, so
  // height 480.0 equals 480. The names 5 and 6 become the keys "5" and "6", and both levels are
  // created on the way.
  const CommandCase cases[] = {
      {"Dict/Dict objectforkey", "Dict", List{"prefs", "window", "objectforkey", "width"}, i32(640), std::nullopt},
      {"Dict/Dict of an absent key replies missing value", "Dict", List{"prefs", "window", "objectforkey", "depth"},
       ScriptValue::missing(), std::nullopt},
      {"Dict/Dict setobjectforkey changes the stored record in place", "Dict",
       List{"prefs", "window", "setobjectforkey", i32(800), "width"}, ScriptValue::missing(),
       prefsWith(textRecord({{"width", i32(800)}, {"height", i32(480)}}))},
      {"Dict/Dict with the operation in capitals", "Dict", List{"prefs", "window", "COUNT"}, i32(2), std::nullopt},
      {"Dict/Dict takes more items than it uses", "Dict", List{"prefs", "window", "count", "x", "y", "z"}, i32(2),
       std::nullopt},
      {"Dict/Dict unknown operation replies missing value", "Dict", List{"prefs", "window", "sort", "compare"},
       ScriptValue::missing(), std::nullopt},
      {"Dict/Dict with 2 items does nothing", "Dict", List{"prefs", "window"}, std::nullopt, std::nullopt},
      {"Dict/Dict on a variable holding text does nothing", "Dict", List{"prefs", "title", "count"}, std::nullopt,
       std::nullopt},
      {"Dict/Dict setdict with a text replies missing value and logs", "Dict",
       List{"prefs", "window", "setdict", "not a record"}, ScriptValue::missing(), std::nullopt, 1},
      {"Dict/Dict removeobjectsforkeys with a text logs", "Dict",
       List{"prefs", "window", "removeobjectsforkeys", "width"}, ScriptValue::missing(), std::nullopt, 1},
      {"Dict/Dict isequaltorecord replies an integer", "Dict",
       List{"prefs", "window", "isequaltorecord",
            textRecord({{"height", ScriptValue::real(480.0)}, {"width", i32(640)}})},
       i32(1), std::nullopt},
      {"Dict/Dict names given as numbers use their text", "Dict", List{i32(5), i32(6), "setobjectforkey", "v", "k"},
       ScriptValue::missing(),
       textRecord({{"prefs", textRecord({{"window", window}, {"title", "text"}})},
                   {"5", textRecord({{"6", textRecord({{"k", "v"}})}})}})},

      {"Hndl/Dict removeobjectforkey replies the record without the key", "Hndl", List{ab, "removeobjectforkey", "b"},
       ScriptValue(List{textRecord({{"a", i32(1)}}), ScriptValue::missing()}), std::nullopt},
      {"Hndl/Dict count", "Hndl", List{ab, "count"}, ScriptValue(List{ab, i32(2)}), std::nullopt},
      {"Hndl/Dict setobjectforkey", "Hndl", List{ab, "setobjectforkey", i32(3), "c"},
       ScriptValue(List{textRecord({{"a", i32(1)}, {"b", i32(2)}, {"c", i32(3)}}), ScriptValue::missing()}),
       std::nullopt},
      {"Hndl/Dict absent a1 is the empty key", "Hndl", List{textRecord({{"", "blank"}}), "objectforkey"},
       ScriptValue(List{textRecord({{"", "blank"}}), "blank"}), std::nullopt},
      {"Hndl/Dict unknown operation replies the record unchanged", "Hndl", List{ab, "frobnicate", "a"},
       ScriptValue(List{ab, ScriptValue::missing()}), std::nullopt},
      {"Hndl/Dict with 1 item does nothing", "Hndl", List{ab}, std::nullopt, std::nullopt},
      {"Hndl/Dict on a list logs and replies nothing", "Hndl", List{List{"a", "b"}, "count"}, std::nullopt,
       std::nullopt, 1},
      {"Hndl/Dict on a text logs and replies nothing", "Hndl", List{"a", "count"}, std::nullopt, std::nullopt, 1},
      {"Hndl/Dict setdictionary with a list keeps the record", "Hndl", List{ab, "setdictionary", List{"x"}},
       ScriptValue(List{ab, ScriptValue::missing()}), std::nullopt, 1},
  };
  for (const auto& c : cases) {
    // Store and log are set anew for each case. Otherwise the variable "5" made by one case would
    // still be there in the next, and the log line counts would add up.
    setStore(initial);
    sim_.log.lines.clear();
    std::optional<ScriptValue> reply = c.eventClass == std::string_view("Dict") ? dictDict(c.items) : hndlDict(c.items);
    if (c.reply) {
      // Fatal, because the next line dereferences the reply; the remaining cases are then skipped.
      ASSERT_TRUE(reply.has_value()) << c.name;
      EXPECT_EQ(*reply, *c.reply) << c.name << ": replied " << textForm(*reply);
    } else {
      EXPECT_FALSE(reply.has_value()) << c.name << ": replied " << textForm(*reply);
    }
    // A case that names no store afterwards demands that the store equal the initial one, so an
    // unwanted change fails even where the reply is right.
    const Record& expected = c.storeAfter ? *c.storeAfter : initial;
    EXPECT_EQ(store(), expected) << c.name << ": store is " << textForm(ScriptValue(store()));
    EXPECT_THAT(sim_.log.lines, SizeIs(c.logLines)) << c.name;
  }
}

TEST_F(RecordCommandsTest, CountOnANeverSetVariableLeavesAnEmptyRecordStored) {
  // Even an operation that just reads creates the variable: afterwards both "fresh" and, inside
  // it, "table" exist.
  EXPECT_EQ(dictDict(List{"fresh", "table", "count"}), i32(0));
  EXPECT_EQ(store(), textRecord({{"fresh", textRecord({{"table", Record{}}})}}));
  // Stored as a record, so record operations go on working on it.
  EXPECT_EQ(dictDict(List{"fresh", "table", "setobjectforkey", "v", "k"}), ScriptValue::missing());
  // The count goes from 0 to 1, so the value set above went into the stored record and not into a
  // temporary one.
  EXPECT_EQ(dictDict(List{"fresh", "table", "count"}), i32(1));
}

TEST_F(RecordCommandsTest, ARefusedArgumentIsNamedInTheLogLine) {
  setStore(textRecord({{"d", textRecord({{"r", textRecord({{"k", "v"}})}})}}));
  // The operation is sent as "SetDict" and looked for in the log as "setdict". HasSubstr minds
  // case, so the line must hold the lower-case form.
  dictDict(List{"d", "r", "SetDict", List{"x"}});
  ASSERT_THAT(sim_.log.lines, SizeIs(1));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("setdict"));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("not a record"));
}

TEST_F(RecordCommandsTest, AChangeReachesOnlyTheStoredVariableNotTheSavedCopyOrEarlierReplies) {
  auto savedStore = [] {
    return ScriptValue(textRecord({{"prefs", textRecord({{"window", textRecord({{"w", i32(1)}})}})}}));
  };
  // The saved copy must be in place before launch(), from which the store gets its contents: the
  // allvalues reply taken right after is {1}.
  sim_.defaults.values.set(std::string("Dict"), savedStore());
  launch();
  const std::optional<ScriptValue> earlier = dictDict(List{"prefs", "window", "allvalues"});

  EXPECT_EQ(dictDict(List{"prefs", "window", "setobjectforkey", i32(2), "w"}), ScriptValue::missing());
  EXPECT_EQ(dictDict(List{"prefs", "window", "objectforkey", "w"}), i32(2));
  // Built afresh: a copy taken before would share the very record that changed.
  EXPECT_EQ(*sim_.defaults.values.find("Dict"), savedStore());
  // The reply taken before the change still holds 1 although the variable is now 2, so a reply
  // must not share its values with the store.
  EXPECT_EQ(earlier, ScriptValue(List{i32(1)}));
}

TEST_F(RecordCommandsTest, HndlDictLeavesTheStoreAlone) {
  // A copy, since store() returns a reference and comparing that with itself would prove nothing.
  const Record before = store();
  hndlDict(List{textRecord({{"a", i32(1)}}), "removeallobjects"});
  EXPECT_EQ(store(), before);
}

class RecordCommandsLuaTest : public ::testing::Test, protected test::LuaHost {
 protected:
  RecordCommandsLuaTest() : LuaHost("LuaRecords") {}
};

TEST_F(RecordCommandsLuaTest, AScriptKeepsARecordAndWorksOnOnePassedIn) {
  // The script sets width before height, and later compares the stored record with a table holding
  // 640.0, so key order and number kind both come into play.
  writeMainScript(R"(
function doRun()
  quillet.send("Dict", "Dict", {"prefs", "window", "setobjectforkey", 640, "width"})
  quillet.send("Dict", "Dict", {"prefs", "window", "setobjectforkey", 480, "height"})
  local count = quillet.send("Dict", "Dict", {"prefs", "window", "count"})
  local keys = quillet.send("Dict", "Dict", {"prefs", "window", "allkeys", "compare"})
  local same = quillet.send("Dict", "Dict", {"prefs", "window", "isequaltorecord", {width = 640.0, height = 480}})
  local original = {a = 1, b = 2}
  local answer = quillet.send("Hndl", "Dict", {original, "removeobjectforkey", "b"})
  local wrong = quillet.send("Hndl", "Dict", {{1, 2}, "count"})
  return {
    count = count,
    countIsInteger = math.type(count) == "integer",
    keys = table.concat(keys, ","),
    same = same,
    stored = quillet.send("Dict", "Dict", {"prefs", "window", "objectforkey", "width"}),
    changedA = answer[1].a,
    changedHasB = answer[1].b ~= nil,
    secondIsMissing = answer[2] == quillet.missing,
    originalB = original.b,
    wrongIsNil = wrong == nil,
  }
end
)");
  delegate.doAppleScriptWithFunction("doRun", {});
  EXPECT_EQ(result("count"), i32(2));
  // Lua keeps integers and floats apart, so this checks that the 32-bit integer did not arrive as
  // 2.0.
  EXPECT_EQ(result("countIsInteger"), ScriptValue::boolean(true));
  // "compare" as the argument of allkeys gives sorted keys: width was set first, yet height is
  // listed first.
  EXPECT_EQ(result("keys"), ScriptValue("height,width"));
  EXPECT_EQ(result("same"), i32(1));
  EXPECT_EQ(result("stored"), i32(640));
  // answer[1] is the changed record and answer[2] the operation's own result, which is missing
  // value for a removal.
  EXPECT_EQ(result("changedA"), i32(1));
  EXPECT_EQ(result("changedHasB"), ScriptValue::boolean(false));
  EXPECT_EQ(result("secondIsMissing"), ScriptValue::boolean(true));
  // The script's own table still has b: the command worked on what was sent, and the change is
  // visible in the reply alone.
  EXPECT_EQ(result("originalB"), i32(2));
  EXPECT_EQ(result("wrongIsNil"), ScriptValue::boolean(true));
  // Exactly one line in the whole run, from the {1, 2} table, which arrives as a list and is
  // refused. The script sees that refusal as nil.
  EXPECT_THAT(sim.log.lines, ElementsAre(HasSubstr("Hndl/Dict")));
  // The complete store is compared, so neither of the Hndl/Dict calls may have left anything in
  // it.
  EXPECT_EQ(delegate.variableStore().scriptVarDic(),
            textRecord({{"prefs", textRecord({{"window", textRecord({{"width", i32(640)}, {"height", i32(480)}})}})}}));
}

}  // namespace
}  // namespace quillet
