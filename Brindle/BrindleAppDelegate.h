// BrindleAppDelegate: the application delegate and menu delegate of the host.
// It owns one object per subsystem and the host's settings, applies handler
// results (the ResultRecord keys, BrindleAppDelegate+ResultInterpreter.cpp)
// and dispatches the inbound commands to the subsystems
// (BrindleAppDelegate.cpp). Callers reach a subsystem through its accessor
// and call the subsystem itself.
//
// Operations keep their selector form: the first piece of a selector names
// the member function and later pieces become parameters
// (doAppleScriptWithFunction:argv: is doAppleScriptWithFunction(name, argv)).
// Everything runs on the main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Brindle/EventGate.h"
#include "Brindle/EventNames.h"
#include "Brindle/HandlerCaller.h"
#include "Library/ScriptValue.h"
#include "Platform/Application.h"
#include "Platform/Menu.h"
#include "Platform/Platform.h"
#include "ScriptEngine/AppleEvent.h"
#include "ScriptEngine/Descriptor.h"

namespace quillet {

namespace ae {
class EventManager;
}  // namespace ae

class AXObservers;
class CommandRunner;
class ContextMenuPresenter;
class DelayedHandlers;
class HotKeys;
class FolderObservers;
class InfoRecords;
class InputEvents;
class LoginItem;
class MenuBuilder;
class NetworkObservers;
class NotificationObservers;
class Notifications;
class PageBridge;
class RemoteCommands;
class ScriptEngine;
class Services;
class Sound;
class ScriptRunner;
class StatusItemController;
class TextCommands;
class UIElementCommands;
class VariableStore;
class WebViewCommands;
class WebViewWindows;
struct CommandInput;
struct HostSettings;

class BrindleAppDelegate;
/// The delegate of the running application, for plain functions.
extern BrindleAppDelegate* gBrindleAppDelegate;

class BrindleAppDelegate final : public ApplicationDelegate, public MenuDelegate, public HandlerCaller {
 public:
  /// Sees every handler result before it is interpreted: the result exactly
  /// as the engine returned it, or none after a failed call.
  using ResultObserver = std::function<void(const std::optional<ae::Descriptor>& result)>;

  BrindleAppDelegate(Platform platform, ScriptEngine& engine, ae::EventManager& eventManager);
  ~BrindleAppDelegate() override;
  BrindleAppDelegate(const BrindleAppDelegate&) = delete;
  BrindleAppDelegate& operator=(const BrindleAppDelegate&) = delete;

  // --- Application lifecycle (BrindleAppDelegate+Lifecycle.cpp)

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
  /// application:openFiles: and URL opens: waits for the running handler,
  /// like any event.
  void applicationOpenItems(const std::vector<std::string>& items) override;
  /// Calls "doInit" whatever the event filter says.
  void doSetting();
  /// The "run" event, through the event filter.
  void doRun();
  /// Asks the application to terminate. Asked while a handler runs, the
  /// termination waits until the outermost handler call has returned and
  /// its result has been applied, so the script's later changes are kept;
  /// it then happens once.
  void quit();
  /// Stops a running quit timer, then starts a repeating one of quitAfterSec.
  void startQuitTimer();
  void stopQuitTimer();
  /// The quit timer's action.
  void checkTerminate();
  /// The quit timer while it runs.
  const std::optional<RunLoop::TimerId>& quitTimer() const { return quitTimer_; }

  // --- Handler calls

  /// Runs the handler in the main script with the standard trailing
  /// arguments and hands its result to handleAppleScriptResult.
  void doAppleScriptWithFunction(std::string_view name, List argv) override;
  /// Calls "do" + eventName when the event filter accepts the event.
  bool doAppleScriptWithEvent(std::string_view eventName, const List& argv);
  void runEventHandler(std::string_view eventName, List given) override;
  void doAppleScriptWithArray(List nameAndArguments) override;
  void submitEvent(std::function<void()> work) override;
  void submitTimerEvent(std::string timer, std::function<void()> work) override;
  /// A menu of the host opens: timers wait until it closes.
  void menuWillOpen(Menu& menu) override;
  /// A menu of the host closed: the context menu's carrier window goes,
  /// then the "menudidclose" event; the timers that waited fire after it.
  void menuDidClose(Menu& menu) override;

  // --- The result interpreter (BrindleAppDelegate+ResultInterpreter.cpp)

  /// Applies the keys of a ResultRecord in their fixed order.
  void handleAppleScriptResult(const std::optional<ae::Descriptor>& result);
  /// Vrax/VRAX Hndl: interprets the parameter as a ResultRecord now.
  void handleAppleEvent_handleResult(CommandInput& input, ae::AppleEvent& reply);
  /// The ResultRecord keys in the order they are applied.
  static std::vector<std::string_view> resultKeyOrder();
  void setResultObserver(ResultObserver observer) { resultObserver_ = std::move(observer); }

  // --- Inbound commands (BrindleAppDelegate.cpp)

  /// The registered inbound commands, in registration order (class, ID).
  static std::vector<std::pair<ae::AEEventClass, ae::AEEventID>> inboundCommandPairs();
  /// One row of the table of inbound commands as a caller may read it: the
  /// pair, the shape its direct parameter must have for the command to act
  /// ("none", "any", "record", "value", or "list" with bounds on the
  /// length) and whether a method serves it yet.
  struct InboundCommandRow {
    ae::AEEventClass eventClass;
    ae::AEEventID eventID;
    std::string_view shape;
    size_t minLength = 0;
    size_t maxLength = 0;
    bool served = false;
  };
  /// The table of inbound commands, in registration order.
  static std::vector<InboundCommandRow> inboundCommandRows();

