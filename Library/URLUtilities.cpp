#include "Library/URLUtilities.h"

#include <glib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "Library/FileURL.h"
#include "Library/RecordUtilities.h"
#include "Library/Utf8.h"
#include "Library/ValueReadings.h"

namespace quillet {

namespace {

constexpr std::array<bool, 256> makeUnreservedTable() {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) {
    table[static_cast<size_t>(c)] = true;
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    table[static_cast<size_t>(c)] = true;
  }
  for (int c = '0'; c <= '9'; ++c) {
    table[static_cast<size_t>(c)] = true;
  }
  for (char c : std::string_view("-_.!~*'()")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}

constexpr std::array<bool, 256> kUnreserved = makeUnreservedTable();

bool isUnreserved(char c) { return kUnreserved[static_cast<unsigned char>(c)]; }

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0x0F]);
}

// --- ICU converters -------------------------------------------------------

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

const char* icuConverterName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::UTF16:
      return "UTF-16BE";
    case TextEncoding::EUCJP:
    case TextEncoding::JISX0208:
      return "EUC-JP";
    case TextEncoding::ShiftJIS:
      return "Shift_JIS";
    case TextEncoding::UTF8:
      break;
  }
  return "UTF-8";
}

/// A converter for the encoding that stops at the first character or byte it
/// cannot map (ICU's default would substitute one). Opening a converter costs
/// more than most conversions, so each thread keeps one per encoding.
UConverter* converterFor(TextEncoding encoding) {
  thread_local std::array<ConverterPtr, 5> converters;
  ConverterPtr& slot = converters[static_cast<size_t>(encoding)];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(icuConverterName(encoding), &status));
    if (U_FAILURE(status) || !converter) {
      return nullptr;
    }
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
      return nullptr;
    }
    slot = std::move(converter);
  }
  ucnv_reset(slot.get());
  return slot.get();
}

// --- The characters with two mappings -----------------------------------

/// Six JIS X 0208 characters that Unicode maps one way (the standard's own
/// mapping) and the Japanese vendors another (the forms ICU's Shift_JIS and
/// EUC-JP tables hold, as Windows' code page 932 does). Texts hold either.
struct TwoFormCharacter {
  char16_t standard;
  char16_t vendor;
  /// The character's two bytes in the 7-bit form of the set.
  uint16_t jis;
};

constexpr std::array<TwoFormCharacter, 6> kTwoFormCharacters = {{
    {u'\u301C', u'\uFF5E', 0x2141},  // wave dash; fullwidth tilde
    {u'\u2016', u'\u2225', 0x2142},  // double vertical line; parallel to
    {u'\u2212', u'\uFF0D', 0x215D},  // minus sign; fullwidth hyphen-minus
    {u'\u00A2', u'\uFFE0', 0x2171},  // cent sign; fullwidth cent sign
    {u'\u00A3', u'\uFFE1', 0x2172},  // pound sign; fullwidth pound sign
    {u'\u00AC', u'\uFFE2', 0x224C},  // not sign; fullwidth not sign
}};

bool isJapanese(TextEncoding encoding) {
  return encoding == TextEncoding::EUCJP || encoding == TextEncoding::ShiftJIS || encoding == TextEncoding::JISX0208;
}

/// The text with every standard form replaced by the vendor form, the only
/// one the converters take; each is one code unit, so lengths stay.
void useVendorForms(icu::UnicodeString& units) {
  for (const TwoFormCharacter& character : kTwoFormCharacters) {
    units.findAndReplace(icu::UnicodeString(character.standard), icu::UnicodeString(character.vendor));
  }
}

/// The standard form of the character with these 7-bit bytes, or 0 for a
/// character with one form.
char16_t standardFormOf(unsigned char high, unsigned char low) {
  const auto jis = static_cast<uint16_t>(high << 8 | low);
  for (const TwoFormCharacter& character : kTwoFormCharacters) {
    if (character.jis == jis) {
      return character.standard;
    }
  }
  return 0;
}

