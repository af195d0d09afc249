// The record engine: every operation of the table, the argument kinds the
// operations refuse, and the equality and key rules they share.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Library/Comparison.h"
#include "Library/RecordEngine.h"
#include "Library/TextForm.h"

namespace quillet {
namespace {

// Sets the entries one at a time in the order written, and that order counts: the checks that
// compare entries() rely on it. The key type is std::string, so a keyword key cannot be given here
// and has to be set by hand with a FourCharCode.
Record rec(std::initializer_list<std::pair<std::string, ScriptValue>> entries) {
  Record r;
  for (const auto& [key, value] : entries) {
    r.set(key, value);
  }
  return r;
}

ScriptValue i32(int32_t v) { return ScriptValue::int32(v); }

/// Where an order is not defined, results are compared as sets.
List sortedCopy(List values) {
  // The list came in by value, so sorting leaves the caller's list alone. Equal items are not
  // merged, which makes the comparison stricter than one of sets: a, a, b would still differ from
  // a, b.
  sortValues(values, Comparison::Compare);
  return values;
}

// One row of the table, filled in by position. The two flags at the end default to false and may
// be left off, but a row that sets refused has to write unordered before it, hence the endings
// false, true. A row marked unordered must give a list as its result, because the loop reads
// through listIf() of it without a check.
struct EngineCase {
  const char* name;
  // Held by value and copied again for the call, so rows built from the same constant cannot
  // affect one another.
  Record before;
  const char* operation;
  // Both arguments go to the engine in each row; an operation that needs fewer gets the empty text
  // for the rest.
  ScriptValue a1;
  ScriptValue a2;
  /// None: the operation must have no result.
  std::optional<ScriptValue> result;
  /// None: the record must be as it was.
  std::optional<Record> after;
  /// The result is a list in no defined order.
  bool unordered = false;
  /// The operation must refuse a1's kind.
  bool refused = false;
};

TEST(RecordEngineTest, EachOperationChangesTheRecordAndAnswersAsItsRowSays) {
  const Record ab = rec({{"a", i32(1)}, {"b", i32(2)}});
  // Tells the equality rules apart: looked up by int32 1, the keys int and real must be found,
  // while the text 1 and the number 2 must not.
  const Record mixed = rec({{"int", i32(1)}, {"real", ScriptValue::real(1.0)}, {"text", "1"}, {"other", i32(2)}});
  // Holds b and B in that order with others between. Ignoring case the two tie, and the row
  // expects b, B, as they stand in the record; by code point B (66) comes before b (98), so a sort
  // by the wrong rule shows up.
  const Record letters = rec({{"b", i32(1)}, {"A", i32(2)}, {"c", i32(3)}, {"B", i32(4)}});
  // Stands for an argument left out, yet it is a real empty text: objectforkey and setobjectforkey
  // then work on the empty key, and isequaltodictionary refuses it because it is not a record.
  const ScriptValue empty("");

  // Three ways of giving no result have to be kept apart. An absent key is simply not found, an
  // argument of the wrong kind is refused, and an unknown operation name is passed over without a
  // refusal. For example objectforkey z on ab and isequaltorecord with a list both answer nothing,
  // but only the second row ends in true. An empty list from allkeysforobject is a result too, not
  // the lack of one.
  const EngineCase cases[] = {
      {"objectforkey finds the value", ab, "objectforkey", "b", empty, i32(2), std::nullopt},
      {"objectforkey of an absent key has no result", ab, "objectforkey", "z", empty, std::nullopt, std::nullopt},
      {"objectforkey keys are case-sensitive", rec({{"size", i32(5)}}), "objectforkey", "Size", empty, std::nullopt,
       std::nullopt},
      {"objectforkey with a number names its text", rec({{"5", "five"}}), "objectforkey", i32(5), empty,
       ScriptValue("five"), std::nullopt},
      {"objectforkey with the real 5.0 names the key 5", rec({{"5", "five"}}), "objectforkey", ScriptValue::real(5.0),
       empty, ScriptValue("five"), std::nullopt},
      {"objectforkey of the empty key when a1 is left out", rec({{"", "blank"}}), "objectforkey", empty, empty,
       ScriptValue("blank"), std::nullopt},

      {"allkeysforobject: every key of an equal value, 1 equals 1.0 but not text", mixed, "allkeysforobject", i32(1),
       empty, ScriptValue(List{"int", "real"}), std::nullopt, true},
      {"allkeysforobject of a value held nowhere", ab, "allkeysforobject", i32(9), empty, ScriptValue(List{}),
       std::nullopt},
      {"allkeysforobject compares lists item by item", rec({{"l", List{i32(1), "x"}}, {"m", List{"x", i32(1)}}}),
       "allkeysforobject", List{ScriptValue::real(1.0), "x"}, empty, ScriptValue(List{"l"}), std::nullopt},

      {"setobjectforkey takes the value first and the key second", Record{}, "setobjectforkey", i32(5), "size",
       std::nullopt, rec({{"size", i32(5)}})},
      {"setobjectforkey replaces an earlier value", ab, "setobjectforkey", List{"x"}, "a", std::nullopt,
       rec({{"a", List{"x"}}, {"b", i32(2)}})},
      {"setobjectforkey with a number key uses its text", Record{}, "setobjectforkey", "v", i32(7), std::nullopt,
       rec({{"7", "v"}})},
      {"setobjectforkey without a key stores under the empty key", Record{}, "setobjectforkey", "v", empty,
       std::nullopt, rec({{"", "v"}})},

      {"removeobjectforkey removes the key", ab, "removeobjectforkey", "a", empty, std::nullopt, rec({{"b", i32(2)}})},
      {"removeobjectforkey of an absent key", ab, "removeobjectforkey", "z", empty, std::nullopt, std::nullopt},

      {"count is a 32-bit integer", ab, "count", empty, empty, i32(2), std::nullopt},
      {"count of an empty record", Record{}, "count", empty, empty, i32(0), std::nullopt},

      {"setdict replaces every entry", ab, "setdict", rec({{"x", "y"}}), empty, std::nullopt, rec({{"x", "y"}})},
      {"setdictionary is the same operation", ab, "setdictionary", Record{}, empty, std::nullopt, Record{}},
      {"setdict with a text changes nothing", ab, "setdict", "x", empty, std::nullopt, std::nullopt, false, true},
      {"setdict with a list changes nothing", ab, "setdictionary", List{"x", "y"}, empty, std::nullopt, std::nullopt,
       false, true},

      {"removeallobjects empties the record", ab, "removeallobjects", empty, empty, std::nullopt, Record{}},

      {"removeobjectsforkeys removes the listed keys that are present", rec({{"a", i32(1)}, {"b", i32(2)}, {"5", "n"}}),
       "removeobjectsforkeys", List{"a", "zz", i32(5)}, empty, std::nullopt, rec({{"b", i32(2)}})},
      {"removeobjectsforkeys keeps the order of the rest",
       rec({{"a", i32(1)}, {"b", i32(2)}, {"c", i32(3)}, {"d", i32(4)}}), "removeobjectsforkeys", List{"c", "a"}, empty,
       std::nullopt, rec({{"b", i32(2)}, {"d", i32(4)}})},
      {"removeobjectsforkeys of an empty list", ab, "removeobjectsforkeys", List{}, empty, std::nullopt, std::nullopt},
      {"removeobjectsforkeys with a single text changes nothing", ab, "removeobjectsforkeys", "a", empty, std::nullopt,
       std::nullopt, false, true},

      {"allkeys caseInsensitiveCompare", letters, "allkeys", "caseInsensitiveCompare", empty,
       ScriptValue(List{"A", "b", "B", "c"}), std::nullopt},
      {"allkeys compare orders by code point", letters, "allkeys", "compare", empty,
       ScriptValue(List{"A", "B", "b", "c"}), std::nullopt},
      {"allkeys localizedStandardCompare orders digits by value",
       rec({{"file10", i32(1)}, {"file2", i32(2)}, {"File1", i32(3)}}), "allkeys", "localizedStandardCompare", empty,
       ScriptValue(List{"File1", "file2", "file10"}), std::nullopt},
      {"allkeys without an order", letters, "allkeys", empty, empty, ScriptValue(List{"A", "B", "b", "c"}),
       std::nullopt, true},
      {"allkeys with a name in the wrong case is not sorted", letters, "allkeys", "CaseInsensitiveCompare", empty,
       ScriptValue(List{"A", "B", "b", "c"}), std::nullopt, true},
      {"allkeys of an empty record", Record{}, "allkeys", "compare", empty, ScriptValue(List{}), std::nullopt},

      {"allvalues compare keeps each value's kind",
       rec({{"x", i32(3)}, {"y", ScriptValue::real(1.5)}, {"z", ScriptValue::int64(2)}}), "allvalues", "compare", empty,
       ScriptValue(List{ScriptValue::real(1.5), ScriptValue::int64(2), i32(3)}), std::nullopt},
      {"allvalues without an order", ab, "allvalues", empty, empty, ScriptValue(List{i32(1), i32(2)}), std::nullopt,
       true},

      {"isequaltorecord of the same entries in another order", ab, "isequaltorecord",
       rec({{"b", i32(2)}, {"a", i32(1)}}), empty, i32(1), std::nullopt},
      {"isequaltodictionary: 1 equals 1.0", ab, "isequaltodictionary",
       rec({{"a", ScriptValue::real(1.0)}, {"b", i32(2)}}), empty, i32(1), std::nullopt},
      {"isequaltorecord: a text never equals a number", ab, "isequaltorecord", rec({{"a", "1"}, {"b", i32(2)}}), empty,
       i32(0), std::nullopt},
      {"isequaltorecord: a key more", ab, "isequaltorecord", rec({{"a", i32(1)}, {"b", i32(2)}, {"c", i32(3)}}), empty,
       i32(0), std::nullopt},
      {"isequaltorecord: the same size with another key", ab, "isequaltorecord", rec({{"a", i32(1)}, {"B", i32(2)}}),
       empty, i32(0), std::nullopt},
      {"isequaltorecord: nested records by key", rec({{"r", rec({{"x", i32(1)}, {"y", i32(2)}})}}), "isequaltorecord",
       rec({{"r", rec({{"y", i32(2)}, {"x", ScriptValue::real(1.0)}})}}), empty, i32(1), std::nullopt},
      {"isequaltorecord of two empty records", Record{}, "isequaltorecord", Record{}, empty, i32(1), std::nullopt},
      {"isequaltorecord with a list has no result", ab, "isequaltorecord", List{i32(1), i32(2)}, empty, std::nullopt,
       std::nullopt, false, true},
      {"isequaltodictionary with the empty text has no result", Record{}, "isequaltodictionary", empty, empty,
       std::nullopt, std::nullopt, false, true},

      {"operation names ignore case", ab, "ObjectForKey", "a", empty, i32(1), std::nullopt},
      {"upper-case SETOBJECTFORKEY", Record{}, "SETOBJECTFORKEY", "v", "k", std::nullopt, rec({{"k", "v"}})},
      {"an unknown operation changes nothing", ab, "removeobject", "a", empty, std::nullopt, std::nullopt},
      {"the empty operation changes nothing", ab, "", "a", empty, std::nullopt, std::nullopt},
  };

  // A failed ASSERT ends the whole test, so later rows go unchecked; it is used just where the
  // lines after it would otherwise read through an absent result or a value that is not a list.
  for (const auto& c : cases) {
    // The engine works on the record it is given, so the row's own copy stays as the yardstick for
    // the comparison below.
    Record record = c.before;
    RecordOperationResult outcome = handleNSMutableDictionary(record, c.operation, c.a1, c.a2);
    if (c.result) {
      ASSERT_TRUE(outcome.result.has_value()) << c.name;
      if (c.unordered) {
        ASSERT_TRUE(outcome.result->isList()) << c.name;
        // Both sides are sorted by the same rule, so an answer of B, c, A, b passes for the
        // expected A, B, b, c.
        EXPECT_EQ(sortedCopy(*outcome.result->listIf()), sortedCopy(*c.result->listIf()))
            << c.name << ": answered " << textForm(*outcome.result);
      } else {
        // Kind-exact: an int32 1 is not the boolean true, 2 is not 2.0.
        EXPECT_EQ(*outcome.result, *c.result) << c.name << ": answered " << textForm(*outcome.result);
      }
    } else {
      // The streamed text is built only when the check fails, that is when a result exists, so
      // there is something to read through the optional.
      EXPECT_FALSE(outcome.result.has_value()) << c.name << ": answered " << textForm(*outcome.result);
    }
    // A row without after is compared with before, which makes lookups, refusals and unknown names
    // prove that they left the entries alone.
    const Record& expected = c.after ? *c.after : c.before;
    EXPECT_EQ(record, expected) << c.name << ": record is " << textForm(ScriptValue(record));
    if (c.after) {
      // Record equality ignores order; removals and replacements must keep it.
      EXPECT_EQ(record.entries(), c.after->entries()) << c.name;
    }
    // Checked in both directions: a refused row must leave some text in refusedArgument, and the
    // other rows must leave it empty, those with unknown operations among them.
    EXPECT_EQ(!outcome.refusedArgument.empty(), c.refused) << c.name;
  }
}

TEST(RecordEngineTest, KeywordKeysAreListedByTheirFourCharactersAndNeverMatchTextKeysOnRemoval) {
  Record record;
  record.set(FourCharCode("pnam"), "title");
  record.set(std::string("size"), ScriptValue::int32(3));

  // The keyword comes out as plain text, which loses its kind: the answer cannot be told from that
  // of a record with the text key pnam.
  auto keys = handleNSMutableDictionary(record, "allkeys", "compare", "");
  ASSERT_TRUE(keys.result.has_value());
  EXPECT_EQ(*keys.result, ScriptValue(List{"pnam", "size"})) << textForm(*keys.result);

  auto holders = handleNSMutableDictionary(record, "allkeysforobject", "title", "");
  ASSERT_TRUE(holders.result.has_value());
  EXPECT_EQ(*holders.result, ScriptValue(List{"pnam"}));

  // The text "pnam" is a key of its own, not the keyword.
  handleNSMutableDictionary(record, "removeobjectsforkeys", List{"pnam", "size"}, "");
  // Of the two listed texts only size matched an entry. The names allkeys gives are therefore not
  // enough to remove a keyword key.
  ASSERT_EQ(record.size(), 1U);
  // The lookup has to be made with a FourCharCode, since the kind of the key is part of its
  // identity.
  EXPECT_TRUE(record.contains(RecordKey(FourCharCode("pnam"))));
}

TEST(RecordEngineTest, AStoredValueIsIndependentOfTheArgumentItCameFrom) {
  // The same list reaches the record by two ways: inside the record given to setdict, and directly
  // as the value of setobjectforkey.
  ScriptValue inner(List{"x"});
  ScriptValue source(rec({{"list", inner}}));
  Record record;
  // Comes first because setdict replaces every entry and would drop the key copy if it ran second.
  handleNSMutableDictionary(record, "setdict", source, "");
  handleNSMutableDictionary(record, "setobjectforkey", inner, "copy");

  // Changing what was stored must leave the arguments as they were.
  record.find("list")->mutableListIf()->push_back("y");
  // One stored list has grown to x, y and this one becomes empty, so whichever were still shared
  // with an argument would leave that argument different from x.
  record.find("copy")->mutableListIf()->clear();
  EXPECT_EQ(inner, ScriptValue(List{"x"}));
  // Looks inside the nested record: a copy of the outer record that still shared its lists would
  // fail here.
  EXPECT_EQ(*source.recordIf()->find("list"), ScriptValue(List{"x"}));
}

TEST(RecordEngineTest, RemovingManyKeysFromALargeRecordKeepsExactlyTheOthers) {
  Record record;
  List doomed;
  // Every third number from 0 to 4998 is doomed, 1667 keys in all, which leaves 3333 in the
  // record.
  for (int32_t i = 0; i < 5000; ++i) {
    record.set(std::to_string(i), ScriptValue::int32(i));
    if (i % 3 == 0) {
      doomed.push_back(ScriptValue::int32(i));  // numbers name their text keys
    }
  }
  handleNSMutableDictionary(record, "removeobjectsforkeys", ScriptValue(doomed), "");
  ASSERT_EQ(record.size(), 5000U - doomed.size());
  // Zero was removed, so the first key left is 1. The walk goes in record order and so checks the
  // order as well as which keys remain.
  int32_t expected = 1;
  for (const auto& [key, value] : record) {
    EXPECT_EQ(key, RecordKey(std::to_string(expected)));
    EXPECT_EQ(value, ScriptValue::int32(expected));
    // Steps over the multiples of 3: from 1 (remainder 1) to 2, from 2 (remainder 2) to 4, then 5,
    // 7 and so on.
    expected += (expected % 3 == 1) ? 1 : 2;
  }
  // The index a large record keeps must follow the rebuilt entries.
  EXPECT_EQ(*record.find("4"), ScriptValue::int32(4));
  // A stale index could still lead to the removed key, or to the entry that moved into its place.
  EXPECT_EQ(record.find("3"), nullptr);
}

}  // namespace
}  // namespace quillet
