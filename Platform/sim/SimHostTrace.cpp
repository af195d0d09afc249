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

}  // namespace quillet::sim
