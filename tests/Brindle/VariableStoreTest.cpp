// The command channel's conventions and the variable store: the Dict
// commands and Debu/gLog as a script sends them, and the store kept in the
// user defaults between launches.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/CommandChannel.h"
#include "Brindle/HostSettings.h"
#include "Brindle/VariableStore.h"
#include "Library/TextForm.h"
#include "Platform/posix/PlistUserDefaults.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LuaHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using test::textRecord;

using test::texts;

/// A descriptor the host cannot convert (an engine type it does not know, with no data).
ae::Descriptor unconvertible() { return ae::Descriptor::opaque(ae::DescType("zzzz"), nullptr); }

// An engine value with nothing behind it but a description, used for a variable that saving has to
// leave out.
class SomeEngineValue final : public OpaqueEngineValue {
 public:
  std::string describe() const override { return "engine value"; }
};

// Wraps the integer 1 in the given number of lists: 0 gives the plain number, 2 gives a list
// holding a list holding 1. The depth is exact, which the test of the deepest value a file can
// hold relies on.
ScriptValue nestedLists(int levels) {
  ScriptValue value = ScriptValue::int32(1);
  for (int i = 0; i < levels; ++i) {
    value = ScriptValue(List{value});
  }
  return value;
}

using test::withDefaults;

// Sends commands as events through events_, the way a script's commands arrive, and looks at the
// store directly through the delegate. A test can therefore set the store, send one command, and
// compare both the reply and what is left in the store. The helpers keep an absent parameter and
// an absent reply apart from empty ones.
class VariableStoreTest : public test::FakeHostTest {
 protected:
  VariableStoreTest() : FakeHostTest("Store") {}

  /// Sends a command the way the engine does. None when the reply carries no
  /// direct parameter; the replied value otherwise.
  std::optional<ScriptValue> sendDescriptor(std::string_view eventID, const std::optional<ae::Descriptor>& parameter,
                                            std::string_view eventClass = "Dict") {
    ae::AppleEvent event{FourCharCode::fromString(eventClass).value(), FourCharCode::fromString(eventID).value()};
    if (parameter) {
      event.setDirectParameter(*parameter);
    }
    ae::AppleEvent reply;
    // A command that refuses its parameter still returns 0; the refusal shows as a reply without a
    // direct parameter.
    EXPECT_EQ(events_.dispatch(event, reply), 0) << eventClass << "/" << eventID;
    // Points into reply, so it is converted before this function returns.
    const ae::Descriptor* answer = reply.directParameter();
    if (!answer) {
      return std::nullopt;
    }
    // A reply that does not convert also returns none, but the check below fails the test first,
    // so it is not mistaken for an empty reply.
    auto value = scriptValueFromDescriptor(*answer);
    EXPECT_TRUE(value.has_value()) << "the reply does not convert back";
    return value;
  }

  // Converts the value and passes it on. None sends an event with no direct parameter at all,
  // which is different from sending an empty list. A value without a descriptor form fails the
  // test here; such values are sent with sendDescriptor instead.
  std::optional<ScriptValue> send(std::string_view eventID, const std::optional<ScriptValue>& parameter,
                                  std::string_view eventClass = "Dict") {
    std::optional<ae::Descriptor> descriptor;
    if (parameter) {
      descriptor = descriptorFromScriptValue(*parameter);
      EXPECT_TRUE(descriptor.has_value()) << textForm(*parameter);
    }
    return sendDescriptor(eventID, descriptor, eventClass);
  }

  // Looks up delegate_ at each call and must not be used once launchOnFile() in PlistStoreTest has
  // reset it; those tests use the delegate that function returns.
  BrindleAppDelegate& delegate() { return *delegate_; }
  const Record& store() { return delegate_->variableStore().scriptVarDic(); }
  // Replaces the whole store without going through a command, so each row of a table can start
  // from a known state.
  void setStore(Record store) { delegate_->variableStore().setScriptVarDic(std::move(store)); }
};

// --- The store commands, one table

struct CommandCase {
  const char* name;
  const char* eventID;
  // None sends the event without a direct parameter.
  std::optional<ScriptValue> parameter;
  /// None: the command must reply nothing.
  std::optional<ScriptValue> reply;
  /// The store afterwards; none when it must be as it was.
  std::optional<Record> storeAfter;
};

