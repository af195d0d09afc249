// The actions of a click on a notification on an X11 desktop: a running
// application is brought forward through the window manager (EWMH), which
// raises and focuses its top-most window; everything else, and an
// application the window manager cannot raise, goes to the wrapped actions
// (GIO and the session bus).
#pragma once

#include <string>

#include "Platform/Workspace.h"

namespace quillet {
class SystemLog;
}  // namespace quillet

namespace quillet::desktop {

class XConnection;

class EwmhWorkspaceActions final : public WorkspaceActions {
 public:
  /// `connection` is the desktop backend's own X connection (none: no
  /// display, so every action goes to `fallback`).
  EwmhWorkspaceActions(XConnection* connection, WorkspaceActions& fallback, SystemLog& log);

  bool openURL(const std::string& url) override { return fallback_.openURL(url); }
  bool openFile(const std::string& path) override { return fallback_.openFile(path); }
  bool selectFile(const std::string& path) override { return fallback_.selectFile(path); }
  /// Asks the window manager to activate the most recently stacked client
  /// window whose _NET_WM_PID is the application's process
  /// (_NET_ACTIVE_WINDOW, as an application's request, at the current
  /// time). Without a window manager, or when the process has no window,
  /// the wrapped actions activate it.
  bool activateApplication(const RunningApplication& application) override;
  bool launchApplication(const std::string& desktopEntry) override { return fallback_.launchApplication(desktopEntry); }
  bool showSearchResults(const std::string& text) override { return fallback_.showSearchResults(text); }

  /// The client window of `pid` the window manager stacks highest; 0 when
  /// no window manager runs or the process has no client window.
  unsigned long topWindowOf(int pid) const;

 private:
  bool windowManagerRuns() const;

  XConnection* connection_;
  WorkspaceActions& fallback_;
  SystemLog& log_;
};

}  // namespace quillet::desktop
