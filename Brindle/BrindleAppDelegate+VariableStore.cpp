// The conventions of the inbound command channel, the variable store
// commands (Dict), the debug-log command (Debu/gLog), and keeping the store
// in the user defaults between launches.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "Brindle/BrindleAppDelegate.h"
#include "Library/Comparison.h"
#include "Library/PropertyList.h"
#include "Library/TextForm.h"
#include "ScriptEngine/DescriptorConversion.h"

namespace quillet {

namespace {

/// The user-defaults key that holds the whole store.
constexpr std::string_view kStoreDefaultsKey = "Dict";

// The property-list writer refuses anything nested deeper than its limit
// below the root of the defaults file, and one refused value would keep the
// whole file from being written. A variable's value sits three levels down
// (defaults, "Dict", its dictionary), which leaves it the rest.
constexpr size_t kMaxPropertyListDepth = kMaxPropertyListNesting;
constexpr size_t kVariableValueDepth = 3;

// Log lines quote values; a large list must not become a megabyte of log.
constexpr size_t kMaxQuotedLength = 200;

std::string quoted(const ScriptValue& value) {
  std::string text = textForm(value);
  if (text.size() <= kMaxQuotedLength) {
    return text;
  }
  size_t cut = kMaxQuotedLength;
  // Back off to a character boundary so the line stays valid UTF-8.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  text.resize(cut);
  return text + "...";
}

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

/// A name as a log line shows it: NUL characters written as "\0".
std::string shown(const RecordKey& key) {
  if (const auto* code = std::get_if<FourCharCode>(&key)) {
    return code->toString();
  }
  std::string out;
  for (char c : std::get<std::string>(key)) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

/// What keeps a value out of the user defaults.
struct Unsavable {
  std::string what;
  /// The offending part is inside the value rather than the value itself.
  bool inside = false;
  /// Said of the whole value, however far down the limit is reached.
  bool tooDeep = false;
};

/// Why a value has no property-list form, or none when it has one. The depth
/// is the value's level below the root of the defaults file.
std::optional<Unsavable> missingPropertyListForm(const ScriptValue& value, size_t depth) {
  if (depth > kMaxPropertyListDepth) {
    return Unsavable{"nested more deeply than the user defaults allow", false, true};
  }
  auto within = [](std::optional<Unsavable> why) {
    if (why && !why->tooDeep) {
      why->inside = true;
    }
    return why;
  };
  switch (value.kind()) {
    case ScriptValue::Kind::Text:
      // XML cannot carry a NUL character; the text would be cut short.
      if (hasNul(*value.textIf())) {
        return Unsavable{"a text with a NUL character"};
      }
      return std::nullopt;
    case ScriptValue::Kind::Number:
      return std::nullopt;
    case ScriptValue::Kind::List:
      for (const ScriptValue& item : *value.listIf()) {
        if (auto why = missingPropertyListForm(item, depth + 1)) {
          return within(why);
        }
      }
      return std::nullopt;
    case ScriptValue::Kind::Record:
      for (const auto& [key, item] : *value.recordIf()) {
        const auto* text = std::get_if<std::string>(&key);
        if (!text) {
          return Unsavable{"a record keyed by four-character codes"};
        }
        if (hasNul(*text)) {
          return Unsavable{"a record with a NUL character in a key"};
        }
        if (auto why = missingPropertyListForm(item, depth + 1)) {
          return within(why);
        }
      }
      return std::nullopt;
    case ScriptValue::Kind::Null:
      return Unsavable{"null"};
    case ScriptValue::Kind::Code:
      return Unsavable{value.isMissing() ? "missing value" : "a four-character code"};
    case ScriptValue::Kind::Engine:
      return Unsavable{"a value of the script engine"};
  }
  return Unsavable{"a value of unknown kind"};
}

/// The dictionary a reading command looks into. Reading does not need the
/// dictionary detached from a saved copy that may share it, so only a missing
/// one goes through variableDictionary, which creates it.
const Record& dictionaryToRead(BrindleAppDelegate& delegate, const std::string& name) {
  const ScriptValue* entry = std::as_const(delegate.scriptVarDic).find(name);
  if (entry && entry->isRecord()) {
    return *entry->recordIf();
  }
  return delegate.variableDictionary(name);
}

std::string describe(const Unsavable& why) { return (why.inside ? "it holds " : "it is ") + why.what; }

}  // namespace

// --- Channel conventions

List BrindleAppDelegate::listParameter(const ae::AppleEvent& event) {
  const ae::Descriptor* parameter = event.directParameter();
  if (!parameter) {
    return {};
  }
  std::optional<List> list = listFromDescriptor(*parameter);
  return list ? std::move(*list) : List{};
}

std::string BrindleAppDelegate::nameOfItem(const ScriptValue& item) {
  if (const std::string* text = item.textIf()) {
    return *text;
  }
  return textForm(item);
}

Record& BrindleAppDelegate::variableDictionary(const std::string& name) {
  ScriptValue* entry = scriptVarDic.find(name);
  if (!entry || !entry->isRecord()) {
    // Only a record is a variable dictionary; anything else in its place
    // (which no command stores) is replaced, as if the name were new.
    scriptVarDic.set(RecordKey(name), ScriptValue(Record{}));
    entry = scriptVarDic.find(name);
  }
  return *entry->mutableRecordIf();
}

void BrindleAppDelegate::replyValue(ae::AppleEvent& reply, const ScriptValue& value) {
  std::optional<ae::Descriptor> descriptor = descriptorFromScriptValue(value);
  if (!descriptor) {
    platform.log.write("Command reply not sent: the value has no form the script can receive: " + quoted(value));
    return;
  }
  reply.setDirectParameter(std::move(*descriptor));
}

// --- Debu/gLog

void BrindleAppDelegate::handleAppleEvent_NSLog(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  (void)reply;
  if (isDebugLog == 0) {
    return;
  }
  std::optional<ScriptValue> value;
  if (const ae::Descriptor* parameter = event.directParameter()) {
    value = scriptValueFromDescriptor(*parameter);
  }
  platform.log.write(value ? textForm(*value) : std::string("Unknown Value"));
}

// --- Dict commands

void BrindleAppDelegate::handleAppleEvent_Dictinit(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  (void)event;
  (void)reply;
  scriptVarDic.clear();
}

void BrindleAppDelegate::handleAppleEvent_DictsetValue(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  (void)reply;
  List items = listParameter(event);
  if (items.size() != 3) {
    return;
  }
  Record& dictionary = variableDictionary(nameOfItem(items[0]));
  dictionary.set(RecordKey(nameOfItem(items[1])), std::move(items[2]));
}

void BrindleAppDelegate::handleAppleEvent_DictgetList(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  List items = listParameter(event);
  if (items.size() != 2) {
    return;
  }
  const Record& dictionary = dictionaryToRead(*this, nameOfItem(items[0]));
  const ScriptValue* value = dictionary.find(nameOfItem(items[1]));
  replyValue(reply, value ? *value : ScriptValue(List{}));
}

void BrindleAppDelegate::handleAppleEvent_DictgetValue(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  List items = listParameter(event);
  if (items.size() < 2) {
    return;
  }
  const Record& dictionary = dictionaryToRead(*this, nameOfItem(items[0]));
  if (const ScriptValue* value = dictionary.find(nameOfItem(items[1]))) {
    replyValue(reply, *value);
    return;
  }
  // The default answers for the unset variable; it is not stored.
  replyValue(reply, items.size() >= 3 ? items[2] : ScriptValue::missing());
}

void BrindleAppDelegate::handleAppleEvent_DictdeleteValue(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  (void)reply;
  List items = listParameter(event);
  if (items.size() != 2) {
    return;
  }
  variableDictionary(nameOfItem(items[0])).erase(RecordKey(nameOfItem(items[1])));
}

void BrindleAppDelegate::handleAppleEvent_DictdeleteAllValue(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  (void)reply;
  List items = listParameter(event);
  if (items.size() != 1) {
    return;
  }
  variableDictionary(nameOfItem(items[0])).clear();
}

namespace {

/// The comparison item 2 asks for: only an exact comparison name sorts.
std::optional<Comparison> requestedOrder(const List& items) {
  if (items.size() < 2) {
    return std::nullopt;
  }
  return comparisonNamed(BrindleAppDelegate::nameOfItem(items[1]));
}

}  // namespace

void BrindleAppDelegate::handleAppleEvent_DictallKeys(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  List items = listParameter(event);
  if (items.empty()) {
    return;
  }
  const Record& dictionary = dictionaryToRead(*this, nameOfItem(items[0]));
  List names;
  names.reserve(dictionary.size());
  for (const auto& [key, value] : dictionary) {
    // Commands only ever store text names; a code key would come from elsewhere.
    const auto* text = std::get_if<std::string>(&key);
    names.emplace_back(text ? *text : std::get<FourCharCode>(key).toString());
  }
  if (auto order = requestedOrder(items)) {
    sortValues(names, *order);
  }
  replyValue(reply, ScriptValue(std::move(names)));
}

void BrindleAppDelegate::handleAppleEvent_DictallValues(const ae::AppleEvent& event, ae::AppleEvent& reply) {
  List items = listParameter(event);
  if (items.empty()) {
    return;
  }
  const Record& dictionary = dictionaryToRead(*this, nameOfItem(items[0]));
  List values;
  values.reserve(dictionary.size());
  for (const auto& [key, value] : dictionary) {
    values.push_back(value);
  }
  if (auto order = requestedOrder(items)) {
    sortValues(values, *order);
  }
  replyValue(reply, ScriptValue(std::move(values)));
}

// --- Persistence

void BrindleAppDelegate::loadScriptVarDic() {
  scriptVarDic.clear();
  std::optional<ScriptValue> saved = platform.defaults.objectForKey(kStoreDefaultsKey);
  if (!saved) {
    return;
  }
  const Record* dictionaries = saved->recordIf();
  if (!dictionaries) {
    platform.log.write("Variable store: the user default \"Dict\" is not a record; the store starts empty");
    return;
  }
  for (const auto& [key, value] : *dictionaries) {
    if (!value.isRecord()) {
      platform.log.write("Variable store: saved dictionary \"" + shown(key) + "\" is not a record; skipped");
      continue;
    }
    // Values share their containers until one side changes them, so this
    // stores a copy of its own without copying anything now.
    scriptVarDic.set(key, value);
  }
}

void BrindleAppDelegate::saveToDefaults() {
  // The saved copy leaves out what the user defaults cannot hold, one log line
  // each; a dictionary whose variables all have a property-list form is
  // shared with the store as it stands.
  Record saved;
  for (const auto& [key, value] : scriptVarDic) {
    const auto* name = std::get_if<std::string>(&key);
    const Record* dictionary = value.recordIf();
    if (!name || !dictionary || hasNul(*name)) {
      platform.log.write("Variable store: dictionary \"" + shown(key) + "\" is not saved: " +
                         (!dictionary ? "it is not a record"
                                      : (name ? "its name has a NUL character" : "its name is a four-character code")));
      continue;
    }
    std::optional<Record> filtered;
    for (size_t i = 0; i < dictionary->entries().size(); ++i) {
      const auto& [variableKey, variable] = dictionary->entries()[i];
      const auto* variableName = std::get_if<std::string>(&variableKey);
      std::optional<std::string> why;
      if (!variableName) {
        why = "its name is a four-character code";
      } else if (hasNul(*variableName)) {
        why = "its name has a NUL character";
      } else if (auto inner = missingPropertyListForm(variable, kVariableValueDepth)) {
        why = describe(*inner);
      }
      if (!why) {
        if (filtered) {
          filtered->set(variableKey, variable);
        }
        continue;
      }
      if (!filtered) {
        // First left-out variable: copy the ones before it.
        filtered.emplace();
        for (size_t j = 0; j < i; ++j) {
          filtered->set(dictionary->entries()[j].first, dictionary->entries()[j].second);
        }
      }
      platform.log.write("Variable store: \"" + shown(variableKey) + "\" of dictionary \"" + *name +
                         "\" is not saved: " + *why);
    }
    saved.set(key, filtered ? ScriptValue(std::move(*filtered)) : value);
  }
  platform.defaults.setObject(kStoreDefaultsKey, ScriptValue(std::move(saved)));
  if (!platform.defaults.synchronize()) {
    platform.log.write("Variable store: the user defaults could not be written");
  }
}

}  // namespace quillet
