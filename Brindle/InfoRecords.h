// The records that describe the active application and the host itself, the
// held modifiers, the screen list, and the two Info commands that hand the
// records out on request.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brindle/CommandChannel.h"
#include "Library/ScriptValue.h"
#include "Platform/Screens.h"
#include "Platform/Workspace.h"

namespace quillet {

class Bundle;
class InputState;
class ScriptRunner;
class StatusItemController;
class SystemInfo;
class Window;
class WindowSystem;

class InfoRecords {
 public:
  using NamedWindows = std::vector<std::pair<std::string, std::shared_ptr<const Window>>>;

  InfoRecords(Workspace& workspace, ScreenList& screens, InputState& input, Bundle& bundle, SystemInfo& system,
              WindowSystem& windows, const ScriptRunner& scriptRunner, const StatusItemController& statusItems);

  /// A new AppInfoRecord for the application, or for none.
  Record runAppDicWithNSRunningApplication(const RunningApplication* application);
  /// The HostInfoRecord; made anew by resetCurrentAppInfoDic, refreshed in
  /// place by setValueTocurrentAppInfoDic.
  const Record& currentAppInfoDic() const { return currentAppInfoDic_; }
  /// A fresh HostInfoRecord of the running host, as at wake.
  void resetCurrentAppInfoDic();
  /// Refreshes the HostInfoRecord in place.
  void setValueTocurrentAppInfoDic();
  /// The given arguments followed by the standard trailing arguments: the
  /// active application's record and the refreshed host record.
  List makeArgv(List given);
  /// The held modifier keys and mouse buttons, in their fixed order.
  List getModsArray();
  /// The first running application that reports itself active.
  std::optional<RunningApplication> activeApplication() const;

  /// Replaces screens and allScreenDicArray with the platform's current ones.
  void didChangeScreenParameters();
  const std::vector<Screen>& screens() const { return screens_; }
  const List& allScreenDicArray() const { return allScreenDicArray_; }

  /// The named web-view windows, in the table's order.
  const NamedWindows& nameToWindowDic() const { return nameToWindowDic_; }
  void addWindow(std::string name, std::shared_ptr<const Window> window);
  void removeAllWindows() { nameToWindowDic_.clear(); }

  /// Info/AApp: the active application's AppInfoRecord, or missing value.
  void handleAppleEvent_activeAppInfoDic(CommandInput& input, ae::AppleEvent& reply);
  /// Info/TApp: the refreshed HostInfoRecord.
  void handleAppleEvent_currentAppInfoDic(CommandInput& input, ae::AppleEvent& reply);

 private:
  Workspace& workspace_;
  ScreenList& screenList_;
  InputState& input_;
  Bundle& bundle_;
  SystemInfo& system_;
  WindowSystem& windows_;
  const ScriptRunner& scriptRunner_;
  const StatusItemController& statusItems_;
  Record currentAppInfoDic_;
  std::vector<Screen> screens_;
  List allScreenDicArray_;
  NamedWindows nameToWindowDic_;
};

}  // namespace quillet
