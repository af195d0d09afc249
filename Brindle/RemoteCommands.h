// Inbound commands and service requests from other programs: each command
// runs through the same dispatcher as the script's own sends, each service
// request as a request of the desktop's services would, once no handler is
// running, and the reply or error goes back to the sender.
#pragma once

#include <string>
#include <vector>

#include "Library/ScriptValue.h"
#include "Platform/CommandService.h"
#include "Platform/DesktopIntegration.h"

namespace quillet {

namespace ae {
class EventManager;
}  // namespace ae

class EventGate;
class Services;

class RemoteCommands {
 public:
  /// Service requests are served when `services` is given, for the
  /// services the Info.plist `info` declares under NSServices; a reply's
  /// replacement text goes on the clipboard of `desktop`, when given.
  RemoteCommands(CommandService& service, ae::EventManager& events, EventGate& gate, Services* services = nullptr,
                 const Record& info = Record(), DesktopIntegration* desktop = nullptr);
  /// Stops serving: commands that still wait are refused by the service.
  ~RemoteCommands();
  RemoteCommands(const RemoteCommands&) = delete;
  RemoteCommands& operator=(const RemoteCommands&) = delete;

  /// Runs one command now, as the dispatcher answers it.
  RemoteAnswer run(const RemoteCommand& command) const;
  /// Runs one service request now.
  ServiceAnswer runService(const ServiceRequest& request) const;

  /// The names a service request may give: each NSServices entry's menu
  /// title (NSMenuItem's "default") and message (NSMessage), in order.
  static std::vector<std::string> declaredServiceNames(const Record& info);

 private:
  CommandService& service_;
  ae::EventManager& events_;
  EventGate& gate_;
  Services* services_;
  DesktopIntegration* desktop_;
  std::vector<std::string> serviceNames_;
};

}  // namespace quillet
