/*
 * Plays the script engine without running a script: load hands out an instance that holds just its
 * path, and runHandler records the call with that path before the test's responder decides the
 * outcome.
 */
#include "tests/support/FakeScriptEngine.h"

#include <utility>

#include "ScriptEngine/DescriptorConversion.h"

namespace quillet::test {

namespace {

class FakeInstance final : public ScriptInstance {
 public:
  explicit FakeInstance(std::string p) : path(std::move(p)) {}
  std::string path;
};

}  // namespace

std::unique_ptr<ScriptInstance> FakeScriptEngine::load(const std::string& path) {
  // The file has to be readable, but its contents are not looked at. A failed load is not counted.
  if (access(path.c_str(), R_OK) != 0) {
    return nullptr;
  }
  ++loadCount;
  return std::make_unique<FakeInstance>(path);
}

HandlerOutcome FakeScriptEngine::runHandler(ScriptInstance& instance, const ae::AppleEvent& subroutineEvent) {
  Call call;
  // The cast is unchecked, so the instance must be one that load made.
  call.path = static_cast<FakeInstance&>(instance).path;
  if (const ae::Descriptor* name = subroutineEvent.param(ae::keyASSubroutineName); name && name->textIf()) {
    call.handler = *name->textIf();
  }
  if (const ae::Descriptor* parameters = subroutineEvent.directParameter()) {
    call.parameters = *parameters;
  }
  // Recorded before the responder runs, so the responder finds its own call last in calls.
  calls.push_back(call);
  if (respond) {
    return respond(call);
  }
  return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
}

std::optional<std::string> FakeScriptEngine::store(ScriptInstance& instance) {
  (void)instance;
  return storedData;
}

List givenArguments(const FakeScriptEngine::Call& call) {
  List given;
  if (call.parameters) {
    // A list of five gives its first three items; one with fewer than two, or parameters that are
    // no list, gives an empty result.
    if (auto list = listFromDescriptor(*call.parameters); list && list->size() >= 2) {
      given.assign(list->begin(), list->end() - 2);
    }
  }
  return given;
}

HandlerOutcome noHandlerOutcome(const std::string& handler) {
  return errorOutcome(ae::errAEEventNotHandled, "«" + handler + "» : the AppleEvent was not handled by any handler");
}

HandlerOutcome errorOutcome(int64_t number, const std::string& message) {
  ScriptErrorInfo error;
  error.number = number;
  error.message = message;
  error.appName = "Quillet";
  return HandlerOutcome{std::nullopt, error};
}

}  // namespace quillet::test
