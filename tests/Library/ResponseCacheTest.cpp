#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Library/ResponseCache.h"

namespace quillet {
namespace {

using Cache = ResponseCache<std::string>;

class ResponseCacheTest : public testing::Test {
 protected:
  Cache make(Cache::Limits limits = {}) {
    return Cache(limits, [this] { return now; });
  }
  /// What a lookup answers, as text: the value, "failed" or "miss".
  static std::string lookUp(Cache& cache, const std::string& key) {
    Cache::Lookup found = cache.find(key);
    switch (found.outcome) {
      case Cache::Outcome::Hit:
        return found.value;
      case Cache::Outcome::Failed:
        return "failed";
      case Cache::Outcome::Miss:
        break;
    }
    return "miss";
  }

  double now = 1000;
};

TEST_F(ResponseCacheTest, AnEntryLivesForItsLifetime) {
  Cache cache = make();
  cache.store("a", "A", 10, 30);
  now += 29.9;
  EXPECT_EQ(lookUp(cache, "a"), "A");
  now += 0.1;
  EXPECT_EQ(lookUp(cache, "a"), "miss");
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST_F(ResponseCacheTest, WhatIsNotKept) {
  struct Case {
    const char* what;
    size_t bytes;
    double lifetime;
  };
  const Case cases[] = {
      {"no lifetime", 10, 0},
      {"a negative lifetime", 10, -1},
      {"a lifetime that is not a number", 10, std::numeric_limits<double>::quiet_NaN()},
      {"larger than the whole budget", 101, 60},
  };
  for (const Case& c : cases) {
    Cache cache = make(Cache::Limits{4, 100, 60, 8});
    cache.store("a", "old", 10, 60);
    cache.store("a", "new", c.bytes, c.lifetime);
    EXPECT_EQ(lookUp(cache, "a"), "miss") << c.what;  // and the old entry went
    EXPECT_EQ(cache.bytes(), 0u) << c.what;
  }
}

TEST_F(ResponseCacheTest, TheLeastRecentlyUsedGoesFirstWhenTheCountOrTheBytesRunOut) {
  Cache cache = make(Cache::Limits{3, 100, 60, 8});
  cache.store("a", "A", 10, 60);
  cache.store("b", "B", 10, 60);
  cache.store("c", "C", 10, 60);
  EXPECT_EQ(lookUp(cache, "a"), "A");  // a is now the most recent
  cache.store("d", "D", 10, 60);       // a fourth entry: b, the least recent, goes
  EXPECT_EQ(lookUp(cache, "b"), "miss");
  EXPECT_EQ(cache.size(), 3u);

  EXPECT_EQ(lookUp(cache, "a"), "A");  // the order is now a, d, c
  cache.store("e", "E", 80, 60);       // 110 bytes: c, the least recent, goes
  EXPECT_EQ(lookUp(cache, "c"), "miss");
  EXPECT_EQ(cache.bytes(), 100u);
  EXPECT_EQ(lookUp(cache, "d"), "D");
  EXPECT_EQ(lookUp(cache, "e"), "E");  // the order is now e, d, a

  cache.store("a", "A2", 20, 60);  // a replaced counts its new size: 110 bytes, and d goes
  EXPECT_EQ(lookUp(cache, "d"), "miss");
  EXPECT_EQ(lookUp(cache, "a"), "A2");
  EXPECT_EQ(cache.bytes(), 100u);
}

TEST_F(ResponseCacheTest, AFailureIsRememberedForItsTimeAndThenForgotten) {
  Cache cache = make(Cache::Limits{4, 100, 60, 8});
  cache.store("a", "A", 10, 600);
  cache.storeFailure("a");
  EXPECT_EQ(lookUp(cache, "a"), "failed");
  EXPECT_EQ(cache.size(), 0u);
  now += 59.9;
  EXPECT_EQ(lookUp(cache, "a"), "failed");
  now += 0.1;
  EXPECT_EQ(lookUp(cache, "a"), "miss");
  EXPECT_EQ(cache.failureCount(), 0u);

  cache.storeFailure("a");
  cache.store("a", "A", 10, 600);  // a success clears the failure
  EXPECT_EQ(lookUp(cache, "a"), "A");
  EXPECT_EQ(cache.failureCount(), 0u);
}

TEST_F(ResponseCacheTest, FailuresAreBoundedOldestFirst) {
  Cache cache = make(Cache::Limits{4, 100, 60, 2});
  cache.storeFailure("a");
  cache.storeFailure("b");
  cache.storeFailure("a");  // again: now the newest
  cache.storeFailure("c");
  EXPECT_EQ(cache.failureCount(), 2u);
  EXPECT_EQ(lookUp(cache, "b"), "miss");
  EXPECT_EQ(lookUp(cache, "a"), "failed");
  EXPECT_EQ(lookUp(cache, "c"), "failed");
}

}  // namespace
}  // namespace quillet
