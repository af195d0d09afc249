#include "Library/RegexCache.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace quillet::regex {

namespace {

// Patterns come from a small fixed vocabulary plus what scripts send; the
// bound keeps a script that builds patterns in a loop from growing it forever.
constexpr size_t kMaxCachedPatterns = 512;

std::mutex cacheMutex;
std::unordered_map<std::string, std::shared_ptr<const icu::RegexPattern>> cache;

std::shared_ptr<const icu::RegexPattern> compiled(std::string_view pattern) {
  std::lock_guard lock(cacheMutex);
  std::string key(pattern);
  if (auto it = cache.find(key); it != cache.end()) {
    return it->second;
  }
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiledPattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(key), 0, parseError, status));
  if (U_FAILURE(status) || !compiledPattern) {
    return nullptr;
  }
  if (cache.size() >= kMaxCachedPatterns) {
    cache.clear();
  }
  std::shared_ptr<const icu::RegexPattern> shared(std::move(compiledPattern));
  cache.emplace(std::move(key), shared);
  return shared;
}

}  // namespace

bool find(std::string_view pattern, std::string_view text) {
  auto compiledPattern = compiled(pattern);
  if (!compiledPattern) {
    return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString subject = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiledPattern->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) {
    return false;
  }
  bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

std::optional<std::string> replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
  auto compiledPattern = compiled(pattern);
  if (!compiledPattern) {
    return std::nullopt;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString subject = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiledPattern->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) {
    return std::nullopt;
  }
  icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
  if (U_FAILURE(status)) {
    return std::nullopt;
  }
  std::string out;
  result.toUTF8String(out);
  return out;
}

std::optional<std::string> patternError(std::string_view pattern) {
  if (compiled(pattern)) {
    return std::nullopt;
  }
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::unique_ptr<icu::RegexPattern> failed(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(std::string(pattern)), 0, parseError, status));
  if (U_SUCCESS(status)) {
    // The pattern itself is fine (the first try failed for want of memory).
    return std::nullopt;
  }
  std::string why = u_errorName(status);
  if (parseError.offset >= 0) {
    why += " at offset " + std::to_string(parseError.offset);
  }
  return why;
}

void clearCache() {
  std::lock_guard lock(cacheMutex);
  cache.clear();
}

}  // namespace quillet::regex
