/*
 * Compiles ICU patterns, keeps them in a least-recently-used cache under one mutex, and runs
 * searches with them. A search converts its UTF-8 text to UTF-16, gets a matcher from startSearch,
 * which takes the pattern from compiled, and steps through the text with nextMatch. Matched ranges
 * are cut from the UTF-16 text and converted back. Errors are kept in Search::error and handed on
 * in the Outcome, so callers test that field before they touch the matcher. The mutex covers cache
 * access only; compiling and matching run outside it.
 */
#include "Library/RegexCache.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace quillet::regex {

namespace {

using Pattern = std::shared_ptr<const icu::RegexPattern>;

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

/// Least recently used first; the map points into the list so that a hit
/// moves its entry to the back without copying the key or the pattern.
class PatternCache {
 public:
  Pattern find(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) {
      return nullptr;
    }
    // Splicing relinks the node without invalidating iterators, so the iterator held in index_
    // stays good and the map needs no update.
    order_.splice(order_.end(), order_, it->second);
    return it->second->second;
  }

  // The key must not be in the cache yet: for a duplicate, index_ would refuse the second entry
  // while order_ kept it, and the two would no longer agree. compiled makes sure of this with a
  // find under the same lock.
  void insert(std::string key, Pattern pattern) {
    if (index_.size() >= kCacheCapacity) {
      // The index entry goes first because its key is a view of the string in the front node;
      // after pop_front that view would dangle.
      index_.erase(order_.front().first);
      order_.pop_front();
    }
    order_.emplace_back(std::move(key), std::move(pattern));
    auto last = std::prev(order_.end());
    // The view is taken from the string now stored in the list, since the parameter has been moved
    // from and ends with this call.
    index_.emplace(last->first, last);
  }

  void clear() {
    index_.clear();
    order_.clear();
  }

  size_t size() const { return index_.size(); }

 private:
  using Entry = std::pair<std::string, Pattern>;
  std::list<Entry> order_;
  // The keys are views of the strings in order_, which std::list never moves.
  std::unordered_map<std::string_view, std::list<Entry>::iterator, TextHash, std::equal_to<>> index_;
};

// Guards cache. Even a lookup needs it exclusively, because a hit reorders the list.
std::mutex cacheMutex;
PatternCache cache;

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.append("\"").append(text).append("\"");
  return out;
}

std::string invalidPattern(std::string_view pattern, const std::string& why) {
  return "Invalid regular expression pattern " + quoted(pattern) + ": " + why;
}

std::string failedSearch(std::string_view pattern, UErrorCode status) {
  if (status == U_REGEX_TIME_OUT) {
    return "The regular expression " + quoted(pattern) + " ran out of time (" + u_errorName(status) + ")";
  }
  return "The regular expression " + quoted(pattern) + " failed: " + u_errorName(status);
}

/// The compiled pattern, from the cache when it is there; otherwise the
/// error name and the offset ICU found it at.
Outcome<Pattern> compiled(std::string_view pattern) {
  {
    std::lock_guard lock(cacheMutex);
    // The hit is a shared_ptr copy, so the pattern outlives the lock and stays usable even if
    // another thread evicts it or clears the cache.
    if (Pattern hit = cache.find(pattern)) {
      return {std::move(hit), std::nullopt};
    }
  }
  // Compiling happens with the lock released, so a slow pattern does not hold up other threads
  // that want the cache.
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::unique_ptr<icu::RegexPattern> fresh(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0,
      parseError, status));
  // A null result without a failing status is reported as a memory error, so the message still
  // carries an error name.
  if (U_FAILURE(status) || !fresh) {
    std::string why = u_errorName(U_FAILURE(status) ? status : U_MEMORY_ALLOCATION_ERROR);
    if (parseError.offset >= 0) {
      why += " at offset " + std::to_string(parseError.offset);
    }
    return {nullptr, std::move(why)};
  }
  Pattern shared(std::move(fresh));
  std::lock_guard lock(cacheMutex);
  // Another thread may have compiled the same pattern meanwhile; either copy serves.
  if (!cache.find(pattern)) {
    cache.insert(std::string(pattern), shared);
  }
  return {std::move(shared), std::nullopt};
}

