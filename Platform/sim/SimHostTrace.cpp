#include "Platform/sim/SimHostTrace.h"

namespace quillet::sim {

void SimHostTrace::handlerCall(std::string_view name, const List& given) {
  if (recordCalls) {
    calls.push_back(Call{std::string(name), given});
  }
  if (onCall) {
    onCall(name, given);
  }
}

void SimHostTrace::handlerFailed(std::string_view name, std::string_view message) {
  failures.push_back(std::string(name) + ": " + std::string(message));
}

}  // namespace quillet::sim
