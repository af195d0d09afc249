// Notification centers for tests: observations are kept in order and a test
// posts notifications to them, which reach every matching observer at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform/DistributedNotifications.h"
#include "Platform/WorkspaceNotifications.h"

namespace quillet::sim {

class SimDistributedNotifications final : public DistributedNotificationCenter {
 public:
  bool available() const override { return true; }
  bool addObserver(const std::string& name, Handler handler) override {
    observers.emplace_back(name, std::move(handler));
    return true;
  }
  /// Runs every observer of the notification's name; answers how many ran.
  size_t post(const DistributedNotification& notification) {
    size_t ran = 0;
    // An observer added by a handler sees only later notifications.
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

class SimWorkspaceNotifications final : public WorkspaceNotificationCenter {
 public:
  void addObserver(const std::string& name, Handler handler) override {
    observers.emplace_back(name, std::move(handler));
  }
  size_t post(const WorkspaceNotification& notification) {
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

}  // namespace quillet::sim
