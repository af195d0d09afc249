// A stand-in for the script engine whose answers a test decides.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScriptEngine/ScriptEngine.h"

namespace quillet::test {

/// A script engine whose answers a test decides. Loading succeeds for any
/// file that exists; every handler call is recorded.
class FakeScriptEngine final : public ScriptEngine {
 public:
  struct Call {
    std::string path;
    std::string handler;
    std::optional<ae::Descriptor> parameters;
  };
  using Responder = std::function<HandlerOutcome(const Call& call)>;

  std::unique_ptr<ScriptInstance> load(const std::string& path) override;
  HandlerOutcome runHandler(ScriptInstance& instance, const ae::AppleEvent& subroutineEvent) override;
  std::optional<std::string> store(ScriptInstance& instance) override;

  /// Answers every call; by default, a null result.
  Responder respond;
  std::vector<Call> calls;
  int loadCount = 0;
  /// What store() produces; none makes storing fail.
  std::optional<std::string> storedData;
};

/// The arguments a call was given, without the two trailing records.
List givenArguments(const FakeScriptEngine::Call& call);

/// The outcome of a handler the script does not define.
HandlerOutcome noHandlerOutcome(const std::string& handler);
HandlerOutcome errorOutcome(int64_t number, const std::string& message);

}  // namespace quillet::test