/// The bytes of UTF-16 text in the encoding (not UTF-8), in a buffer that
/// the next call reuses; none when a character has no bytes there.
const std::string* bytesInEncoding(const char16_t* units, int32_t length, TextEncoding encoding) {
  UConverter* converter = converterFor(encoding);
  if (!converter) {
    return nullptr;
  }
  thread_local std::string bytes;
  bytes.resize(static_cast<size_t>(length) * 4 + 8);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written =
      ucnv_fromUChars(converter, bytes.data(), static_cast<int32_t>(bytes.size()), units, length, &status);
  if (U_FAILURE(status)) {
    return nullptr;
  }
  bytes.resize(static_cast<size_t>(written));
  if (encoding == TextEncoding::JISX0208) {
    // Only the two-byte JIS X 0208 rows of EUC-JP (both bytes A1-FE) are in
    // the set; ASCII, half-width kana (8E) and JIS X 0212 (8F) are not.
    if (bytes.size() % 2 != 0) {
      return nullptr;
    }
    for (char& byte : bytes) {
      const auto b = static_cast<unsigned char>(byte);
      if (b < 0xA1 || b > 0xFE) {
        return nullptr;
      }
      byte = static_cast<char>(b & 0x7F);
    }
  }
  return &bytes;
}

/// Appends UTF-16 text, as UTF-8, to `out`; false for an unpaired surrogate.
bool appendUnits(std::string& out, const char16_t* units, int32_t length) {
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(length) * 3 + 1);
  int32_t textLength = 0;
  // Unpaired surrogates (possible in UTF-16 bytes) are an error here.
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data() + start, static_cast<int32_t>(out.size() - start), &textLength, units, length, &status);
  if (U_FAILURE(status)) {
    return false;
  }
  out.resize(start + static_cast<size_t>(textLength));
  return true;
}

/// Appends bytes in the encoding (not UTF-8), read by its converter, to `out`;
/// false when they are not valid there.
bool appendConverted(std::string& out, std::string_view bytes, TextEncoding encoding) {
  if (bytes.empty()) {
    return true;
  }
  UConverter* converter = converterFor(encoding);
  if (!converter) {
    return false;
  }
  // Runs of escapes are short and many: the buffer is kept between them.
  thread_local std::u16string units;
  units.resize(bytes.size() + 2);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                       static_cast<int32_t>(bytes.size()), &status);
  return U_SUCCESS(status) && appendUnits(out, units.data(), length);
}

/// Appends bytes of the 7-bit JIS X 0208 form to `out`; false when they are
/// not two bytes a character in 21-7E. They are read as the EUC-JP bytes
/// with the high bit set, except that the characters with two forms give
/// their standard form, the set's own.
bool appendJisText(std::string& out, std::string_view bytes) {
  if (bytes.size() % 2 != 0) {
    return false;
  }
  std::string euc;
  euc.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const auto high = static_cast<unsigned char>(bytes[i]);
    const auto low = static_cast<unsigned char>(bytes[i + 1]);
    if (high < 0x21 || high > 0x7E || low < 0x21 || low > 0x7E) {
      return false;
    }
    if (const char16_t standard = standardFormOf(high, low)) {
      if (!appendConverted(out, euc, TextEncoding::JISX0208) || !appendUnits(out, &standard, 1)) {
        return false;
      }
      euc.clear();
      continue;
    }
    euc.push_back(static_cast<char>(high | 0x80));
    euc.push_back(static_cast<char>(low | 0x80));
  }
  return appendConverted(out, euc, TextEncoding::JISX0208);
}

/// Appends bytes in the encoding, read as text (UTF-8), to `out`; false when
/// they are not valid there.
bool appendTextFromBytes(std::string& out, const std::string& bytes, TextEncoding encoding) {
  if (encoding == TextEncoding::UTF8) {
    if (!isValidUtf8(bytes)) {
      return false;
    }
    out += bytes;
    return true;
  }
  if (encoding == TextEncoding::JISX0208) {
    return appendJisText(out, bytes);
  }
  return appendConverted(out, bytes, encoding);
}

