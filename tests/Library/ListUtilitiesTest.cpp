/*
 * Checks two list helpers. addObjectToFront edits its list in place: it takes out every equal
 * item, puts the value first and cuts the list to a maximum count. lowercaseStringArray returns a
 * new list and leaves its input alone.
 */
#include <gtest/gtest.h>

#include "Library/ListUtilities.h"
#include "Library/TextForm.h"

namespace quillet {
namespace {

TEST(ListUtilitiesTest, AddObjectToFrontKeepsAMostRecentlyUsedList) {
  struct Case {
    const char* name;
    List list;
    ScriptValue value;
    size_t maxCount;
    List expected;
  };
  // The cut comes after the insertion: "e" before four items makes five, and with a maximum of 4
  // the last one, "d", falls off.
  const Case cases[] = {
      {"new value goes first", List{"a", "b"}, "c", 4, List{"c", "a", "b"}},
      {"a present value moves to the front", List{"a", "b", "c"}, "c", 4, List{"c", "a", "b"}},
      {"every equal item goes", List{"a", "c", "b", "c"}, "c", 4, List{"c", "a", "b"}},
      {"numbers are equal by value", List{ScriptValue::real(1.0), "1"}, ScriptValue::int32(1), 4,
       List{ScriptValue::int32(1), "1"}},
      {"trimmed from the end", List{"a", "b", "c", "d"}, "e", 4, List{"e", "a", "b", "c"}},
      {"maximum 0 leaves nothing", List{"a"}, "b", 0, List{}},
      {"into an empty list", List{}, "a", 2, List{"a"}},
  };
  for (const auto& c : cases) {
    List list = c.list;
    addObjectToFront(list, c.value, c.maxCount);
    EXPECT_EQ(list, c.expected) << c.name << ": " << textForm(ScriptValue(list));
  }
  // The value may be one of the list's own items.
  List own{"a", "b", "c"};
  // The value is an item that the call itself removes, so it must outlast that removal.
  addObjectToFront(own, own[2], 4);
  EXPECT_EQ(own, (List{"c", "a", "b"}));
}

TEST(ListUtilitiesTest, LowercaseStringArrayLowersTextItemsOnly) {
  const List list{"ÄBC", ScriptValue::int32(5), List{"NESTED"}, "MiXeD"};
  // "Ä" shows that lowering goes beyond ASCII.
  EXPECT_EQ(lowercaseStringArray(list), (List{"äbc", ScriptValue::int32(5), List{"NESTED"}, "mixed"}));
  EXPECT_EQ(list[0], ScriptValue("ÄBC"));
  EXPECT_TRUE(lowercaseStringArray(List{}).empty());
}

}  // namespace
}  // namespace quillet
