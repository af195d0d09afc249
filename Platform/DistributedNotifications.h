// Broadcast notifications of other programs: a name, an object and user
// information, observed by name.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Library/ScriptValue.h"

namespace quillet {

struct DistributedNotification {
  std::string name;
  /// The notification's object as text; none when it has none.
  std::optional<std::string> object;
  /// The user information: texts, numbers and, to a bounded depth, lists
  /// and records of them. Empty when there is none.
  Record userInfo;
};

class DistributedNotificationCenter {
 public:
  using Handler = std::function<void(const DistributedNotification&)>;

  virtual ~DistributedNotificationCenter() = default;
  /// Whether notifications can arrive at all (a session bus exists).
  virtual bool available() const = 0;
  /// Adds one observation of `name`: every notification of that name runs
  /// `handler` once on the main loop, in the order the notifications came.
  /// Observing a name twice runs both handlers. Answers false, with one log
  /// line, when the name cannot be observed.
  virtual bool addObserver(const std::string& name, Handler handler) = 0;
};

/// The center of a backend without a message bus: observes nothing.
DistributedNotificationCenter& unavailableDistributedNotifications();

/// The most notifications a center keeps waiting for their handlers; later
/// ones are dropped until the handlers catch up.
inline constexpr size_t kMaxQueuedNotifications = 10000;

}  // namespace quillet