icu::UnicodeString utf16(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The offsets are the matcher's, which count UTF-16 units, so they fit the converted text and not
// the caller's bytes: in "éa" the "a" starts at unit 1 but at byte 2.
std::string utf8(const icu::UnicodeString& text, int32_t start, int32_t end) {
  std::string out;
  text.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

/// A matcher over `subject` (which must outlive it) under the time limit.
/// The pattern travels along because the matcher refers to it.
struct Search {
  // Declared before the matcher so that it is destroyed after it; members are destroyed in reverse
  // order.
  Pattern pattern;
  std::unique_ptr<icu::RegexMatcher> matcher;
  std::optional<std::string> error;
};

// On failure the matcher is null and error is set. On success the caller must keep subject alive
// and in place, because the matcher reads it by reference.
Search startSearch(std::string_view pattern, const icu::UnicodeString& subject) {
  Outcome<Pattern> compiledPattern = compiled(pattern);
  if (!compiledPattern) {
    return {nullptr, nullptr, invalidPattern(pattern, *compiledPattern.error)};
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiledPattern.value->matcher(subject, status));
  if (U_SUCCESS(status) && matcher) {
    matcher->setTimeLimit(kTimeLimitSteps, status);
  }
  if (U_FAILURE(status) || !matcher) {
    return {nullptr, nullptr, failedSearch(pattern, U_FAILURE(status) ? status : U_MEMORY_ALLOCATION_ERROR)};
  }
  return {std::move(compiledPattern.value), std::move(matcher), std::nullopt};
}

/// The next match; false at the end. A failed search (out of time, out of
/// stack) sets `error`.
bool nextMatch(Search& search, std::string_view pattern) {
  // Each call continues after the previous match, and ICU steps forward past an empty match, so
  // the callers' loops come to an end. Since false means either no more matches or a failure, they
  // check search.error after the loop.
  UErrorCode status = U_ZERO_ERROR;
  const bool found = search.matcher->find(status);
  if (U_FAILURE(status)) {
    search.error = failedSearch(pattern, status);
    return false;
  }
  return found;
}

std::optional<std::string> groupText(const icu::RegexMatcher& matcher, const icu::UnicodeString& subject,
                                     int32_t group) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t start = matcher.start(group, status);
  const int32_t end = matcher.end(group, status);
  // ICU gives -1 as the start of a group that took no part. A group that matched nothing but did
  // take part gives an empty string instead: for (a)|(b) on "b", group 1 is none and group 2 is
  // "b".
  if (U_FAILURE(status) || start < 0) {
    return std::nullopt;
  }
  return utf8(subject, start, end);
}

Match wholeMatch(const icu::RegexMatcher& matcher, const icu::UnicodeString& subject) {
  const int32_t count = matcher.groupCount();
  Match match;
  // One more than groupCount, which leaves out group 0, the whole match.
  match.reserve(static_cast<size_t>(count) + 1);
  for (int32_t group = 0; group <= count; ++group) {
    match.push_back(groupText(matcher, subject, group));
  }
  return match;
}

/// Checks a replacement template the way ICU reads one when it expands it,
/// so that a bad template is reported even for a text without a match.
std::optional<UErrorCode> templateError(const icu::RegexPattern& pattern, int32_t groups,
                                        const icu::UnicodeString& replacement) {
  // ICU reads as many digits after $ as the largest group number has.
  int32_t maxDigits = 1;
  // With 9 groups the loop does not run and one digit is read; with 12 it runs once, for 10, and
  // two are read. The 64-bit limit cannot overflow when it is multiplied past the int32_t range.
  for (int64_t limit = 10; limit <= groups; limit *= 10) {
    ++maxDigits;
  }
  const int32_t length = replacement.length();
  int32_t i = 0;
  while (i < length) {
    UChar32 c = replacement.char32At(i);
    // A character outside the basic plane takes two units, so the step depends on the character.
    i += U16_LENGTH(c);
    if (c == u'\\') {
      // The quoted character is skipped whatever it is, so "\$" does not start a group reference.
      // A backslash at the very end is accepted.
      if (i < length) {
        i += U16_LENGTH(replacement.char32At(i));
      }
      continue;
    }
    if (c != u'$') {
      continue;
    }
    if (i >= length) {
      return U_REGEX_INVALID_CAPTURE_GROUP_NAME;
    }
    c = replacement.char32At(i);
    if (c == u'{') {
      const int32_t close = replacement.indexOf(u'}', i + 1);
      // Here i is at the opening brace, so close == i + 1 means an empty name, as in "${}".
      if (close < 0 || close == i + 1) {
        return U_REGEX_INVALID_CAPTURE_GROUP_NAME;
      }
      UErrorCode status = U_ZERO_ERROR;
      pattern.groupNumberFromName(replacement.tempSubStringBetween(i + 1, close), status);
      if (U_FAILURE(status)) {
        return U_REGEX_INVALID_CAPTURE_GROUP_NAME;
      }
      i = close + 1;
      continue;
    }
    if (!u_isdigit(c)) {
      return U_REGEX_INVALID_CAPTURE_GROUP_NAME;
    }
    int64_t number = 0;
    // Digits past maxDigits stay plain text: with 12 groups, "$123" reads as group 12 followed by
    // "3". Group 0 passes the range check below for any pattern.
    for (int32_t digits = 0; digits < maxDigits && i < length && u_isdigit(replacement.char32At(i)); ++digits) {
      c = replacement.char32At(i);
      number = number * 10 + u_charDigitValue(c);
      i += U16_LENGTH(c);
    }
    if (number > groups) {
      return U_INDEX_OUTOFBOUNDS_ERROR;
    }
  }
  return std::nullopt;
}

std::string badTemplate(std::string_view replacement, std::string_view pattern, UErrorCode status) {
  return "Invalid replacement template " + quoted(replacement) + " for the regular expression " + quoted(pattern) +
         ": " + u_errorName(status);
}

}  // namespace

