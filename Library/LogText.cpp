/*
 * Turns text into a printable form in one left-to-right pass. Each step measures the UTF-8
 * character at the current position, then escapes it or copies it whole, so multi-byte characters
 * are never split.
 */
#include "Library/LogText.h"

#include "Library/Utf8.h"

namespace quillet {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Takes an unsigned byte so that the shift gives an index from 0 to 15 even for values above 0x7F;
// 0x9B becomes \x9b.
void appendHexByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

}  // namespace

void appendEscapedText(std::string& out, std::string_view text, EscapeForm form) {
  constexpr unsigned char kDelete = 0x7F;
  constexpr unsigned char kEscape = 0x1B;
  constexpr unsigned char kC1Lead = 0xC2;
  constexpr unsigned char kC1Last = 0x9F;
  const bool quoted = form == EscapeForm::Quoted;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const size_t length = utf8CharacterLength(text.substr(i));
    // Length 0 marks a byte that starts no valid character. Only that byte is consumed, so valid
    // text right after it is still recognised.
    if (length == 0) {
      appendHexByte(out, byte);
      ++i;
      continue;
    }
    if (length == 1 && (byte < 0x20 || byte == kDelete)) {
      switch (byte) {
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case kEscape:
          if (quoted) {
            appendHexByte(out, byte);
          } else {
            out += "\\e";
          }
          break;
        default:
          appendHexByte(out, byte);
      }
    } else if (length == 1 && quoted && (byte == '"' || byte == '\\')) {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (length == 2 && byte == kC1Lead && static_cast<unsigned char>(text[i + 1]) <= kC1Last) {
      // U+0080 to U+009F: C2 80 to C2 9F.
      const auto second = static_cast<unsigned char>(text[i + 1]);
      out += "\\u{";
      out += kHexDigits[second >> 4];
      out += kHexDigits[second & 0xF];
      out += '}';
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
}

std::string escapeLogLine(std::string_view line) {
  std::string out;
  // A starting size only; each escape makes the output longer than the input.
  out.reserve(line.size());
  appendEscapedText(out, line, EscapeForm::LogLine);
  return out;
}

}  // namespace quillet
