// The records that describe the active application and the host itself, the
// held modifiers, the screen list, and the two Info commands that hand the
// records out on request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brindle/CommandChannel.h"
#include "Library/ScriptValue.h"
#include "Platform/Screens.h"
#include "Platform/Workspace.h"
#include "ScriptEngine/ScriptEngine.h"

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
  /// Refreshes the HostInfoRecord in place. What it is made from (the named
  /// windows, their frames, the main and key windows, the status item) is
  /// compared with what it was made from last; only a difference rewrites
  /// the record and raises its version.
  void setValueTocurrentAppInfoDic();
  /// Raised whenever the HostInfoRecord changes.
  uint64_t hostRecordVersion() const { return hostRecordVersion_; }
  /// The HostInfoRecord of the current version as one shared value: every
  /// handler call of a version hands out the same value, so whoever keeps
  /// its engine form can tell by identity that it is still current.
  const ScriptValue& hostRecordValue() const { return hostRecordValue_; }
  /// The given arguments followed by the standard trailing arguments: the
  /// active application's record and the refreshed host record.
  List makeArgv(List given);
  /// The standard trailing arguments in two layers each: the active
  /// application's record, whose fields but the mouse and the modifiers
  /// stay the same for as long as that application and the screens do, and
  /// the refreshed host record, which is shared whole. The shared parts are
  /// the same values from call to call until they change.
  std::vector<LayeredRecord> makeTrailingRecords();
  /// The held modifier keys and mouse buttons, in their fixed order.
  List getModsArray();
  /// The first running application that reports itself active.
  std::optional<RunningApplication> activeApplication() const;

  /// Replaces screens and allScreenDicArray with the platform's current ones.
  void didChangeScreenParameters();
  const std::vector<Screen>& screens() const { return screens_; }
  const List& allScreenDicArray() const { return *allScreenDicArray_.listIf(); }

  /// The named web-view windows, in the table's order.
  const NamedWindows& nameToWindowDic() const { return nameToWindowDic_; }
  void addWindow(std::string name, std::shared_ptr<const Window> window);
  void removeAllWindows();
  /// Removes the first window of that name.
  void removeWindow(std::string_view name);

  /// Info/AApp: the active application's AppInfoRecord, or missing value.
  void handleAppleEvent_activeAppInfoDic(CommandInput& input, ae::AppleEvent& reply);
  /// Info/TApp: the refreshed HostInfoRecord.
  void handleAppleEvent_currentAppInfoDic(CommandInput& input, ae::AppleEvent& reply);

 private:
  /// What the refreshed part of the HostInfoRecord is made from.
  struct HostRecordInputs {
    struct WindowState {
      const Window* window = nullptr;
      Rect frame;
      bool visible = false;
      bool operator==(const WindowState&) const = default;
    };
    uint64_t windowListGeneration = 0;
    Rect primaryFrame;
    const Window* mainWindow = nullptr;
    const Window* keyWindow = nullptr;
    bool statusItem = false;
    std::vector<WindowState> windows;
    bool operator==(const HostRecordInputs&) const = default;
  };
  void readHostRecordInputs(HostRecordInputs& inputs) const;
  /// Rewrites the refreshed part of the record from the current inputs.
  void refreshHostRecord();
  /// Makes the record the value of a new version.
  void publishHostRecord();

  Workspace& workspace_;
  ScreenList& screenList_;
  InputState& input_;
  Bundle& bundle_;
  SystemInfo& system_;
  WindowSystem& windows_;
  const ScriptRunner& scriptRunner_;
  const StatusItemController& statusItems_;
  Record currentAppInfoDic_;
  ScriptValue hostRecordValue_;
  uint64_t hostRecordVersion_ = 0;
  /// What the record was last made from; none until it is refreshed.
  std::optional<HostRecordInputs> hostRecordInputs_;
  HostRecordInputs scratchInputs_;
  /// Raised when a named window is added or the names are cleared.
  uint64_t windowListGeneration_ = 0;
  std::vector<Screen> screens_;
  /// A list; one shared value per change of the screens.
  ScriptValue allScreenDicArray_{List{}};
  /// The shared part of an application's record: the fields that come
  /// from the application.
  struct ApplicationPart {
    std::optional<RunningApplication> application;
    ScriptValue shared;
  };
  /// The parts of the applications met lately, the latest last.
  std::vector<ApplicationPart> applicationParts_;
  const ScriptValue& applicationPart(const std::optional<RunningApplication>& application);
  /// The held modifiers as one shared list, the same value while they stay
  /// the same.
  ScriptValue modifierList_{List{}};
  const ScriptValue& modifierListValue();
  NamedWindows nameToWindowDic_;
};

}  // namespace quillet
