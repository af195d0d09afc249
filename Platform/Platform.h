// The facilities a backend offers the host, gathered in one place. A backend
// owns the objects; the host only holds this view of them.
#pragma once

#include "Platform/Accessibility.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/CommandService.h"
#include "Platform/DesktopIntegration.h"
#include "Platform/DistributedNotifications.h"
#include "Platform/FolderEvents.h"
#include "Platform/Growl.h"
#include "Platform/HostTrace.h"
#include "Platform/HotKeys.h"
#include "Platform/Image.h"
#include "Platform/InputState.h"
#include "Platform/KeyboardLayout.h"
#include "Platform/LoginItems.h"
#include "Platform/NetworkConfiguration.h"
#include "Platform/Processes.h"
#include "Platform/RunLoop.h"
#include "Platform/Screens.h"
#include "Platform/Sound.h"
#include "Platform/StatusBar.h"
#include "Platform/SyntheticInput.h"
#include "Platform/SystemInfo.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"
#include "Platform/UserNotifications.h"
#include "Platform/WebViews.h"
#include "Platform/Windows.h"
#include "Platform/Workspace.h"
#include "Platform/WorkspaceNotifications.h"

namespace quillet {

struct Platform {
  RunLoop& runLoop;
  Workspace& workspace;
  ScreenList& screens;
  InputState& input;
  SystemLog& log;
  Bundle& bundle;
  SystemInfo& system;
  WindowSystem& windows;
  UserDefaults& defaults;
  Application& application;
  StatusBar& statusBar;
  ContextMenus& contextMenus;
  ImageLoader& images;
  LoginItems& loginItems;
  HostTrace& trace;
  /// Every backend starts real programs.
  Processes& processes = systemProcesses();
  /// The host's standard input is where its console reads the user's
  /// commands, so programs the host starts must not read it.
  bool standardInputIsConsole = false;
  /// Web-view windows; a backend without them leaves the default.
  WebViews& webViews = unavailableWebViews();
  /// Inbound commands from other programs; a backend without a bus leaves
  /// the default.
  CommandService& commandService = unavailableCommandService();
  // Hot keys and the keyboard layout; a backend without them leaves the
  // defaults (no hot key is accepted, no key types a character).
  HotKeyCenter& hotKeys = unavailableHotKeys();
  KeyboardLayout& keyboardLayout = noKeyboardLayout();
  /// Synthetic keyboard and mouse events; a backend without them leaves
  /// the default, which posts nothing.
  SyntheticInput& syntheticInput = unavailableSyntheticInput();
  // Network configuration keys and folder changes; a backend without them
  // leaves the defaults.
  NetworkConfiguration& networkConfiguration = unavailableNetworkConfiguration();
  FolderEvents& folderEvents = unavailableFolderEvents();
  /// Broadcast notifications of other programs and the desktop's workspace
  /// notifications; a backend without them leaves the defaults.
  DistributedNotificationCenter& distributedNotifications = unavailableDistributedNotifications();
  WorkspaceNotificationCenter& workspaceNotifications = unavailableWorkspaceNotifications();
  /// Other applications' accessibility elements; a backend without them
  /// leaves the default, where no application has an element.
  Accessibility& accessibility = unavailableAccessibility();
  /// A Growl-compatible notification server; a backend without a network
  /// client leaves the default, which shows nothing.
  GrowlService& growl = unavailableGrowl();
  /// Sound players; a backend without sound leaves the default, where every
  /// load fails.
  SoundSystem& sound = unavailableSound();
  /// The bundle's desktop entry (documents, URL schemes, services); a
  /// backend without a desktop to tell leaves the default.
  DesktopIntegration& desktopIntegration = unavailableDesktopIntegration();
  /// The desktop's notification server and what a click on a notification
  /// asks the desktop to do; a backend without them leaves the defaults,
  /// which show and open nothing.
  UserNotificationCenter& userNotifications = unavailableUserNotifications();
  WorkspaceActions& workspaceActions = unavailableWorkspaceActions();
};

}  // namespace quillet
