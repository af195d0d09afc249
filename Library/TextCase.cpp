/*
 * Lower-cases UTF-8 text, sending pure ASCII through a byte loop and anything else through ICU's
 * UTF-16 strings.
 */
#include "Library/TextCase.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quillet {

std::string lowercaseString(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    // Where char is signed, the byte 0xC3 is negative and would pass for ASCII without the cast.
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    return asciiLowercase(text);
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace quillet
