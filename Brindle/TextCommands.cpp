// The text commands: case conversion and number formatting (Text/Util), URI
// and HTML escaping and URL parsing (Text/URL_). Both are thin layers over
// the text and URL utilities of the library.
#include "Brindle/TextCommands.h"

#include <optional>
#include <string>
#include <utility>

#include "Library/TextCase.h"
#include "Library/TextUtilities.h"
#include "Library/URLUtilities.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

/// Item `index` (from 0) of the command, or empty text when it is absent.
ScriptValue itemAt(const List& items, size_t index) { return index < items.size() ? items[index] : ScriptValue(""); }

std::optional<ScriptValue> textReply(std::optional<std::string> text) {
  return text ? std::optional<ScriptValue>(ScriptValue(std::move(*text))) : std::nullopt;
}

}  // namespace

void TextCommands::handleAppleEvent_textUtil(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  const std::string operation = lowercaseString(nameOfItem(items[0]));
  const std::string text = nameOfItem(items[1]);
  std::optional<ScriptValue> result;
  if (operation == "lowercasestring") {
    result = ScriptValue(lowercaseString(text));
  } else if (operation == "uppercasestring") {
    result = ScriptValue(uppercaseString(text));
  } else if (operation == "capitalizedstring") {
    result = ScriptValue(capitalizedString(text));
  } else if (operation == "printfint" || operation == "printffloat" || operation == "printfdouble") {
    // The format comes from the script: it is checked to hold at most one
    // conversion of the named kind before anything is formatted.
    FormatOutcome formatted =
        operation == "printfint" ? printfInt(text, itemAt(items, 2)) : printfDouble(text, itemAt(items, 2));
    if (!formatted.text) {
      log_.write("Text/Util: \"" + operation + "\" replies missing value: " + formatted.why);
    }
    result = textReply(std::move(formatted.text));
  }
  replyValue(log_, reply, result ? std::move(*result) : ScriptValue::missing());
}

void TextCommands::handleAppleEvent_textURL(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  const std::string operation = lowercaseString(nameOfItem(items[0]));
  const std::string text = nameOfItem(items[1]);
  const std::string encodingName = nameOfItem(itemAt(items, 2));
  std::optional<ScriptValue> result;
  if (operation == "encodeuricomponent") {
    result = textReply(encodingName.empty() ? encodeURIComponent(text)
                                            : encodeURIComponentWithEncodingName(text, encodingName));
  } else if (operation == "decodeuricomponent") {
    result = textReply(encodingName.empty() ? decodeURIComponent(text)
                                            : decodeURIComponentWithEncodingName(text, encodingName));
  } else if (operation == "htmlspecialchars") {
    result = ScriptValue(htmlSpecialchars(text));
  } else if (operation == "decodehtmlspecialchars") {
    result = ScriptValue(decodeHtmlSpecialchars(text));
  } else if (operation == "parseurl") {
    if (std::optional<Record> record = parseURLToDictionary(text)) {
      ScriptValue queryRecord = ScriptValue::missing();
      if (ScriptValue* components = record->find("queryComponents")) {
        queryRecord = std::move(*components);
        record->erase(RecordKey(std::string("queryComponents")));
      }
      record->set(RecordKey(std::string("queryRecord")), std::move(queryRecord));
      record->set(RecordKey(std::string("URL")), ScriptValue(text));
      result = ScriptValue(std::move(*record));
    }
  }
  replyValue(log_, reply, result ? std::move(*result) : ScriptValue::missing());
}

}  // namespace quillet
