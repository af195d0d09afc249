// The running applications of an X11 desktop: the processes of the windows
// the window manager lists (EWMH), then the other Quillet hosts of the user.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "Platform/SystemLog.h"
#include "Platform/Workspace.h"

typedef struct _XDisplay Display;                 // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GAppInfoMonitor GAppInfoMonitor;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

/// One desktop entry, as far as matching windows to applications needs it.
struct DesktopEntryInfo {
  /// "org.example.Editor.desktop"
  std::string id;
  std::string path;
  /// The localized Name.
  std::string name;
  /// StartupWMClass, lower-cased; empty when the entry has none.
  std::string startupWMClass;
  /// The file names of the programs Exec and TryExec start.
  std::string execProgram;
  std::string tryExecProgram;
};

/// The applications, in the order of the root window's _NET_CLIENT_LIST
/// (one entry per process, windows without _NET_WM_PID grouped by
/// WM_CLASS), then the Quillet hosts of this user that have no window, then
/// this host when it is not listed yet. The active application is the
/// process of _NET_ACTIVE_WINDOW. Without a window manager only the
/// Quillet hosts are listed.
class EwmhWorkspace final : public Workspace {
 public:
  /// `display` is the GDK display's Xlib connection; `current` describes
  /// this host; `quilletExecutable` is the path of the quillet program, by
  /// which other hosts are recognised.
  EwmhWorkspace(Display* display, SystemLog& log, RunningApplication current, std::string quilletExecutable);
  ~EwmhWorkspace() override;
  EwmhWorkspace(const EwmhWorkspace&) = delete;
  EwmhWorkspace& operator=(const EwmhWorkspace&) = delete;

  std::vector<RunningApplication> runningApplications() const override;
  /// From the active window alone, without the client list or the scan of
  /// processes. Its process is described from that window, where the list
  /// describes a process with several windows from the first one listed.
  std::optional<RunningApplication> activeApplication() const override;
  RunningApplication currentApplication() const override;
  std::optional<std::string> fullPathForApplication(const std::string& name) const override;

 private:
  struct WindowFacts;
  struct HostEntry {
    unsigned long long startTime = 0;
    std::optional<RunningApplication> application;  ///< none: not a Quillet host
  };

  /// The process that owns the active window; 0 when none is known.
  pid_t activeProcess(unsigned long* activeWindow) const;
  /// What the window's properties say, read once per window.
  const WindowFacts& factsOf(unsigned long window) const;
  WindowFacts readFacts(unsigned long window) const;
  /// The window's process on this machine; 0 when it names none.
  pid_t processOf(unsigned long window) const;
  RunningApplication applicationOfWindow(const WindowFacts& facts) const;
  /// The Quillet host running as `pid`, through the per-process cache; none
  /// when the process is not one (or is gone).
  std::optional<RunningApplication> quilletHost(pid_t pid) const;
  std::optional<RunningApplication> describeHost(pid_t pid) const;
  const DesktopEntryInfo* matchEntry(const WindowFacts& facts, const std::optional<std::string>& executable) const;
  void refreshEntries() const;

  friend struct EwmhWorkspaceSignals;

  Display* display_;
  SystemLog& log_;
  RunningApplication current_;
  std::string quilletExecutable_;
  pid_t ownPid_;
  uid_t ownUid_;
  /// Atoms by name, interned once.
  std::map<std::string, unsigned long> atoms_;

  GAppInfoMonitor* appInfoMonitor_ = nullptr;
  mutable bool entriesStale_ = true;
  /// The folders the entries were read from, in order: a change of
  /// XDG_DATA_HOME or XDG_DATA_DIRS reads them again.
  mutable std::vector<std::string> entryFolders_;
  /// Every folder read, with its modification time then (-1: missing).
  mutable std::vector<std::pair<std::string, long long>> entryStamps_;
  mutable std::vector<DesktopEntryInfo> entries_;
  mutable std::map<pid_t, HostEntry> hosts_;
  /// Windows of the last client list.
  mutable std::map<unsigned long, WindowFacts> windows_;
  mutable bool loggedNoClientList_ = false;
};

/// The desktop entries under "applications" in `folders` (searched in that
/// order, sub-folders included; an id found first hides the same id later;
/// hidden entries left out).
std::vector<DesktopEntryInfo> readDesktopEntries(const std::vector<std::string>& folders);

}  // namespace quillet::desktop
