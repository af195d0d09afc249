// The menu cache: at most four entries, most recently used first, each key
// kept with the menu built for it; a key is the list's lines, and only a
// list with the same lines finds its menu.
#include <map>
#include <memory>
#include <string>
#include <string_view>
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
  for (size_t i = 0; i < key.size(); ++i) {
    text += (i > 0 ? "|" : "") + std::string(key.line(i));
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
      EXPECT_EQ(key.hash(), MenuLines(linesOf(keys.back())).hash());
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

/// The lines of a list under a hash chosen by the test.
struct Hashed {
  Hashed(const std::string& key, size_t hash) : list(linesOf(key)), lines(list, hash) {}
  List list;
  MenuLines lines;
};

TEST(MenuKeyTest, AHashMatchStillNeedsTheSameLines) {
  // Every list under one hash, as if all of them collided: only the lines
  // tell them apart.
  constexpr size_t kOneHash = 42;
  MenuCache cache;
  auto ab = std::make_shared<Menu>();
  auto joined = std::make_shared<Menu>();
  cache.add(Hashed("A|B", kOneHash).lines, ab);
  // The same number of lines, and lines of the same lengths, are not yet
  // the same lines.
  for (const char* other : {"AB", "A|C", "C|B", "A|B|", "|A|B", "AA|B", "a|B"}) {
    EXPECT_EQ(cache.find(Hashed(other, kOneHash).lines), nullptr) << other;
  }
  cache.add(Hashed("AB", kOneHash).lines, joined);
  ASSERT_EQ(cache.entries().size(), 2U);
  EXPECT_EQ(cache.find(Hashed("A|B", kOneHash).lines), ab);
  EXPECT_EQ(cache.find(Hashed("AB", kOneHash).lines), joined);
  // The same lines under another hash are another list to the cache: the
  // hash is taken once, when the lines are made.
  EXPECT_EQ(cache.find(Hashed("AB", kOneHash + 1).lines), nullptr);
}

TEST(MenuKeyTest, LinesAreReadAsTheBuilderReadsThem) {
  // A number line makes the item its text form titles, so it is the same
  // line as that text; the hash agrees with the lines.
  const List withNumber{ScriptValue::int32(12), "x", ScriptValue::real(2.5), ScriptValue::missing()};
  const List withText{"12", "x", "2.5", "missing value"};
  const MenuLines numberLines(withNumber);
  EXPECT_EQ(numberLines.hash(), MenuLines(withText).hash());
  EXPECT_EQ(std::vector<std::string_view>(numberLines.begin(), numberLines.end()),
            (std::vector<std::string_view>{"12", "x", "2.5", "missing value"}));
  const MenuKey key(numberLines);
  ASSERT_EQ(key.size(), 4U);
  EXPECT_EQ(key.line(0), "12");
  EXPECT_EQ(key.line(3), "missing value");
  EXPECT_TRUE(key.matches(MenuLines(withText)));
  EXPECT_FALSE(key.matches(MenuLines(linesOf("1|2|x|2.5|missing value"))));
  // Long lines that differ only where the hash does not look still differ.
  const std::string longLine(100, 'a');
  std::string otherLine = longLine;
  otherLine[30] = 'b';
  const MenuKey longKey{MenuLines(List{longLine})};
  EXPECT_TRUE(longKey.matches(MenuLines(List{longLine})));
  EXPECT_FALSE(longKey.matches(MenuLines(List{otherLine})));
}

TEST(MenuKeyTest, AKeyOwnsItsLines) {
  // The lines view the list; the key keeps copies, so the list may go or
  // change after the menu is cached.
  MenuCache cache;
  auto menu = std::make_shared<Menu>();
  {
    List lines{"first line of some length", ScriptValue::int32(7), "last"};
    cache.add(lines, menu);
    lines[0] = ScriptValue("changed line of some length");
  }
  const List again{"first line of some length", "7", "last"};
  EXPECT_EQ(cache.find(again), menu);
  ASSERT_EQ(cache.entries().size(), 1U);
  EXPECT_EQ(written(cache.entries().front().key), "first line of some length|7|last");
}

}  // namespace
}  // namespace quillet
