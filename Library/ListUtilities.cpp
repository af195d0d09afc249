#include "Library/ListUtilities.h"

#include <algorithm>

#include "Library/TextCase.h"
#include "Library/ValueEquality.h"

namespace quillet {

void addObjectToFront(List& list, const ScriptValue& value, size_t maxCount) {
  // The value may be an item of the list itself; keep a copy before erasing.
  ScriptValue front = value;
  list.erase(
      std::remove_if(list.begin(), list.end(), [&](const ScriptValue& item) { return valuesEqual(item, front); }),
      list.end());
  list.insert(list.begin(), std::move(front));
  if (list.size() > maxCount) {
    list.resize(maxCount);
  }
}

List lowercaseStringArray(const List& list) {
  List lowered;
  lowered.reserve(list.size());
  for (const ScriptValue& item : list) {
    if (const std::string* text = item.textIf()) {
      lowered.emplace_back(lowercaseString(*text));
    } else {
      lowered.push_back(item);
    }
  }
  return lowered;
}

}  // namespace quillet
