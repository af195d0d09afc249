// The menu cache: at most four entries, most recently used first, each key
// kept with the menu built for it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brindle/MenuCache.h"
#include "Platform/Menu.h"

namespace quillet {
namespace {

struct Step {
  /// "add" a fresh menu under the key, or "find" the key.
  const char* action;
  const char* key;
  /// The keys afterwards, most recent first.
  std::vector<std::string> keysAfter;
  /// For "find": whether the key was there.
  bool found = false;
};

struct CacheCase {
  const char* name;
  std::vector<Step> steps;
};

class MenuCacheTest : public ::testing::TestWithParam<CacheCase> {};

TEST_P(MenuCacheTest, KeysAndMenusStayTogetherInMostRecentOrder) {
  MenuCache cache;
  // The menu last added under each key: the one the cache must answer with.
  std::map<std::string, std::shared_ptr<Menu>> added;
  for (const Step& step : GetParam().steps) {
    const std::string action = step.action;
    if (action == "add") {
      auto menu = std::make_shared<Menu>();
      added[step.key] = menu;
      cache.add(step.key, menu);
    } else {
      std::shared_ptr<Menu> menu = cache.find(step.key);
      EXPECT_EQ(menu != nullptr, step.found) << "find " << step.key;
      if (menu) {
        EXPECT_EQ(menu, added[step.key]) << "find " << step.key;
      }
    }
    std::vector<std::string> keys;
    for (const auto& [key, menu] : cache.entries()) {
      keys.push_back(key);
      EXPECT_EQ(menu, added[key]) << "the entry of " << key << " after " << action << " " << step.key;
    }
    EXPECT_EQ(keys, step.keysAfter) << "after " << action << " " << step.key;
    EXPECT_LE(cache.entries().size(), MenuCache::kCapacity);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MenuCacheTest,
    ::testing::Values(
        CacheCase{"FifthAddDropsTheOldest",
                  {{"add", "1", {"1"}},
                   {"add", "2", {"2", "1"}},
                   {"add", "3", {"3", "2", "1"}},
                   {"add", "4", {"4", "3", "2", "1"}},
                   {"add", "5", {"5", "4", "3", "2"}}}},
        CacheCase{"FindMovesTheEntryToTheFront",
                  {{"add", "a", {"a"}},
                   {"add", "b", {"b", "a"}},
                   {"add", "c", {"c", "b", "a"}},
                   {"find", "a", {"a", "c", "b"}, true},
                   {"find", "a", {"a", "c", "b"}, true},
                   {"find", "b", {"b", "a", "c"}, true}}},
        CacheCase{"FindOfAnAbsentKeyChangesNothing",
                  {{"add", "a", {"a"}}, {"find", "z", {"a"}, false}, {"find", "", {"a"}, false}}},
        CacheCase{"AFoundEntrySurvivesTheNextAdds",
                  {{"add", "1", {"1"}},
                   {"add", "2", {"2", "1"}},
                   {"add", "3", {"3", "2", "1"}},
                   {"add", "4", {"4", "3", "2", "1"}},
                   {"find", "1", {"1", "4", "3", "2"}, true},
                   {"add", "5", {"5", "1", "4", "3"}},
                   {"find", "2", {"5", "1", "4", "3"}, false}}},
        CacheCase{
            "AddingAKeyAgainReplacesItsMenu",
            {{"add", "a", {"a"}}, {"add", "b", {"b", "a"}}, {"add", "a", {"a", "b"}}, {"find", "a", {"a", "b"}, true}}},
        CacheCase{"TheEmptyKeyIsAKeyLikeAnyOther",
                  {{"add", "", {""}}, {"add", "x", {"x", ""}}, {"find", "", {"", "x"}, true}}}),
    [](const ::testing::TestParamInfo<CacheCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quillet