std::optional<std::string> encodeUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (kUnreserved[c]) {
        out.push_back(static_cast<char>(c));
      } else {
        appendEscaped(out, c);
      }
      ++i;
      continue;
    }
    const size_t length = utf8CharacterLength(text.substr(i));
    if (length == 0) {
      return std::nullopt;
    }
    for (size_t k = 0; k < length; ++k) {
      appendEscaped(out, p[i + k]);
    }
    i += length;
  }
  return out;
}

std::optional<std::string> encodeOther(std::string_view text, TextEncoding encoding) {
  if (!isValidUtf8(text)) {
    return std::nullopt;
  }
  icu::UnicodeString units =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (isJapanese(encoding)) {
    useVendorForms(units);
  }
  const char16_t* buffer = units.getBuffer();
  const int32_t length = units.length();
  std::string out;
  out.reserve(text.size() * 2);
  int32_t i = 0;
  while (i < length) {
    if (buffer[i] < 0x80 && isUnreserved(static_cast<char>(buffer[i]))) {
      out.push_back(static_cast<char>(buffer[i]));
      ++i;
      continue;
    }
    // A run of characters to escape goes to the converter in one call.
    int32_t end = i + 1;
    while (end < length && !(buffer[end] < 0x80 && isUnreserved(static_cast<char>(buffer[end])))) {
      ++end;
    }
    const std::string* bytes = bytesInEncoding(buffer + i, end - i, encoding);
    if (!bytes) {
      return std::nullopt;
    }
    for (char byte : *bytes) {
      appendEscaped(out, static_cast<unsigned char>(byte));
    }
    i = end;
  }
  return out;
}

/// Percent escapes decoded; "+" read as a blank when `plusIsBlank`.
std::optional<std::string> percentDecode(std::string_view text, TextEncoding encoding, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  std::string run;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '%') {
      out.push_back(plusIsBlank && c == '+' ? ' ' : c);
      ++i;
      continue;
    }
    run.clear();
    while (i < text.size() && text[i] == '%') {
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      run.push_back(static_cast<char>(high * 16 + low));
      i += 3;
    }
    if (!appendTextFromBytes(out, run, encoding)) {
      return std::nullopt;
    }
  }
  // Literal characters were copied as bytes: the result is text only when
  // they were.
  if (encoding != TextEncoding::UTF8 && !isValidUtf8(out)) {
    return std::nullopt;
  }
  return out;
}

