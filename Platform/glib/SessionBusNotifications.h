// Broadcast notifications from the session bus, on a connection of their
// own: one match rule per requested name (its `Posted` form and, for a name
// that parses as interface.member, that signal too), the messages taken on
// GDBus's worker thread into a bounded queue and handed to the observers on
// the main loop, one at a time and in order. Nothing runs while nothing
// arrives.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/DistributedNotifications.h"

namespace quillet {

class SystemLog;

namespace glib {

class SessionBusNotifications final : public DistributedNotificationCenter {
 public:
  /// `address` is the bus to use; empty means the session bus of the
  /// environment. Nothing connects until the first observation.
  explicit SessionBusNotifications(SystemLog& log, std::string address = {});
  ~SessionBusNotifications() override;
  SessionBusNotifications(const SessionBusNotifications&) = delete;
  SessionBusNotifications& operator=(const SessionBusNotifications&) = delete;

  bool available() const override;
  bool addObserver(const std::string& name, Handler handler) override;

  /// The longest match rule the bus accepts.
  static constexpr size_t kMaxMatchRuleLength = 1024;
  /// Notifications dropped because the queue was full, over the whole run.
  size_t droppedCount() const;
  /// Whether every match rule asked for so far has been answered by the bus.
  bool matchRulesSettled() const;

  struct Shared;

 private:
  bool connect();

  SystemLog& log_;
  std::string address_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace glib
}  // namespace quillet
