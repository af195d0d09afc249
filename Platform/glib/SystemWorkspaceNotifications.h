// The workspace notifications a Linux system gives without a window system:
// sleep, wake and power-off from logind's PrepareForSleep and
// PrepareForShutdown, the session's Active property (logind, system bus),
// the screen saver's ActiveChanged (session bus) and volumes from GIO's
// volume monitor. Each source starts with the first observation of one of
// its names; a source that is absent logs once and stays silent. While a
// sleep or power-off name is observed, a logind "delay" inhibitor is held so
// the handler runs before the system goes down; it is released when the
// notification's last copy goes (after the handler returned).
//
// A backend with a window system adds the application and workspace
// notifications through post().
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "Platform/WorkspaceNotifications.h"

namespace quillet {

class SystemLog;

namespace glib {

class SystemWorkspaceNotifications final : public WorkspaceNotificationCenter {
 public:
  /// Empty addresses mean the system and session buses of the environment.
  explicit SystemWorkspaceNotifications(SystemLog& log, std::string systemBusAddress = {},
                                        std::string sessionBusAddress = {});
  ~SystemWorkspaceNotifications() override;
  SystemWorkspaceNotifications(const SystemWorkspaceNotifications&) = delete;
  SystemWorkspaceNotifications& operator=(const SystemWorkspaceNotifications&) = delete;

  void addObserver(const std::string& name, Handler handler) override;
  /// Runs every observer of the notification's name, in the order they were added.
  void post(const WorkspaceNotification& notification);
  /// Whether any observer of `name` exists.
  bool observes(std::string_view name) const;
  /// Called with each name the first time it is observed, for the sources a
  /// backend adds itself.
  void setFirstObservationHandler(std::function<void(const std::string& name)> handler) {
    firstObservation_ = std::move(handler);
  }

  /// Whether a sleep or power-off inhibitor is held now (for tests).
  bool holdsInhibitor(std::string_view what) const;
  /// Whether every call to the buses asked for so far has been answered.
  bool settled() const;

  struct State;

 private:
  std::multimap<std::string, Handler, std::less<>> handlers_;
  std::function<void(const std::string&)> firstObservation_;
  std::shared_ptr<State> state_;
};

}  // namespace glib
}  // namespace quillet
