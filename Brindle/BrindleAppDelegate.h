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
#include "Platform/Application.h"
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

class BrindleAppDelegate final : public ApplicationDelegate {
 public:
  /// Sees every handler result before it is interpreted: the result exactly
  /// as the engine returned it, or none after a failed call.
  using ResultObserver = std::function<void(const std::optional<ae::Descriptor>& result)>;

  BrindleAppDelegate(Platform platform, ScriptEngine& engine, ae::EventManager& eventManager);
  ~BrindleAppDelegate() override;
  BrindleAppDelegate(const BrindleAppDelegate&) = delete;
  BrindleAppDelegate& operator=(const BrindleAppDelegate&) = delete;

  // --- Application lifecycle and persistence (BrindleAppDelegate+Lifecycle.cpp)

  /// The wake sequence: sets the initial state, reads the screens, loads the
  /// variable store, builds the HostInfoRecord and registers the inbound
  /// commands. Calls no handler.
  void awakeFromNib();
  /// "doInit", then the "run" event.
  void applicationDidFinishLaunching() override;
  /// The "reopen" event; answers YES so the platform's own reopen goes on.
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
  /// The "quit" event, then main.scpt written back, then the store saved
  /// when "savedict" is on.
  void applicationWillTerminate() override;
  /// Calls "doInit" whatever the event filter says.
  void doSetting();
  /// The "run" event, through the event filter.
  void doRun();
  /// Asks the application to terminate.
  void quit();
  /// Stops a running quit timer, then starts a repeating one of quitAfterSec.
  void startQuitTimer();
  void stopQuitTimer();
  /// The quit timer's action.
  void checkTerminate();
  /// The registered inbound commands, in registration order (class, ID).
  static std::vector<std::pair<ae::AEEventClass, ae::AEEventID>> inboundCommandPairs();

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

  /// The result interpreter: applies the keys of a ResultRecord in their
  /// fixed order (BrindleAppDelegate+ResultInterpreter.cpp).
  void handleAppleScriptResult(const std::optional<ae::Descriptor>& result);
  /// Vrax/VRAX Hndl: interprets the parameter as a ResultRecord now.
  void handleAppleEvent_handleResult(const ae::AppleEvent& event, ae::AppleEvent& reply);
  /// The status-item length a value asks for: -1 variable, -2 square, or points.
  static double getMenuBarItemLength(const ScriptValue* value);
  /// The ResultRecord keys in the order they are applied.
  static std::vector<std::string_view> resultKeyOrder();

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

  // --- Command channel and variable store (BrindleAppDelegate+VariableStore.cpp)

