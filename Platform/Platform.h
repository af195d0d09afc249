// The facilities a backend offers the host, gathered in one place. A backend
// owns the objects; the host only holds this view of them.
#pragma once

#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/DistributedNotifications.h"
#include "Platform/HostTrace.h"
#include "Platform/Image.h"
#include "Platform/InputState.h"
#include "Platform/LoginItems.h"
#include "Platform/Processes.h"
#include "Platform/RunLoop.h"
#include "Platform/Screens.h"
#include "Platform/StatusBar.h"
#include "Platform/SystemInfo.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"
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
  /// Broadcast notifications of other programs and the desktop's workspace
  /// notifications; a backend without them leaves the defaults.
  DistributedNotificationCenter& distributedNotifications = unavailableDistributedNotifications();
  WorkspaceNotificationCenter& workspaceNotifications = unavailableWorkspaceNotifications();
};

}  // namespace quillet