TEST_F(VariableStoreTest, EachCommandRepliesAndChangesTheStoreAsItsItemsSay) {
  // One dictionary with a text and a number, in that order; the replies to AKey and AVal below
  // depend on the order.
  const Record initial = textRecord({{"d", textRecord({{"x", "text"}, {"n", ScriptValue::int32(5)}})}});
  auto storeWith = [&](const Record& dictionary) { return textRecord({{"d", dictionary}}); };

  // Each command has its own item count: exactly 3 for SetV, 2 for GetL and DelV, 1 for DelA, at
  // least 2 for GetV and at least 1 for AKey and AVal. With another count there is no reply and
  // the store stays as it was. A single value counts as a list of one, so DelA with "d" alone
  // works. GetV takes its third item as the default and ignores further ones: for the unset "zz"
  // it replies "dflt" and not "more".
  const CommandCase cases[] = {
      {"SetV stores a new variable", "SetV", List{"d", "y", ScriptValue::int32(7)}, std::nullopt,
       storeWith(textRecord({{"x", "text"}, {"n", ScriptValue::int32(5)}, {"y", ScriptValue::int32(7)}}))},
      {"SetV replaces a value of another kind", "SetV", List{"d", "x", List{"a", ScriptValue::real(1.5)}}, std::nullopt,
       storeWith(textRecord({{"x", List{"a", ScriptValue::real(1.5)}}, {"n", ScriptValue::int32(5)}}))},
      {"SetV into a new dictionary", "SetV", List{"e", "v", "w"}, std::nullopt,
       textRecord({{"d", textRecord({{"x", "text"}, {"n", ScriptValue::int32(5)}})}, {"e", textRecord({{"v", "w"}})}})},
      {"SetV with 2 items", "SetV", texts({"d", "y"}), std::nullopt, std::nullopt},
      {"SetV with 4 items", "SetV", List{"d", "y", ScriptValue::int32(1), ScriptValue::int32(2)}, std::nullopt,
       std::nullopt},
      {"SetV with a single value", "SetV", ScriptValue("d"), std::nullopt, std::nullopt},
      {"SetV without parameter", "SetV", std::nullopt, std::nullopt, std::nullopt},

      {"GetV of a stored variable", "GetV", texts({"d", "x"}), ScriptValue("text"), std::nullopt},
      {"GetV keeps the stored kind", "GetV", texts({"d", "n"}), ScriptValue::int32(5), std::nullopt},
      {"GetV of an unset variable", "GetV", texts({"d", "zz"}), ScriptValue::missing(), std::nullopt},
      {"GetV default for an unset variable is not stored", "GetV", List{"d", "zz", ScriptValue::int32(9)},
       ScriptValue::int32(9), std::nullopt},
      {"GetV default of a set variable is ignored", "GetV", List{"d", "x", ScriptValue::int32(9)}, ScriptValue("text"),
       std::nullopt},
      {"GetV takes 2 or more items", "GetV", List{"d", "zz", "dflt", "more"}, ScriptValue("dflt"), std::nullopt},
      {"GetV with 1 item", "GetV", texts({"d"}), std::nullopt, std::nullopt},

      {"GetL of a variable holding text", "GetL", texts({"d", "x"}), ScriptValue("text"), std::nullopt},
      {"GetL of an unset variable", "GetL", texts({"d", "zz"}), ScriptValue(List{}), std::nullopt},
      {"GetL with 3 items", "GetL", texts({"d", "x", "extra"}), std::nullopt, std::nullopt},
      {"GetL with 1 item", "GetL", texts({"d"}), std::nullopt, std::nullopt},

      {"DelV removes the variable", "DelV", texts({"d", "x"}), std::nullopt,
       storeWith(textRecord({{"n", ScriptValue::int32(5)}}))},
      {"DelV of an unset variable", "DelV", texts({"d", "zz"}), std::nullopt, std::nullopt},
      {"DelV with 3 items", "DelV", texts({"d", "x", "y"}), std::nullopt, std::nullopt},

      {"DelA empties the dictionary and keeps it", "DelA", texts({"d"}), std::nullopt, storeWith(Record{})},
      {"DelA with a single value", "DelA", ScriptValue("d"), std::nullopt, storeWith(Record{})},
      {"DelA with 2 items", "DelA", texts({"d", "x"}), std::nullopt, std::nullopt},
      {"DelA with no items", "DelA", List{}, std::nullopt, std::nullopt},

      {"Init empties the store", "Init", std::nullopt, std::nullopt, Record{}},
      {"Init does not read its parameter", "Init", List{"d", "x", "y", "z"}, std::nullopt, Record{}},

      {"AKey in the dictionary's order", "AKey", texts({"d"}), ScriptValue(texts({"x", "n"})), std::nullopt},
      {"AKey with no items", "AKey", List{}, std::nullopt, std::nullopt},
      {"AVal in the dictionary's order", "AVal", texts({"d"}), ScriptValue(List{"text", ScriptValue::int32(5)}),
       std::nullopt},
      {"AVal takes 1 or more items", "AVal", texts({"d", "none of the names", "x"}),
       ScriptValue(List{"text", ScriptValue::int32(5)}), std::nullopt},
  };
  for (const auto& c : cases) {
    // Every row starts from the same store, so the rows do not depend on their order.
    setStore(initial);
    std::optional<ScriptValue> reply = send(c.eventID, c.parameter);
    if (c.reply) {
      ASSERT_TRUE(reply.has_value()) << c.name;
      EXPECT_EQ(*reply, *c.reply) << c.name << ": replied " << textForm(*reply);
    } else {
      // The message reads through reply although there should be none; GoogleTest evaluates it
      // only when the check fails, which is when a reply exists.
      EXPECT_FALSE(reply.has_value()) << c.name << ": replied " << textForm(*reply);
    }
    const Record& expected = c.storeAfter ? *c.storeAfter : initial;
    EXPECT_EQ(store(), expected) << c.name << ": store is " << textForm(ScriptValue(store()));
  }
  // Wrong item counts are passed over in silence, so no row may have left a log line.
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(VariableStoreTest, AParameterWithAnItemThatCannotBeConvertedCountsAsEmpty) {
  const Record initial = textRecord({{"d", textRecord({{"x", "text"}})}});
  const ae::Descriptor d = ae::Descriptor::text("d");
  const ae::Descriptor x = ae::Descriptor::text("x");
  // With the bad item dropped instead, each of these would have the item
  // count its command needs and would act.
  struct Case {
    const char* eventID;
    std::vector<ae::Descriptor> items;
  };
  // Take GetL: had the bad third item been dropped, {d, x} would be a valid request and the reply
  // would be "text". Taken as an empty list, it fails the item count and gives no reply.
  const Case cases[] = {
      {"SetV", {d, x, ae::Descriptor::text("v"), unconvertible()}},
      {"GetV", {d, x, unconvertible()}},
      {"GetL", {d, x, unconvertible()}},
      {"DelV", {d, x, unconvertible()}},
      {"DelA", {d, unconvertible()}},
      {"AKey", {d, unconvertible()}},
      {"AVal", {unconvertible(), d}},
      // A bad value deep inside an item spoils the whole list too.
      {"SetV", {d, ae::Descriptor::text("y"), ae::Descriptor::list({ae::Descriptor::list({unconvertible()})})}},
  };
  for (const auto& c : cases) {
    setStore(initial);
    EXPECT_FALSE(sendDescriptor(c.eventID, ae::Descriptor::list(c.items)).has_value()) << c.eventID;
    EXPECT_EQ(store(), initial) << c.eventID << ": store is " << textForm(ScriptValue(store()));
  }
  // A single value that cannot be converted is an empty list as well.
  ae::AppleEvent single{ae::AEEventClass("Dict"), ae::AEEventID("AKey")};
  single.setDirectParameter(unconvertible());
  // Asked directly, the conversion gives an empty list both for a value it cannot convert and for
  // an event with no parameter, so commands need not tell these apart.
  EXPECT_THAT(listParameter(single), IsEmpty());
  EXPECT_THAT(listParameter(ae::AppleEvent{}), IsEmpty());
}

TEST_F(VariableStoreTest, ANumberNamesTheSameEntryAsItsTextForm) {
  // Both names are sent as integers and stored under the text "5"; the third item is the value and
  // keeps its own kind.
  EXPECT_FALSE(send("SetV", List{ScriptValue::int32(5), ScriptValue::int32(5), "five"}).has_value());
  EXPECT_EQ(send("GetV", texts({"5", "5"})), ScriptValue("five"));
  // The other way round, and a real that reads as the same text.
  send("SetV", List{"5", "5", "FIVE"});
  // A real 5.0 and a 64-bit 5 both read as "5", so they reach the entry last written with text
  // names.
  EXPECT_EQ(send("GetV", List{ScriptValue::real(5.0), ScriptValue::int64(5)}), ScriptValue("FIVE"));
  // One dictionary with one variable is left, which shows that no spelling of the name made a
  // second entry.
  EXPECT_EQ(store(), textRecord({{"5", textRecord({{"5", "FIVE"}})}}));
  EXPECT_EQ(send("AKey", List{ScriptValue::int32(5)}), ScriptValue(texts({"5"})));

  // Any value can serve as a name through its text form: a true boolean is "1" and a list is
  // written in brackets. Text is taken as it is, spaces included.
  EXPECT_EQ(nameOfItem(ScriptValue::boolean(true)), "1");
  EXPECT_EQ(nameOfItem(ScriptValue(List{"a", ScriptValue::int32(1)})), "(a, 1)");
  EXPECT_EQ(nameOfItem(ScriptValue(" spaced ")), " spaced ");
}

// Naming a dictionary is enough to create it, even for commands that read or delete. Code that
// looks at the store after a read must expect an empty dictionary there.
TEST_F(VariableStoreTest, ReadingCommandsCreateTheDictionaryTheyName) {
  struct Case {
    const char* eventID;
    List items;
  };
  const Case cases[] = {
      {"GetV", texts({"fresh", "v"})}, {"GetL", texts({"fresh", "v"})}, {"DelV", texts({"fresh", "v"})},
      {"DelA", texts({"fresh"})},      {"AKey", texts({"fresh"})},      {"AVal", texts({"fresh"})},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so the dictionary found afterwards was made by this row's command.
    setStore(Record{});
    send(c.eventID, c.items);
    EXPECT_EQ(store(), textRecord({{"fresh", Record{}}})) << c.eventID;
  }
  // A dictionary created by the request still gets a proper reply: a missing value for the
  // variable, and empty lists for the names and values, not an absent reply.
  setStore(Record{});
  EXPECT_EQ(send("GetV", texts({"fresh", "v"})), ScriptValue::missing());
  EXPECT_EQ(send("AKey", texts({"fresh"})), ScriptValue(List{}));
  EXPECT_EQ(send("AVal", texts({"fresh"})), ScriptValue(List{}));
}

TEST_F(VariableStoreTest, ListsAreSortedOnlyByAnExactComparisonName) {
  // The names are added out of order, with pairs that differ only in case and two that differ in a
  // number, so each comparison gives a recognisable order.
  for (const char* name : {"b", "B", "a", "file10", "file2", "A"}) {
    send("SetV", List{"d", name, ScriptValue::int32(0)});
  }
  const List insertion = texts({"b", "B", "a", "file10", "file2", "A"});
  struct Case {
    std::optional<ScriptValue> order;
    List expected;
  };
  // Only the exact name of a comparison sorts; another case, a trailing space or a number leaves
  // the order of insertion. "compare" puts capitals before small letters. Ignoring case, "a" comes
  // before "A" and "b" before "B" because they were inserted that way round. The first three
  // comparisons put "file10" before "file2", character by character, while
  // localizedStandardCompare reads the digits as numbers and puts 2 before 10.
  const Case cases[] = {
      {std::nullopt, insertion},
      {ScriptValue("Compare"), insertion},
      {ScriptValue("LOCALIZEDSTANDARDCOMPARE"), insertion},
      {ScriptValue("compare "), insertion},
      {ScriptValue::int32(1), insertion},
      {ScriptValue("compare"), texts({"A", "B", "a", "b", "file10", "file2"})},
      // Equal names keep the dictionary's order.
      {ScriptValue("caseInsensitiveCompare"), texts({"a", "A", "b", "B", "file10", "file2"})},
      {ScriptValue("localizedCaseInsensitiveCompare"), texts({"a", "A", "b", "B", "file10", "file2"})},
      {ScriptValue("localizedStandardCompare"), texts({"a", "A", "b", "B", "file2", "file10"})},
  };
  for (const auto& c : cases) {
    List items{"d"};
    if (c.order) {
      items.push_back(*c.order);
    }
    auto reply = send("AKey", items);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, ScriptValue(c.expected))
        << (c.order ? textForm(*c.order) : "no order") << ": " << textForm(*reply);
  }

  // Values: numbers by value whatever their kind, before texts.
  setStore(Record{});
  // Mixes three kinds of number with texts. Sorted, -1, 2.5 and 10 come by value and then "A" and
  // "b"; a comparison by kind or by text would give another order.
  const List values{ScriptValue::int32(10), "b", ScriptValue::real(2.5), "A", ScriptValue::int64(-1)};
  for (size_t i = 0; i < values.size(); ++i) {
    // The names "0" to "4" only keep the values apart; AVal sorts by the values.
    send("SetV", List{"v", std::to_string(i), values[i]});
  }
  EXPECT_EQ(send("AVal", texts({"v", "compare"})),
            ScriptValue(List{ScriptValue::int64(-1), ScriptValue::real(2.5), ScriptValue::int32(10), "A", "b"}));
  // A name that is not exact leaves the values in the order they were stored, as it does for AKey.
  EXPECT_EQ(send("AVal", texts({"v", "Compare"})), ScriptValue(values));
}

