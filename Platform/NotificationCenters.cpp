/*
 * Gives a backend without notification centers two defaults that drop each handler they are given,
 * so no observer is ever called.
 */
#include "Platform/DistributedNotifications.h"
#include "Platform/WorkspaceNotifications.h"

namespace quillet {

namespace {

class UnavailableDistributedNotifications final : public DistributedNotificationCenter {
 public:
  bool available() const override { return false; }
  bool addObserver(const std::string&, Handler) override { return false; }
};

class UnavailableWorkspaceNotifications final : public WorkspaceNotificationCenter {
 public:
  void addObserver(const std::string&, Handler) override {}
};

}  // namespace

DistributedNotificationCenter& unavailableDistributedNotifications() {
  // A function-local static, built on the first call and kept until exit, so the reference a
  // Platform holds by default stays valid.
  static UnavailableDistributedNotifications center;
  return center;
}

WorkspaceNotificationCenter& unavailableWorkspaceNotifications() {
  static UnavailableWorkspaceNotifications center;
  return center;
}

}  // namespace quillet
