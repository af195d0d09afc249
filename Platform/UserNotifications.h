// The desktop's notification server: notifications the user sees outside
// the host's own windows, and the clicks on them. Calls never wait for the
// server to show anything: a notification is handed over in the background
// and the server's answers come back on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Image.h"

namespace quillet {

/// A button on a notification. The key comes back when it is clicked.
struct UserNotificationAction {
  std::string key;
  std::string label;
};

struct UserNotificationRequest {
  /// The name the server shows as the sender.
  std::string applicationName;
  std::string summary;
  /// The body as the server is to show it: markup only where the server
  /// announced "body-markup".
  std::string body;
  /// The key "default" is the click on the notification itself; servers do
  /// not show it as a button.
  std::vector<UserNotificationAction> actions;
  /// A sound-theme name to play; none plays the server's own choice.
  std::optional<std::string> soundName;
  /// No sound at all, whatever the server would play.
  bool suppressSound = false;
  /// A picture shown with the notification; none for the host's own icon.
  std::shared_ptr<const Image> image;
  /// 0 low, 1 normal, 2 critical.
  uint8_t urgency = 1;
};

struct UserNotificationCapabilities {
  /// The server reads a small markup in bodies (<b>, <i>, entities).
  bool bodyMarkup = false;
  /// The server shows actions and reports clicks on them.
  bool actions = false;
};

/// How a notification was activated: its contents (type 1) or one of its
/// buttons (type 2, with the button's key).
struct UserNotificationActivation {
  uint64_t notification = 0;
  int activationType = 0;
  std::string actionKey;
};

class UserNotificationCenter {
 public:
  using Activated = std::function<void(const UserNotificationActivation& activation)>;
  using Closed = std::function<void(uint64_t notification)>;

  virtual ~UserNotificationCenter() = default;
  /// Whether a server is there or can be started for the session. Answered
  /// within a bounded time.
  virtual bool isAvailable() = 0;
  /// What the server announces; nothing when it is not there.
  virtual UserNotificationCapabilities capabilities() = 0;
  /// Hands a notification to the server and returns the host's number for
  /// it (never 0); 0 when no server is there. Never waits for the server.
  virtual uint64_t schedule(const UserNotificationRequest& request) = 0;
  /// Removes a shown notification; a number the server no longer shows is
  /// ignored.
  virtual void close(uint64_t notification) = 0;
  /// Called on the main loop for a click on a notification of this center
  /// (only from the server that showed it).
  virtual void setActivationHandler(Activated activated) = 0;
  /// Called on the main loop when a notification went away without a click.
  virtual void setClosedHandler(Closed closed) = 0;
};

/// For backends without a notification server: declines every notification.
UserNotificationCenter& unavailableUserNotifications();

}  // namespace quillet
