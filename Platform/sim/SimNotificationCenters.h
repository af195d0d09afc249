// Notification centers for tests: observations are kept in order and a test
// posts notifications to them, which reach every matching observer at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform/DistributedNotifications.h"
#include "Platform/WorkspaceNotifications.h"

namespace quillet::sim {

/// The observations of one kind of notification, by name, in order.
template <typename Notification>
class SimObservations {
 public:
  using Handler = std::function<void(const Notification&)>;

  /// Runs every observer of the notification's name; answers how many ran.
  /// An observer added by a handler sees only later notifications.
  size_t post(const Notification& notification) {
    size_t ran = 0;
    const size_t count = observers.size();
    for (size_t i = 0; i < count; ++i) {
      if (observers[i].first == notification.name) {
        Handler handler = observers[i].second;
        handler(notification);
        ++ran;
      }
    }
    return ran;
  }

  std::vector<std::pair<std::string, Handler>> observers;
};

class SimDistributedNotifications final : public DistributedNotificationCenter,
                                          public SimObservations<DistributedNotification> {
 public:
  using Handler = DistributedNotificationCenter::Handler;
  bool available() const override { return true; }
  bool addObserver(const std::string& name, Handler handler) override {
    observers.emplace_back(name, std::move(handler));
    return true;
  }
};

class SimWorkspaceNotifications final : public WorkspaceNotificationCenter,
                                        public SimObservations<WorkspaceNotification> {
 public:
  using Handler = WorkspaceNotificationCenter::Handler;
  void addObserver(const std::string& name, Handler handler) override {
    observers.emplace_back(name, std::move(handler));
  }
};

}  // namespace quillet::sim
