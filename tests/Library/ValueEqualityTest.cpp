// Equality of values as the list and record operations see it, and the hash
// that must agree with it.
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>

#include "Library/ValueEquality.h"

namespace quillet {
namespace {

TEST(ValueEqualityTest, EqualityRulesAndAgreeingHashes) {
  // Both sides are full values, so a row can pair different kinds. The name is the only label a
  // failure prints.
  struct Case {
    const char* name;
    ScriptValue a;
    ScriptValue b;
    bool equal;
  };
  // The 2^53 row guards against comparing through a double: 9007199254740993 rounds to
  // 9007199254740992 there and would wrongly match the real. The uint64 row does the same for a
  // signed conversion or a clamp, either of which could make the two maxima look alike.
  const Case cases[] = {
      {"integer and real of one value", ScriptValue::int32(2), ScriptValue::real(2.0), true},
      {"boolean and integer", ScriptValue::boolean(true), ScriptValue::int32(1), true},
      {"int64 and int16", ScriptValue::int64(7), ScriptValue(Number::int16(7)), true},
      {"text never equals a number", ScriptValue("2"), ScriptValue::int32(2), false},
      {"case matters", ScriptValue("a"), ScriptValue("A"), false},
      {"2^53 + 1 is not the real 2^53", ScriptValue::int64((int64_t{1} << 53) + 1),
       ScriptValue::real(9007199254740992.0), false},
      {"uint64 max and int64 max", ScriptValue(Number::uint64(std::numeric_limits<uint64_t>::max())),
       ScriptValue::int64(std::numeric_limits<int64_t>::max()), false},
      {"NaN equals nothing", ScriptValue::real(std::numeric_limits<double>::quiet_NaN()),
       ScriptValue::real(std::numeric_limits<double>::quiet_NaN()), false},
      {"lists item by item", ScriptValue(List{ScriptValue::int32(1), "x"}),
       ScriptValue(List{ScriptValue::real(1), "x"}), true},
      {"lists in another order", ScriptValue(List{"x", "y"}), ScriptValue(List{"y", "x"}), false},
      {"records whatever the key order",
       ScriptValue(Record{{std::string("a"), ScriptValue::int32(1)}, {std::string("b"), "t"}}),
       ScriptValue(Record{{std::string("b"), "t"}, {std::string("a"), ScriptValue::real(1)}}), true},
      {"records with another key", ScriptValue(Record{{std::string("a"), ScriptValue::int32(1)}}),
       ScriptValue(Record{{std::string("A"), ScriptValue::int32(1)}}), false},
      {"missing value and null", ScriptValue::missing(), ScriptValue::null(), false},
      {"missing value twice", ScriptValue::missing(), ScriptValue::missing(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valuesEqual(c.a, c.b), c.equal) << c.name;
    // Equality has to be symmetric, so each pair of kinds is tried from both sides.
    EXPECT_EQ(valuesEqual(c.b, c.a), c.equal) << c.name;
    // Hashes are compared for equal pairs only, because unequal values may collide. An int32 2 and
    // a real 2.0 must hash alike, or a hashed lookup could search the wrong bucket.
    if (c.equal) {
      EXPECT_EQ(valueHash(c.a), valueHash(c.b)) << c.name;
    }
  }
}

// Hash and equality work together here, as an unordered set needs them to.
TEST(ValueEqualityTest, HashedSetsFindValuesAcrossNumberKinds) {
  std::unordered_set<ScriptValue, ValueHash, ValueEqual> seen;
  seen.insert(ScriptValue::int32(1));
  seen.insert(ScriptValue("1"));
  // Neither the real 1.0 nor the boolean true was inserted; both are found through the int32 1.
  EXPECT_TRUE(seen.contains(ScriptValue::real(1.0)));
  EXPECT_TRUE(seen.contains(ScriptValue::boolean(true)));
  EXPECT_FALSE(seen.contains(ScriptValue::real(1.5)));
  // Two entries remain because the text "1" did not merge with the number 1.
  EXPECT_EQ(seen.size(), 2U);
}

}  // namespace
}  // namespace quillet