TEST_F(VariableStoreTest, StoredListsAndRecordsAreCopiesOfWhatWasSent) {
  List sent{"a", textRecord({{"k", "v"}})};
  send("SetV", List{"d", "list", sent});
  // Changes the sender's list after the command; the stored list must still have two items.
  sent.push_back("changed afterwards");
  EXPECT_EQ(send("GetV", texts({"d", "list"})), ScriptValue(List{"a", textRecord({{"k", "v"}})}));

  // A reply is a copy too: changing the store later does not reach it.
  auto before = send("GetV", texts({"d", "list"}));
  send("SetV", List{"d", "list", "replaced"});
  // The earlier reply still holds the list although the variable now holds "replaced".
  EXPECT_EQ(before, ScriptValue(List{"a", textRecord({{"k", "v"}})}));
}

TEST_F(VariableStoreTest, AValueThatCannotBeSentLeavesTheReplyEmptyWithALogLine) {
  Record mixed;
  // One text key and one four-character code in the same record: this mixture has no descriptor
  // form, so it can be stored but not sent.
  mixed.set(std::string("text key"), "1");
  mixed.set(FourCharCode("pnam"), "2");
  // Set straight into the store, because a command carrying this value could not be built.
  delegate().variableStore().variableDictionary("d").set(std::string("bad"), ScriptValue(mixed));
  // All three commands that return the value end with an empty reply. For AVal one such value is
  // enough to lose the whole list.
  EXPECT_FALSE(send("GetV", texts({"d", "bad"})).has_value());
  EXPECT_FALSE(send("GetL", texts({"d", "bad"})).has_value());
  EXPECT_FALSE(send("AVal", texts({"d"})).has_value());
  // One line for each of the three commands, and the first line names a key of the record, so the
  // value can be recognised in the log.
  ASSERT_THAT(sim_.log.lines, SizeIs(3));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("text key"));

  // The line quotes a long value only in part.
  delegate().variableStore().variableDictionary("d").set(
      std::string("bad"), ScriptValue(List{ScriptValue(mixed), std::string(100000, 'x')}));
  send("GetV", texts({"d", "bad"}));
  ASSERT_THAT(sim_.log.lines, SizeIs(4));
  // The value holds a text of 100000 characters, so a line below 1000 shows that the quotation was
  // cut.
  EXPECT_LT(sim_.log.lines[3].size(), 1000u);
}

