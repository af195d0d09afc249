// The headless backend: a real main loop, clock and system log, user
// defaults kept on disk, and the in-memory parts of Platform/memory for
// everything a desktop would provide (screens, input, windows, the other
// running applications). It runs a utility from a terminal on a machine
// without a desktop session.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "Library/KeyNames.h"
#include "Platform/Backend.h"
#include "Platform/SyntheticInput.h"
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
#include "Platform/headless/Console.h"
#include "Platform/headless/NamedKeyboardLayout.h"
#include "Platform/headless/SingleInstance.h"
#include "Platform/memory/MemoryContextMenus.h"
#include "Platform/memory/MemoryHotKeys.h"
#include "Platform/memory/MemoryInputState.h"
#include "Platform/memory/MemoryScreens.h"
#include "Platform/memory/MemoryStatusBar.h"
#include "Platform/memory/MemoryWindowList.h"
#include "Platform/memory/MemoryWorkspace.h"
#include "Platform/memory/MenuTracker.h"
#include "Platform/memory/PlistBundle.h"
#include "Platform/pixbuf/PixbufImageLoader.h"
#include "Platform/posix/InotifyFolderEvents.h"
#include "Platform/posix/NetlinkNetworkConfiguration.h"
#include "Platform/posix/PlistUserDefaults.h"
#include "Platform/posix/PosixSystemInfo.h"
#include "Platform/posix/SyslogSystemLog.h"
#include "Platform/posix/XdgLoginItems.h"

namespace quillet::headless {

/// The application machinery, with the reopen that a later start of the
/// same bundle asks for.
class HeadlessApplication final : public GlibApplication {
 public:
  using GlibApplication::GlibApplication;
  /// No window is ever shown without a desktop.
  void reopen() {
    if (delegate() != nullptr && !isTerminating()) {
      delegate()->applicationShouldHandleReopen(false);
    }
  }
};

class HeadlessBackend final : public Backend {
 public:
  /// Serves the bundle at `bundlePath`, an absolute path that bundleProblem
  /// accepts. SIGINT, SIGTERM and SIGHUP terminate the application from then
  /// on. The console reads its commands from `consoleInput` once run()
  /// starts the main loop, and prints to `consoleOutput`. When the bundle
  /// runs already (see SingleInstance), the running copy is reopened and
  /// handedToRunningInstance() answers true, or, when it cannot be reached,
  /// runningElsewhere() says which process runs it; the user defaults are
  /// then not read, and only those two may be asked.
  explicit HeadlessBackend(const std::string& bundlePath, int consoleInput = 0, FILE* consoleOutput = stdout);
  HeadlessBackend(const HeadlessBackend&) = delete;
  HeadlessBackend& operator=(const HeadlessBackend&) = delete;

  Platform view() override;
  int run(ApplicationDelegate& delegate) override;
  Application& application() override { return application_; }
  bool handedToRunningInstance() const override { return instance_.role() == SingleInstance::Role::kHandedOver; }
  void handOver(const std::vector<std::string>& items) override { instance_.handOver(items); }
  std::optional<std::string> runningElsewhere() const override;

  /// The user-defaults domain: the bundle's CFBundleIdentifier, or its file
  /// name when it has no usable one.
  const std::string& defaultsDomain() const { return domain_; }

 private:
  // In construction order: the log comes before everything that may write
  // to it.
  std::string name_;
  GlibRunLoop runLoop_;
  SyslogSystemLog log_;
  memory::PlistBundle bundle_;
  HeadlessApplication application_{runLoop_};
  SingleInstance instance_;
  /// Commands from other programs, on the connection that holds the id.
  std::unique_ptr<BusCommandService> commandService_;
  std::unique_ptr<GioDesktopIntegration> desktopIntegration_;
  // Read only in the copy that runs the bundle.
  std::string domain_;
  std::optional<PlistUserDefaults> defaults_;
  memory::MemoryWorkspace workspace_;
  memory::MemoryScreens screens_;
  memory::MemoryInputState input_;
  PosixSystemInfo system_;
  memory::MemoryWindowList windows_;
  memory::MenuTracker menus_;
  memory::MemoryStatusBar statusBar_{menus_};
  memory::MemoryContextMenus contextMenus_{menus_};
  pixbuf::PixbufImageLoader images_{runLoop_};
  XdgLoginItems loginItems_;
  // Network configuration keys and folder changes.
  NetlinkNetworkConfiguration networkConfiguration_{runLoop_, log_};
  InotifyFolderEvents folderEvents_{runLoop_, log_};
  /// Shows the status item and its menus on the terminal and takes the
  /// user's clicks and choices as typed commands.
  Console console_;
  /// Where the console reads; programs the host starts get /dev/null when
  /// this is the host's standard input.
  int consoleInput_;
  // Hot keys, pressed from the console, and a US keyboard layout (none when
  // the machine has no keyboard data), with the console's own key names.
  memory::MemoryHotKeys hotKeys_;
  std::unique_ptr<NamedKeyboardLayout> keyboardLayout_;
  std::unique_ptr<KeyNames> consoleKeyNames_;
  /// No desktop to post keys and clicks to: they are dropped, with one log
  /// line the first time.
  std::unique_ptr<SyntheticInput> syntheticInput_ = makeDroppingSyntheticInput(log_, "no desktop session");
  /// Broadcast notifications, from the session bus when there is one.
  glib::SessionBusNotifications distributedNotifications_{log_};
  /// The system's workspace notifications (logind, screen saver, volumes).
  glib::SystemWorkspaceNotifications workspaceNotifications_{log_};
  /// Sound, with GStreamer loaded on the first sound.
  LazySound sound_{log_};
  /// Growl over GNTP, at the server the user defaults name.
  glib::GntpGrowl growl_{log_,
                         [this] { return defaults_ ? glib::gntpSettingsFrom(*defaults_) : glib::GntpSettings{}; }};
  /// The desktop's notification server and the actions of a click on a
  /// notification, over the session bus.
  glib::FreedesktopNotifications userNotifications_{log_};
  glib::GioWorkspaceActions workspaceActions_{log_};
};

}  // namespace quillet::headless
