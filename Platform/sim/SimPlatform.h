// The test backend: every facility is a plain object that tests set up and
// inspect. It is made of the in-memory parts of Platform/memory, which the
// production backends without a desktop use too, and of what only tests
// control: the run loop on a virtual clock, the log, the defaults, the
// application, the login items and the handler trace kept in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Platform.h"
#include "Platform/memory/MemoryHotKeys.h"
#include "Platform/memory/MemoryInputState.h"
#include "Platform/memory/MemoryScreens.h"
#include "Platform/memory/MemoryWindowList.h"
#include "Platform/memory/MemoryWorkspace.h"
#include "Platform/memory/PlistBundle.h"
#include "Platform/posix/PosixSystemInfo.h"
#include "Platform/sim/SimAccessibility.h"
#include "Platform/sim/SimDesktopIntegration.h"
#include "Platform/sim/SimHostTrace.h"
#include "Platform/sim/SimImageLoader.h"
#include "Platform/sim/SimKeyboardLayout.h"
#include "Platform/sim/SimLoginItems.h"
#include "Platform/sim/SimNotificationCenters.h"
#include "Platform/sim/SimRunLoop.h"
#include "Platform/sim/SimSound.h"
#include "Platform/sim/SimStatusBar.h"
#include "Platform/sim/SimSyntheticInput.h"
#include "Platform/sim/SimSystemObservations.h"
#include "Platform/sim/SimUserNotifications.h"
#include "Platform/sim/SimWebViews.h"

namespace quillet::sim {

// The production parts in memory under the names tests know them by.
using SimWorkspace = memory::MemoryWorkspace;
using SimScreens = memory::MemoryScreens;
using SimInputState = memory::MemoryInputState;
using SimBundle = memory::PlistBundle;
using SimWindowSystem = memory::MemoryWindowList;
using SimHotKeys = memory::MemoryHotKeys;

class SimSystemLog final : public SystemLog {
 public:
  void write(std::string_view line) override;
  /// Lines that contain `text`.
  std::vector<std::string> linesContaining(std::string_view text) const;

  std::vector<std::string> lines;
  bool echoToStderr = false;
};

/// Real figures by default; a test may set its own.
class SimSystemInfo final : public SystemInfo {
 public:
  int32_t processorCount() const override { return processors ? *processors : real_.processorCount(); }
  int64_t physicalMemory() const override { return memory ? *memory : real_.physicalMemory(); }

  std::optional<int32_t> processors;
  std::optional<int64_t> memory;

 private:
  PosixSystemInfo real_;
};

class SimWindow final : public Window {
 public:
  SimWindow(Rect f, bool v) : frameRect(f), visible(v) {}
  Rect frame() const override { return frameRect; }
  bool isVisible() const override { return visible; }

  Rect frameRect;
  bool visible;
};

/// User defaults in memory; synchronize() only counts.
class SimUserDefaults final : public UserDefaults {
 public:
  std::optional<ScriptValue> objectForKey(std::string_view key) const override;
  void setObject(std::string_view key, const ScriptValue& value) override { values.set(std::string(key), value); }
  void removeObjectForKey(std::string_view key) override { values.erase(RecordKey(std::string(key))); }
  bool synchronize() override {
    ++synchronizeCount;
    return true;
  }

  Record values;
  int synchronizeCount = 0;
};

/// Terminating runs the delegate's applicationWillTerminate once and then
/// only records that the application ended.
class SimApplication final : public Application {
 public:
  void setDelegate(ApplicationDelegate* d) override { delegate = d; }
  void terminate() override;
  bool isTerminating() const override { return terminating; }

  /// The platform opening the running application again.
  bool reopen(bool hasVisibleWindows = false);

  ApplicationDelegate* delegate = nullptr;
  bool terminating = false;
  int terminateRequests = 0;
};

/// Every sim facility, owned together, with the Platform view the host takes.
class SimPlatform {
 public:
  explicit SimPlatform(std::string bundlePath);
  Platform view();

  SimRunLoop runLoop;
  SimWorkspace workspace;
  SimScreens screens;
  SimInputState input;
  SimSystemLog log;
  SimBundle bundle;
  SimSystemInfo system;
  SimWindowSystem windows;
  SimUserDefaults defaults;
  SimApplication application;
  SimMenuTracker menus;
  SimStatusBar statusBar{menus};
  SimContextMenus contextMenus{menus};
  /// Real decoding, as on every backend; remote images when the test
  /// delivers them.
  SimImageLoader images{runLoop};
  /// A list in memory: no test can reach the session's real login items.
  SimLoginItems loginItems;
  SimHostTrace trace;
  SimWebViews webViews;
  // Hot keys and the keyboard layout: registrations a test presses, and a
  // US layout until the test gives another table.
  SimHotKeys hotKeys;
  SimKeyboardLayout keyboardLayout;

  // Synthetic input: the events the host posted, in order.
  SimSyntheticInput syntheticInput;
  // Network configuration keys and folder changes, as the test drives them.
  SimNetworkConfiguration networkConfiguration;
  SimFolderEvents folderEvents;
  // Notification centers a test posts to.
  SimDistributedNotifications distributedNotifications;
  SimWorkspaceNotifications workspaceNotifications;
  // Other applications' element trees, as the test builds them.
  SimAccessibility accessibility{runLoop};
  // Sound players whose end of playback the test reports.
  SimSound sound;
  SimDesktopIntegration desktopIntegration;
  // Notification servers and the desktop's actions on a click.
  SimGrowl growl;
  SimUserNotifications userNotifications;
  SimWorkspaceActions workspaceActions;
};

}  // namespace quillet::sim
