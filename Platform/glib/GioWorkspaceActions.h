// What a click on a notification asks of the desktop, through GIO and the
// session bus. Nothing here waits: each action starts and reports a
// failure later with one log line.
// - URLs and files open with GIO's default application for the scheme or
//   the file's type.
// - A file is shown selected through org.freedesktop.FileManager1.ShowItems
//   (Nautilus, Dolphin, Nemo, Caja, Thunar); without a file manager that
//   serves it, its folder opens instead.
// - An application is launched from its desktop entry.
// - A running application is brought forward through
//   org.freedesktop.Application.Activate under its application id (the
//   interface of D-Bus activatable applications); others are left as they
//   are, as only the window manager could raise them.
// - Search: KRunner's query (org.kde.krunner), started on demand where the
//   session can start it. GNOME Shell offers no call that opens its search
//   with a text, so elsewhere the request gets one log line.
#pragma once

#include <string>

#include "Platform/Workspace.h"

typedef struct _GDBusConnection GDBusConnection;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GCancellable GCancellable;        // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet {
class SystemLog;
}  // namespace quillet

namespace quillet::glib {

class GioWorkspaceActions final : public WorkspaceActions {
 public:
  /// Bound on each bus call.
  static constexpr int kCallTimeoutMs = 2000;

  /// On the bus at `busAddress`, or the session bus when it is empty;
  /// connected on first use.
  explicit GioWorkspaceActions(SystemLog& log, std::string busAddress = {});
  ~GioWorkspaceActions() override;
  GioWorkspaceActions(const GioWorkspaceActions&) = delete;
  GioWorkspaceActions& operator=(const GioWorkspaceActions&) = delete;

  bool openURL(const std::string& url) override;
  bool openFile(const std::string& path) override;
  bool selectFile(const std::string& path) override;
  bool activateApplication(const RunningApplication& application) override;
  bool launchApplication(const std::string& desktopEntry) override;
  bool showSearchResults(const std::string& text) override;

  /// Opens the URI with its default application; a failure is logged.
  void openURI(const std::string& uri, const std::string& what);
  SystemLog& log() { return log_; }

 private:
  GDBusConnection* bus();

  SystemLog& log_;
  std::string busAddress_;
  GDBusConnection* bus_ = nullptr;
  bool connectFailed_ = false;
  GCancellable* cancellable_ = nullptr;
};

}  // namespace quillet::glib
