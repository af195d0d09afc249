// The menu cache: at most four entries, most recently used first, each key
// kept with the menu built for it; a key is the list's lines, and only a
// list with the same lines finds its menu.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brindle/MenuCache.h"
#include "Platform/Menu.h"

namespace quillet {
namespace {

/// A key written as its lines joined by "|": "A|B" is the lines A and B.
List linesOf(const std::string& key) {
  List lines;
  size_t start = 0;
  for (size_t bar = key.find('|'); bar != std::string::npos; bar = key.find('|', start)) {
    lines.emplace_back(key.substr(start, bar - start));
    start = bar + 1;
  }
  lines.emplace_back(key.substr(start));
  return lines;
}

std::string written(const MenuKey& key) {
  std::string text;
  for (size_t i = 0; i < key.lines().size(); ++i) {
    text += (i > 0 ? "|" : "") + key.lines()[i];
  }
  return text;
}

struct Step {
  /// "add" a fresh menu under the key, or "find" the key.
  const char* action;
  /// Its lines joined by "|".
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
      cache.add(linesOf(step.key), menu);
    } else {
      std::shared_ptr<Menu> menu = cache.find(linesOf(step.key));
      EXPECT_EQ(menu != nullptr, step.found) << "find " << step.key;
      if (menu) {
        EXPECT_EQ(menu, added[step.key]) << "find " << step.key;
      }
    }
    std::vector<std::string> keys;
    for (const auto& [key, menu] : cache.entries()) {
      keys.push_back(written(key));
      EXPECT_EQ(key.hash(), MenuKey::hashOf(linesOf(keys.back())));
      EXPECT_EQ(menu, added[keys.back()]) << "the entry of " << keys.back() << " after " << action << " " << step.key;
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
                  {{"add", "", {""}}, {"add", "x", {"x", ""}}, {"find", "", {"", "x"}, true}}},
        CacheCase{"LinesThatJoinToTheSameTextAreTwoKeys",
                  {{"add", "A|B", {"A|B"}},
                   {"find", "AB", {"A|B"}, false},
                   {"add", "AB", {"AB", "A|B"}},
                   {"find", "A|B", {"A|B", "AB"}, true},
                   {"find", "A|", {"A|B", "AB"}, false},
                   {"find", "|AB", {"A|B", "AB"}, false},
                   {"add", "ab|c", {"ab|c", "A|B", "AB"}},
                   {"add", "a|bc", {"a|bc", "ab|c", "A|B", "AB"}},
                   {"find", "ab|c", {"ab|c", "a|bc", "A|B", "AB"}, true}}},
        CacheCase{"EmptyLinesCount",
                  {{"add", "|", {"|"}},
                   {"find", "", {"|"}, false},
                   {"find", "||", {"|"}, false},
                   {"add", "||", {"||", "|"}},
                   {"find", "|", {"|", "||"}, true}}}),
    [](const ::testing::TestParamInfo<CacheCase>& param) { return std::string(param.param.name); });

TEST(MenuKeyTest, AHashMatchStillNeedsTheSameLines) {
  // Every list under one hash, as if all of them collided: only the lines
  // tell them apart.
  constexpr size_t kOneHash = 42;
  MenuCache cache;
  auto ab = std::make_shared<Menu>();
  auto joined = std::make_shared<Menu>();
  cache.add(linesOf("A|B"), kOneHash, ab);
  EXPECT_EQ(cache.find(linesOf("AB"), kOneHash), nullptr);
  EXPECT_EQ(cache.find(linesOf("A|C"), kOneHash), nullptr);
  EXPECT_EQ(cache.find(linesOf("A|B|"), kOneHash), nullptr);
  cache.add(linesOf("AB"), kOneHash, joined);
  ASSERT_EQ(cache.entries().size(), 2U);
  EXPECT_EQ(cache.find(linesOf("A|B"), kOneHash), ab);
  EXPECT_EQ(cache.find(linesOf("AB"), kOneHash), joined);
  // The same lines under another hash are another list to the cache: the
  // hash is the caller's, computed once with MenuKey::hashOf.
  EXPECT_EQ(cache.find(linesOf("AB"), kOneHash + 1), nullptr);
}

TEST(MenuKeyTest, LinesAreReadAsTheBuilderReadsThem) {
  // A number line makes the item its text form titles, so it is the same
  // line as that text; the hash agrees with the lines.
  const List withNumber{ScriptValue::int32(12), "x"};
  const List withText{"12", "x"};
  EXPECT_EQ(MenuKey::hashOf(withNumber), MenuKey::hashOf(withText));
  const MenuKey key(withNumber, MenuKey::hashOf(withNumber));
  EXPECT_EQ(key.lines(), (std::vector<std::string>{"12", "x"}));
  EXPECT_TRUE(key.matches(withText, MenuKey::hashOf(withText)));
  EXPECT_FALSE(key.matches(linesOf("1|2|x"), MenuKey::hashOf(linesOf("1|2|x"))));
  // Long lines that differ only where the hash does not look still differ.
  const std::string longLine(100, 'a');
  std::string otherLine = longLine;
  otherLine[30] = 'b';
  const MenuKey longKey(List{longLine}, MenuKey::hashOf(List{longLine}));
  EXPECT_TRUE(longKey.matches(List{longLine}, MenuKey::hashOf(List{longLine})));
  EXPECT_FALSE(longKey.matches(List{otherLine}, MenuKey::hashOf(List{otherLine})));
}

}  // namespace
}  // namespace quillet
