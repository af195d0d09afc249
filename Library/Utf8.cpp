#include "Library/Utf8.h"

namespace quillet {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

/// What a lead byte allows: the character's length and the range of its
/// second byte, which is where overlong forms, surrogates and code points
/// above U+10FFFF are ruled out. A length of 0 marks a byte that starts no
/// character (a continuation byte, C0, C1, F5–FF).
struct LeadByte {
  size_t length;
  unsigned char low;
  unsigned char high;
};

constexpr LeadByte leadByte(unsigned char lead) {
  if (lead < 0x80) {
    return {1, 0, 0};
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return {2, 0x80, 0xBF};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {3, lead == 0xE0 ? static_cast<unsigned char>(0xA0) : static_cast<unsigned char>(0x80),
            lead == 0xED ? static_cast<unsigned char>(0x9F) : static_cast<unsigned char>(0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {4, lead == 0xF0 ? static_cast<unsigned char>(0x90) : static_cast<unsigned char>(0x80),
            lead == 0xF4 ? static_cast<unsigned char>(0x8F) : static_cast<unsigned char>(0xBF)};
  }
  return {0, 0, 0};
}

unsigned char byteAt(std::string_view text, size_t i) { return static_cast<unsigned char>(text[i]); }

/// How many of the first `count` bytes of `text` (count at most the lead's
/// length) are as a valid character with that lead needs them.
size_t matchingBytes(std::string_view text, const LeadByte& lead, size_t count) {
  if (count < 2) {
    return count;
  }
  const unsigned char second = byteAt(text, 1);
  if (second < lead.low || second > lead.high) {
    return 1;
  }
  for (size_t k = 2; k < count; ++k) {
    const unsigned char next = byteAt(text, k);
    if (next < 0x80 || next > 0xBF) {
      return k;
    }
  }
  return count;
}

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

size_t utf8CharacterLength(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  const LeadByte lead = leadByte(byteAt(text, 0));
  if (lead.length == 0 || lead.length > text.size()) {
    return 0;
  }
  return matchingBytes(text, lead, lead.length) == lead.length ? lead.length : 0;
}

size_t validUtf8PrefixLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = utf8CharacterLength(text.substr(i));
    if (length == 0) {
      break;
    }
    i += length;
  }
  return i;
}

bool isValidUtf8(std::string_view text) { return validUtf8PrefixLength(text) == text.size(); }

size_t incompleteUtf8TailLength(std::string_view text) {
  const std::string_view rest = text.substr(validUtf8PrefixLength(text));
  if (rest.empty()) {
    return 0;
  }
  const LeadByte lead = leadByte(byteAt(rest, 0));
  if (rest.size() >= lead.length) {
    return 0;  // a byte that starts nothing, or a whole character that is wrong
  }
  return matchingBytes(rest, lead, rest.size()) == rest.size() ? rest.size() : 0;
}

size_t utf8CutLength(std::string_view text, size_t limit) {
  if (text.size() <= limit) {
    return text.size();
  }
  size_t end = limit;
  while (end > 0 && isContinuationByte(byteAt(text, end))) {
    --end;
  }
  return end;
}

std::string makeValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = utf8CharacterLength(text.substr(i));
    if (length == 0 || text[i] == '\0') {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace quillet
