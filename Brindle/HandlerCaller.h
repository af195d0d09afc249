// How a subsystem runs a script handler without knowing the delegate.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

class HandlerCaller {
 public:
  /// Runs the handler in the main script with the standard trailing
  /// arguments and interprets its result. The arguments are taken, not
  /// copied, on their way to the script: a caller with a large text moves
  /// it in.
  virtual void doAppleScriptWithFunction(std::string_view name, List argv) = 0;
  /// doAppleScriptWithFunction with a two-item list: name, argument list.
  virtual void doAppleScriptWithArray(List nameAndArguments) = 0;
  /// Calls "do" + eventName with the given arguments when the event filter
  /// accepts the event; nothing once the host is ending. What an event
  /// source does.
  virtual void runEventHandler(std::string_view eventName, List given) = 0;
  /// What an event source does with the work that runs its handler: hands
  /// it to the host's event gate, which runs it at once when no handler is
  /// running and otherwise when the running one (and any work that came
  /// first) is done. A handler running another one by command calls it
  /// directly instead: that call nests, it is not an event.
  virtual void submitEvent(std::function<void()> work) = 0;
  /// submitEvent for a timer that fell due: the work also waits while a
  /// menu of the host is shown, and a firing of `timer` (the timer's name)
  /// that comes while an earlier one still waits on the menu is dropped.
  virtual void submitTimerEvent(std::string timer, std::function<void()> work) = 0;

 protected:
  ~HandlerCaller() = default;
};

}  // namespace quillet
