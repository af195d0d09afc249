#include "ScriptEngine/ScriptEngine.h"

#include "Library/AtomicFile.h"

namespace quillet {

ae::AppleEvent makeSubroutineEvent(std::string_view name, std::optional<ae::Descriptor> parameterList) {
  ae::AppleEvent event(kASAppleScriptSuite, kASSubroutineEvent);
  event.setParam(ae::keyASSubroutineName, ae::Descriptor::text(std::string(name)));
  if (parameterList) {
    event.setDirectParameter(std::move(*parameterList));
  }
  return event;
}

bool saveToFile(ScriptEngine& engine, ScriptInstance& instance, const std::string& path) {
  std::optional<std::string> data = engine.store(instance);
  if (!data) {
    return false;
  }
  return writeFileAtomically(path, *data);
}

}  // namespace quillet
