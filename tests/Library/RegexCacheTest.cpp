// The regular-expression layer: matching, captures, split with its rules for
// groups and empty pieces, templates, the errors it reports (bad patterns,
// groups and templates, runaway searches) and the bound of its cache.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Library/RegexCache.h"

namespace quillet {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

using Texts = std::vector<std::string>;
using regex::Match;

TEST(RegexLayerTest, IsMatchedSearchesAnywhereWithInlineFlags) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matched;
  };
  const Case cases[] = {
      {"b", "abc", true},       {"B", "abc", false},   {"(?i)B", "abc", true},
      {"^b", "abc", false},     {"^b", "a\nb", false},  // ^ is the start of the text only
      {"(?m)^b", "a\nb", true},                         // unless (?m) says otherwise
      {"a.b", "a\nb", false},                           // the dot does not match line ends
      {"", "", true},           {"é", "café", true},
  };
  for (const Case& c : cases) {
    regex::Outcome<bool> outcome = regex::isMatched(c.pattern, c.text);
    // An Outcome tests true when there is no error, whatever its value: B on abc passes here and
    // then has the value false.
    ASSERT_TRUE(outcome) << c.pattern << ": " << *outcome.error;
    EXPECT_EQ(outcome.value, c.matched) << c.pattern << " on " << c.text;
    // find gives a plain bool, so a bad pattern and a text without a match look the same to its
    // callers.
    EXPECT_EQ(regex::find(c.pattern, c.text), c.matched) << c.pattern << " on " << c.text;
  }
}

TEST(RegexLayerTest, AllMatchesAreLeftToRightWithoutOverlap) {
  struct Case {
    const char* pattern;
    const char* text;
    Texts found;
  };
  // aa on aaaaa takes characters 0 to 1 and 2 to 3 and leaves the last a, since the search goes on
  // from the end of a match. The items are whole matches: (a)(b)? on aab gives a and ab, not the
  // groups. x* on ab matches the empty text at 0, at 1 and at the end, 2.
  const std::vector<Case> cases = {
      {"[0-9]+", "a1b22c333", {"1", "22", "333"}},
      {"[0-9]+", "abc", {}},
      {"aa", "aaaaa", {"aa", "aa"}},
      {"(a)(b)?", "aab", {"a", "ab"}},
      // An empty match is taken once at each position, then the search moves on.
      {"x*", "ab", {"", "", ""}},
      {"\\p{L}+", "Grüße, 世界!", {"Grüße", "世界"}},
  };
  for (const Case& c : cases) {
    auto outcome = regex::allMatches(c.pattern, c.text);
    ASSERT_TRUE(outcome) << c.pattern;
    EXPECT_EQ(outcome.value, c.found) << c.pattern << " on " << c.text;
  }
}

TEST(RegexLayerTest, CapturesOfTheFirstMatch) {
  struct Case {
    const char* name;
    const char* pattern;
    const char* text;
    // Group numbers in the order wanted, repeats allowed; 0 asks for the whole match.
    std::vector<int32_t> groups;
    // Absence has two levels: no value here means the pattern did not match, while an absent item
    // inside a Match means that group took no part.
    std::optional<Match> captured;
  };
  // In the row with emoji each one is two UTF-16 units but four UTF-8 bytes, so 42 starts at unit
  // 5 and at byte 9; using one kind of offset on the other form of the text would cut out the
  // wrong piece.
  const std::vector<Case> cases = {
      {"group 1", "(\\w+)-(\\w+)", "x ab-cd y", {1}, Match{"ab"}},
      {"group 2", "(\\w+)-(\\w+)", "x ab-cd y", {2}, Match{"cd"}},
      {"group 0 is the whole match", "(\\w+)-(\\w+)", "x ab-cd y", {0}, Match{"ab-cd"}},
      {"several in the order asked", "(\\w+)-(\\w+)", "x ab-cd y", {2, 1, 2}, Match{"cd", "ab", "cd"}},
      {"only the first match counts", "(\\d)", "a1b2", {1}, Match{"1"}},
      {"a group that took no part", "(a)|(b)", "b", {1, 2}, Match{std::nullopt, "b"}},
      {"an empty group is empty text, not absent", "a(x*)b", "ab", {1}, Match{""}},
      {"no match at all", "(\\w+)-(\\w+)", "nothing here", {1, 2}, std::nullopt},
      {"offsets past characters outside the BMP", "(\\d+)", "😀x😀42", {1}, Match{"42"}},
      {"a group of non-ASCII text", "f(é+)", "cafééé", {1}, Match{"ééé"}},
  };
  for (const Case& c : cases) {
    auto outcome = regex::captures(c.pattern, c.text, c.groups);
    ASSERT_TRUE(outcome) << c.name << ": " << *outcome.error;
    EXPECT_EQ(outcome.value, c.captured) << c.name;
  }
  auto first = regex::firstMatch("(a)|(b)", "xb");
  ASSERT_TRUE(first);
  // The whole match comes first and then the groups in number order. The one that took no part
  // keeps its place, so that index and group number agree.
  EXPECT_EQ(first.value, (Match{"b", std::nullopt, "b"}));
  auto all = regex::allCaptures("(\\w)=(\\d)?", "a=1 b=");
  ASSERT_TRUE(all);
  // The second match reaches the end of the text without a digit, so its group 2 is absent rather
  // than empty.
  EXPECT_EQ(all.value, (std::vector<Match>{{"a=1", "a", "1"}, {"b=", "b", std::nullopt}}));
  // Counts (a), (c(d)) and (d); (?:b) does not capture, and group 0 is not included.
  EXPECT_EQ(regex::groupCount("(a)(?:b)(c(d))").value, 3);
}

