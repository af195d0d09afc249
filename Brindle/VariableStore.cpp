// The variable store commands (Dict), the debug-log command (Debu/gLog), and
// keeping the store in the user defaults between launches.
#include "Brindle/VariableStore.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "Brindle/HostSettings.h"
#include "Library/Comparison.h"
#include "Library/PropertyList.h"
#include "Library/TextForm.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"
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
const Record& dictionaryToRead(VariableStore& store, const std::string& name) {
  const ScriptValue* entry = store.scriptVarDic().find(name);
  if (entry && entry->isRecord()) {
    return *entry->recordIf();
  }
  return store.variableDictionary(name);
}

std::string describe(const Unsavable& why) { return (why.inside ? "it holds " : "it is ") + why.what; }

}  // namespace

VariableStore::VariableStore(SystemLog& log, UserDefaults& defaults, const HostSettings& settings)
    : log_(log), defaults_(defaults), settings_(settings) {}

Record& VariableStore::variableDictionary(const std::string& name) {
  ScriptValue* entry = scriptVarDic_.find(name);
  if (!entry || !entry->isRecord()) {
    // Only a record is a variable dictionary; anything else in its place
    // (which no command stores) is replaced, as if the name were new.
    scriptVarDic_.set(RecordKey(name), ScriptValue(Record{}));
    entry = scriptVarDic_.find(name);
  }
  return *entry->mutableRecordIf();
}

// --- Debu/gLog

void VariableStore::handleAppleEvent_NSLog(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;
  if (settings_.isDebugLog == 0) {
    return;
  }
  std::optional<ScriptValue> value;
  if (const ae::Descriptor* parameter = input.event.directParameter()) {
    value = scriptValueFromDescriptor(*parameter);
  }
  log_.write(value ? textForm(*value) : std::string("Unknown Value"));
}

// --- Dict commands

void VariableStore::handleAppleEvent_Dictinit(CommandInput& input, ae::AppleEvent& reply) {
  (void)input;
  (void)reply;
  scriptVarDic_.clear();
}

void VariableStore::handleAppleEvent_DictsetValue(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;
  List& items = input.items;
  Record& dictionary = variableDictionary(nameOfItem(items[0]));
  dictionary.set(RecordKey(nameOfItem(items[1])), std::move(items[2]));
}

void VariableStore::handleAppleEvent_DictgetList(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  const Record& dictionary = dictionaryToRead(*this, nameOfItem(items[0]));
  const ScriptValue* value = dictionary.find(nameOfItem(items[1]));
  replyValue(log_, reply, value ? *value : ScriptValue(List{}));
}

void VariableStore::handleAppleEvent_DictgetValue(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  const Record& dictionary = dictionaryToRead(*this, nameOfItem(items[0]));
  if (const ScriptValue* value = dictionary.find(nameOfItem(items[1]))) {
    replyValue(log_, reply, *value);
    return;
  }
  // The default answers for the unset variable; it is not stored.
  replyValue(log_, reply, items.size() >= 3 ? items[2] : ScriptValue::missing());
}

namespace {

// The quick answer of a stored value, for the values whose reply the
// quick form gives exactly as replyValue would.
bool quickAnswerOf(const ScriptValue& value, ae::Scalar& answer) {
  if (const std::string* text = value.textIf()) {
    answer.kind = ae::Scalar::Kind::Text;
    answer.text = *text;
    return true;
  }
  if (const Number* number = value.numberIf()) {
    switch (number->kind()) {
      case NumberKind::Int32:
      case NumberKind::Int64:
        answer.kind = ae::Scalar::Kind::Integer;
        answer.integer = number->toInt64();
        return true;
      case NumberKind::Float64:
        answer.kind = ae::Scalar::Kind::Real;
        answer.real = number->toDouble();
        return true;
      default:
        return false;
    }
  }
  return false;
}

}  // namespace

bool VariableStore::quickGetValue(void* context, const ae::ScalarParameter& parameter, ae::Scalar& answer) {
  if (!parameter.isList || parameter.count < 2 || parameter.items[0].kind != ae::Scalar::Kind::Text ||
      parameter.items[1].kind != ae::Scalar::Kind::Text) {
    return false;
  }
  const auto& store = *static_cast<const VariableStore*>(context);
  const ScriptValue* dictionary = store.scriptVarDic_.find(parameter.items[0].text);
  if (dictionary == nullptr || !dictionary->isRecord()) {
    return false;
  }
  const ScriptValue* value = dictionary->recordIf()->find(parameter.items[1].text);
  return value != nullptr && quickAnswerOf(*value, answer);
}

void VariableStore::handleAppleEvent_DictdeleteValue(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;
  List& items = input.items;
  variableDictionary(nameOfItem(items[0])).erase(RecordKey(nameOfItem(items[1])));
}

void VariableStore::handleAppleEvent_DictdeleteAllValue(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;
  List& items = input.items;
  variableDictionary(nameOfItem(items[0])).clear();
}

namespace {

/// The comparison item 2 asks for: only an exact comparison name sorts.
std::optional<Comparison> requestedOrder(const List& items) {
  if (items.size() < 2) {
    return std::nullopt;
  }
  return comparisonNamed(nameOfItem(items[1]));
}

}  // namespace

void VariableStore::handleAppleEvent_DictallKeys(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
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
  replyValue(log_, reply, ScriptValue(std::move(names)));
}

void VariableStore::handleAppleEvent_DictallValues(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  const Record& dictionary = dictionaryToRead(*this, nameOfItem(items[0]));
  List values;
  values.reserve(dictionary.size());
  for (const auto& [key, value] : dictionary) {
    values.push_back(value);
  }
  if (auto order = requestedOrder(items)) {
    sortValues(values, *order);
  }
  replyValue(log_, reply, ScriptValue(std::move(values)));
}

// --- Persistence

void VariableStore::loadScriptVarDic() {
  scriptVarDic_.clear();
  std::optional<ScriptValue> saved = defaults_.objectForKey(kStoreDefaultsKey);
  if (!saved) {
    return;
  }
  const Record* dictionaries = saved->recordIf();
  if (!dictionaries) {
    log_.write("Variable store: the user default \"Dict\" is not a record; the store starts empty");
    return;
  }
  for (const auto& [key, value] : *dictionaries) {
    if (!value.isRecord()) {
      log_.write("Variable store: saved dictionary \"" + shown(key) + "\" is not a record; skipped");
      continue;
    }
    // Values share their containers until one side changes them, so this
    // stores a copy of its own without copying anything now.
    scriptVarDic_.set(key, value);
  }
}

void VariableStore::saveToDefaults() {
  // The saved copy leaves out what the user defaults cannot hold, one log line
  // each; a dictionary whose variables all have a property-list form is
  // shared with the store as it stands.
  Record saved;
  for (const auto& [key, value] : scriptVarDic_) {
    const auto* name = std::get_if<std::string>(&key);
    const Record* dictionary = value.recordIf();
    if (!name || !dictionary || hasNul(*name)) {
      log_.write("Variable store: dictionary \"" + shown(key) + "\" is not saved: " +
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
      log_.write("Variable store: \"" + shown(variableKey) + "\" of dictionary \"" + *name +
                 "\" is not saved: " + *why);
    }
    saved.set(key, filtered ? ScriptValue(std::move(*filtered)) : value);
  }
  defaults_.setObject(kStoreDefaultsKey, ScriptValue(std::move(saved)));
  if (!defaults_.synchronize()) {
    log_.write("Variable store: the user defaults could not be written");
  }
}

}  // namespace quillet
