/*
 * Builds script values and rectangles from short literals, and turns records and values back into
 * keys and text that a test can compare or print.
 */
#include "tests/support/TestValues.h"

#include "Library/TextForm.h"

namespace quillet::test {

Rect rect(double x, double y, double width, double height) { return Rect{Point{x, y}, Size{width, height}}; }

std::vector<std::string> keysOf(const Record& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record) {
    // std::get throws for a key that is not text, so the record may hold text keys only.
    keys.push_back(std::get<std::string>(key));
  }
  return keys;
}

Record textRecord(std::initializer_list<std::pair<std::string, ScriptValue>> entries) {
  Record record;
  for (const auto& [key, value] : entries) {
    record.set(key, value);
  }
  return record;
}

List texts(std::initializer_list<const char*> items) {
  List list;
  for (const char* item : items) {
    list.emplace_back(item);
  }
  return list;
}

// The check comes first because dereferencing an empty optional is undefined.
std::string shown(const std::optional<ScriptValue>& value) { return value ? textForm(*value) : "<none>"; }

}  // namespace quillet::test