Outcome<bool> isMatched(std::string_view pattern, std::string_view text) {
  const icu::UnicodeString subject = utf16(text);
  Search search = startSearch(pattern, subject);
  if (search.error) {
    return {false, std::move(search.error)};
  }
  const bool found = nextMatch(search, pattern);
  return {found, std::move(search.error)};
}

Outcome<std::optional<Match>> firstMatch(std::string_view pattern, std::string_view text) {
  const icu::UnicodeString subject = utf16(text);
  Search search = startSearch(pattern, subject);
  // The order matters: after a failed start there is no matcher for nextMatch to use. Without a
  // match the error is empty, so the Outcome counts as a success holding no Match.
  if (search.error || !nextMatch(search, pattern)) {
    return {std::nullopt, std::move(search.error)};
  }
  return {wholeMatch(*search.matcher, subject), std::nullopt};
}

Outcome<std::optional<Match>> captures(std::string_view pattern, std::string_view text,
                                       const std::vector<int32_t>& groups) {
  const icu::UnicodeString subject = utf16(text);
  Search search = startSearch(pattern, subject);
  if (search.error) {
    return {std::nullopt, std::move(search.error)};
  }
  const int32_t count = search.matcher->groupCount();
  for (int32_t group : groups) {
    if (group < 0 || group > count) {
      return {std::nullopt, "Capture group " + std::to_string(group) + " is out of range for the regular expression " +
                                quoted(pattern) + ", which has " + std::to_string(count) +
                                (count == 1 ? " group: " : " groups: ") + u_errorName(U_INDEX_OUTOFBOUNDS_ERROR)};
    }
  }
  if (!nextMatch(search, pattern)) {
    return {std::nullopt, std::move(search.error)};
  }
  Match picked;
  picked.reserve(groups.size());
  // Numbers may repeat and come in any order: asking for 2, 0, 2 gives three entries.
  for (int32_t group : groups) {
    picked.push_back(groupText(*search.matcher, subject, group));
  }
  return {std::move(picked), std::nullopt};
}

Outcome<int32_t> groupCount(std::string_view pattern) {
  // No search is run; the empty subject is there because a matcher needs one.
  const icu::UnicodeString subject;
  Search search = startSearch(pattern, subject);
  if (search.error) {
    return {0, std::move(search.error)};
  }
  return {search.matcher->groupCount(), std::nullopt};
}

Outcome<std::vector<std::string>> allMatches(std::string_view pattern, std::string_view text) {
  const icu::UnicodeString subject = utf16(text);
  Search search = startSearch(pattern, subject);
  std::vector<std::string> found;
  while (!search.error && nextMatch(search, pattern)) {
    UErrorCode status = U_ZERO_ERROR;
    found.push_back(utf8(subject, search.matcher->start(status), search.matcher->end(status)));
  }
  // A search that fails partway discards the matches already found, so the caller gets the full
  // list or an error.
  if (search.error) {
    return {{}, std::move(search.error)};
  }
  return {std::move(found), std::nullopt};
}

