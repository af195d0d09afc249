// Regular expressions (ICU syntax) with a cache of compiled patterns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::regex {

/// Whether `pattern` matches anywhere in `text`. A pattern that does not
/// compile matches nothing.
bool find(std::string_view pattern, std::string_view text);

/// `text` with every match of `pattern` replaced by `replacement` (ICU's
/// template syntax: $1 names a group). None when the pattern does not compile.
std::optional<std::string> replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

/// Why `pattern` does not compile (ICU's error name and where it was found),
/// or none when it compiles. A pattern that compiles is cached like any other.
std::optional<std::string> patternError(std::string_view pattern);

/// Drops every cached pattern.
void clearCache();

}  // namespace quillet::regex
