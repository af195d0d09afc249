// The record commands: Dict/Dict works on a record kept in the variable
// store, Hndl/Dict on a record the script passes in. Both are thin layers
// over the record engine, which holds the operations themselves.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Brindle/VariableStore.h"
#include "Library/RecordEngine.h"
#include "Library/TextCase.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

/// Item `index`, or empty text when the script left it out.
ScriptValue argumentAt(const List& items, size_t index) {
  return index < items.size() ? items[index] : ScriptValue(std::string());
}

/// The one log line for an operation that refused its argument's kind.
std::string refusalLine(std::string_view command, const std::string& operation, std::string_view wanted) {
  return std::string(command) + " \"" + operation + "\": the argument is not " + std::string(wanted) +
         "; nothing was changed";
}

}  // namespace

void VariableStore::handleAppleEvent_DictHandleDict(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  Record& dictionary = variableDictionary(nameOfItem(items[0]));
  const std::string variableName = nameOfItem(items[1]);
  ScriptValue* variable = dictionary.find(variableName);
  if (!variable) {
    dictionary.set(RecordKey(variableName), ScriptValue(Record{}));
    variable = dictionary.find(variableName);
  }
  // Detaches a record still shared with the saved copy of the store (or with
  // a value handed out earlier), so the change lands in this variable only.
  Record* record = variable->mutableRecordIf();
  if (!record) {
    return;
  }
  const std::string operation = lowercaseString(nameOfItem(items[2]));
  RecordOperationResult outcome =
      handleNSMutableDictionary(*record, operation, argumentAt(items, 3), argumentAt(items, 4));
  if (!outcome.refusedArgument.empty()) {
    log_.write(refusalLine("Dict/Dict", operation, outcome.refusedArgument));
  }
  replyValue(log_, reply, outcome.result ? std::move(*outcome.result) : ScriptValue::missing());
}

void VariableStore::handleAppleEvent_DictHandle(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  // The parameter is this command's own copy, so the script's record is
  // never the one that changes.
  Record* record = items[0].mutableRecordIf();
  if (!record) {
    log_.write("Hndl/Dict: item 1 is not a record; nothing was done");
    return;
  }
  const std::string operation = lowercaseString(nameOfItem(items[1]));
  RecordOperationResult outcome =
      handleNSMutableDictionary(*record, operation, argumentAt(items, 2), argumentAt(items, 3));
  if (!outcome.refusedArgument.empty()) {
    log_.write(refusalLine("Hndl/Dict", operation, outcome.refusedArgument));
  }
  List answer;
  answer.reserve(2);
  answer.push_back(std::move(items[0]));
  answer.push_back(outcome.result ? std::move(*outcome.result) : ScriptValue::missing());
  replyValue(log_, reply, ScriptValue(std::move(answer)));
}

}  // namespace quillet
