// The desktop's notification server over the session bus
// (org.freedesktop.Notifications, which GNOME Shell, Plasma, Xfce, dunst
// and mako serve), through GDBus.
//
// - Notify is sent without waiting; its answer (the server's number for
//   the notification) comes back on the main loop within a time-out.
// - Whether a server is there and what it announces are asked with short
//   time-outs, and kept until the name changes owner.
// - ActionInvoked and NotificationClosed count only from the bus name that
//   answered the Notify: another program cannot click the host's
//   notifications by emitting the signals.
// - A server that goes away takes its notifications with it: each is
//   reported closed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Platform/UserNotifications.h"

// GLib's own declarations, so this header needs no GLib include.
typedef struct _GDBusConnection GDBusConnection;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GCancellable GCancellable;        // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet {
class SystemLog;
}  // namespace quillet

namespace quillet::glib {

class FreedesktopNotifications final : public UserNotificationCenter {
 public:
  /// Bounds on the server's answers.
  static constexpr int kQueryTimeoutMs = 1000;
  /// The first question to a server that is only activatable starts it.
  static constexpr int kStartTimeoutMs = 2000;
  /// Notify may start the server first.
  static constexpr int kNotifyTimeoutMs = 5000;
  /// Notifications tracked at once; the oldest is forgotten beyond it.
  static constexpr size_t kMaxTracked = 1000;

  /// On the bus at `busAddress`, or the session bus when it is empty;
  /// connected on first use.
  explicit FreedesktopNotifications(SystemLog& log, std::string busAddress = {});
  ~FreedesktopNotifications() override;
  FreedesktopNotifications(const FreedesktopNotifications&) = delete;
  FreedesktopNotifications& operator=(const FreedesktopNotifications&) = delete;

  bool isAvailable() override;
  UserNotificationCapabilities capabilities() override;
  uint64_t schedule(const UserNotificationRequest& request) override;
  void close(uint64_t notification) override;
  void setActivationHandler(Activated activated) override { activated_ = std::move(activated); }
  void setClosedHandler(Closed closed) override { closed_ = std::move(closed); }

  // For the bus callbacks.
  void ownerChanged(const std::string& newOwner);
  void notifyAnswered(uint64_t notification, const std::string& sender, std::optional<uint32_t> serverId,
                      const std::string& failure);
  /// `parameters` is the signal's GVariant.
  void signalReceived(const char* sender, const char* signal, void* parameters);

 private:
  struct Tracked {
    /// The unique bus name that answered Notify; empty until it has.
    std::string server;
    uint32_t serverId = 0;
    bool closeAsked = false;
  };

  bool connect();
  void sendClose(const Tracked& tracked);
  std::optional<uint64_t> findTracked(const std::string& sender, uint32_t serverId) const;
  void forget(uint64_t notification, bool report);

  SystemLog& log_;
  std::string busAddress_;
  GDBusConnection* bus_ = nullptr;
  bool connectFailed_ = false;
  GCancellable* cancellable_ = nullptr;
  unsigned ownerSubscription_ = 0;
  unsigned signalSubscription_ = 0;
  /// The unique name owning org.freedesktop.Notifications, when known.
  std::optional<std::string> owner_;
  std::optional<UserNotificationCapabilities> capabilities_;
  uint64_t next_ = 1;
  std::map<uint64_t, Tracked> tracked_;
  Activated activated_;
  Closed closed_;
  bool loggedFailure_ = false;
};

}  // namespace quillet::glib
