// A Growl-compatible notification server, reached over the network
// protocol such servers speak. Calls never wait: registration and
// notifications are sent in the background, bounded in time, and a server
// that is absent or refuses is reported with one log line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

struct GrowlRegistration {
  std::string applicationName;
  /// Every notification name the application may post; all are enabled.
  std::vector<std::string> notificationNames;
};

struct GrowlNotification {
  std::string title;
  std::string description;
  std::string notificationName;
  std::optional<std::string> identifier;
  /// The picture as PNG data; empty for none.
  std::vector<std::uint8_t> picturePNG;
  bool sticky = false;
  int priority = 0;
};

class GrowlService {
 public:
  virtual ~GrowlService() = default;
  /// Registers the application with the server; later calls replace the
  /// registration. Notifications sent before the server has answered the
  /// registration wait for it.
  virtual void registerApplication(const GrowlRegistration& registration) = 0;
  /// Shows a notification. `clicked` runs on the main loop when the server
  /// reports that the user clicked it, at most once; it is dropped when
  /// the notification closes, times out or its connection is given up.
  virtual void notify(const GrowlNotification& notification, std::function<void()> clicked) = 0;
};

/// For backends without a network client: nothing is shown.
GrowlService& unavailableGrowl();

}  // namespace quillet
