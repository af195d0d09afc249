/*
 * Lower-cases record keys by building a new record, and fills in for absent values from two
 * process-wide placeholders, one for records and one for lists, so changing one leaves the other
 * as it was.
 */
#include "Library/RecordUtilities.h"

#include "Library/TextCase.h"

namespace quillet {

namespace {

// The static is built on the first call, and the returned reference lets the setter overwrite the
// same object that setObjectOrNull later reads.
ScriptValue& recordNullPlaceholder() {
  static ScriptValue placeholder;
  return placeholder;
}

ScriptValue& listNullPlaceholder() {
  static ScriptValue placeholder;
  return placeholder;
}

}  // namespace

Record lowercaseKeyDictionary(const Record& record) {
  Record result;
  for (const auto& [key, value] : record) {
    RecordKey newKey = key;
    if (const auto* text = std::get_if<std::string>(&key)) {
      newKey = lowercaseString(*text);
    }
    if (const Record* inner = value.recordIf()) {
      result.set(std::move(newKey), lowercaseKeyDictionary(*inner));
    } else {
      result.set(std::move(newKey), value);
    }
  }
  return result;
}

void setObjectOrNull(Record& record, const std::optional<ScriptValue>& value, RecordKey key) {
  record.set(std::move(key), value ? *value : recordNullPlaceholder());
}

void setSetObjectNullValue(ScriptValue placeholder) { recordNullPlaceholder() = std::move(placeholder); }

void addObjectOrNull(List& list, const std::optional<ScriptValue>& value) {
  list.push_back(value ? *value : listNullPlaceholder());
}

void setAddObjectOrNullObject(ScriptValue placeholder) { listNullPlaceholder() = std::move(placeholder); }

}  // namespace quillet
