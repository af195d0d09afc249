// Regular expressions (ICU syntax) with a cache of compiled patterns.
//
// Every use of regular expressions in the host goes through here, so that a
// pattern is compiled once and every matcher runs under the same time limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::regex {

/// How many compiled patterns the cache keeps; the least recently used one
/// goes first when a new pattern needs room.
inline constexpr size_t kCacheCapacity = 256;

/// The time limit of every matcher, in ICU match-engine steps (one step is
/// ten thousand engine operations; see `RegexMatcher::setTimeLimit`). On the
/// machines we run on a step takes 0.2 to 1 ms, so a single search gives up
/// after a few seconds at worst: far more than any sane pattern needs, short
/// enough that a runaway pattern does not freeze the main thread. The limit
/// holds for each search separately (one per match found).
inline constexpr int32_t kTimeLimitSteps = 8000;

/// A result, or the message of the error that prevented it.
template <typename T>
struct Outcome {
  T value{};
  /// Set when the operation failed: ICU's error name and the pattern.
  std::optional<std::string> error;
  explicit operator bool() const { return !error; }
};

/// The texts of the groups of one match: [0] is the whole match, [n] group
/// n; none for a group that took no part in the match.
using Match = std::vector<std::optional<std::string>>;

/// Whether `pattern` matches anywhere in `text`.
Outcome<bool> isMatched(std::string_view pattern, std::string_view text);

/// The first match with all its groups; none when nothing matches.
Outcome<std::optional<Match>> firstMatch(std::string_view pattern, std::string_view text);

/// The texts of the given groups of the first match, in the order asked;
/// none for a group that took no part; none at all when nothing matches. A
/// group number outside 0..groupCount is an error, match or not.
Outcome<std::optional<Match>> captures(std::string_view pattern, std::string_view text,
                                       const std::vector<int32_t>& groups);

/// The number of capture groups of `pattern`.
Outcome<int32_t> groupCount(std::string_view pattern);

/// The texts of all matches (group 0), left to right, not overlapping.
Outcome<std::vector<std::string>> allMatches(std::string_view pattern, std::string_view text);

/// Every match with all its groups, left to right.
Outcome<std::vector<Match>> allCaptures(std::string_view pattern, std::string_view text);

/// `text` cut at the matches: for each match the piece before it, then the
/// texts of its groups 1..n (empty for a group that took no part); then the
/// rest when not empty. Trailing empty pieces (and group texts after them)
/// are dropped; a text without a match is one piece; an empty text none.
Outcome<std::vector<std::string>> split(std::string_view pattern, std::string_view text);

/// `text` with every match replaced by `replacement`, an ICU template ($n,
/// ${name}, \ quotes the next character). The template is checked against
/// the pattern's groups even when nothing matches.
Outcome<std::string> replace(std::string_view text, std::string_view pattern, std::string_view replacement);

/// Whether `pattern` matches anywhere in `text`. A pattern that does not
/// compile, or a search that runs out of time, matches nothing.
bool find(std::string_view pattern, std::string_view text);

/// `text` with every match of `pattern` replaced by `replacement` (ICU's
/// template syntax: $1 names a group). None when the pattern does not
/// compile, the template is bad or the search runs out of time.
std::optional<std::string> replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

/// Why `pattern` does not compile (ICU's error name and where it was found),
/// or none when it compiles. A pattern that compiles is cached like any other.
std::optional<std::string> patternError(std::string_view pattern);

/// Drops every cached pattern.
void clearCache();

/// How many patterns the cache holds now.
size_t cachedPatternCount();

}  // namespace quillet::regex
