/*
 * Keeps handler calls in a list when recordCalls is set and passes them to onCall when there is
 * one, while failures are kept whatever those two say.
 */
#include "Platform/sim/SimHostTrace.h"

namespace quillet::sim {

void SimHostTrace::handlerCall(std::string_view name, const List& given) {
  if (recordCalls) {
    calls.push_back(Call{std::string(name), given});
  }
  // With recordCalls on, callsNamed already finds this call here.
  if (onCall) {
    onCall(name, given);
  }
}

std::vector<SimHostTrace::Call> SimHostTrace::callsNamed(std::string_view name) const {
  std::vector<Call> found;
  for (const Call& call : calls) {
    if (call.name == name) {
      found.push_back(call);
    }
  }
  return found;
}

void SimHostTrace::handlerFailed(std::string_view name, std::string_view message) {
  failures.push_back(std::string(name) + ": " + std::string(message));
}

}  // namespace quillet::sim
