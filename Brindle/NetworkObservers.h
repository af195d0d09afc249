// The watched keys of the network configuration ("scnotificationlist") and
// their handlers: "do" followed by the key, with the key's value. A key's
// handler runs when its value changed since the host last saw it, in the
// order of the list, through the event gate; "runscnotificationhandler"
// runs every watched key's handler at once. None passes the event filter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Library/ScriptValue.h"

namespace quillet {

class HandlerCaller;
class NetworkConfiguration;
class SystemLog;

class NetworkObservers {
 public:
  NetworkObservers(NetworkConfiguration& configuration, SystemLog& log, HandlerCaller& handlers)
      : configuration_(configuration), log_(log), handlers_(handlers) {}
  /// Stops the configuration's watch.
  ~NetworkObservers();
  NetworkObservers(const NetworkObservers&) = delete;
  NetworkObservers& operator=(const NetworkObservers&) = delete;

  /// Starts watching the text keys of `keys` (others are left out with a
  /// log line). Only the first call counts: the watched keys never change
  /// afterwards.
  void setupSCNotification(const List& keys);
  /// Runs the handler of every watched key now, in order, with its current
  /// value (missing value when it has none); nothing before the first
  /// setupSCNotification.
  void updateSCNotification();

  /// The watched keys; none before setupSCNotification.
  const std::optional<std::vector<std::string>>& watchedKeys() const { return keys_; }

 private:
  /// The configuration told of a change: the handlers of the keys whose
  /// value changed run from the event gate.
  void configurationChanged();
  void runChangedHandlers();
  ScriptValue currentValue(size_t index);

  NetworkConfiguration& configuration_;
  SystemLog& log_;
  HandlerCaller& handlers_;
  std::optional<std::vector<std::string>> keys_;
  /// The value of each watched key as the script last heard of it (or as
  /// it was when watching began).
  std::vector<ScriptValue> seen_;
  /// A run of the changed handlers waits at the gate.
  bool runQueued_ = false;
};

}  // namespace quillet