// --- Debu/gLog

TEST_F(VariableStoreTest, DebugLogWritesTheTextFormOfItsOneValue) {
  struct Case {
    const char* name;
    // A descriptor, not a script value, so that a row can carry something the host cannot convert.
    std::optional<ae::Descriptor> parameter;
    std::string line;
  };
  // The parameter is taken as one value: a list is written as a whole, "(a, 1)", and not split
  // into items as the Dict commands do. A missing value has a text form of its own, while an
  // absent parameter and one that cannot be converted, even through a single item in a list, are
  // logged as "Unknown Value".
  const Case cases[] = {
      {"text", ae::Descriptor::text("hello"), "hello"},
      {"integer", ae::Descriptor::int32(5), "5"},
      {"real", ae::Descriptor::float64(2.5), "2.5"},
      {"a list is one value", descriptorFromScriptValue(List{"a", ScriptValue::int32(1)}), "(a, 1)"},
      {"record", descriptorFromScriptValue(textRecord({{"k", "v"}})), "{k = v; }"},
      {"missing value", ae::Descriptor::missingValue(), "missing value"},
      {"no parameter", std::nullopt, "Unknown Value"},
      {"unconvertible", unconvertible(), "Unknown Value"},
      {"list with an unconvertible item", ae::Descriptor::list({ae::Descriptor::text("a"), unconvertible()}),
       "Unknown Value"},
  };
  for (const auto& c : cases) {
    // Cleared so that the check below sees exactly the line of this row.
    sim_.log.lines.clear();
    EXPECT_FALSE(sendDescriptor("gLog", c.parameter, "Debu").has_value()) << c.name;
    EXPECT_THAT(sim_.log.lines, ElementsAre(c.line)) << c.name;
  }
}

