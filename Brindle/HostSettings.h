// The host's settings: what ResultRecord keys set and the subsystems read.
// The delegate owns the one instance; a subsystem that only reads settings
// holds it as const.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Library/ScriptValue.h"

namespace quillet {

struct HostSettings {
  // Script runner and lifecycle.
  int32_t isLogAppleScriptError = 1;
  float quitAfterSec = 2.5F;
  uint8_t isDebugLog = 1;
  uint8_t save_scriptVarDic = 0;

  // Timers.
  float idleSec = 10.0F;

  // Web views, services and notifications, read by subsystems still to come.
  float didFinishLoadForFrameDelay = 0.5F;
  uint8_t isPostFirstGrowl = 0;
  /// What every service request writes back; none until a result sets it.
  std::optional<std::string> serviceReplaceString;
  Record navigationActionResultDic;
  std::optional<List> scNotificationKeyArray;
  uint8_t autoFrameAutosaveNameAndFrameUsingNameByWindowName = 0;
  /// Application name to that application's accessibility notification list.
  Record axNotificationSettingDic;

  // The status-bar item.
  uint64_t sendActionOnFlag = 0;
  int32_t menuBarItemImageMaxWidth = 0;
  int32_t menuBarItemImageMaxHeight = 22;
  int32_t menuBarItemAlternateImageMaxWidth = 0;
  int32_t menuBarItemAlternateImageMaxHeight = 22;

  // The items the host adds to its menus, and the menu types that get them
  // (an empty list: every type).
  uint8_t isAddQuitMenuItem = 0;
  uint8_t isAddLaunchAutomaticallyOnLoginMenuItem = 0;
  uint8_t isAddVersionMenuItem = 0;
  List addQuitMenuItemMenuTypeArray;
  List addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray;
  List addVersionMenuItemTypeArray;
};

}  // namespace quillet
