// The network configuration as a store of keys: each key names one part of
// it ("State:/Network/Global/IPv4", "State:/Network/Interface/eth0/IPv4",
// "Setup:/System"...) and has a record of lists and texts as its value, or no
// value. The host reads keys and is told when the configuration may have
// changed; it compares the values itself.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

class NetworkConfiguration {
 public:
  /// The configuration may have changed since the last call (or since
  /// watching began). Main thread.
  using ChangeHandler = std::function<void()>;

  virtual ~NetworkConfiguration() = default;

  /// The current value of `key`; none when the key has no value (an
  /// interface that does not exist, no default route, a key not known).
  virtual std::optional<ScriptValue> copyValue(std::string_view key) = 0;
  /// Starts telling `handler` of changes, replacing an earlier handler; an
  /// empty handler stops. Changes that come close together are told once.
  virtual void setChangeHandler(ChangeHandler handler) = 0;
};

/// No configuration: every key has no value and nothing changes.
NetworkConfiguration& unavailableNetworkConfiguration();

}  // namespace quillet
