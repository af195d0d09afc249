/*
 * Builds the host's subsystems, wires inbound Apple events to them and runs the script's handlers.
 * An inbound event is looked up in one table, has its parameter checked against a declared shape,
 * and then reaches a subsystem's method through an accessor on the delegate. In the other
 * direction, subsystems hand events to the gate, and doAppleScriptWithFunction runs the script
 * handler and applies its result. That function also counts nested calls, so that a deferred
 * termination waits for the outermost one. Commands are registered in a step separate from
 * construction, and the destructor removes them because their closures point back to the delegate.
 */
#include "Brindle/BrindleAppDelegate.h"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "Brindle/AXObservers.h"
#include "Brindle/CommandChannel.h"
#include "Brindle/CommandRunner.h"
#include "Brindle/ContextMenuPresenter.h"
#include "Brindle/DelayedHandlers.h"
#include "Brindle/EventGate.h"
#include "Brindle/FolderObservers.h"
#include "Brindle/HostSettings.h"
#include "Brindle/HotKeys.h"
#include "Brindle/InfoRecords.h"
#include "Brindle/InputEvents.h"
#include "Brindle/LoginItem.h"
#include "Brindle/MenuBuilder.h"
#include "Brindle/NetworkObservers.h"
#include "Brindle/NotificationObservers.h"
#include "Brindle/Notifications.h"
#include "Brindle/PageBridge.h"
#include "Brindle/RemoteCommands.h"
#include "Brindle/ScriptRunner.h"
#include "Brindle/Services.h"
#include "Brindle/Sound.h"
#include "Brindle/StatusItemController.h"
#include "Brindle/TextCommands.h"
#include "Brindle/UIElementCommands.h"
#include "Brindle/VariableStore.h"
#include "Brindle/WebViewCommands.h"
#include "Brindle/WebViewWindows.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"

namespace quillet {

// May be null, so readers must check it. The destructor clears it just when it still points to the
// object being destroyed, which leaves a delegate set in its place untouched.
BrindleAppDelegate* gBrindleAppDelegate = nullptr;

namespace {

using D = BrindleAppDelegate;
using VS = VariableStore;
using WVC = WebViewCommands;
using UEC = UIElementCommands;

/// The shape a command's direct parameter must have. A parameter of another
/// shape is answered with nothing: no reply, no log line, no effect.
struct Param {
  enum class Kind {
    /// Takes no parameter; whatever comes is ignored.
    None,
    /// The handler reads the event itself.
    Any,
    /// A record.
    Record,
    /// Any value that converts.
    Value,
    /// The list form of the parameter (listParameter), of a length within
    /// the bounds.
    List,
  };
  // The defaults describe a command without a parameter and a list without bounds, so each factory
  // below names just what differs.
  Kind kind = Kind::None;
  // Both bounds are inclusive and are consulted for the List kind alone; for other kinds they keep
  // their defaults and have no effect.
  size_t minLength = 0;
  size_t maxLength = std::numeric_limits<size_t>::max();

  static constexpr Param none() { return {Kind::None}; }
  static constexpr Param any() { return {Kind::Any}; }
  static constexpr Param record() { return {Kind::Record}; }
  static constexpr Param value() { return {Kind::Value}; }
  // Equal bounds make the length exact: listOfLength(2) turns away a list of one item and a list
  // of three.
  static constexpr Param listOfLength(size_t length) { return {Kind::List, length, length}; }
  // The upper bound stays at the largest size_t, so listOfAtLeast(3) takes three items or any
  // greater number.
  static constexpr Param listOfAtLeast(size_t length) { return {Kind::List, length}; }
};

using InboundMethod = void (*)(D& delegate, CommandInput& input, ae::AppleEvent& reply);

/// A subsystem's command handler, reached through the delegate's accessor.
template <auto accessor, auto method>
void call(D& delegate, CommandInput& input, ae::AppleEvent& reply) {
  ((delegate.*accessor)().*method)(input, reply);
}

// The counterpart of call for handlers that are members of the delegate itself, where no accessor
// is needed. Both templates produce a plain function with the InboundMethod signature, which is
// what lets the table be a constexpr array of function pointers.
template <auto method>
void callDelegate(D& delegate, CommandInput& input, ae::AppleEvent& reply) {
  (delegate.*method)(input, reply);
}

struct InboundCommand {
  // The array references take exactly five chars, four for the code and one for the closing NUL. A
  // literal of another length, such as "Run" or "Event", does not compile, which is why short
  // codes in the table are padded with underscores.
  constexpr InboundCommand(const char (&eventClassText)[5], const char (&eventIDText)[5], Param shape,
                           InboundMethod handler)
      : eventClass(eventClassText), eventID(eventIDText), param(shape), method(handler) {}

