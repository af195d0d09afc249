// The list commands: Dict/List works on a list kept in the variable store,
// Hndl/List on a copy of a list the script passes in. Both are thin layers
// over the list engine.
#include <string>
#include <utility>

#include "Brindle/VariableStore.h"
#include "Library/ListEngine.h"
#include "Library/TextCase.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

/// Argument `index` (from 0) of the command, or empty text when it is absent.
ScriptValue argumentAt(const List& items, size_t index) {
  return index < items.size() ? items[index] : ScriptValue("");
}

}  // namespace

void VariableStore::handleAppleEvent_DictHandleList(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  Record& dictionary = variableDictionary(nameOfItem(items[0]));
  const RecordKey name(nameOfItem(items[1]));
  ScriptValue* variable = dictionary.find(name);
  if (!variable) {
    dictionary.set(name, ScriptValue(List{}));
    variable = dictionary.find(name);
  } else if (!variable->isList()) {
    return;
  }
  // Detaches a list still shared with the saved copy of the store, or with
  // a value the script was handed earlier, before changing it.
  List& list = *variable->mutableListIf();
  const std::string operation = lowercaseString(nameOfItem(items[2]));
  ListOperationResult outcome =
      handleNSMutableArray(list, operation, argumentAt(items, 3), argumentAt(items, 4), argumentAt(items, 5));
  if (outcome.logLine) {
    log_.write(*outcome.logLine);
  }
  if (outcome.error) {
    reply.setError(ae::errAEParamError, std::move(*outcome.error));
    return;
  }
  replyValue(log_, reply, outcome.result ? std::move(*outcome.result) : ScriptValue::missing());
}

void VariableStore::handleAppleEvent_ListHandle(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  List* given = items[0].mutableListIf();
  if (!given) {
    log_.write("Hndl/List : item 1 is not a list; nothing done");
    return;
  }
  List list = std::move(*given);
  const std::string operation = lowercaseString(nameOfItem(items[1]));
  ListOperationResult outcome =
      handleNSMutableArray(list, operation, argumentAt(items, 2), argumentAt(items, 3), argumentAt(items, 4));
  if (outcome.logLine) {
    log_.write(*outcome.logLine);
  }
  if (outcome.error) {
    reply.setError(ae::errAEParamError, std::move(*outcome.error));
    return;
  }
  List answer;
  answer.reserve(2);
  answer.emplace_back(std::move(list));
  answer.push_back(outcome.result ? std::move(*outcome.result) : ScriptValue::missing());
  replyValue(log_, reply, ScriptValue(std::move(answer)));
}

}  // namespace quillet
