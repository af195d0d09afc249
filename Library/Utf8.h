// Strict UTF-8: shortest forms only, no surrogates (U+D800–U+DFFF), nothing
// above U+10FFFF. Every reading of bytes as UTF-8 in the host goes through
// here, so a text that one part takes for valid no other part refuses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

/// The length (1 to 4) of the valid character `text` begins with; 0 when it
/// begins with none (or is empty).
size_t utf8CharacterLength(std::string_view text);

/// Whether all of `text` is valid UTF-8. NUL is a character like any other.
bool isValidUtf8(std::string_view text);

/// The number of bytes of `text`, from its start, that form whole, valid
/// characters.
size_t validUtf8PrefixLength(std::string_view text);

/// How many bytes at the end of `text` begin a character whose remaining
/// bytes have not arrived yet: `text` is valid up to them, and they are the
/// first one to three bytes of a valid character. 0 when the text ends on a
/// whole character or is invalid before its end. A reader that cuts a stream
/// into pieces keeps these bytes for the next piece.
size_t incompleteUtf8TailLength(std::string_view text);

/// The length of `text` cut to at most `limit` bytes, backed off so that it
/// does not end in front of a continuation byte (10xxxxxx): valid text stays
/// valid. The whole length when the text is not longer than `limit`.
size_t utf8CutLength(std::string_view text, size_t limit);

/// `text` made valid UTF-8 the way GLib's g_utf8_make_valid makes text of a
/// given length: each byte that is not part of a valid character becomes one
/// U+FFFD, and so does each NUL, so the result also holds as a C string
/// (a D-Bus string, a label, a desktop entry value). Text that is already
/// valid and has no NUL comes back unchanged.
std::string makeValidUtf8(std::string_view text);

}  // namespace quillet
