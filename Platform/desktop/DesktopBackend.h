// The desktop backend: Quillet in a Linux desktop session, on the GLib main
// loop, with a GApplication whose id comes from the bundle identifier, so a
// second start of the same bundle reaches the running one. The status item
// is a StatusNotifierItem on the session bus with its menu exported over
// com.canonical.dbusmenu; screens, input state and the running applications
// come from the backend's own X connection. Pop-up and context menus are GTK
// menus, in the GTK part (GtkPart.h), loaded with the first of them; GTK is
// held to its X11 backend (XWayland on a Wayland session): menus and windows
// are placed at global coordinates, which Wayland does not give its clients.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Backend.h"
#include "Platform/desktop/AtspiLoader.h"
#include "Platform/desktop/DesktopContextMenus.h"
#include "Platform/desktop/EwmhWorkspace.h"
#include "Platform/desktop/EwmhWorkspaceActions.h"
#include "Platform/desktop/EwmhWorkspaceEvents.h"
#include "Platform/desktop/GtkLoader.h"
#include "Platform/desktop/StatusNotifierItem.h"
#include "Platform/desktop/WebkitLoader.h"
#include "Platform/desktop/X11HotKeys.h"
#include "Platform/desktop/X11InputState.h"
#include "Platform/desktop/XConnection.h"
#include "Platform/desktop/XTestInput.h"
#include "Platform/desktop/XkbKeyboardLayout.h"
#include "Platform/desktop/XrandrScreens.h"
#include "Platform/glib/ApplicationId.h"
#include "Platform/glib/BusCommandService.h"
#include "Platform/glib/FreedesktopNotifications.h"
#include "Platform/glib/GioDesktopIntegration.h"
#include "Platform/glib/GioWorkspaceActions.h"
#include "Platform/glib/GlibApplication.h"
#include "Platform/glib/GlibRunLoop.h"
#include "Platform/glib/GntpGrowl.h"
#include "Platform/glib/LazySound.h"
#include "Platform/glib/SessionBusNotifications.h"
#include "Platform/glib/SystemWorkspaceNotifications.h"
#include "Platform/memory/MemoryWindowList.h"
#include "Platform/memory/PlistBundle.h"
#include "Platform/pixbuf/PixbufImageLoader.h"
#include "Platform/posix/InotifyFolderEvents.h"
#include "Platform/posix/NetlinkNetworkConfiguration.h"
#include "Platform/posix/PlistUserDefaults.h"
#include "Platform/posix/PosixSystemInfo.h"
#include "Platform/posix/SyslogSystemLog.h"
#include "Platform/posix/XdgLoginItems.h"

typedef struct _GApplication GApplication;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

/// Why this session cannot run the desktop backend (no display, no session
/// bus, the X display cannot be opened); none when it can. GTK is not
/// loaded for it.
std::optional<std::string> desktopUnavailable();

/// GLib's application machinery, with the reopen of a running application
/// that was started again.
class DesktopApplication final : public GlibApplication {
 public:
  DesktopApplication(GlibRunLoop& runLoop, GtkLoader& gtk) : GlibApplication(runLoop), gtk_(gtk) {}
  /// The running application was started again: asks the delegate, as a
  /// reopen of the application (with visible windows only when the GTK part
  /// is loaded and shows one).
  void reopen();

 private:
  GtkLoader& gtk_;
};

/// Handler calls go nowhere on the desktop: the item itself shows them.
class SilentHostTrace final : public HostTrace {
 public:
  bool wantsHandlerCalls() const override { return false; }
  void handlerCall(std::string_view, const List&) override {}
};

class DesktopBackend final : public Backend {
 public:
  /// Serves the bundle at `bundlePath`, an absolute path that bundleProblem
  /// accepts, in a session where desktopUnavailable() answered none. When
  /// the bundle already runs, the running copy is reopened and
  /// handedToRunningInstance() answers true; nothing else is set up.
  explicit DesktopBackend(const std::string& bundlePath);
  ~DesktopBackend() override;
  DesktopBackend(const DesktopBackend&) = delete;
  DesktopBackend& operator=(const DesktopBackend&) = delete;

