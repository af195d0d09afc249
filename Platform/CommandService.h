// Inbound commands that other programs of the same user send the running
// host, each answered once, whenever the host is ready to run it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

/// A service request another program sent: the service's name (a menu
/// title or the message the bundle declares; empty for its first service)
/// and the pasteboard's data by type.
struct ServiceRequest {
  std::string name;
  std::optional<std::vector<std::string>> fileNames;
  std::optional<std::string> text;
  std::optional<std::string> url;
  /// Types other than the three above were given.
  bool otherTypes = false;
};

/// The answer to a service request: the text that replaces the requester's
/// selection when one is set, or the reason it was refused.
struct ServiceAnswer {
  std::optional<std::string> replacement;
  bool failed = false;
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
  using ServiceRespond = std::function<void(ServiceAnswer)>;
  using ServiceHandler = std::function<void(ServiceRequest, ServiceRespond)>;

  /// Starts serving with `handler`, or stops when it is empty.
  virtual void serve(Handler handler) = 0;
  /// The same for service requests; a service without them ignores it.
  virtual void serveServices(ServiceHandler /*handler*/) {}  // NOLINT(performance-unnecessary-value-param)
};

/// The service of a backend that offers none: nothing reaches the host.
CommandService& unavailableCommandService();

}  // namespace quillet
