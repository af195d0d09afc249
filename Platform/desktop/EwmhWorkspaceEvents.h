// The workspace notifications of an X11 desktop: applications launched and
// ended (the processes of the window manager's client list), activated and
// deactivated (the process of the active window) and the current workspace
// changed (_NET_CURRENT_DESKTOP). The root window's property changes are
// read on the backend's X connection; the applications are described by
// the EwmhWorkspace, once all listeners have seen the events of a batch.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

#include "Platform/Workspace.h"

namespace quillet::glib {
class SystemWorkspaceNotifications;
}  // namespace quillet::glib

namespace quillet::desktop {

class XConnection;

class EwmhWorkspaceEvents {
 public:
  /// Posts to `center`; watches nothing until start().
  EwmhWorkspaceEvents(XConnection* connection, Workspace& workspace, glib::SystemWorkspaceNotifications& center);
  ~EwmhWorkspaceEvents();
  EwmhWorkspaceEvents(const EwmhWorkspaceEvents&) = delete;
  EwmhWorkspaceEvents& operator=(const EwmhWorkspaceEvents&) = delete;

  /// Starts watching when `name` is one of the names this source gives.
  void observe(const std::string& name);

 private:
  void start();
  void onProperty(unsigned long atom);
  /// Compares the applications and the active one with what they were.
  void compare();
  long currentDesktop() const;

  XConnection* connection_;
  Workspace& workspace_;
  glib::SystemWorkspaceNotifications& center_;
  bool started_ = false;
  int listener_ = 0;
  unsigned long clientListAtom_ = 0;
  unsigned long activeWindowAtom_ = 0;
  unsigned long currentDesktopAtom_ = 0;
  unsigned int idle_ = 0;
  bool listChanged_ = false;
  bool activeChanged_ = false;
  std::map<pid_t, RunningApplication> applications_;
  std::optional<RunningApplication> active_;
  long desktop_ = -1;
};

}  // namespace quillet::desktop
