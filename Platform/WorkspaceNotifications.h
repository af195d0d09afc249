// Notifications of the desktop itself: applications launched, ended,
// activated and deactivated, sleep and wake, the screens asleep and awake,
// the session active or not, volumes mounted and unmounted, the current
// workspace changed and the system powering off.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Library/ScriptValue.h"
#include "Platform/Workspace.h"

namespace quillet {

/// The names a script observes, as the original platform gives them.
namespace workspace_names {
inline constexpr std::string_view kDidLaunchApplication = "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr std::string_view kDidTerminateApplication = "NSWorkspaceDidTerminateApplicationNotification";
inline constexpr std::string_view kDidActivateApplication = "NSWorkspaceDidActivateApplicationNotification";
inline constexpr std::string_view kDidDeactivateApplication = "NSWorkspaceDidDeactivateApplicationNotification";
inline constexpr std::string_view kWillSleep = "NSWorkspaceWillSleepNotification";
inline constexpr std::string_view kDidWake = "NSWorkspaceDidWakeNotification";
inline constexpr std::string_view kScreensDidSleep = "NSWorkspaceScreensDidSleepNotification";
inline constexpr std::string_view kScreensDidWake = "NSWorkspaceScreensDidWakeNotification";
inline constexpr std::string_view kSessionDidBecomeActive = "NSWorkspaceSessionDidBecomeActiveNotification";
inline constexpr std::string_view kSessionDidResignActive = "NSWorkspaceSessionDidResignActiveNotification";
inline constexpr std::string_view kDidMount = "NSWorkspaceDidMountNotification";
inline constexpr std::string_view kWillUnmount = "NSWorkspaceWillUnmountNotification";
inline constexpr std::string_view kDidUnmount = "NSWorkspaceDidUnmountNotification";
inline constexpr std::string_view kActiveSpaceDidChange = "NSWorkspaceActiveSpaceDidChangeNotification";
inline constexpr std::string_view kWillPowerOff = "NSWorkspaceWillPowerOffNotification";

inline constexpr std::array<std::string_view, 15> kAll = {kDidLaunchApplication,
                                                          kDidTerminateApplication,
                                                          kDidActivateApplication,
                                                          kDidDeactivateApplication,
                                                          kWillSleep,
                                                          kDidWake,
                                                          kScreensDidSleep,
                                                          kScreensDidWake,
                                                          kSessionDidBecomeActive,
                                                          kSessionDidResignActive,
                                                          kDidMount,
                                                          kWillUnmount,
                                                          kDidUnmount,
                                                          kActiveSpaceDidChange,
                                                          kWillPowerOff};
}  // namespace workspace_names

/// The user-information key of a volume's mount path.
inline constexpr std::string_view kDevicePathKey = "NSDevicePath";

struct WorkspaceNotification {
  std::string name;
  /// The notification's own entries (the mount path of a volume, say).
  Record userInfo;
  /// The application concerned, for the application notifications.
  std::optional<RunningApplication> application;
  /// Held until the observer's handler has returned: a notification that
  /// comes before the system sleeps or powers off keeps the system waiting
  /// (within the system's own bound) while any copy of it is alive.
  std::shared_ptr<const void> delay;
};

class WorkspaceNotificationCenter {
 public:
  using Handler = std::function<void(const WorkspaceNotification&)>;

  virtual ~WorkspaceNotificationCenter() = default;
  /// Adds one observation of `name`. Names the desktop has no source for are
  /// observed too and never arrive. Observing a name twice runs both handlers.
  virtual void addObserver(const std::string& name, Handler handler) = 0;
};

/// The center of a backend without a desktop: nothing arrives.
WorkspaceNotificationCenter& unavailableWorkspaceNotifications();

}  // namespace quillet
