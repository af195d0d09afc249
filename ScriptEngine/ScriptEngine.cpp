/*
 * Carries host values to a script along the descriptor route: layered records are merged into
 * plain ones, arguments become descriptors, and a subroutine event takes them to the engine's
 * runHandler. LuaEngine overrides both callHandler forms and comes back here only for an instance
 * that is not its own. Saving also goes through the engine's virtual store.
 */
#include "ScriptEngine/ScriptEngine.h"

#include <utility>
#include <vector>

#include "Library/AtomicFile.h"
#include "ScriptEngine/DescriptorConversion.h"

namespace quillet {

ae::AppleEvent makeSubroutineEvent(std::string_view name, std::optional<ae::Descriptor> parameterList) {
  ae::AppleEvent event(kASAppleScriptSuite, kASSubroutineEvent);
  event.setParam(ae::keyASSubroutineName, ae::Descriptor::text(std::string(name)));
  if (parameterList) {
    event.setDirectParameter(std::move(*parameterList));
  }
  return event;
}

HandlerOutcome ScriptEngine::callHandler(ScriptInstance& instance, std::string_view handlerName, List arguments) {
  std::vector<ae::Descriptor> items;
  items.reserve(arguments.size());
  for (ScriptValue& argument : arguments) {
    std::optional<ae::Descriptor> converted = descriptorFromScriptValue(std::move(argument));
    if (!converted) {
      // Drops the items converted so far too: if the second of three has no form, the handler gets
      // none, not two shifted ones.
      return runHandler(instance, makeSubroutineEvent(handlerName, std::nullopt));
    }
    items.push_back(std::move(*converted));
  }
  // With no arguments this still sends an empty list, not an absent parameter.
  return runHandler(instance, makeSubroutineEvent(handlerName, ae::Descriptor::list(std::move(items))));
}

Record mergedRecord(const LayeredRecord& layered) {
  Record merged;
  // A `shared` that is not a record adds nothing, leaving just the own fields.
  if (const Record* shared = layered.shared.recordIf()) {
    merged = *shared;
  }
  for (const auto& [key, value] : layered.own) {
    merged.set(key, value);
  }
  return merged;
}

HandlerOutcome ScriptEngine::callHandler(ScriptInstance& instance, std::string_view handlerName, List given,
                                         const std::vector<LayeredRecord>& trailing) {
  given.reserve(given.size() + trailing.size());
  for (const LayeredRecord& layered : trailing) {
    given.emplace_back(mergedRecord(layered));
  }
  // Virtual, so an engine's override of the three-argument form receives the merged records.
  return callHandler(instance, handlerName, std::move(given));
}

bool saveToFile(ScriptEngine& engine, ScriptInstance& instance, const std::string& path) {
  std::optional<std::string> data = engine.store(instance);
  if (!data) {
    return false;
  }
  return writeFileAtomically(path, *data);
}

}  // namespace quillet
