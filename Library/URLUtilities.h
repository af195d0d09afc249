// URI escaping in several text encodings, HTML escaping, query strings and
// the URL record: the URL utilities of the text commands, which other parts
// of the host call as well.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

/// The text encodings a script can name for URI escaping.
enum class TextEncoding {
  UTF8,
  /// Big-endian code units, no byte-order mark: every escaped character is
  /// two or four bytes, high byte first (a blank is %00%20).
  UTF16,
  /// EUC-JP and Shift_JIS as Windows reads them: the six characters of JIS X
  /// 0208 with two Unicode forms (the wave dash U+301C or U+FF5E, and the
  /// like) are written from either form and read as the vendor form.
  EUCJP,
  ShiftJIS,
  /// The JIS X 0208-1990 set as two 7-bit bytes a character (the EUC-JP bytes
  /// with the high bit cleared), without the escape sequences of ISO-2022-JP.
  /// Characters outside that set, ASCII included, have no bytes in it. The
  /// characters with two forms are written from either and read as the
  /// standard form.
  JISX0208,
};

/// The encoding an encoding name stands for (compared lower-cased: "utf8",
/// "utf-8", "utf16", "utf-16", "unicode", "euc-jp", "euc_jp", "eucjp",
/// "shiftjis", "sjis", "shift-jis", "shift_jis", "jis"); none for any other.
std::optional<TextEncoding> encodingNameToEncodingNumber(std::string_view name);

/// The text URI-escaped: ASCII letters, digits and - _ . ! ~ * ' ( ) as they
/// are, every other character as the %XX escapes (upper-case hex) of its bytes
/// in the encoding. None when the text is not valid UTF-8 or has a character
/// the encoding cannot represent.
std::optional<std::string> encodeURIComponent(std::string_view text, TextEncoding encoding = TextEncoding::UTF8);
/// The same with the encoding given by name; none for an unknown name.
std::optional<std::string> encodeURIComponentWithEncodingName(std::string_view text, std::string_view encodingName);

/// The text with "+" read as a blank and each run of %XX escapes read as
/// text in the encoding. None when an escape is malformed ("%" without two
/// hex digits after it) or a run's bytes are not valid in the encoding.
std::optional<std::string> decodeURIComponent(std::string_view text, TextEncoding encoding = TextEncoding::UTF8);
/// The same with the encoding given by name; none for an unknown name.
std::optional<std::string> decodeURIComponentWithEncodingName(std::string_view text, std::string_view encodingName);

/// "&", the double quote, "'", "<" and ">" escaped as entities, "&" first.
std::string htmlSpecialchars(std::string_view text);
/// The five entities of htmlSpecialchars read back, "&amp;" last, so that
/// "&amp;lt;" gives "&lt;". No other entity is recognised.
std::string decodeHtmlSpecialchars(std::string_view text);

/// "+" read as a blank, then percent escapes decoded as UTF-8; none when the
/// escapes are malformed or not UTF-8.
std::optional<std::string> stringByDecodingURLFormat(std::string_view text);

/// Whether `needle` occurs in `text`, ignoring case (full Unicode case
/// folding). An empty needle occurs nowhere, as the platform's search has it.
bool containsString(std::string_view text, std::string_view needle);

/// The query record of a query string ("a=1&b=x+y&a=2" gives a: {"1", "2"},
/// b: {"x y"}): names in order of first appearance, each with the list of
/// its values. A piece without "=" is skipped; text after a second "=" is
/// dropped. A name or value whose escapes do not decode is kept as written.
Record dictionaryFromQueryComponents(std::string_view query);

/// The record of a URL's parts, in this key order: "absoluteString",
/// "absoluteURL", "baseURL", "scheme", "user", "password", "host", "port",
/// "path", "relativePath", "pathComponents", "lastPathComponent",
/// "pathExtension", "parameterString", "query", "fragment",
/// "resourceSpecifier", "relativeString", "queryComponents". A part the URL
/// lacks is stored through setObjectOrNull. None when the text is not a URL:
/// empty, or with a character a URL cannot hold as written (blanks, non-ASCII,
/// "<>\"{}|\\^`", a second "#"), a malformed escape or a bad authority.
std::optional<Record> parseURLToDictionary(std::string_view urlText);

}  // namespace quillet
