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
#include <unordered_map>
#include <utility>
#include <variant>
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
/// The title of the host-added version menu item.
inline constexpr std::string_view kVersionString = "MADE BY Quillet 0.8.0";

class BrindleAppDelegate final : public ApplicationDelegate, public MenuDelegate {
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
  /// Calls "do" + eventName with the event's given arguments when the event
  /// filter accepts the event: what an event source does.
  void runEventHandler(std::string_view eventName, const List& given);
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

  // --- Menu text and menu building (BrindleAppDelegate+Menus.cpp)

  /// The menu for a MenuText list: from the cache, or built now with the
  /// host-added items for `menuType` ("Menu", "PopupMenu", "ContextMenu").
  std::shared_ptr<Menu> menuFromMenuRawTextArray(const List& menuText, std::string_view menuType);
  /// A new menu from a MenuText list, without host-added items; `delegate`
  /// becomes the root menu's delegate and `selector` every item's action.
  std::shared_ptr<Menu> menuWithArray(const List& menuText, MenuDelegate* delegate, const MenuItem::Action& selector);
  /// The cached menu for a cache key, moved to the front; none when absent.
  std::shared_ptr<Menu> findMenuFromCache(const std::string& key);
  /// The image a MenuText "---image"/"---icon" line or a status-item image
  /// key names: an application's icon when `iconName` is set, else the
  /// image at a path or URL. None when nothing can be loaded.
  std::shared_ptr<Image> imageWithPathOrURL(const std::string& text);
  std::shared_ptr<Image> iconImageWithPath(const std::string& name);

  // --- Status-bar item and menu events (BrindleAppDelegate+StatusItem.cpp)

  /// The status-bar item, created with `length` (none: variable) when
  /// there is none.
  StatusItem& statusItemWithLength(const ScriptValue* length);
  void removeStatusItem();
  void setStatusItemLength(double length);
  void setStatusItemTitle(const ScriptValue& title, const ScriptValue* length);
  void setStatusItemHTMLTitle(const ScriptValue& html, const ScriptValue* baseURL, const ScriptValue* length);
  void setStatusItemToolTip(const ScriptValue& toolTip, const ScriptValue* length);
  void setStatusItemImage(const ScriptValue& image, bool alternate, const ScriptValue* length);
  void setStatusItemMenu(const List& menuText, const ScriptValue* length);
  void popUpStatusItemMenu(const List& menuText, const ScriptValue* length);
  void clickStatusItem();
  void doubleClickStatusItem();
  void statusItem_rightMouseDown();
  /// Makes a right-button press on the item raise "rightclickmenubaritem"
  /// instead of the platform's own handling; once per process.
  void changeStatusItemRightMouseDownMethod();
  /// The action of every item made from a MenuText title line.
  void selectMenu(MenuItem& item);
  void menuDidClose(Menu& menu) override;
  /// The action of the host-added "Launch Automatically On Login" item.
  void chooseLaunchAutomaticallyOnLogin(MenuItem& item);
  bool isLaunchAutomaticallyOnLogin();
  void setLaunchAutomaticallyOnLogin(bool enabled);
  void setLaunchAutomaticallyOnLogin(const std::string& path, bool enabled);
  std::string loginItemName() const;

  // --- Context and pop-up menus (BrindleAppDelegate+ContextMenu.cpp)

  /// Builds the context menu now and shows it 0.1 seconds later.
  void scheduleContextMenu(const List& menuText);
  /// Shows a built menu as a context menu at the place contextMenuX and
  /// contextMenuY ask for.
  void showContextMenu(std::shared_ptr<Menu> menu);
  /// Where showContextMenu puts a menu, in top-left coordinates.
  Point contextMenuPosition();

  // --- Timers (BrindleAppDelegate+Timers.cpp)

  /// stopIdleTimer, then a repeating timer of idleSec seconds that runs doIdle.
  void startIdleTimer();
  /// Stops the idle timer when one runs.
  void stopIdleTimer();
  /// Runs the script handler "doIdle" with no given arguments.
  void doIdle();
  /// The ResultRecord key "doaftersec", with its record (keys lower-cased):
  /// "handler" N, "sec" and "userinfo". A positive delay stores the delay
  /// and the user info under N and starts the timer of N; any other delay
  /// cancels a pending call of N. A record without "handler" or "sec" does
  /// nothing.
  void startRunAfterSecTimer(const Record& request);
  /// stopRunAfterSecTimer(name), then a one-shot timer of the delay stored
  /// under the name that runs runAfterSec(name).
  void startRunAfterSecTimer(const std::string& name);
  /// Cancels a pending call of the name and removes its timer entry.
  void stopRunAfterSecTimer(const std::string& name);
  /// The delayed call of the name fell due: runs "doAfterSec" followed by
  /// the name with the user info stored for it.
  void runAfterSec(const std::string& name);

