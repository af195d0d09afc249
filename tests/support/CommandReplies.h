// Sending an inbound command in a test and reading what it answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Library/ScriptValue.h"
#include "ScriptEngine/EventManager.h"

namespace quillet::test {

/// What an inbound command answered: its value, or its error.
struct CommandAnswer {
  std::optional<ScriptValue> value;
  std::optional<int64_t> errorNumber;
  std::string errorMessage;
};

/// Dispatches one inbound command with the parameter (none: no direct
/// parameter) and reads the reply back as host values.
CommandAnswer sendCommand(ae::EventManager& events, FourCharCode eventClass, FourCharCode eventID,
                          const std::optional<ScriptValue>& parameter);

}  // namespace quillet::test
