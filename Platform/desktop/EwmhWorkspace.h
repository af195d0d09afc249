// The running applications of an X11 desktop: the processes of the windows
// the window manager lists (EWMH), then the other Quillet hosts of the user.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "Platform/SystemLog.h"
#include "Platform/Workspace.h"
#include "Platform/posix/DesktopEntries.h"

typedef struct _XDisplay Display;                 // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef union _XEvent XEvent;                     // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GAppInfoMonitor GAppInfoMonitor;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

class XConnection;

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
///
/// The active application is kept between calls and read again only after
/// the server said _NET_ACTIVE_WINDOW changed, or the active window's
/// process, class or application id changed or the window went, or the
/// entry folders changed (inotify): a call that finds nothing changed makes
/// no request to the server and no file-system call. The entry matched to a
/// window is kept per class and program until the entry folders change.
class EwmhWorkspace final : public Workspace {
 public:
  /// `connection` is the desktop backend's own X connection (none: no
  /// display, so no windows); `current` describes this host;
  /// `quilletExecutable` is the path of the quillet program, by which other
  /// hosts are recognised.
  EwmhWorkspace(XConnection* connection, SystemLog& log, RunningApplication current, std::string quilletExecutable);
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
  /// Brings the kept active window and application up to date with the
  /// events and entry changes seen so far.
  void refreshActive() const;
  void readActive() const;
  void onEvent(const XEvent& event);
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
  const DesktopEntryInfo* findEntry(const WindowFacts& facts, const std::string& program) const;
  /// Reads the entries again when they may have changed; true when it did.
  bool refreshEntries() const;
  /// Whether a variable the entry folders come from reads otherwise than at
  /// the last call.
  bool folderVariablesChanged() const;
  void watchEntryFolders() const;

  friend struct EwmhWorkspaceSignals;

  XConnection* connection_;
  Display* display_;
  int listener_ = 0;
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
  /// XDG_DATA_HOME, XDG_DATA_DIRS and HOME as last read (none: unset).
  mutable std::array<std::optional<std::string>, 3> folderVariables_;
  mutable bool folderVariablesRead_ = false;
  /// Every folder read, with its modification time then (-1: missing).
  mutable std::vector<std::pair<std::string, long long>> entryStamps_;
  mutable std::vector<DesktopEntryInfo> entries_;
  /// The entry index matched per window class, application id and program
  /// (-1: none); emptied when the entries are read again.
  mutable std::map<std::string, long> matches_;
  mutable FolderChangeWatch entryWatch_;
  /// Whether entryWatch_ sees every folder read; when not, the folders'
  /// times are checked at each call instead.
  mutable bool entryWatchComplete_ = false;
  unsigned int entryWatchSource_ = 0;

  /// The active window as last read (None: none), the window whose events
  /// are selected for it, and its application.
  mutable bool activeKnown_ = false;
  mutable unsigned long activeWindow_ = 0;
  mutable unsigned long watchedWindow_ = 0;
  mutable pid_t activePid_ = 0;
  mutable std::optional<RunningApplication> activeApplication_;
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
