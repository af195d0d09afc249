/*
 * Changes the case of UTF-8 text by way of ICU's UTF-16 strings, and formats one script value with
 * a printf-style format. Both formatting functions first read the argument as a number and then
 * hand it to the formatter; if either step fails, the outcome has no text but a reason. A bad
 * argument is therefore reported before a bad format.
 */
#include "Library/TextUtilities.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Library/IntegerFormat.h"
#include "Library/TextForm.h"
#include "Library/ValueReadings.h"

namespace quillet {

namespace {

icu::UnicodeString unicodeOf(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8Of(const icu::UnicodeString& units) {
  std::string out;
  units.toUTF8String(out);
  return out;
}

// Other Unicode spaces, such as the no-break space U+00A0, do not end a word.
bool separatesWords(UChar32 c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string uppercaseString(std::string_view text) {
  icu::UnicodeString units = unicodeOf(text);
  units.toUpper(icu::Locale::getRoot());
  return utf8Of(units);
}

std::string capitalizedString(std::string_view text) {
  const icu::UnicodeString units = unicodeOf(text);
  icu::UnicodeString out;
  const icu::Locale& root = icu::Locale::getRoot();
  int32_t i = 0;
  while (i < units.length()) {
    const UChar32 c = units.char32At(i);
    if (separatesWords(c)) {
      out.append(c);
      i += U16_LENGTH(c);
      continue;
    }
    int32_t end = i;
    while (end < units.length() && !separatesWords(units.char32At(end))) {
      end += U16_LENGTH(units.char32At(end));
    }
    // A character beyond U+FFFF takes two UTF-16 units; cutting after one would split its
    // surrogate pair.
    const int32_t firstLength = U16_LENGTH(c);
    icu::UnicodeString first(units, i, firstLength);
    // The third argument is a length: for "o'neil-smith" at i = 0, end is 12, so the rest is 11
    // units.
    icu::UnicodeString rest(units, i + firstLength, end - i - firstLength);
    // Title case of one character: no word breaking wanted inside it.
    first.toTitle(nullptr, root, U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_NO_LOWERCASE);
    rest.toLower(root);
    out.append(first).append(rest);
    i = end;
  }
  return utf8Of(out);
}

FormatOutcome printfInt(std::string_view format, const ScriptValue& argument) {
  std::optional<int64_t> value = integerReading64(argument);
  if (!value) {
    return {std::nullopt, "the argument " + textForm(argument) + " is not a number"};
  }
  std::optional<std::string> text = formatInteger(format, *value);
  if (!text) {
    return {std::nullopt, "the format \"" + std::string(format) + "\" is not one integer conversion"};
  }
  return {std::move(text), {}};
}

FormatOutcome printfDouble(std::string_view format, const ScriptValue& argument) {
  double value = 0.0;
  if (const Number* number = argument.numberIf()) {
    value = number->toDouble();
  } else if (const std::string* text = argument.textIf()) {
    // Yields a plain double, so a text argument never ends in the "not a number" outcome here.
    value = leadingReal(*text);
  } else {
    return {std::nullopt, "the argument " + textForm(argument) + " is not a number"};
  }
  std::optional<std::string> text = formatReal(format, value);
  if (!text) {
    return {std::nullopt, "the format \"" + std::string(format) + "\" is not one floating-point conversion"};
  }
  return {std::move(text), {}};
}

}  // namespace quillet
