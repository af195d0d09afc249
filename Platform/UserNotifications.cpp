/*
 * A notification center for when there is no server: it answers at once, keeps no state and never
 * calls a handler.
 */
#include "Platform/UserNotifications.h"

namespace quillet {

namespace {

class UnavailableUserNotifications final : public UserNotificationCenter {
 public:
  bool isAvailable() override { return false; }
  UserNotificationCapabilities capabilities() override { return {}; }
  // 0 is the number that stands for no notification.
  uint64_t schedule(const UserNotificationRequest&) override { return 0; }
  void close(uint64_t) override {}
  void setActivationHandler(Activated) override {}
  void setClosedHandler(Closed) override {}
};

}  // namespace

UserNotificationCenter& unavailableUserNotifications() {
  static UnavailableUserNotifications center;
  return center;
}

}  // namespace quillet
