/*
 * Checks keyDigest and SeenTable, a bounded set of such digests that drops the one seen longest
 * ago to make room. see() adds a digest or renews its age, while contains() leaves the ages alone,
 * so the fixture's held() can probe the table between steps without changing what is dropped next.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Harkwell/Notification.h"
#include "Harkwell/SeenTable.h"

namespace quillet::harkwell {
namespace {

TEST(KeyDigestTest, IsTheDigestOfTheNameFollowedByTheObject) {
  // The key has no separator, so these name it alike.
  EXPECT_EQ(keyDigest("com.example.Done", "job 7"), keyDigest("com.example.Donejob 7"));
  EXPECT_EQ(keyDigest("ab", "c"), keyDigest("a", "bc"));
  const Notification withObject{"com.example.Done", "job 7", nullptr};
  EXPECT_EQ(keyDigest(withObject.name, *withObject.object), keyDigest(notificationKey(withObject)));

  const std::vector<KeyDigest> distinct = {keyDigest("com.example.Done"),        keyDigest("com.example.Done", "one"),
                                           keyDigest("com.example.Done", "two"), keyDigest("com.example.Don"),
                                           keyDigest(std::string(1 << 20, 'x')), keyDigest(std::string(1 << 20, 'y'))};
  // Starting j at i + 1 compares each pair once and no digest with itself: 15 pairs for the 6
  // digests.
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    for (std::size_t j = i + 1; j < distinct.size(); ++j) {
      EXPECT_NE(distinct[i], distinct[j]) << i << " and " << j;
    }
  }
}

class SeenTableTest : public ::testing::Test {
 protected:
  static KeyDigest key(int n) { return keyDigest("test.Key", std::to_string(n)); }

  // The keys of 0..count-1 that the table holds.
  std::vector<int> held(int count) const {
    std::vector<int> keys;
    for (int n = 0; n < count; ++n) {
      if (table_.contains(key(n))) {
        keys.push_back(n);
      }
    }
    return keys;
  }

  SeenTable table_{3};
};

TEST_F(SeenTableTest, ForgetsTheLeastRecentlySeenKeyWhenFull) {
  for (int n : {0, 1, 2, 3}) {
    table_.see(key(n));
  }
  // Key 0 made room for 3, and key 4 was never seen. held() lists keys in rising order, not by
  // age.
  EXPECT_EQ(held(5), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(table_.size(), 3U);
}

TEST_F(SeenTableTest, SeeingAKeyAgainKeepsItLonger) {
  // After 0, 1, 2, 0 the oldest is 1, so 3 pushes out 1 and 4 pushes out 2, which leaves 0, 3 and
  // 4.
  for (int n : {0, 1, 2, 0, 3, 4}) {
    table_.see(key(n));
  }
  EXPECT_EQ(held(5), (std::vector<int>{0, 3, 4}));
}

TEST_F(SeenTableTest, LookingAKeyUpDoesNotCountAsSeeingIt) {
  for (int n : {0, 1, 2}) {
    table_.see(key(n));
  }
  // Had this lookup renewed key 0, seeing 3 would have dropped 1 instead and left 0, 2 and 3.
  EXPECT_TRUE(table_.contains(key(0)));
  table_.see(key(3));
  EXPECT_EQ(held(5), (std::vector<int>{1, 2, 3}));
}

TEST_F(SeenTableTest, NeverHoldsMoreThanItsCapacity) {
  for (int n = 0; n < 1000; ++n) {
    table_.see(key(n));
    ASSERT_LE(table_.size(), table_.capacity());
  }
  EXPECT_EQ(held(1000), (std::vector<int>{997, 998, 999}));
  table_.clear();
  EXPECT_EQ(table_.size(), 0U);
  EXPECT_TRUE(held(1000).empty());
}

TEST(SeenTableCapacityTest, HoldsAtLeastOneKey) {
  // A capacity of 0 acts as 1: "b" replaces "a" rather than being dropped itself.
  SeenTable table(0);
  table.see(keyDigest("a"));
  table.see(keyDigest("b"));
  EXPECT_EQ(table.size(), 1U);
  EXPECT_TRUE(table.contains(keyDigest("b")));
}

}  // namespace
}  // namespace quillet::harkwell
