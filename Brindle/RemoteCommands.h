// Inbound commands from other programs: each one runs through the same
// dispatcher as the script's own sends, once no handler is running, and its
// reply or error goes back to the sender.
#pragma once

#include "Platform/CommandService.h"

namespace quillet {

namespace ae {
class EventManager;
}  // namespace ae

class EventGate;

class RemoteCommands {
 public:
  RemoteCommands(CommandService& service, ae::EventManager& events, EventGate& gate);
  /// Stops serving: commands that still wait are refused by the service.
  ~RemoteCommands();
  RemoteCommands(const RemoteCommands&) = delete;
  RemoteCommands& operator=(const RemoteCommands&) = delete;

  /// Runs one command now, as the dispatcher answers it.
  RemoteAnswer run(const RemoteCommand& command) const;

 private:
  CommandService& service_;
  ae::EventManager& events_;
  EventGate& gate_;
};

}  // namespace quillet
