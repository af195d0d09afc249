/*
 * Converts codes between their 32-bit value and their four bytes, first character in the high
 * byte, so that fromString and toString undo each other.
 */
#include "Library/FourCharCode.h"

namespace quillet {

std::optional<FourCharCode> FourCharCode::fromString(std::string_view text) {
  if (text.size() != 4) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (char c : text) {
    // The cast keeps a byte of 0x80 or above from sign-extending over the characters already
    // shifted in.
    value = (value << 8) | static_cast<unsigned char>(c);
  }
  return FourCharCode(value);
}

std::string FourCharCode::toString() const {
  std::string text(4, '\0');
  for (int i = 0; i < 4; ++i) {
    text[static_cast<size_t>(i)] = static_cast<char>((value_ >> (24 - 8 * i)) & 0xff);
  }
  return text;
}

}  // namespace quillet
