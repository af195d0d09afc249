// Waking, launching, reopening and terminating, the quit timer, and keeping
// the script and the variable store across launches.
#include "Brindle/BrindleAppDelegate.h"
#include "Library/RecordUtilities.h"

namespace quillet {

void BrindleAppDelegate::awakeFromNib() {
  gBrindleAppDelegate = this;
  // Services are served by a subsystem still to come; it installs itself
  // here when it arrives.
  changeStatusItemRightMouseDownMethod();
  isDebugLog = 1;
  isLogAppleScriptError = 1;
  didChangeScreenParameters();
  setAddObjectOrNullObject(ScriptValue::missing());
  setSetObjectNullValue(ScriptValue::missing());
  didFinishLoadForFrameDelay = 0.5F;
  axNotificationSettingDic.clear();
  loadScriptVarDic();

  addQuitMenuItemMenuTypeArray.clear();
  addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray.clear();
  addVersionMenuItemTypeArray.clear();
  navigationActionResultDic.clear();
  nameToWindowDic.clear();

  eventDic.clear();
  eventDic.set(std::string(kAllEventTypeName), "1");
  disableEventDic.clear();
  currentEventNameDic.clear();

  mainScriptPath = platform.bundle.bundlePath() + "/Contents/Resources/Scripts/main.scpt";
  quitAfterSec = 2.5F;
  idleSec = 10.0F;
  menuBarItemImageMaxHeight = 22;
  menuBarItemAlternateImageMaxHeight = 22;

  RunningApplication self = platform.workspace.currentApplication();
  currentAppInfoDic = runAppDicWithNSRunningApplication(&self);

  registerInboundCommands();
  // The window notifications are observed by the web-view subsystem.
  platform.screens.setChangeHandler([this] { didChangeScreenParameters(); });
}

void BrindleAppDelegate::applicationDidFinishLaunching() {
  doSetting();
  doRun();
}

void BrindleAppDelegate::doSetting() { doAppleScriptWithFunction("doInit", {}); }

void BrindleAppDelegate::doRun() {
  if (isDoEvent(kEventRun)) {
    doAppleScriptWithFunction(std::string(kEventHandlerPrefix) + std::string(kEventRun), {});
  }
}

bool BrindleAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  (void)hasVisibleWindows;
  doAppleScriptWithEvent(kEventReopen, {});
  return true;
}

void BrindleAppDelegate::applicationWillTerminate() {
  stopQuitTimer();
  // A file replaced since the last handler call is the author's new version:
  // the "quit" handler below runs from it, freshly loaded, and writing that
  // instance back would put generated values into the author's file.
  const std::optional<FileStamp> stamp = fileStampAtPath(mainScriptPath);
  const bool replacedDuringRun = stamp && mainScriptDate && *stamp != *mainScriptDate;
  doAppleScriptWithEvent(kEventQuit, {});
  release_mainScript_if_changed();
  if (mainScript && !replacedDuringRun) {
    std::shared_ptr<ScriptInstance> instance = mainScript;
    if (!saveToFile(scriptEngine, *instance, mainScriptPath)) {
      platform.log.write("Could not write the script back to " + mainScriptPath);
    }
  }
  if (save_scriptVarDic != 0) {
    saveToDefaults();
  }
}

void BrindleAppDelegate::quit() { platform.application.terminate(); }

void BrindleAppDelegate::startQuitTimer() {
  stopQuitTimer();
  quitTimer = platform.runLoop.addTimer(quitAfterSec, true, [this] { checkTerminate(); });
}

void BrindleAppDelegate::stopQuitTimer() {
  if (quitTimer) {
    platform.runLoop.cancelTimer(*quitTimer);
    quitTimer.reset();
  }
}

void BrindleAppDelegate::checkTerminate() { quit(); }

}  // namespace quillet