TEST_F(VariableStoreTest, DebugLogIsSilentOnceTheScriptSwitchesItOff) {
  // Logging is on from the start, without the script asking for it.
  EXPECT_EQ(delegate().settings().isDebugLog, 1);
  // The switch arrives as an entry in a script's result record, the same way a handler would
  // return it.
  delegate().handleAppleScriptResult(descriptorFromScriptValue(textRecord({{"debuglog", ScriptValue::int32(0)}})));
  // Includes the two parameters that would otherwise be logged as "Unknown Value", so the switch
  // has to cover that line as well.
  for (const auto& parameter : {std::optional<ae::Descriptor>(ae::Descriptor::text("quiet")),
                                std::optional<ae::Descriptor>(), std::optional<ae::Descriptor>(unconvertible())}) {
    EXPECT_FALSE(sendDescriptor("gLog", parameter, "Debu").has_value());
  }
  EXPECT_THAT(sim_.log.lines, IsEmpty());

  // The switch works in both directions within one run: the line after it is written, and the
  // quiet ones are not made up for.
  delegate().handleAppleScriptResult(descriptorFromScriptValue(textRecord({{"debuglog", ScriptValue::int32(1)}})));
  sendDescriptor("gLog", ae::Descriptor::text("loud"), "Debu");
  EXPECT_THAT(sim_.log.lines, ElementsAre("loud"));
}

// --- Saving and loading

struct LeftOutCase {
  // A variable that cannot be saved, with the piece of text its log line must contain as the
  // reason.
  const char* variable;
  ScriptValue value;
  const char* reason;
};

// Gives one variable for each ground on which saving leaves a value out. Some are unsuitable
// themselves, others only because of something nested inside: "deepNull" holds a null two records
// and a list down, and the whole variable is still left out. The order matters, because the log
// lines are compared with this list by position. The texts with a NUL are built with an explicit
// length, as they would otherwise end at the NUL.
std::vector<LeftOutCase> leftOutCases() {
  Record codeKeyed;
  codeKeyed.set(FourCharCode("pnam"), "x");
  return {
      {"missing", ScriptValue::missing(), "missing value"},
      {"null", ScriptValue::null(), "null"},
      {"code", ScriptValue(FourCharCode("abcd")), "four-character code"},
      {"engine", ScriptValue(EngineValuePtr(std::make_shared<SomeEngineValue>())), "script engine"},
      {"codeKeyed", ScriptValue(codeKeyed), "four-character codes"},
      {"listWithMissing", ScriptValue(List{"a", ScriptValue::missing()}), "holds missing value"},
      {"deepNull", ScriptValue(textRecord({{"a", textRecord({{"b", List{ScriptValue::null()}}})}})), "holds null"},
      {"nul", ScriptValue(std::string("a\0b", 3)), "NUL"},
      {"keyWithNul", ScriptValue(textRecord({{std::string("k\0", 2), "v"}})), "NUL"},
  };
}

/// Every kind the user defaults keep exactly.
Record savableVariables() {
  // The limits and look-alikes are here on purpose: 2.0 must not come back as the integer 2, nor a
  // boolean as a number, and the largest 64-bit integer would lose digits as a real. The first
  // text is written as two literals because the letter "e" after the escape would be read as
  // another hexadecimal digit.
  return textRecord({
      {"text",
       "Gr\xC3\xBC\xC3\x9F"
       "e <&>"},
      {"empty text", ""},
      {"int32", ScriptValue::int32(-123456)},
      {"int32 edge", ScriptValue::int32(std::numeric_limits<int32_t>::max())},
      {"int64", ScriptValue::int64(-5000000000LL)},
      {"int64 edge", ScriptValue::int64(std::numeric_limits<int64_t>::max())},
      {"real", ScriptValue::real(0.1)},
      {"whole real", ScriptValue::real(2.0)},
      {"true", ScriptValue::boolean(true)},
      {"false", ScriptValue::boolean(false)},
      {"empty list", List{}},
      {"empty record", Record{}},
      {"nested", List{ScriptValue::int32(1), textRecord({{"inner", List{ScriptValue::boolean(false), "x"}},
                                                         {"ratio", ScriptValue::real(1.5)}})}},
  });
}

