#include "Library/RecordEngine.h"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "Library/Comparison.h"
#include "Library/TextCase.h"
#include "Library/TextForm.h"
#include "Library/ValueEquality.h"

namespace quillet {

namespace {

constexpr std::string_view kNeedsRecord = "a record";
constexpr std::string_view kNeedsList = "a list";

/// A key as the script sees it in a list of keys. Keys the script wrote are
/// text; a keyword key of the script language goes out as its four
/// characters, the same way the store's own key listing shows one.
ScriptValue keyAsValue(const RecordKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) {
    return ScriptValue(*text);
  }
  return ScriptValue(std::get<FourCharCode>(key).toString());
}

ScriptValue countValue(size_t count) {
  // A record never comes near 2^31 entries; clamp rather than wrap if it did.
  constexpr auto kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  return ScriptValue::int32(static_cast<int32_t>(count < kMax ? count : kMax));
}

/// The order a1 asks for: only an exact comparison name given as text sorts.
std::optional<Comparison> requestedOrder(const ScriptValue& a1) {
  const std::string* name = a1.textIf();
  return name ? comparisonNamed(*name) : std::nullopt;
}

/// Same keys, equal values (under valuesEqual), whatever the key order.
bool recordsEqual(const Record& a, const Record& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (const auto& [key, value] : a) {
    const ScriptValue* other = b.find(key);
    if (!other || !valuesEqual(value, *other)) {
      return false;
    }
  }
  return true;
}

void removeKeys(Record& record, const List& keys) {
  std::unordered_set<std::string> doomed;
  doomed.reserve(keys.size());
  for (const ScriptValue& key : keys) {
    doomed.insert(recordKeyOfItem(key));
  }
  // Erasing one key at a time moves the tail each time; one pass that keeps
  // the survivors stays linear however many keys are listed.
  bool anyPresent = false;
  for (const auto& [key, value] : record) {
    const auto* text = std::get_if<std::string>(&key);
    if (text && doomed.count(*text) != 0) {
      anyPresent = true;
      break;
    }
  }
  if (!anyPresent) {
    return;
  }
  Record kept;
  for (const auto& [key, value] : record) {
    const auto* text = std::get_if<std::string>(&key);
    if (!text || doomed.count(*text) == 0) {
      kept.set(key, value);
    }
  }
  record = std::move(kept);
}

}  // namespace

std::string recordKeyOfItem(const ScriptValue& item) {
  if (const std::string* text = item.textIf()) {
    return *text;
  }
  return textForm(item);
}

RecordOperationResult handleNSMutableDictionary(Record& record, std::string_view operation, const ScriptValue& a1,
                                                const ScriptValue& a2) {
  const std::string name = lowercaseString(operation);
  RecordOperationResult out;

  if (name == "objectforkey") {
    if (const ScriptValue* value = record.find(recordKeyOfItem(a1))) {
      out.result = *value;
    }
  } else if (name == "allkeysforobject") {
    List keys;
    for (const auto& [key, value] : record) {
      if (valuesEqual(value, a1)) {
        keys.push_back(keyAsValue(key));
      }
    }
    out.result = ScriptValue(std::move(keys));
  } else if (name == "setobjectforkey") {
    // The value comes first and the key second.
    record.set(RecordKey(recordKeyOfItem(a2)), a1);
  } else if (name == "removeobjectforkey") {
    record.erase(RecordKey(recordKeyOfItem(a1)));
  } else if (name == "count") {
    out.result = countValue(record.size());
  } else if (name == "setdict" || name == "setdictionary") {
    if (const Record* entries = a1.recordIf()) {
      record = *entries;
    } else {
      out.refusedArgument = kNeedsRecord;
    }
  } else if (name == "removeallobjects") {
    record.clear();
  } else if (name == "removeobjectsforkeys") {
    if (const List* keys = a1.listIf()) {
      removeKeys(record, *keys);
    } else {
      out.refusedArgument = kNeedsList;
    }
  } else if (name == "allkeys") {
    List keys;
    keys.reserve(record.size());
    for (const auto& [key, value] : record) {
      keys.push_back(keyAsValue(key));
    }
    if (auto order = requestedOrder(a1)) {
      sortValues(keys, *order);
    }
    out.result = ScriptValue(std::move(keys));
  } else if (name == "allvalues") {
    List values;
    values.reserve(record.size());
    for (const auto& [key, value] : record) {
      values.push_back(value);
    }
    if (auto order = requestedOrder(a1)) {
      sortValues(values, *order);
    }
    out.result = ScriptValue(std::move(values));
  } else if (name == "isequaltodictionary" || name == "isequaltorecord") {
    if (const Record* other = a1.recordIf()) {
      out.result = ScriptValue::int32(recordsEqual(record, *other) ? 1 : 0);
    } else {
      out.refusedArgument = kNeedsRecord;
    }
  }
  return out;
}

}  // namespace quillet