  // --- The subsystems

  HostSettings& settings() { return *settings_; }
  ScriptRunner& scriptRunner() { return *scriptRunner_; }
  InfoRecords& infoRecords() { return *infoRecords_; }
  VariableStore& variableStore() { return *variableStore_; }
  TextCommands& textCommands() { return *textCommands_; }
  MenuBuilder& menus() { return *menus_; }
  ContextMenuPresenter& contextMenus() { return *contextMenus_; }
  StatusItemController& statusItems() { return *statusItems_; }
  LoginItem& loginItem() { return *loginItem_; }
  DelayedHandlers& timers() { return *timers_; }
  CommandRunner& commands() { return *commands_; }
  WebViewWindows& webViewWindows() { return *webViewWindows_; }
  PageBridge& pageBridge() { return *pageBridge_; }
  WebViewCommands& webViewCommands() { return *webViewCommands_; }
  Services& services() { return *services_; }
  EventGate& eventGate() { return *gate_; }
  /// Hot keys and the key names.
  HotKeys& hotKeys() { return *hotKeys_; }
  /// Synthetic keys and clicks (Post/KeyE, Post/Move, Post/Clck).
  InputEvents& inputEvents() { return *inputEvents_; }
  // Network configuration keys and folder changes.
  NetworkObservers& networkObservers() { return *networkObservers_; }
  FolderObservers& folderObservers() { return *folderObservers_; }
  /// Observers of broadcast and workspace notifications.
  NotificationObservers& notificationObservers() { return *notificationObservers_; }
  /// Accessibility observers, and the elements the UI-element commands use.
  AXObservers& axObservers() { return *axObservers_; }
  UIElementCommands& uiElementCommands() { return *uiElementCommands_; }
  /// Named sounds and their players (Play/Snd_).
  Sound& sound() { return *sound_; }
  /// User notifications (Post/Noti) and the clicks on them.
  Notifications& notifications() { return *notifications_; }
  /// The backend's facilities.
  const Platform& platform() const { return platform_; }

 private:
  void registerInboundCommands();

  Platform platform_;
  ScriptEngine& scriptEngine_;
  ae::EventManager& eventManager_;
  // In the order of construction: each one's references point to those above it.
  std::unique_ptr<HostSettings> settings_;
  std::unique_ptr<LoginItem> loginItem_;
  std::unique_ptr<ContextMenuPresenter> contextMenus_;
  std::unique_ptr<MenuBuilder> menus_;
  std::unique_ptr<StatusItemController> statusItems_;
  std::unique_ptr<ScriptRunner> scriptRunner_;
  std::unique_ptr<InfoRecords> infoRecords_;
  std::unique_ptr<VariableStore> variableStore_;
  std::unique_ptr<TextCommands> textCommands_;
  std::unique_ptr<DelayedHandlers> timers_;
  std::unique_ptr<CommandRunner> commands_;
  std::unique_ptr<Services> services_;
  /// Hot keys: before the gate, so queued presses go before it does.
  std::unique_ptr<HotKeys> hotKeys_;
  // Network configuration keys and folder changes.
  std::unique_ptr<NetworkObservers> networkObservers_;
  std::unique_ptr<FolderObservers> folderObservers_;
  /// Last, so it goes first: work still queued is dropped before the
  /// subsystems it would call go.
  std::unique_ptr<EventGate> gate_;
  /// The web-view windows, their pages' bridge and their commands. After
  /// the gate: queued page questions find the bridge gone and do nothing.
  std::unique_ptr<WebViewWindows> webViewWindows_;
  std::unique_ptr<PageBridge> pageBridge_;
  std::unique_ptr<WebViewCommands> webViewCommands_;
  // Commands from other programs wait on the gate, so they go before it.
  std::unique_ptr<RemoteCommands> remoteCommands_;
  /// Synthetic input: uses only the platform.
  std::unique_ptr<InputEvents> inputEvents_;
  /// Holds timer work while a menu of the host is shown. After the gate,
  /// so it goes first.
  std::unique_ptr<EventGate::Scope> menuHold_;
  /// Observers of broadcast and workspace notifications. After the gate, so
  /// it goes first: a notification that comes later finds it gone.
  std::unique_ptr<NotificationObservers> notificationObservers_;
  /// Accessibility observers (after the gate, so they go first) and the
  /// UI-element commands, which use the observers' element of the last
  /// notification.
  std::unique_ptr<AXObservers> axObservers_;
  std::unique_ptr<UIElementCommands> uiElementCommands_;
  /// Sounds: uses only the platform.
  std::unique_ptr<Sound> sound_;
  /// User notifications. Last, so it goes first: a click that comes later
  /// finds it gone.
  std::unique_ptr<Notifications> notifications_;

  std::optional<RunLoop::TimerId> quitTimer_;
  ResultObserver resultObserver_;
  /// Set while the object is destroyed: platform callbacks run no handler.
  bool tearingDown_ = false;
  /// Handler calls in progress, nested ones included.
  size_t handlerDepth_ = 0;
  /// A termination asked for while a handler ran, for when the outermost ends.
  bool terminationDeferred_ = false;
};

}  // namespace quillet