TEST_F(VariableStoreTest, SavingLeavesOutValuesWithoutAPropertyListFormOneLogLineEach) {
  Record keep = savableVariables();
  // Refers to the dictionary inside the store, so the assignment and the loop below change the
  // store itself. It is not used again once another dictionary has been added.
  Record& d = delegate().variableStore().variableDictionary("mixed");
  d = keep;
  // Added in the order of leftOutCases(), the order in which the log lines are expected.
  for (const auto& c : leftOutCases()) {
    d.set(std::string(c.variable), c.value);
  }
  delegate().variableStore().variableDictionary("clean").set(std::string("v"), ScriptValue::int32(1));
  // A copy taken before saving, to show afterwards that saving left values out of the saved form
  // only.
  const Record inMemory = store();

  delegate().variableStore().saveToDefaults();

  // All dictionaries are written with a single synchronisation, not one for each.
  EXPECT_EQ(sim_.defaults.synchronizeCount, 1);
  const ScriptValue* saved = sim_.defaults.values.find("Dict");
  ASSERT_NE(saved, nullptr);
  // "mixed" is saved with exactly its suitable variables: one bad value costs neither its
  // dictionary nor the others.
  EXPECT_EQ(*saved, ScriptValue(textRecord({{"mixed", keep}, {"clean", textRecord({{"v", ScriptValue::int32(1)}})}})))
      << textForm(*saved);
  // The store itself keeps everything.
  EXPECT_EQ(store(), inMemory);

  const auto cases = leftOutCases();
  ASSERT_THAT(sim_.log.lines, SizeIs(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each line must name the dictionary, the variable and the reason, so a user can find the
    // value that was not kept.
    EXPECT_THAT(sim_.log.lines[i],
                AllOf(HasSubstr("\"mixed\""), HasSubstr(std::string("\"") + cases[i].variable + "\""),
                      HasSubstr(cases[i].reason)));
  }
}

TEST_F(VariableStoreTest, SavingReplacesTheEarlierCopyAndKeepsOtherDefaults) {
  // A copy from an earlier save, whose dictionary "old" is not in the store and must not survive
  // the next save.
  sim_.defaults.values.set(std::string("Dict"), ScriptValue(textRecord({{"old", textRecord({{"v", "1"}})}})));
  // A setting that has nothing to do with the store and has to come through the save untouched.
  sim_.defaults.values.set(std::string("Main Window"), "{{0, 0}, {100, 100}}");
  send("Init", std::nullopt);
  send("SetV", texts({"new", "v", "2"}));
  delegate().variableStore().saveToDefaults();
  // Compares all the defaults at once, so a merged "old" or a lost window setting would both show.
  EXPECT_EQ(sim_.defaults.values, textRecord({{"Dict", textRecord({{"new", textRecord({{"v", "2"}})}})},
                                              {"Main Window", "{{0, 0}, {100, 100}}"}}));

  // Changing the store after saving does not reach the saved copy.
  send("SetV", texts({"new", "v", "3"}));
  // The saved copy still has "2" although the store already has "3"; the two share no data until
  // the next save.
  EXPECT_EQ(*sim_.defaults.values.find("Dict"), ScriptValue(textRecord({{"new", textRecord({{"v", "2"}})}})));
}

TEST_F(VariableStoreTest, LoadingTakesEveryRecordAndSkipsOtherValuesWithALogLine) {
  // Two entries are records and two are not. The wrong ones stand between and after the good ones,
  // so stopping at the first bad entry would lose "b".
  sim_.defaults.values.set(std::string("Dict"),
                           ScriptValue(textRecord({{"a", textRecord({{"v", ScriptValue::int32(1)}})},
                                                   {"not a record", "text"},
                                                   {"b", Record{}},
                                                   {"list", List{"x"}}})));
  // Loading replaces the store instead of adding to it, so this dictionary must be gone
  // afterwards.
  setStore(textRecord({{"stale", textRecord({{"v", "gone"}})}}));
  delegate().variableStore().loadScriptVarDic();
  EXPECT_EQ(store(), textRecord({{"a", textRecord({{"v", ScriptValue::int32(1)}})}, {"b", Record{}}}));
  // One line for each skipped entry, in the order of the entries and with its name. The empty
  // record "b" is valid and is not logged.
  ASSERT_THAT(sim_.log.lines, SizeIs(2));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("\"not a record\""));
  EXPECT_THAT(sim_.log.lines[1], HasSubstr("\"list\""));

  // The loaded dictionaries are the store's own: changing them leaves the defaults alone.
  send("SetV", List{"a", "v", ScriptValue::int32(2)});
  send("DelA", texts({"b"}));
  send("SetV", texts({"b", "w", "x"}));
  // The store's "a" now has 2 and its "b" has a variable, while the defaults still have 1 and an
  // empty record.
  EXPECT_EQ(*sim_.defaults.values.find("Dict")->recordIf()->find("a"),
            ScriptValue(textRecord({{"v", ScriptValue::int32(1)}})));
  EXPECT_EQ(*sim_.defaults.values.find("Dict")->recordIf()->find("b"), ScriptValue(Record{}));
}

TEST_F(VariableStoreTest, ADefaultThatIsNotARecordOrIsAbsentLeavesTheStoreEmpty) {
  // Something to lose: the store ends up empty even when there is nothing to load.
  setStore(textRecord({{"stale", Record{}}}));
  delegate().variableStore().loadScriptVarDic();
  EXPECT_TRUE(store().empty());
  EXPECT_THAT(sim_.log.lines, IsEmpty());

  // An absent entry is normal and logs nothing; one of the wrong kind empties the store as well
  // but is reported, which makes the single line counted below.
  sim_.defaults.values.set(std::string("Dict"), List{"x"});
  delegate().variableStore().loadScriptVarDic();
  EXPECT_TRUE(store().empty());
  EXPECT_THAT(sim_.log.lines, SizeIs(1));
}

