// The readable text of a notification's parts, as Harkwell prints them.
//
// Values come from other processes, so the text form is built for anything: every byte that is not valid
// UTF-8 and every control character is escaped (the result is always valid UTF-8, ready for a text view),
// and the limits below keep a huge signal from producing a huge entry.
#pragma once

#include <glib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet::harkwell {

/// What an absent object or user information prints as: the C library's text for a null "%s".
inline constexpr std::string_view kNoneText = "(null)";

/// Caps on the text form of one value. Whatever is cut is replaced by a note saying how much was left out.
struct TextFormLimits {
  std::size_t maxTextBytes = 64 * 1024;  ///< bytes shown of one text (name, object, string value)
  std::size_t maxDataBytes = 4 * 1024;   ///< bytes shown of one byte array
  std::size_t maxItems = 1000;           ///< items shown of one list or record
  std::size_t maxTotalBytes = 1 << 20;   ///< about the most text one value may produce
};

/// The readable form of `value`, nested values indented by four spaces per level:
/// - texts, object paths and signatures in double quotes, with `\"`, `\\`, `\n`, `\t`, `\r`, `\u00XX` for
///   other control characters and `\xHH` for bytes that are not UTF-8;
/// - booleans as `true`/`false`, numbers in decimal (reals in their shortest exact form);
/// - records (dictionaries) as `{` lines of `key = value;` `}`, in the order the sender gave; a text key
///   made only of letters, digits and underscores (not starting with a digit) is shown bare, others quoted;
/// - lists and tuples as `(` lines of `item,` `)`; empty ones as `{}` and `()`;
/// - byte arrays as hexadecimal in groups of four bytes: `<48656c6c 6f>`;
/// - a variant as the value it holds; a null `value` (and an empty maybe) as "(null)".
std::string describeValue(GVariant* value, const TextFormLimits& limits = {});

/// A text printed without quotes (a notification's name and object): the same escapes as `describeValue`
/// for control characters and bytes that are not UTF-8, but quotes and backslashes as they are.
std::string plainText(std::string_view text, const TextFormLimits& limits = {});

}  // namespace quillet::harkwell