void replaceEvery(std::string& text, std::string_view from, std::string_view to) {
  if (text.find(from) == std::string::npos) {
    return;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  size_t start = 0;
  for (size_t found = text.find(from); found != std::string::npos; found = text.find(from, start)) {
    out.append(text, start, found - start);
    out.append(to);
    start = found + from.size();
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

std::string caseFolded(std::string_view text) {
  icu::UnicodeString units =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  units.foldCase();
  std::string out;
  units.toUTF8String(out);
  return out;
}

// --- URL record -------------------------------------------------------------

/// Whether every character could stand in a URL as written, and every "%"
/// starts an escape. GLib's strict mode lets some of these through.
bool hasOnlyURLCharacters(std::string_view text) {
  int numberSigns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7F) {
      return false;
    }
    switch (c) {
      case '<':
      case '>':
      case '"':
      case '{':
      case '}':
      case '|':
      case '\\':
      case '^':
      case '`':
        return false;
      case '#':
        if (++numberSigns > 1) {
          return false;
        }
        break;
      case '%':
        if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 || hexDigitValue(text[i + 2]) < 0) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

struct GFreeString {
  char* text = nullptr;
  GFreeString() = default;
  GFreeString(const GFreeString&) = delete;
  GFreeString& operator=(const GFreeString&) = delete;
  ~GFreeString() { g_free(text); }
  std::optional<std::string> value() const { return text ? std::optional<std::string>(text) : std::nullopt; }
};

std::optional<ScriptValue> textValue(const std::optional<std::string>& text) {
  return text ? std::optional<ScriptValue>(ScriptValue(*text)) : std::nullopt;
}

/// The path's components as the platform's URL type lists them: "/" first
/// for an absolute path, empty components (from "//" or a trailing slash)
/// left out.
List pathComponentsOf(const std::string& path) {
  List components;
  size_t start = 0;
  if (!path.empty() && path[0] == '/') {
    components.emplace_back("/");
    start = 1;
  }
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    if (end > start) {
      components.emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return components;
}

}  // namespace

std::optional<TextEncoding> encodingNameToEncodingNumber(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  static const std::pair<std::string_view, TextEncoding> kNames[] = {
      {"utf8", TextEncoding::UTF8},     {"utf-8", TextEncoding::UTF8},         {"utf16", TextEncoding::UTF16},
      {"utf-16", TextEncoding::UTF16},  {"unicode", TextEncoding::UTF16},      {"euc-jp", TextEncoding::EUCJP},
      {"euc_jp", TextEncoding::EUCJP},  {"eucjp", TextEncoding::EUCJP},        {"shiftjis", TextEncoding::ShiftJIS},
      {"sjis", TextEncoding::ShiftJIS}, {"shift-jis", TextEncoding::ShiftJIS}, {"shift_jis", TextEncoding::ShiftJIS},
      {"jis", TextEncoding::JISX0208},
  };
  for (const auto& [known, encoding] : kNames) {
    if (lower == known) {
      return encoding;
    }
  }
  return std::nullopt;
}

std::optional<std::string> encodeURIComponent(std::string_view text, TextEncoding encoding) {
  if (encoding == TextEncoding::UTF8) {
    return encodeUTF8(text);
  }
  return encodeOther(text, encoding);
}

std::optional<std::string> encodeURIComponentWithEncodingName(std::string_view text, std::string_view encodingName) {
  std::optional<TextEncoding> encoding = encodingNameToEncodingNumber(encodingName);
  if (!encoding) {
    return std::nullopt;
  }
  return encodeURIComponent(text, *encoding);
}

std::optional<std::string> decodeURIComponent(std::string_view text, TextEncoding encoding) {
  return percentDecode(text, encoding, true);
}

std::optional<std::string> decodeURIComponentWithEncodingName(std::string_view text, std::string_view encodingName) {
  std::optional<TextEncoding> encoding = encodingNameToEncodingNumber(encodingName);
  if (!encoding) {
    return std::nullopt;
  }
  return decodeURIComponent(text, *encoding);
}

std::string htmlSpecialchars(std::string_view text) {
  std::string out(text);
  replaceEvery(out, "&", "&amp;");
  replaceEvery(out, "\"", "&quot;");
  replaceEvery(out, "'", "&#039;");
  replaceEvery(out, "<", "&lt;");
  replaceEvery(out, ">", "&gt;");
  return out;
}

std::string decodeHtmlSpecialchars(std::string_view text) {
  std::string out(text);
  replaceEvery(out, "&quot;", "\"");
  replaceEvery(out, "&#039;", "'");
  replaceEvery(out, "&lt;", "<");
  replaceEvery(out, "&gt;", ">");
  replaceEvery(out, "&amp;", "&");
  return out;
}

std::optional<std::string> stringByDecodingURLFormat(std::string_view text) {
  return percentDecode(text, TextEncoding::UTF8, true);
}

bool containsString(std::string_view text, std::string_view needle) {
  if (needle.empty()) {
    return false;
  }
  return caseFolded(text).find(caseFolded(needle)) != std::string::npos;
}

Record dictionaryFromQueryComponents(std::string_view query) {
  Record record;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) {
      end = query.size();
    }
    const std::string_view part = query.substr(start, end - start);
    start = end + 1;
    const size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view rawName = part.substr(0, equals);
    std::string_view rawValue = part.substr(equals + 1);
    rawValue = rawValue.substr(0, rawValue.find('='));
    const std::string name = stringByDecodingURLFormat(rawName).value_or(std::string(rawName));
    std::string value = stringByDecodingURLFormat(rawValue).value_or(std::string(rawValue));
    ScriptValue* values = record.find(name);
    if (!values || !values->isList()) {
      record.set(RecordKey(name), ScriptValue(List{ScriptValue(std::move(value))}));
    } else {
      values->mutableListIf()->emplace_back(std::move(value));
    }
  }
  return record;
}

std::optional<Record> parseURLToDictionary(std::string_view urlText) {
  if (urlText.empty() || !hasOnlyURLCharacters(urlText)) {
    return std::nullopt;
  }
  const std::string text(urlText);
  GFreeString scheme, user, password, host, path, query, fragment;
  gint port = -1;
  GError* error = nullptr;
  // ENCODED keeps the escapes as written (the record decodes only the path);
  // HAS_PASSWORD splits "user:password" in the authority.
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD);
  if (!g_uri_split_with_user(text.c_str(), flags, &scheme.text, &user.text, &password.text, nullptr, &host.text, &port,
                             &path.text, &query.text, &fragment.text, &error)) {
    g_clear_error(&error);
    return std::nullopt;
  }

  // GUri knows nothing of the ";parameters" of the path: they start at its
  // first ";".
  std::string rawPath = path.value().value_or("");
  std::optional<std::string> parameterString;
  if (const size_t semicolon = rawPath.find(';'); semicolon != std::string::npos) {
    parameterString = rawPath.substr(semicolon + 1);
    rawPath.erase(semicolon);
  }
  // The decoded path drops a trailing slash, as the platform's URL type does.
  std::optional<std::string> decodedPath = percentDecode(rawPath, TextEncoding::UTF8, false);
  if (decodedPath) {
    *decodedPath = pathWithoutTrailingSlashes(*decodedPath);
  }

  std::optional<ScriptValue> portValue;
  if (port >= 0) {
    portValue = ScriptValue::int32(port);
  }
  std::optional<std::string> hostText = host.value();
  if (hostText && hostText->empty()) {
    hostText.reset();
  }
  const std::optional<std::string> schemeText = scheme.value();
  std::string resourceSpecifier = text;
  if (schemeText) {
    resourceSpecifier = text.substr(text.find(':') + 1);
  }
  std::optional<ScriptValue> components;
  std::optional<ScriptValue> last;
  std::optional<ScriptValue> extension;
  if (decodedPath) {
    if (!decodedPath->empty()) {
      components = ScriptValue(pathComponentsOf(*decodedPath));
    }
    last = ScriptValue(lastPathComponent(*decodedPath));
    extension = ScriptValue(pathExtension(*decodedPath));
  }
  const std::optional<std::string> queryText = query.value();
  std::optional<ScriptValue> queryComponents;
  if (queryText) {
    queryComponents = ScriptValue(dictionaryFromQueryComponents(*queryText));
  }

  Record record;
  setObjectOrNull(record, ScriptValue(text), std::string("absoluteString"));
  setObjectOrNull(record, ScriptValue(text), std::string("absoluteURL"));
  setObjectOrNull(record, std::nullopt, std::string("baseURL"));
  setObjectOrNull(record, textValue(schemeText), std::string("scheme"));
  setObjectOrNull(record, textValue(user.value()), std::string("user"));
  setObjectOrNull(record, textValue(password.value()), std::string("password"));
  setObjectOrNull(record, textValue(hostText), std::string("host"));
  setObjectOrNull(record, portValue, std::string("port"));
  setObjectOrNull(record, textValue(decodedPath), std::string("path"));
  setObjectOrNull(record, textValue(decodedPath), std::string("relativePath"));
  setObjectOrNull(record, components, std::string("pathComponents"));
  setObjectOrNull(record, last, std::string("lastPathComponent"));
  setObjectOrNull(record, extension, std::string("pathExtension"));
  setObjectOrNull(record, textValue(parameterString), std::string("parameterString"));
  setObjectOrNull(record, textValue(queryText), std::string("query"));
  setObjectOrNull(record, textValue(fragment.value()), std::string("fragment"));
  setObjectOrNull(record, ScriptValue(resourceSpecifier), std::string("resourceSpecifier"));
  setObjectOrNull(record, ScriptValue(text), std::string("relativeString"));
  setObjectOrNull(record, queryComponents, std::string("queryComponents"));
  return record;
}

}  // namespace quillet