TEST_F(VariableStoreTest, WithoutSavedictTheNextLaunchStartsFromTheEarlierSavedCopy) {
  test::writeFile(test::scriptPath(bundle_), "-- main\n");
  sim_.defaults.values.set(std::string("Dict"),
                           ScriptValue(textRecord({{"old", textRecord({{"v", "saved earlier"}})}})));
  // Starting up loads the saved store, so the earlier value is there before any command has been
  // sent.
  launch();
  EXPECT_EQ(send("GetV", texts({"old", "v"})), ScriptValue("saved earlier"));
  send("SetV", texts({"new", "v", "this run"}));
  send("SetV", texts({"old", "v", "changed"}));
  // Quitting alone does not save: no synchronisation takes place unless the script asks for it.
  delegate().applicationWillTerminate();
  EXPECT_EQ(sim_.defaults.synchronizeCount, 0);

  launch();
  // Both changes of the last run are gone, the new dictionary and the changed value, and the
  // earlier copy is back unaltered.
  EXPECT_EQ(store(), textRecord({{"old", textRecord({{"v", "saved earlier"}})}}));

  // A quit handler that asks for saving gets the store saved in the same termination.
  engine_.respond = [](const test::FakeScriptEngine::Call& call) {
    // Only the quit handler asks for saving; every other handler returns null, so the save below
    // can come from nowhere else.
    if (call.handler == "doquit") {
      return HandlerOutcome{descriptorFromScriptValue(textRecord({{"savedict", ScriptValue::int32(1)}})), std::nullopt};
    }
    return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
  };
  send("SetV", texts({"new", "v", "kept"}));
  delegate().applicationWillTerminate();
  // The count covers the whole test, so this is the first and only save.
  EXPECT_EQ(sim_.defaults.synchronizeCount, 1);
  launch();
  EXPECT_EQ(send("GetV", texts({"new", "v"})), ScriptValue("kept"));
}

// Runs the store on user defaults kept in a real file instead of the sim's, so a round trip
// includes writing and parsing.
class PlistStoreTest : public VariableStoreTest {
 protected:
  std::string defaultsPath() const { return dir_.path() + "/config/org.example.store.plist"; }

  /// A delegate whose user defaults are read from the file at this moment.
  std::unique_ptr<BrindleAppDelegate> launchOnFile() {
    // Replaces the defaults object that an earlier delegate was built on. A test must therefore
    // destroy the delegate from one call before it makes the next, as both tests do with
    // first.reset().
    defaults_ = std::make_unique<PlistUserDefaults>("org.example.store", defaultsPath(),
                                                    [this](std::string_view line) { defaultsLog_.emplace_back(line); });
    // The fixture's own delegate goes first, so that it and the new one are not both at work on
    // engine_ and events_.
    delegate_.reset();
    auto delegate = std::make_unique<BrindleAppDelegate>(withDefaults(sim_, *defaults_), engine_, events_);
    delegate->awakeFromNib();
    return delegate;
  }

  // Owned by the fixture and not by the delegate built on it. The delegates are local to the tests
  // and so are destroyed before it.
  std::unique_ptr<PlistUserDefaults> defaults_;
  // Collects what the defaults object reports about its file; the tests expect it to stay empty,
  // meaning the file was read and written without complaint.
  std::vector<std::string> defaultsLog_;
};

TEST_F(PlistStoreTest, TheStoreComesBackFromTheFileWithEveryKindKept) {
  auto first = launchOnFile();
  // There is no file yet, so the first launch begins with an empty store.
  ASSERT_TRUE(first->variableStore().scriptVarDic().empty());
  // Set directly, in the kinds a script's values arrive in (a boolean sent
  // through a descriptor would arrive as a small integer).
  first->variableStore().variableDictionary("kinds") = savableVariables();
  // A value 50 lists deep, to show that nesting is kept well beyond what the other values need.
  first->variableStore().variableDictionary("other dictionary").set(std::string("deep"), nestedLists(50));
  // Goes through events_ and so reaches the new delegate. Naming the dictionary creates it, which
  // leaves an empty one to be saved.
  send("DelA", texts({"left empty"}));
  // A copy, since the delegate that owns the store is destroyed before the comparison.
  const Record expected = first->variableStore().scriptVarDic();
  ASSERT_EQ(expected.size(), 3u);
  first->variableStore().saveToDefaults();
  first.reset();

  auto second = launchOnFile();
  EXPECT_EQ(second->variableStore().scriptVarDic(), expected)
      << textForm(ScriptValue(second->variableStore().scriptVarDic()));
  // The whole store was compared above; going through the variables one by one gives a message
  // that names the one that differs.
  const ScriptValue* kinds = second->variableStore().scriptVarDic().find("kinds");
  ASSERT_TRUE(kinds && kinds->recordIf());
  for (const auto& [key, value] : savableVariables()) {
    const ScriptValue* back = kinds->recordIf()->find(key);
    // Reads the key as text, which would throw for a four-character code; all the keys in
    // savableVariables() are text.
    ASSERT_NE(back, nullptr) << std::get<std::string>(key);
    // Equality is kind-exact: an int64 that came back as a real, or a boolean as an integer, differs.
    EXPECT_EQ(*back, value) << std::get<std::string>(key) << ": " << textForm(*back);
  }
  EXPECT_THAT(defaultsLog_, IsEmpty());
  EXPECT_THAT(sim_.log.lines, IsEmpty());

  // And again: a loaded store saves to the same file contents.
  const std::string firstFile = test::readFile(defaultsPath());
  second->variableStore().saveToDefaults();
  // The same store gives the same bytes, so nothing, order included, shifts from one save to the
  // next.
  EXPECT_EQ(test::readFile(defaultsPath()), firstFile);
}