TEST(RegexLayerTest, SplitKeepsGroupsAndDropsTrailingEmptyPieces) {
  struct Case {
    const char* pattern;
    const char* text;
    Texts pieces;
  };
  // Only empties at the end go: ",a" keeps its leading one, while ",," makes three and loses them
  // all. For "a,b;," split by (;)?, the pieces are a, the absent group, b, the group text ; and an
  // empty end; dropping stops at the ; because it has text.
  const std::vector<Case> cases = {
      {",", "a,b,,c", {"a", "b", "", "c"}},
      {",", "a,b,,", {"a", "b"}},
      {",", ",a", {"", "a"}},
      {",", ",,", {}},
      {",", "abc", {"abc"}},
      {",", "", {}},
      {"( *, *)", "a , b", {"a", " , ", "b"}},
      // A group that took no part is an empty piece in its place.
      {"(-)|(\\+)", "a+b", {"a", "", "+", "b"}},
      // The group texts after the last non-empty piece go with the trailing empties.
      {"(;)?,", "a,b;,", {"a", "", "b", ";"}},
      {"(x?),", "a,,", {"a"}},
      {"\\s+", "  lead", {"", "lead"}},
  };
  for (const Case& c : cases) {
    auto outcome = regex::split(c.pattern, c.text);
    ASSERT_TRUE(outcome) << c.pattern;
    EXPECT_EQ(outcome.value, c.pieces) << c.pattern << " on \"" << c.text << "\"";
  }
}

TEST(RegexLayerTest, ReplaceExpandsTemplates) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* replacement;
    const char* replaced;
  };
  // The C++ literal \\$1 reaches the layer as \$1, where the backslash turns the reference into
  // plain characters, so the output is $1. When nothing matches, as with z, the text comes back
  // unchanged.
  const Case cases[] = {
      {"(\\w+)-(\\w+)", "ab-cd", "$2 $1", "cd ab"},
      {"(\\w+)-(\\w+)", "ab-cd and ef-gh", "$2 $1", "cd ab and gh ef"},
      {"-", "a-b-c", "", "abc"},
      {"(\\w+)", "ab", "\\$1", "$1"},
      {"(\\w+)", "ab", "[$0]", "[ab]"},
      {"(?<word>\\w+)", "ab", "<${word}>", "<ab>"},
      {"z", "abc", "y", "abc"},
  };
  for (const Case& c : cases) {
    // Here the text comes first and the pattern second, the other way round from the calls that
    // search or split.
    auto outcome = regex::replace(c.text, c.pattern, c.replacement);
    ASSERT_TRUE(outcome) << c.pattern << ": " << *outcome.error;
    EXPECT_EQ(outcome.value, c.replaced) << c.pattern << " with " << c.replacement;
    EXPECT_EQ(regex::replaceAll(c.text, c.pattern, c.replacement), c.replaced);
  }
  // Two groups: $12 is group 1 followed by the digit 2, as ICU reads it.
  EXPECT_EQ(regex::replace("ab", "(a)(b)", "$12").value, "a2");
}

