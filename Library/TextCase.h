// Case mapping of texts.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

/// Full Unicode lower-casing, independent of the user's locale.
std::string lowercaseString(std::string_view text);

/// Lower-cases A-Z only; other bytes stay as they are.
std::string asciiLowercase(std::string_view text);

}  // namespace quillet