  Platform view() override;
  int run(ApplicationDelegate& delegate) override;
  Application& application() override { return application_; }
  bool handedToRunningInstance() const override { return handedOff_; }
  void handOver(const std::vector<std::string>& items) override;

  const std::string& applicationId() const { return applicationId_; }
  SniStatusBar& statusBar() { return *statusBar_; }

 private:
  static void onActivate(GApplication* application, void* self);
  /// The desktop's integer setting `name` (XSETTINGS, read once), none
  /// when no settings manager publishes it.
  std::optional<int> desktopSetting(const char* name);
  int windowScale();
  int doubleClickMilliseconds();

  std::string name_;
  GlibRunLoop runLoop_;
  SyslogSystemLog log_;
  memory::PlistBundle bundle_;
  std::string applicationId_;
  GApplication* gApplication_ = nullptr;
  bool handedOff_ = false;
  /// Commands from other programs, on the connection that holds the id.
  std::unique_ptr<BusCommandService> commandService_;
  GtkLoader gtk_{log_};
  DesktopApplication application_{runLoop_, gtk_};

  // Set up only in the copy that runs (not handed off).
  std::string domain_;
  std::unique_ptr<PlistUserDefaults> defaults_;
  /// The backend's own X connection, which outlives every user of it.
  std::unique_ptr<XConnection> xConnection_;
  std::unique_ptr<XrandrScreens> screens_;
  std::unique_ptr<X11InputState> input_;
  std::unique_ptr<EwmhWorkspace> workspace_;
  PosixSystemInfo system_;
  memory::MemoryWindowList windows_;
  std::optional<std::map<std::string, int>> settings_;
  std::unique_ptr<LazyMenuPopper> popper_;
  std::unique_ptr<SniStatusBar> statusBar_;
  std::unique_ptr<DesktopContextMenus> contextMenus_;
  std::unique_ptr<pixbuf::PixbufImageLoader> images_;
  std::unique_ptr<XdgLoginItems> loginItems_;
  WebkitLoader webkit_{log_};
  std::unique_ptr<LazyWebViews> webViews_;
  SilentHostTrace trace_;
  // Hot keys and the keyboard layout, on the backend's own X connection.
  std::unique_ptr<X11HotKeys> hotKeys_;
  std::unique_ptr<XkbKeyboardLayout> keyboardLayout_;

  /// Synthetic keys and clicks, with XTest on the backend's connection.
  std::unique_ptr<XTestInput> syntheticInput_;
  // Network configuration keys and folder changes.
  NetlinkNetworkConfiguration networkConfiguration_{runLoop_, log_};
  InotifyFolderEvents folderEvents_{runLoop_, log_};
  /// Broadcast notifications from the session bus.
  glib::SessionBusNotifications distributedNotifications_{log_};
  /// Workspace notifications: the system's (logind, screen saver, volumes)
  /// and the window manager's, which start with their first observation.
  glib::SystemWorkspaceNotifications workspaceNotifications_{log_};
  /// Sound, with GStreamer loaded on the first sound.
  LazySound sound_{log_};
  /// The desktop's notification server and the actions of a click on a
  /// notification, over the session bus.
  glib::FreedesktopNotifications userNotifications_{log_};
  glib::GioWorkspaceActions workspaceActions_{log_};
  /// The same, with a running application raised through the window
  /// manager first.
  std::unique_ptr<EwmhWorkspaceActions> ewmhWorkspaceActions_;
  std::unique_ptr<EwmhWorkspaceEvents> workspaceEvents_;
  /// Other applications' accessibility, with the AT-SPI module loaded on
  /// first use.
  LazyAccessibility accessibility_{log_};
  /// The desktop entry, and the clipboard that holds service replies (made
  /// with the first reply, on the backend's X connection).
  std::unique_ptr<GioDesktopIntegration> desktopIntegration_;
  /// Growl over GNTP, at the server the user defaults name.
  glib::GntpGrowl growl_{log_,
                         [this] { return defaults_ ? glib::gntpSettingsFrom(*defaults_) : glib::GntpSettings{}; }};
};

}  // namespace quillet::desktop