  /// The direct parameter in the list form: a non-list is a one-item list; a
  /// parameter with an item that cannot be converted is an empty list.
  static List listParameter(const ae::AppleEvent& event);
  /// A dictionary or variable name: a text as it stands, else its text form.
  static std::string nameOfItem(const ScriptValue& item);
  /// The variable dictionary of that name, created empty when there is none.
  Record& variableDictionary(const std::string& name);
  /// Puts the value in the reply's direct parameter; a value that cannot be
  /// sent leaves the reply empty, with a log line.
  void replyValue(ae::AppleEvent& reply, const ScriptValue& value);
  /// Fills scriptVarDic from the user-defaults key "Dict".
  void loadScriptVarDic();
  /// Writes scriptVarDic to the user-defaults key "Dict" and synchronises.
  void saveToDefaults();
  void handleAppleEvent_NSLog(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_Dictinit(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_DictsetValue(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_DictgetList(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_DictgetValue(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_DictdeleteValue(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_DictdeleteAllValue(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_DictallKeys(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_DictallValues(const ae::AppleEvent& event, ae::AppleEvent& reply);

  // --- List and record operations (BrindleAppDelegate+ListCommands.cpp,
  // BrindleAppDelegate+RecordCommands.cpp) and number and text variables
  // (BrindleAppDelegate+NumberTextCommands.cpp)

  void handleAppleEvent_DictHandleList(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_ListHandle(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_DictHandleDict(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_DictHandle(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_DictHandleNumber(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_DictHandleText(const ae::AppleEvent& event, ae::AppleEvent& reply);

  // --- Text, path and URL utilities (BrindleAppDelegate+TextCommands.cpp,
  // BrindleAppDelegate+PathCommand.cpp) and regular expressions
  // (BrindleAppDelegate+RegexCommand.cpp)

  void handleAppleEvent_textUtil(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_textURL(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_textPath(const ae::AppleEvent& event, ae::AppleEvent& reply);
  void handleAppleEvent_regex(const ae::AppleEvent& event, ae::AppleEvent& reply);

  // --- Timers (BrindleAppDelegate+Timers.cpp)

  void startIdleTimer();
  void stopIdleTimer();
  void startRunAfterSecTimer(const Record& request);

  // --- External command runner (BrindleAppDelegate+CommandRunner.cpp)

  void terminateCommand(const ScriptValue& value);
  void doCommand(const ScriptValue& value);

  // --- Operations of subsystems still to come (BrindleAppDelegate+Pending.cpp).
  // The ResultRecord keys call these; until their subsystems exist each one
  // writes one log line the first time it is asked for and does nothing.

  void setupSCNotification(const List& keys);
  void updateSCNotification(const List& keys);
  void setupFSEvent(const ScriptValue& value);
  void registerNSWorkspaceNotificationn(const List& names);
  void registerDistributedNotificationn(const List& names);
  void setupAllRunningApp_axObserverCallback();
  void observeApplicationLaunchForAXNotification(bool observe);
  void clearWebViewCache();
  void removeStatusItem();
  void setStatusItemLength(double length);
  void setStatusItemTitle(const ScriptValue& title, const ScriptValue* length);
  void setStatusItemHTMLTitle(const ScriptValue& html, const ScriptValue* baseURL, const ScriptValue* length);
  void setStatusItemToolTip(const ScriptValue& toolTip, const ScriptValue* length);
  void setStatusItemImage(const ScriptValue& image, bool alternate, const ScriptValue* length);
  void setStatusItemMenu(const List& menuText, const ScriptValue* length);
  void popUpStatusItemMenu(const List& menuText, const ScriptValue* length);
  void scheduleContextMenu(const List& menuText);
  void registerHotKey(const ScriptValue& value);
  void removeHotKey(const ScriptValue& value);
  void handleWebViewWithDictionary(const Record& windowRecord);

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
  ResultObserver resultObserver;

  // Lifecycle and the result interpreter's settings.
  float quitAfterSec = 2.5F;
  std::optional<RunLoop::TimerId> quitTimer;
  float idleSec = 10.0F;
  float didFinishLoadForFrameDelay = 0.5F;
  uint8_t isDebugLog = 1;
  uint8_t save_scriptVarDic = 0;
  uint8_t isPostFirstGrowl = 0;
  std::string serviceReplaceString;
  Record navigationActionResultDic;
  std::optional<List> scNotificationKeyArray;
  uint8_t autoFrameAutosaveNameAndFrameUsingNameByWindowName = 0;
  uint64_t sendActionOnFlag = 0;
  uint8_t isAddQuitMenuItem = 0;
  uint8_t isAddLaunchAutomaticallyOnLoginMenuItem = 0;
  uint8_t isAddVersionMenuItem = 0;
  List addQuitMenuItemMenuTypeArray;
  List addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray;
  List addVersionMenuItemTypeArray;
  int32_t menuBarItemImageMaxWidth = 0;
  int32_t menuBarItemImageMaxHeight = 22;
  int32_t menuBarItemAlternateImageMaxWidth = 0;
  int32_t menuBarItemAlternateImageMaxHeight = 22;
  /// Application name to that application's accessibility notification list.
  Record axNotificationSettingDic;

  // The variable store: dictionary name to a record of variables.
  Record scriptVarDic;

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
  /// The engine form of a full argument list; none when an item has none.
  std::optional<ae::Descriptor> argumentDescriptor(const List& arguments);
  std::optional<std::pair<Record, ae::Descriptor>> hostArgumentCache_;
  void registerInboundCommands();
  /// One log line the first time an operation of a missing subsystem is asked for.
  void logNotServedYet(std::string_view what);
  std::vector<std::string> notServedLogged_;
};

}  // namespace quillet
