// BrindleAppDelegate: the one object that holds the host's state and carries
// its operations. Its implementation is split by subsystem into files named
// BrindleAppDelegate+Subsystem.cpp.
//
// Operations keep their selector form: the first piece of a selector names
// the member function and later pieces become parameters
// (doAppleScriptWithFunction:argv: is doAppleScriptWithFunction(name, argv)).
// Instance variables keep their names and are public, as the host's
// subsystems and its tests read them directly. Everything runs on the main
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Library/ScriptValue.h"
#include "Platform/FileAttributes.h"
#include "Platform/Platform.h"
#include "ScriptEngine/AppleEvent.h"
#include "ScriptEngine/Descriptor.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/ScriptEngine.h"

namespace quillet {

class StatusItem;  // the status-bar item, owned by the status-bar subsystem

class BrindleAppDelegate;
/// The delegate of the running application, for plain functions.
extern BrindleAppDelegate* gBrindleAppDelegate;

// Event names, each the lower-case name of one event source's event.
inline constexpr std::string_view kEventRun = "run";
inline constexpr std::string_view kEventReopen = "reopen";
inline constexpr std::string_view kEventQuit = "quit";
inline constexpr std::string_view kEventClickMenuBarItem = "clickmenubaritem";
inline constexpr std::string_view kEventDoubleClickMenuBarItem = "doubleclickmenubaritem";
inline constexpr std::string_view kEventRightClickMenuBarItem = "rightclickmenubaritem";
inline constexpr std::string_view kEventSelectMenuItem = "selectmenuitem";
inline constexpr std::string_view kEventMenuDidClose = "menudidclose";
inline constexpr std::string_view kEventWebViewNavigationAction = "webviewnavigationaction";
inline constexpr std::string_view kEventFileURL = "fileurl";
inline constexpr std::string_view kEventDidFinishLoadForFrame = "didfinishloadforframe";
inline constexpr std::string_view kEventJavaScriptResult = "javascriptresult";
inline constexpr std::string_view kEventWindowWillClose = "windowwillclose";
inline constexpr std::string_view kEventWindowDidResize = "windowdidresize";
inline constexpr std::string_view kEventWindowDidMove = "windowdidmove";

/// The key of eventDic that lets every event pass.
inline constexpr std::string_view kAllEventTypeName = "*";
/// What the engine says when the script has no handler of the called name.
inline constexpr std::string_view noHandlerMessage = "the AppleEvent was not handled by any handler";
/// Event handlers are "do" followed by the event name.
inline constexpr std::string_view kEventHandlerPrefix = "do";

class BrindleAppDelegate {
 public:
  /// The hand-off point of every handler result: receives the result exactly
  /// as the engine returned it, or none after a failed call.
  using ResultInterpreter = std::function<void(const std::optional<ae::Descriptor>& result)>;

  BrindleAppDelegate(Platform platform, ScriptEngine& engine, ae::EventManager& eventManager);
  ~BrindleAppDelegate();
  BrindleAppDelegate(const BrindleAppDelegate&) = delete;
  BrindleAppDelegate& operator=(const BrindleAppDelegate&) = delete;

  /// The wake sequence: sets the initial state, reads the screens, builds the
  /// HostInfoRecord and registers the inbound commands. Calls no handler.
  void awakeFromNib();

  // --- Script runner and event dispatch (BrindleAppDelegate+ScriptRunner.cpp)

  /// Runs the handler in the main script with the standard trailing
  /// arguments and hands its result to handleAppleScriptResult.
  void doAppleScriptWithFunction(std::string_view name, const List& argv);
  /// Calls "do" + eventName when the event filter accepts the event.
  bool doAppleScriptWithEvent(std::string_view eventName, const List& argv);
  /// doAppleScriptWithFunction with a two-item list: name, argument list.
  void doAppleScriptWithArray(const List& nameAndArguments);
  /// The event filter; counts dispatches while "*" is wanted.
  bool isDoEvent(std::string_view eventName);
  /// The given arguments followed by the standard trailing arguments.
  List makeArgv(const List& given);
  /// Drops the loaded main script when "main.scpt" changed on disk.
  void release_mainScript_if_changed();
  /// Runs one handler in a fresh instance of a script file and stores the
  /// script back; the result is not interpreted and errors are not logged.
  std::optional<ae::Descriptor> doAppleScriptWithScriptFile(const std::string& path, std::string_view functionName,
                                                            const std::optional<List>& argv);
  /// Runs "doinit" of "init.scpt" unless a service, file or URL was served.
  void runInitScript();

  /// The result interpreter. Hands the result to `resultInterpreter` when one
  /// is set (the interpreter's subsystem sets it at wake).
  void handleAppleScriptResult(const std::optional<ae::Descriptor>& result);

  /// Vrax/VRAX RunH: runs "doHandler" + the record's "handler" value.
  void handleAppleEvent_runHandler(const ae::AppleEvent& event, ae::AppleEvent& reply);

  /// The handler name with every character outside [a-zA-Z_0-9] made "_".
  static std::string rewriteHandlerName(std::string_view name);

  // --- Application info records (BrindleAppDelegate+InfoRecords.cpp)

  /// A new AppInfoRecord for the application, or for none.
  Record runAppDicWithNSRunningApplication(const RunningApplication* application);
  /// Refreshes the HostInfoRecord in currentAppInfoDic in place.
  void setValueTocurrentAppInfoDic();
  /// The held modifier keys and mouse buttons, in their fixed order.
  List getModsArray();
  /// Replaces screens and allScreenDicArray with the platform's current ones.
  void didChangeScreenParameters();
  /// Info/AApp: the active application's AppInfoRecord, or missing value.
  void handleAppleEvent_activeAppInfoDic(const ae::AppleEvent& event, ae::AppleEvent& reply);
  /// Info/TApp: the refreshed HostInfoRecord.
  void handleAppleEvent_currentAppInfoDic(const ae::AppleEvent& event, ae::AppleEvent& reply);
  /// The first running application that reports itself active.
  std::optional<RunningApplication> activeApplication() const;

  // --- Instance variables

  // Script runner.
  std::string mainScriptPath;
  /// Shared so that a call in progress keeps its instance alive when a nested
  /// call drops it (the file changed meanwhile).
  std::shared_ptr<ScriptInstance> mainScript;
  /// Attributes of "main.scpt" seen at the last check.
  std::optional<FileStamp> mainScriptDate;
  Record eventDic;
  Record disableEventDic;
  Record currentEventNameDic;
  int32_t isLogAppleScriptError = 1;
  std::optional<ScriptValue> handlerResult;
  uint8_t runServiceCount = 0;
  Record currentAppInfoDic;
  ResultInterpreter resultInterpreter;

  // Info records.
  std::vector<Screen> screens;
  List allScreenDicArray;
  /// The named web-view windows, in the table's order.
  std::vector<std::pair<std::string, std::shared_ptr<const Window>>> nameToWindowDic;
  std::shared_ptr<StatusItem> statusItem;

  Platform platform;
  ScriptEngine& scriptEngine;
  ae::EventManager& eventManager;

 private:
  void logScriptError(const ScriptErrorInfo& error, const std::string& handlerName);
  void registerInboundCommands();
};

}  // namespace quillet
