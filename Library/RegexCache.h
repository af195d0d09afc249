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

/// Drops every cached pattern.
void clearCache();

}  // namespace quillet::regex