  ae::AEEventClass eventClass;
  ae::AEEventID eventID;
  Param param;
  /// None for a command whose subsystem is still to come: it is registered
  /// and replies nothing.
  InboundMethod method;
};

// Every inbound command, one line each, in registration order.
constexpr InboundCommand kInboundCommands[] = {
    {"GURL", "GURL", Param::any(), &call<&D::services, &Services::handleAppleEvent_getURL>},
    {"Debu", "gLog", Param::any(), &call<&D::variableStore, &VS::handleAppleEvent_NSLog>},
    {"Post", "Noti", Param::record(), &call<&D::notifications, &Notifications::handleAppleEvent_postNotification>},
    {"Cmd_", "Run_", Param::record(), &call<&D::commands, &CommandRunner::handleAppleEvent_doCommand>},
    {"Cmd_", "Quit", Param::value(), &call<&D::commands, &CommandRunner::handleAppleEvent_terminateCommand>},
    {"WebV", "JS__", Param::any(), &call<&D::webViewCommands, &WVC::handleAppleEvent_doJavaScript>},
    {"WebV", "Find", Param::any(), &call<&D::webViewCommands, &WVC::handleAppleEvent_WebViewFindText>},
    {"Play", "Snd_", Param::record(), &call<&D::sound, &Sound::handleAppleEvent_playSound>},
    {"Info", "AApp", Param::none(), &call<&D::infoRecords, &InfoRecords::handleAppleEvent_activeAppInfoDic>},
    {"Info", "TApp", Param::none(), &call<&D::infoRecords, &InfoRecords::handleAppleEvent_currentAppInfoDic>},
    {"Vrax", "RunH", Param::record(), &call<&D::scriptRunner, &ScriptRunner::handleAppleEvent_runHandler>},
    {"VRAX", "RunH", Param::record(), &call<&D::scriptRunner, &ScriptRunner::handleAppleEvent_runHandler>},
    {"Vrax", "Hndl", Param::any(), &callDelegate<&D::handleAppleEvent_handleResult>},
    {"VRAX", "Hndl", Param::any(), &callDelegate<&D::handleAppleEvent_handleResult>},
    {"Post", "KeyE", Param::record(), &call<&D::inputEvents, &InputEvents::handleAppleEvent_postKeyEvent>},
    {"Post", "Move", Param::listOfLength(2), &call<&D::inputEvents, &InputEvents::handleAppleEvent_moveMouse>},
    {"Post", "Clck", Param::record(), &call<&D::inputEvents, &InputEvents::handleAppleEvent_mouseClick>},
    {"Text", "Regx", Param::listOfAtLeast(3), &call<&D::textCommands, &TextCommands::handleAppleEvent_regex>},
    {"Text", "Util", Param::listOfAtLeast(2), &call<&D::textCommands, &TextCommands::handleAppleEvent_textUtil>},
    {"Text", "URL_", Param::listOfAtLeast(2), &call<&D::textCommands, &TextCommands::handleAppleEvent_textURL>},
    {"Text", "Path", Param::listOfAtLeast(2), &call<&D::textCommands, &TextCommands::handleAppleEvent_textPath>},
    {"Dict", "List", Param::listOfAtLeast(3), &call<&D::variableStore, &VS::handleAppleEvent_DictHandleList>},
    {"Dict", "Dict", Param::listOfAtLeast(3), &call<&D::variableStore, &VS::handleAppleEvent_DictHandleDict>},
    {"Dict", "Num_", Param::listOfAtLeast(3), &call<&D::variableStore, &VS::handleAppleEvent_DictHandleNumber>},
    {"Dict", "Text", Param::listOfAtLeast(3), &call<&D::variableStore, &VS::handleAppleEvent_DictHandleText>},
    {"Dict", "Init", Param::none(), &call<&D::variableStore, &VS::handleAppleEvent_Dictinit>},
    {"Dict", "SetV", Param::listOfLength(3), &call<&D::variableStore, &VS::handleAppleEvent_DictsetValue>},
    {"Dict", "GetL", Param::listOfLength(2), &call<&D::variableStore, &VS::handleAppleEvent_DictgetList>},
    {"Dict", "GetV", Param::listOfAtLeast(2), &call<&D::variableStore, &VS::handleAppleEvent_DictgetValue>},
    {"Dict", "DelV", Param::listOfLength(2), &call<&D::variableStore, &VS::handleAppleEvent_DictdeleteValue>},
    {"Dict", "DelA", Param::listOfLength(1), &call<&D::variableStore, &VS::handleAppleEvent_DictdeleteAllValue>},
    {"Dict", "AKey", Param::listOfAtLeast(1), &call<&D::variableStore, &VS::handleAppleEvent_DictallKeys>},
    {"Hndl", "List", Param::listOfAtLeast(2), &call<&D::variableStore, &VS::handleAppleEvent_ListHandle>},
    {"Hndl", "Dict", Param::listOfAtLeast(2), &call<&D::variableStore, &VS::handleAppleEvent_DictHandle>},
    {"Dict", "AVal", Param::listOfAtLeast(1), &call<&D::variableStore, &VS::handleAppleEvent_DictallValues>},
    {"AXEl", "GetV", Param::listOfAtLeast(0),
     &call<&D::uiElementCommands, &UEC::handleAppleEvent_getHadleAXNotificationElementRefValue>},
    {"AXEl", "SetV", Param::listOfAtLeast(0),
     &call<&D::uiElementCommands, &UEC::handleAppleEvent_setHadleAXNotificationElementRefValue>},
    {"UIEl", "SetE", Param::listOfAtLeast(0), &call<&D::uiElementCommands, &UEC::handleAppleEvent_setUIElement>},
    {"UIEl", "AXEl", Param::none(), &call<&D::uiElementCommands, &UEC::handleAppleEvent_AXELToUIEl>},
    {"UIEl", "Save", Param::listOfLength(2), &call<&D::uiElementCommands, &UEC::handleAppleEvent_UIElSave>},
    {"UIEl", "Load", Param::listOfLength(1), &call<&D::uiElementCommands, &UEC::handleAppleEvent_UIElLoad>},
    {"UIEl", "SetV", Param::listOfAtLeast(0), &call<&D::uiElementCommands, &UEC::handleAppleEvent_setUIElementValue>},
    {"UIEl", "GetV", Param::listOfAtLeast(0), &call<&D::uiElementCommands, &UEC::handleAppleEvent_getUIElementValue>},
    {"UIEl", "Find", Param::listOfLength(2), &call<&D::uiElementCommands, &UEC::handleAppleEvent_UIElFind>},
    {"UIEl", "PAct", Param::listOfAtLeast(1), &call<&D::uiElementCommands, &UEC::handleAppleEvent_UIElPerformAction>},
    {"Win_", "Hide", Param::any(), &call<&D::webViewCommands, &WVC::handleAppleEvent_HideAllWindow>},
    {"Win_", "Show", Param::any(), &call<&D::webViewCommands, &WVC::handleAppleEvent_WindowRestoreVisible>},
    {"PGFD", "sPDF", Param::any(), &call<&D::webViewCommands, &WVC::handleAppleEvent_savePdf>},
    {"PGFD", "Medi", Param::any(), &call<&D::webViewCommands, &WVC::handleAppleEvent_setMedia>},
};

// Gives the shape as text for inboundCommandRows. A new Kind needs a case here and in
// readParameter, or it would be listed as "none" and have its events turned away.
std::string_view shapeName(Param::Kind kind) {
  switch (kind) {
    case Param::Kind::None:
      return "none";
    case Param::Kind::Any:
      return "any";
    case Param::Kind::Record:
      return "record";
    case Param::Kind::Value:
      return "value";
    case Param::Kind::List:
      return "list";
  }
  return "none";
}

/// Reads the event's parameter for the shape; false when it has another.
bool readParameter(const Param& param, CommandInput& input) {
  // Fills the part of the input that belongs to the shape: value for Record and Value, items for
  // List. A handler must read the part its table line provides, since the other one keeps its
  // initial content.
  switch (param.kind) {
    case Param::Kind::None:
    // The event is not looked at here, so a handler declared with Any has to cope with an absent
    // or unexpected parameter itself.
    case Param::Kind::Any:
      return true;
    case Param::Kind::Record:
    case Param::Kind::Value: {
      const ae::Descriptor* parameter = input.event.directParameter();
      // For these two shapes the parameter is required; an event without one is turned away like
      // one of the wrong shape.
      if (!parameter) {
        return false;
      }
      std::optional<ScriptValue> value = scriptValueFromDescriptor(*parameter);
      // A parameter that does not convert fails for both kinds, and a converted one must also be a
      // record when the shape asks for it. A text thus passes for Value but not for Record.
      if (!value || (param.kind == Param::Kind::Record && !value->isRecord())) {
        return false;
      }
      input.value = std::move(*value);
      return true;
    }
    case Param::Kind::List:
      // The items are stored before their number is checked, so they may be filled even when the
      // result is false; the caller then does not run the handler.
      input.items = listParameter(input.event);
      // With a minimum of 0 an empty list passes too, so the handlers declared that way are called
      // with no items and must check before indexing.
      return input.items.size() >= param.minLength && input.items.size() <= param.maxLength;
  }
  return false;
}

}  // namespace

// Many subsystems take references to others made here, for example menus_ to *settings_ and
// *loginItem_. Members are initialised in the order the class declares them, not in the order of
// this list, so a subsystem must be declared after those it dereferences. The same order decides
// destruction, in reverse: dependents go before what they refer to.
BrindleAppDelegate::BrindleAppDelegate(Platform platformServices, ScriptEngine& engine, ae::EventManager& events)
    : platform_(platformServices),
      scriptEngine_(engine),
      eventManager_(events),
      settings_(std::make_unique<HostSettings>()),
      loginItem_(std::make_unique<LoginItem>(platform_.bundle, platform_.loginItems, platform_.log)),
      contextMenus_(std::make_unique<ContextMenuPresenter>(platform_.runLoop, platform_.input, platform_.screens,
                                                           platform_.contextMenus)),
      menus_(std::make_unique<MenuBuilder>(platform_.log, platform_.images, platform_.workspace, platform_.application,
                                           *settings_, *loginItem_, *contextMenus_, *this, *this)),
      statusItems_(std::make_unique<StatusItemController>(platform_.statusBar, *settings_, *menus_, *this)),
      scriptRunner_(std::make_unique<ScriptRunner>(scriptEngine_, platform_.log, platform_.bundle, *settings_, *this,
                                                   platform_.trace)),
      infoRecords_(std::make_unique<InfoRecords>(platform_.workspace, platform_.screens, platform_.input,
                                                 platform_.bundle, platform_.system, platform_.windows, *scriptRunner_,
                                                 *statusItems_)),
      variableStore_(std::make_unique<VariableStore>(platform_.log, platform_.defaults, *settings_)),
      textCommands_(std::make_unique<TextCommands>(platform_.log)),
      timers_(std::make_unique<DelayedHandlers>(platform_.runLoop, platform_.log, *settings_, *this)),
      commands_(std::make_unique<CommandRunner>(platform_.runLoop, platform_.log, platform_.processes, *this,
                                                platform_.standardInputIsConsole)),
      services_(std::make_unique<Services>(*this, *scriptRunner_, *settings_, platform_.log)),
      hotKeys_(std::make_unique<HotKeys>(platform_.hotKeys, platform_.keyboardLayout, *this)),
      // Network configuration keys and folder changes.
      networkObservers_(std::make_unique<NetworkObservers>(platform_.networkConfiguration, platform_.log, *this)),
      folderObservers_(std::make_unique<FolderObservers>(platform_.folderEvents, platform_.log, *this)),
      gate_(std::make_unique<EventGate>(platform_.runLoop)),
      webViewWindows_(std::make_unique<WebViewWindows>(platform_.webViews, platform_.screens, platform_.input,
                                                       platform_.defaults, platform_.log, platform_.runLoop, *settings_,
                                                       *infoRecords_, platform_.trace)),
      pageBridge_(std::make_unique<PageBridge>(*webViewWindows_, platform_.webViews, *scriptRunner_, *this, *gate_,
                                               platform_.runLoop, platform_.log, *settings_)),
      webViewCommands_(
          std::make_unique<WebViewCommands>(*webViewWindows_, *pageBridge_, platform_.webViews, platform_.log)),
      remoteCommands_(std::make_unique<RemoteCommands>(platform_.commandService, eventManager_, *gate_, services_.get(),
                                                       platform_.bundle.infoDictionary(),
                                                       &platform_.desktopIntegration)),
      notificationObservers_(std::make_unique<NotificationObservers>(
          platform_.distributedNotifications, platform_.workspaceNotifications, *infoRecords_, platform_.log, *this)),
      axObservers_(std::make_unique<AXObservers>(
          platform_.accessibility, platform_.workspace, platform_.workspaceNotifications, platform_.runLoop,
          platform_.syntheticInput, platform_.log, *settings_, *infoRecords_, *this)),
      uiElementCommands_(std::make_unique<UIElementCommands>(platform_.accessibility, platform_.workspace,
                                                             platform_.syntheticInput, platform_.log,
                                                             axObservers_->elementRefs())),
      sound_(std::make_unique<Sound>(platform_.sound, platform_.bundle, platform_.log)),
      notifications_(std::make_unique<Notifications>(
          Notifications::Services{platform_.userNotifications, platform_.growl, platform_.workspaceActions,
                                  platform_.workspace, platform_.images, platform_.bundle, platform_.runLoop,
                                  platform_.log},
          *settings_, *this)) {
  // The windows and the bridge need each other. The bridge takes the windows in its constructor,
  // so the windows can be given the bridge just after both exist.
  webViewWindows_->setBridge(*pageBridge_);
  // The callback reaches hotKeys_ when a key name is looked up, not when it is created, so the hot
  // keys must still exist whenever the input events translate text into a key code.
  inputEvents_ = std::make_unique<InputEvents>(
      platform_.syntheticInput, platform_.workspace, platform_.log,
      [this](std::string_view text) { return hotKeys_->keyNames().NSStringToKeyCode(text); });
}

BrindleAppDelegate::~BrindleAppDelegate() {
  // Set before anything is taken down, because destroying the status items can close menus and
  // raise events. With the flag up, submitEvent, submitTimerEvent and runEventHandler drop them
  // instead of running the script on a half-destroyed delegate.
  tearingDown_ = true;
  stopQuitTimer();
  // The item and its menus call back into the delegate and the subsystems.
  statusItems_.reset();
  // The screens belong to the platform and not to the delegate, so a change handler left there
  // could still be called after the delegate is gone.
  platform_.screens.setChangeHandler(nullptr);
  // The installed closures hold a plain pointer to this delegate, so they have to be taken out
  // before it goes. Walking the same table as registerInboundCommands keeps the two in step when a
  // command is added.
  for (const auto& command : kInboundCommands) {
    eventManager_.removeEventHandler(command.eventClass, command.eventID);
  }
  // A delegate that was never the global one, or has been replaced as such, must not clear
  // another's pointer.
  if (gBrindleAppDelegate == this) {
    gBrindleAppDelegate = nullptr;
  }
}

std::vector<std::pair<ae::AEEventClass, ae::AEEventID>> BrindleAppDelegate::inboundCommandPairs() {
  std::vector<std::pair<ae::AEEventClass, ae::AEEventID>> pairs;
  // The pairs come out in table order, which is also the order of registration.
  for (const auto& command : kInboundCommands) {
    pairs.emplace_back(command.eventClass, command.eventID);
  }
  return pairs;
}

std::vector<BrindleAppDelegate::InboundCommandRow> BrindleAppDelegate::inboundCommandRows() {
  std::vector<InboundCommandRow> rows;
  for (const auto& command : kInboundCommands) {
    // The last field is false for a command with no method. The lengths are copied for all kinds,
    // so a row that is not a list shows 0 and the largest size_t, which carry no meaning there.
    rows.push_back({command.eventClass, command.eventID, shapeName(command.param.kind), command.param.minLength,
                    command.param.maxLength, command.method != nullptr});
  }
  return rows;
}

// Installs one closure for each table line, so a new command needs a table entry and no code here.
// The closures capture this delegate, which must therefore stay at its address until the
// destructor has removed them.
void BrindleAppDelegate::registerInboundCommands() {
  for (const auto& command : kInboundCommands) {
    // The method and the shape are copied out so that the closure holds its own values rather than
    // a reference to the loop variable.
    const InboundMethod method = command.method;
    const Param param = command.param;
    eventManager_.installEventHandler(command.eventClass, command.eventID,
                                      [this, method, param](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                        // Returning early still counts as handling the event: the
                                        // command is known, and its reply stays empty.
                                        if (!method) {
                                          return;
                                        }
                                        // Each event gets a fresh input with no items and a
                                        // missing value, so nothing is carried over from an
                                        // earlier command.
                                        CommandInput input{event, {}, ScriptValue::missing()};
                                        // The shape is checked in this one place before the method
                                        // is called, so a handler declared as listOfLength(3) can
                                        // index items 0 to 2 without testing the size again.
                                        if (readParameter(param, input)) {
                                          method(*this, input, reply);
                                        }
                                      });
  }
  // Reads of a stored plain value are answered without an event.
  eventManager_.setQuickForm(ae::AEEventClass("Dict"), ae::AEEventID("GetV"),
                             {&VariableStore::quickGetValue, variableStore_.get()});
}

// --- Handler calls

void BrindleAppDelegate::doAppleScriptWithFunction(std::string_view name, List argv) {
  // The scope lasts to the end of the function, so the hold covers the handler, the treatment of
  // its result and a termination carried out below.
  const EventGate::Scope running(*gate_, EventGate::Hold::Handler);
  // The rewritten name serves both the trace and the call, so the trace shows the name that is
  // really run.
  const std::string handlerName = ScriptRunner::rewriteHandlerName(name);
  if (platform_.trace.wantsHandlerCalls()) {
    // Traced before the call because argv is moved away there and would no longer hold the
    // arguments.
    platform_.trace.handlerCall(handlerName, argv);
  }
  // The records describe one moment of the desktop, taken in once.
  const std::vector<LayeredRecord> trailing = [this] {
    // The snapshot lives just as long as this lambda. It covers the making of the records and is
    // released before the handler starts, so a handler that runs for long does not work under it.
    const InputSnapshot snapshot(platform_.input);
    return infoRecords_->makeTrailingRecords();
  }();
  // The depth stays raised while the result is applied as well as while the handler runs. If
  // applying the result of one handler calls a second, the depth goes 1, 2, 1, 0, and a
  // termination deferred during the second waits until the first is done too.
  ++handlerDepth_;
  ScriptRunner::HandlerCall call = scriptRunner_->runHandler(handlerName, std::move(argv), trailing);
  // When no handler ran there is no result to apply, but the depth below must come down all the
  // same.
  if (call.ran) {
    handleAppleScriptResult(call.result);
  }
  if (--handlerDepth_ == 0 && terminationDeferred_) {
    // Cleared before terminate, so a handler that runs during termination and brings the depth
    // back to 0 does not call terminate a second time.
    terminationDeferred_ = false;
    platform_.application.terminate();
  }
}

// Tells the caller whether the script takes the event, not whether its handler succeeded. Unlike
// runEventHandler it does not test for a host that is ending, so it can still run an event at that
// stage.
bool BrindleAppDelegate::doAppleScriptWithEvent(std::string_view eventName, const List& argv) {
  (void)argv;  // both callers pass an empty list: events give no arguments
  if (!scriptRunner_->isDoEvent(eventName)) {
    return false;
  }
  // isDoEvent is asked with the bare event name; the prefix belongs to the handler's name and is
  // added just for the call.
  doAppleScriptWithFunction(std::string(kEventHandlerPrefix) + std::string(eventName), List{});
  return true;
}

void BrindleAppDelegate::runEventHandler(std::string_view eventName, List given) {
  // Once the host is ending, the script has had its "quit" and has been
  // written back: a menu closed by the teardown must not run it again.
  if (tearingDown_ || platform_.application.isTerminating()) {
    return;
  }
  // Checked first so that an event the script does not take stops here, before an input snapshot
  // is taken and the trailing records are made.
  if (scriptRunner_->isDoEvent(eventName)) {
    doAppleScriptWithFunction(std::string(kEventHandlerPrefix) + std::string(eventName), std::move(given));
  }
}

// Expects the handler's name followed by its argument list, as in {"doWork", {1, 2}}. The outer
// list is taken by value, so it can be emptied here without touching the caller's copy.
void BrindleAppDelegate::doAppleScriptWithArray(List nameAndArguments) {
  // The size is tested before the first item is looked at, so an empty list is logged as a
  // parameter error and not indexed.
  if (nameAndArguments.size() != 2 || !nameAndArguments[0].isText()) {
    platform_.log.write("doAppleScriptWithArray : parameter error");
    return;
  }
  // The argument list moves out whole when nothing else holds it.
  List* given = nameAndArguments[1].mutableListIf();
  // A second item that is not a list counts as no arguments: {"doWork", 5} calls the handler with
  // an empty list. The name is passed as a view into nameAndArguments, which lives until the call
  // returns.
  doAppleScriptWithFunction(*nameAndArguments[0].textIf(), given ? std::move(*given) : List{});
}

void BrindleAppDelegate::menuWillOpen(Menu&) {
  // One menu is shown at a time: a menu opened over another replaces it.
  if (!menuHold_ && !tearingDown_) {
    // The hold is a single one and is not counted. A menu opened while another is shown keeps the
    // present hold, and one menuDidClose ends it.
    menuHold_ = std::make_unique<EventGate::Scope>(*gate_, EventGate::Hold::Menu);
  }
}

void BrindleAppDelegate::menuDidClose(Menu&) {
  // The context menu presenter is told first, so its own closing is done before the script's event
  // is handed on.
  contextMenus_->menuDidClose();
  // The event is submitted while the menu's hold is still in place, and the hold ends last. The
  // work goes through runEventHandler, which tests again for an ending host, because that may have
  // begun between submission and running.
  submitEvent([this] { runEventHandler(kEventMenuDidClose, {}); });
  menuHold_.reset();
}

void BrindleAppDelegate::submitEvent(std::function<void()> work) {
  // Work handed in during teardown is dropped, not kept: it would refer to subsystems that are
  // being destroyed.
  if (tearingDown_) {
    return;
  }
  // The work is moved on to the gate, which decides when it runs, so a caller must not count on it
  // having run when this returns. Whatever the work captures has to stay valid until then.
  gate_->submit(std::move(work));
}

void BrindleAppDelegate::submitTimerEvent(std::string timer, std::function<void()> work) {
  if (tearingDown_) {
    return;
  }
  // Follows the teardown rule of submitEvent, but marks the work as a timer's and passes the
  // timer's name along, so the gate can treat it apart from other events.
  gate_->submit(std::move(work), EventGate::Kind::Timer, std::move(timer));
}

}  // namespace quillet