Outcome<std::vector<Match>> allCaptures(std::string_view pattern, std::string_view text) {
  const icu::UnicodeString subject = utf16(text);
  Search search = startSearch(pattern, subject);
  std::vector<Match> found;
  while (!search.error && nextMatch(search, pattern)) {
    found.push_back(wholeMatch(*search.matcher, subject));
  }
  if (search.error) {
    return {{}, std::move(search.error)};
  }
  return {std::move(found), std::nullopt};
}

Outcome<std::vector<std::string>> split(std::string_view pattern, std::string_view text) {
  const icu::UnicodeString subject = utf16(text);
  Search search = startSearch(pattern, subject);
  std::vector<std::string> pieces;
  // Everything past this many pieces is empty and is dropped at the end.
  size_t keep = 0;
  // Records the length up to the last piece that has text. Cutting "a,b,," at "," adds "a", "b",
  // "" and "", which leaves keep at 2 and drops the last two; ",a" keeps its leading empty piece.
  auto add = [&](std::string piece) {
    const bool empty = piece.empty();
    pieces.push_back(std::move(piece));
    if (!empty) {
      keep = pieces.size();
    }
  };
  int32_t previousEnd = 0;
  while (!search.error && nextMatch(search, pattern)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::RegexMatcher& matcher = *search.matcher;
    add(utf8(subject, previousEnd, matcher.start(status)));
    // Group texts go between the pieces: "(-)" on "a-b" gives "a", "-", "b".
    for (int32_t group = 1; group <= matcher.groupCount(); ++group) {
      add(groupText(matcher, subject, group).value_or(""));
    }
    previousEnd = matcher.end(status);
  }
  if (search.error) {
    return {{}, std::move(search.error)};
  }
  // Without a match previousEnd is still 0, so this adds the whole text.
  add(utf8(subject, previousEnd, subject.length()));
  pieces.resize(keep);
  return {std::move(pieces), std::nullopt};
}

Outcome<std::string> replace(std::string_view text, std::string_view pattern, std::string_view replacement) {
  const icu::UnicodeString subject = utf16(text);
  Search search = startSearch(pattern, subject);
  if (search.error) {
    return {{}, std::move(search.error)};
  }
  const icu::UnicodeString expansion = utf16(replacement);
  if (auto why = templateError(*search.pattern, search.matcher->groupCount(), expansion)) {
    return {{}, badTemplate(replacement, pattern, *why)};
  }
  // The same walk as RegexMatcher::replaceAll, written out so that a search
  // that runs out of time is told apart from a bad template.
  icu::UnicodeString result;
  icu::RegexMatcher& matcher = *search.matcher;
  while (nextMatch(search, pattern)) {
    UErrorCode status = U_ZERO_ERROR;
    // Appends the text since the previous match and then the expanded template. The matcher
    // remembers how far it has copied, so this must run once for each match, in order. For "a1b2"
    // with "[0-9]" and "<$0>" it adds "a<1>" and then "b<2>".
    matcher.appendReplacement(result, expansion, status);
    if (U_FAILURE(status)) {
      return {{}, badTemplate(replacement, pattern, status)};
    }
  }
  if (search.error) {
    return {{}, std::move(search.error)};
  }
  // Copies what follows the last match, or the whole text when there was none.
  matcher.appendTail(result);
  std::string out;
  result.toUTF8String(out);
  return {std::move(out), std::nullopt};
}

bool find(std::string_view pattern, std::string_view text) {
  Outcome<bool> outcome = isMatched(pattern, text);
  // The first operand only says that no error occurred; the answer itself is in value.
  return outcome && outcome.value;
}

std::optional<std::string> replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
  Outcome<std::string> outcome = replace(text, pattern, replacement);
  if (!outcome) {
    return std::nullopt;
  }
  return std::move(outcome.value);
}

// Only successful compiles are cached, so a bad pattern is compiled again on each call.
std::optional<std::string> patternError(std::string_view pattern) { return compiled(pattern).error; }

void clearCache() {
  std::lock_guard lock(cacheMutex);
  // Searches already running are unaffected, as each holds its own reference to its pattern.
  cache.clear();
}

size_t cachedPatternCount() {
  std::lock_guard lock(cacheMutex);
  return cache.size();
}

}  // namespace quillet::regex
