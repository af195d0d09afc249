// Inbound commands that other programs of the same user send the running
// host, each answered once, whenever the host is ready to run it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Library/ScriptValue.h"

namespace quillet {

/// One command as another program sent it.
struct RemoteCommand {
  /// The command's class and ID, each four characters.
  std::string eventClass;
  std::string eventID;
  /// The direct parameter; none when the sender gave none.
  std::optional<ScriptValue> parameter;
};

/// The answer to a command: its reply value (none when it replies nothing),
/// or the error it failed with.
struct RemoteAnswer {
  std::optional<ScriptValue> reply;
  bool failed = false;
  int64_t errorNumber = 0;
  std::string errorMessage;
};

/// Serves the commands of other programs. The answer may be given later
/// than the call of the handler (once the host has run the command), but
/// exactly once; a sender that went away meanwhile is not an error.
class CommandService {
 public:
  using Respond = std::function<void(RemoteAnswer)>;
  using Handler = std::function<void(RemoteCommand, Respond)>;

  virtual ~CommandService() = default;
  /// Starts serving with `handler`, or stops when it is empty.
  virtual void serve(Handler handler) = 0;
};

/// The service of a backend that offers none: nothing reaches the host.
CommandService& unavailableCommandService();

}  // namespace quillet