  /// A value of runAfterSecHandlerToSecDic: what the script gave, or the
  /// pending timer of a name.
  using RunAfterSecEntry = std::variant<ScriptValue, RunLoop::TimerId>;
  /// The idle timer while it runs.
  std::optional<RunLoop::TimerId> idleTimer;
  /// The delayed handlers. A name N has up to three entries: N (the delay
  /// exactly as the script gave it), "UserInfo=" N (the user info, or
  /// missing value) and, only while a call of N is pending, "NSTimer=" N
  /// (its timer). The first two stay until the next request for N
  /// overwrites them.
  std::unordered_map<std::string, RunAfterSecEntry> runAfterSecHandlerToSecDic;

 private:
  /// Cancels the timers of this section when the delegate goes, so that
  /// none fires into a delegate that is gone.
  struct TimerCanceller {
    BrindleAppDelegate& owner;
    /// The loop the timers run on, known from the first timer started.
    RunLoop* runLoop = nullptr;
    ~TimerCanceller();
  };
  TimerCanceller timerCanceller_{*this};

 public:
  // --- External command runner (BrindleAppDelegate+CommandRunner.cpp)

  /// A started program, as the table of running programs holds it.
  class CommandTask;
  using CommandTaskList = std::vector<std::shared_ptr<CommandTask>>;
  /// How command threads reach the delegate on the main thread. Cut when
  /// the delegate goes: a thread that outlives it then touches nothing of it
  /// (its program is not stopped; it runs to its end unreported).
  class CommandThreadLink;

  /// The ResultRecord key "command" (and Cmd_/Run_): starts the command
  /// record's program on a thread of its own and returns at once. A value
  /// that is not a record, or a record without "commandpath", is logged as
  /// "Command : parameter error" and starts nothing.
  void doCommand(const ScriptValue& value);
  /// Files a started program under the key of its command record, creating
  /// the key's list when needed. Main thread.
  void addTaskToDic(const std::shared_ptr<CommandTask>& task, const ScriptValue& commandDic);
  /// Takes a program out of its key's list; the list stays, possibly empty.
  /// Main thread.
  void removeTaskFromDic(const std::shared_ptr<CommandTask>& task, const ScriptValue& commandDic);
  /// "*": SIGTERM to every filed program, then the table emptied. Otherwise
  /// the key is the value's "name" (in any case) when the value is a record
  /// holding one, else the value itself: SIGTERM to every program filed
  /// under it, then the key removed. Main thread.
  void terminateCommand(const ScriptValue& value);
  /// Cmd_/Run_: the direct parameter is a command record; anything else does
  /// nothing. Replies nothing.
  void handleAppleEvent_doCommand(const ae::AppleEvent& event, ae::AppleEvent& reply);
  /// Cmd_/Quit: terminateCommand with the direct parameter as one value.
  /// Replies nothing.
  void handleAppleEvent_terminateCommand(const ae::AppleEvent& event, ae::AppleEvent& reply);
  /// The key a command record is filed under: its "name" value (the key
  /// matched in any case) when it has one, else the whole record.
  static ScriptValue commandKey(const ScriptValue& commandDic);
  /// The list filed under a key (keys compare by content, 1 equals 1.0), or
  /// null.
  CommandTaskList* commandTasksFor(const ScriptValue& key);

  /// Key to the programs filed under it, in the order the keys came. Read
  /// and changed on the main thread only.
  std::vector<std::pair<ScriptValue, CommandTaskList>> commandDicToTaskArrayDic;

 private:
  struct CommandThreadLinkOwner {
    std::shared_ptr<CommandThreadLink> link;
    ~CommandThreadLinkOwner();
  };
  CommandThreadLinkOwner commandThreadLink_;

 public:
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

  // Menus.
  /// The menu cache, most recently used first: keys and menus kept in step.
  std::vector<std::string> prevMenuTextArray;
  std::vector<std::shared_ptr<Menu>> prevMenuArray;
  std::string contextMenuX;
  std::string contextMenuY;
  std::shared_ptr<ContextMenuWindow> contextMenuWindow;
  /// Set once the right-button handling has been installed on the status
  /// bar (the program has one status bar, so this is once per process).
  bool isMethodChanged = false;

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
  /// Set while the object is destroyed: platform callbacks run no handler.
  bool tearingDown_ = false;
  std::vector<std::string> notServedLogged_;
};

}  // namespace quillet