TEST(RegexLayerTest, ErrorsNameTheProblemAndThePattern) {
  struct Case {
    const char* name;
    regex::Outcome<int> outcome;  // only the error matters
    std::vector<std::string> mentions;
  };
  // The calls return Outcomes of different types. Keeping the error and a dummy 0 gives them one
  // type, so that a single table can hold them.
  auto errorOf = [](const auto& outcome) { return regex::Outcome<int>{0, outcome.error}; };
  // Groups and templates are checked against the pattern even when nothing matches: group 2 of (a)
  // on zzz and $1 for z on abc both fail, so a mistake does not wait for the first text that
  // matches.
  const std::vector<Case> cases = {
      {"invalid pattern", errorOf(regex::isMatched("file[", "file1")), {"file[", "U_REGEX_MISSING_CLOSE_BRACKET"}},
      {"invalid pattern in split", errorOf(regex::split("(a", "a")), {"(a", "U_REGEX_MISMATCHED_PAREN"}},
      {"invalid pattern in allMatches", errorOf(regex::allMatches("*", "a")), {"\"*\"", "U_REGEX_RULE_SYNTAX"}},
      {"group above the count",
       errorOf(regex::captures("(\\w+)-(\\w+)", "ab-cd", {3})),
       {"(\\w+)-(\\w+)", "3", "U_INDEX_OUTOFBOUNDS_ERROR"}},
      {"group above the count without a match",
       errorOf(regex::captures("(a)", "zzz", {2})),
       {"U_INDEX_OUTOFBOUNDS_ERROR"}},
      {"negative group", errorOf(regex::captures("(a)", "a", {1, -1})), {"-1", "U_INDEX_OUTOFBOUNDS_ERROR"}},
      {"template with a missing group",
       errorOf(regex::replace("ab-cd", "(\\w+)-(\\w+)", "$3")),
       {"$3", "(\\w+)-(\\w+)", "U_INDEX_OUTOFBOUNDS_ERROR"}},
      {"template with a missing group, nothing matching",
       errorOf(regex::replace("abc", "z", "$1")),
       {"$1", "U_INDEX_OUTOFBOUNDS_ERROR"}},
      {"template ending in $", errorOf(regex::replace("abc", "b", "x$")), {"U_REGEX_INVALID_CAPTURE_GROUP_NAME"}},
      {"template with an unknown name",
       errorOf(regex::replace("abc", "(?<w>b)", "${v}")),
       {"${v}", "U_REGEX_INVALID_CAPTURE_GROUP_NAME"}},
  };
  for (const Case& c : cases) {
    // The loop below reads through the error, so a row without one has to stop the test.
    ASSERT_TRUE(c.outcome.error.has_value()) << c.name;
    for (const std::string& mention : c.mentions) {
      EXPECT_THAT(*c.outcome.error, HasSubstr(mention)) << c.name;
    }
  }
  // Offset 5 is the end of file[, just past its five characters, where the closing bracket is
  // missed.
  EXPECT_THAT(regex::patternError("file["), AllOf(::testing::Optional(HasSubstr("U_REGEX_MISSING_CLOSE_BRACKET")),
                                                  ::testing::Optional(HasSubstr("offset 5"))));
  EXPECT_EQ(regex::patternError("file\\["), std::nullopt);
  // The text equals the pattern, so falling back to a plain text search would find it and fail
  // this check.
  EXPECT_FALSE(regex::find("([unclosed", "([unclosed"));
  // The simple form gives no text at all on a bad template, so callers can tell that from a text
  // without matches, which comes back as it was.
  EXPECT_EQ(regex::replaceAll("abc", "b", "$5"), std::nullopt);
}

TEST(RegexLayerTest, ARunawaySearchEndsWithATimeOutError) {
  // The closing b keeps $ from matching after the run, and the nested quantifiers let 40 letters
  // be cut into runs in 2^39 ways. The search backtracks through them until the time limit ends
  // it.
  const std::string text = std::string(40, 'a') + "b";
  auto outcome = regex::isMatched("(a+)+$", text);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_THAT(*outcome.error, AllOf(HasSubstr("U_REGEX_TIME_OUT"), HasSubstr("(a+)+$")));
  // The layer stays usable, and the simple forms read the time-out as "no".
  EXPECT_TRUE(regex::find("a+b", text));
}

TEST(RegexLayerTest, TheCacheStaysWithinItsBound) {
  // Cached patterns outlive a test, so the cache is emptied to let this loop's patterns alone make
  // up the count.
  regex::clearCache();
  // Each number makes a new pattern, 50 more than the cache may hold.
  for (size_t i = 0; i < regex::kCacheCapacity + 50; ++i) {
    // GCC 12 at -O3 takes the string copy here for an overlapping one: a known false -Wrestrict.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    const std::string pattern = "p" + std::to_string(i);
    ASSERT_TRUE(regex::find(pattern, "x" + pattern + "x"));
#pragma GCC diagnostic pop
  }
  // Equal, not just at most: the cache must be full, and the 50 patterns beyond its capacity must
  // not have made it grow.
  EXPECT_EQ(regex::cachedPatternCount(), regex::kCacheCapacity);
  // Patterns pushed out are compiled again when they come back.
  EXPECT_TRUE(regex::find("p0", "p0"));
  // Taking p0 in again must cost another pattern its place, so the count stays the same.
  EXPECT_EQ(regex::cachedPatternCount(), regex::kCacheCapacity);
  // Bad patterns are not kept.
  regex::clearCache();
  EXPECT_TRUE(regex::patternError("(").has_value());
  // The cache was empty before the failed compile, so a count above 0 could only be the bad
  // pattern.
  EXPECT_EQ(regex::cachedPatternCount(), 0U);
}

}  // namespace
}  // namespace quillet