TEST_F(PlistStoreTest, LeftOutValuesDoNotKeepTheRestFromTheFile) {
  auto first = launchOnFile();
  // All the unsuitable values sit in one dictionary with the two that must survive.
  for (const auto& c : leftOutCases()) {
    first->variableStore().variableDictionary("d").set(std::string(c.variable), c.value);
  }
  // The deepest value the file can hold, and one level more.
  first->variableStore().variableDictionary("d").set(std::string("deepest"), nestedLists(509));
  // One list deeper than the value before it, which is the deepest that can be kept; 509 levels
  // are saved and 510 are left out.
  first->variableStore().variableDictionary("d").set(std::string("too deep"), nestedLists(510));
  first->variableStore().variableDictionary("d").set(std::string("kept"), "yes");
  first->variableStore().saveToDefaults();
  // One line for each unsuitable value and one more for the value nested too deeply, which comes
  // last because it was set after them.
  EXPECT_THAT(sim_.log.lines, SizeIs(leftOutCases().size() + 1));
  EXPECT_THAT(sim_.log.lines.back(), AllOf(HasSubstr("\"too deep\""), HasSubstr("\"d\"")));
  first.reset();

  auto second = launchOnFile();
  // The two good variables come back, the one set after the rejected values included.
  EXPECT_EQ(second->variableStore().scriptVarDic(),
            textRecord({{"d", textRecord({{"deepest", nestedLists(509)}, {"kept", "yes"}})}}));
  EXPECT_THAT(defaultsLog_, IsEmpty());
}

// --- From a Lua script

class VariableStoreLuaTest : public ::testing::Test, protected test::LuaHost {
 protected:
  VariableStoreLuaTest() : LuaHost("LuaStore") {}
};

TEST_F(VariableStoreLuaTest, AScriptKeepsCountsAndReadsThemBack) {
  // The default 0 starts the count at the first pass and is not used later, since the variable
  // then exists: 0 + 1, 1 + 1, 2 + 1. The number 5 is used as a name and read back as "5". SetV
  // with four items gives nil, while a variable that is not set gives quillet.missing, so a script
  // can tell a refused command from an absent value. The lengths and comparisons are worked out in
  // the script, because it is the Lua side of the replies that is checked.
  runScript(R"(
function doRun()
  for i = 1, 3 do
    local clicks = quillet.send("Dict", "GetV", {"counts", "clicks", 0}) + 1
    quillet.send("Dict", "SetV", {"counts", "clicks", clicks})
  end
  quillet.send("Dict", "SetV", {"counts", 5, "five"})
  local unset = quillet.send("Dict", "GetV", {"counts", "unset"})
  local list = quillet.send("Dict", "GetL", {"counts", "list"})
  local wrong = quillet.send("Dict", "SetV", {"counts", "x", 1, 2})
  quillet.send("Debu", "gLog", {"logged", 1})
  return {
    clicks = quillet.send("Dict", "GetV", {"counts", "clicks"}),
    five = quillet.send("Dict", "GetV", {"counts", "5"}),
    unsetIsMissing = unset == quillet.missing,
    listLength = #list,
    wrongReply = wrong == nil,
    keys = table.concat(quillet.send("Dict", "AKey", {"counts", "compare"}), ","),
  }
end
)");
  // The list is logged as one value, and this is the only line: the refused SetV adds none.
  EXPECT_THAT(sim.log.lines, ElementsAre("(logged, 1)"));
  // The sum made in Lua comes back as a 32-bit integer, not as a real.
  EXPECT_EQ(result("clicks"), ScriptValue::int32(3));
  EXPECT_EQ(result("five"), ScriptValue("five"));
  EXPECT_EQ(result("unsetIsMissing"), ScriptValue::boolean(true));
  EXPECT_EQ(result("listLength"), ScriptValue::int32(0));
  EXPECT_EQ(result("wrongReply"), ScriptValue::boolean(true));
  // Sorted by "compare", the digit comes before the letters, although "clicks" was stored first.
  EXPECT_EQ(result("keys"), ScriptValue("5,clicks"));
  // Neither the variables that were only asked for, "unset" and "list", nor the "x" of the refused
  // command have been stored.
  EXPECT_EQ(delegate.variableStore().scriptVarDic(),
            textRecord({{"counts", textRecord({{"clicks", ScriptValue::int32(3)}, {"5", "five"}})}}));
}

TEST_F(VariableStoreLuaTest, ScriptOwnValuesComeBackAsThemselvesAndAreNotSaved) {
  // A Lua function has no form outside the engine. The script checks that it gets back the same
  // function and not a copy, and that it can still be called.
  runScript(R"(
local function helper() return 42 end
function doRun()
  quillet.send("Dict", "SetV", {"d", "fn", helper})
  quillet.send("Dict", "SetV", {"d", "n", 7})
  local back = quillet.send("Dict", "GetV", {"d", "fn"})
  return { same = back == helper, called = back() }
end
)");
  EXPECT_EQ(result("same"), ScriptValue::boolean(true));
  EXPECT_EQ(result("called"), ScriptValue::int32(42));
  delegate.variableStore().saveToDefaults();
  // In memory both variables existed, but only the number reaches the defaults; the function is
  // left out without losing its neighbour.
  EXPECT_EQ(*sim.defaults.values.find("Dict"),
            ScriptValue(textRecord({{"d", textRecord({{"n", ScriptValue::int32(7)}})}})));
  // Storing and reading the function logged nothing, so the one line comes from saving and names
  // the variable and its dictionary.
  ASSERT_THAT(sim.log.lines, SizeIs(1));
  EXPECT_THAT(sim.log.lines[0], AllOf(HasSubstr("\"fn\""), HasSubstr("\"d\"")));
}

}  // namespace
}  // namespace quillet
