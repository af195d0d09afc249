// Waking, launching, reopening and terminating, the quit timer, and keeping
// the script and the variable store across launches.
#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/HostSettings.h"
#include "Brindle/InfoRecords.h"
#include "Brindle/ScriptRunner.h"
#include "Brindle/Services.h"
#include "Brindle/StatusItemController.h"
#include "Brindle/VariableStore.h"
#include "Brindle/WebViewWindows.h"
#include "Library/RecordUtilities.h"
#include "Library/TerminationRequest.h"

namespace quillet {

void BrindleAppDelegate::awakeFromNib() {
  gBrindleAppDelegate = this;
  // The host offers its services, documents and URL schemes to the desktop
  // (the bundle's desktop entry) when it wakes.
  platform_.desktopIntegration.integrate();
  statusItems_->changeStatusItemRightMouseDownMethod();
  HostSettings& settings = *settings_;
  settings.isDebugLog = 1;
  settings.isLogAppleScriptError = 1;
  infoRecords_->didChangeScreenParameters();
  setAddObjectOrNullObject(ScriptValue::missing());
  setSetObjectNullValue(ScriptValue::missing());
  settings.didFinishLoadForFrameDelay = 0.5F;
  settings.axNotificationSettingDic.clear();
  variableStore_->loadScriptVarDic();

  settings.addQuitMenuItemMenuTypeArray.clear();
  settings.addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray.clear();
  settings.addVersionMenuItemTypeArray.clear();
  settings.navigationActionResultDic.clear();
  infoRecords_->removeAllWindows();

  scriptRunner_->wake();
  settings.quitAfterSec = 2.5F;
  settings.idleSec = 10.0F;
  settings.menuBarItemImageMaxHeight = 22;
  settings.menuBarItemAlternateImageMaxHeight = 22;

  infoRecords_->resetCurrentAppInfoDic();

  registerInboundCommands();
  // The window notifications are observed by the web-view subsystem.
  platform_.screens.setChangeHandler([this] { infoRecords_->didChangeScreenParameters(); });
}

void BrindleAppDelegate::applicationDidFinishLaunching() {
  doSetting();
  doRun();
}

void BrindleAppDelegate::doSetting() { doAppleScriptWithFunction("doInit", {}); }

void BrindleAppDelegate::doRun() {
  if (scriptRunner_->isDoEvent(kEventRun)) {
    doAppleScriptWithFunction(std::string(kEventHandlerPrefix) + std::string(kEventRun), {});
  }
}

bool BrindleAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  (void)hasVisibleWindows;
  submitEvent([this] { doAppleScriptWithEvent(kEventReopen, {}); });
  return true;
}

void BrindleAppDelegate::applicationOpenItems(const std::vector<std::string>& items) {
  // The URL schemes the bundle declares, as its Info.plist lists them under
  // CFBundleURLTypes; others are not this utility's to open.
  std::vector<std::string> schemes;
  if (const ScriptValue* types = platform_.bundle.infoDictionary().find("CFBundleURLTypes");
      types != nullptr && types->isList()) {
    for (const ScriptValue& type : *types->listIf()) {
      const ScriptValue* names = type.isRecord() ? type.recordIf()->find("CFBundleURLSchemes") : nullptr;
      if (names == nullptr || !names->isList()) {
        continue;
      }
      for (const ScriptValue& name : *names->listIf()) {
        if (const std::string* text = name.textIf()) {
          std::string lower = *text;
          for (char& c : lower) {
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
          }
          schemes.push_back(lower);
        }
      }
    }
  }
  submitEvent([this, items, schemes] { services_->openItems(items, schemes); });
}

void BrindleAppDelegate::applicationWillTerminate() {
  terminationDeferred_ = false;
  // The signal that asked for this ended the handler that was running; the
  // "quit" handler below must run, and a further signal ends it in turn.
  TerminationRequest::clear();
  stopQuitTimer();
  // A file replaced since the last handler call is the author's new version:
  // the "quit" handler below runs from it, freshly loaded, and writing that
  // instance back would put generated values into the author's file.
  const bool replacedDuringRun = scriptRunner_->mainScriptChangedOnDisk();
  doAppleScriptWithEvent(kEventQuit, {});
  scriptRunner_->release_mainScript_if_changed();
  if (!replacedDuringRun) {
    scriptRunner_->saveMainScript();
  }
  if (settings_->save_scriptVarDic != 0) {
    variableStore_->saveToDefaults();
  }
  webViewWindows_->saveFramesNow();
}

void BrindleAppDelegate::quit() {
  if (platform_.application.isTerminating()) {
    return;
  }
  if (handlerDepth_ > 0) {
    terminationDeferred_ = true;
    return;
  }
  platform_.application.terminate();
}

void BrindleAppDelegate::startQuitTimer() {
  stopQuitTimer();
  quitTimer_ = platform_.runLoop.addTimer(settings_->quitAfterSec, true,
                                          [this] { submitTimerEvent("quit", [this] { checkTerminate(); }); });
}

void BrindleAppDelegate::stopQuitTimer() {
  if (quitTimer_) {
    platform_.runLoop.cancelTimer(*quitTimer_);
    quitTimer_.reset();
  }
}

void BrindleAppDelegate::checkTerminate() { quit(); }

}  // namespace quillet
