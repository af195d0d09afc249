#include "Brindle/BrindleAppDelegate.h"

namespace quillet {

BrindleAppDelegate* gBrindleAppDelegate = nullptr;

namespace {

using InboundMethod = void (BrindleAppDelegate::*)(const ae::AppleEvent&, ae::AppleEvent&);

struct InboundCommand {
  ae::AEEventClass eventClass;
  ae::AEEventID eventID;
  /// None for a command whose subsystem is still to come: it is registered
  /// and replies nothing.
  InboundMethod method;
};

using D = BrindleAppDelegate;

// Every inbound command, one line each, in registration order.
constexpr InboundCommand kInboundCommands[] = {
    {ae::AEEventClass("GURL"), ae::AEEventID("GURL"), nullptr},  // getURL
    {ae::AEEventClass("Debu"), ae::AEEventID("gLog"), &D::handleAppleEvent_NSLog},
    {ae::AEEventClass("Post"), ae::AEEventID("Noti"), nullptr},  // postNotification
    {ae::AEEventClass("Cmd_"), ae::AEEventID("Run_"), &D::handleAppleEvent_doCommand},
    {ae::AEEventClass("Cmd_"), ae::AEEventID("Quit"), &D::handleAppleEvent_terminateCommand},
    {ae::AEEventClass("WebV"), ae::AEEventID("JS__"), nullptr},  // doJavaScript
    {ae::AEEventClass("WebV"), ae::AEEventID("Find"), nullptr},  // WebViewFindText
    {ae::AEEventClass("Play"), ae::AEEventID("Snd_"), nullptr},  // playSound
    {ae::AEEventClass("Info"), ae::AEEventID("AApp"), &D::handleAppleEvent_activeAppInfoDic},
    {ae::AEEventClass("Info"), ae::AEEventID("TApp"), &D::handleAppleEvent_currentAppInfoDic},
    {ae::AEEventClass("Vrax"), ae::AEEventID("RunH"), &D::handleAppleEvent_runHandler},
    {ae::AEEventClass("VRAX"), ae::AEEventID("RunH"), &D::handleAppleEvent_runHandler},
    {ae::AEEventClass("Vrax"), ae::AEEventID("Hndl"), &D::handleAppleEvent_handleResult},
    {ae::AEEventClass("VRAX"), ae::AEEventID("Hndl"), &D::handleAppleEvent_handleResult},
    {ae::AEEventClass("Post"), ae::AEEventID("KeyE"), nullptr},  // postKeyEvent
    {ae::AEEventClass("Post"), ae::AEEventID("Move"), nullptr},  // moveMouse
    {ae::AEEventClass("Post"), ae::AEEventID("Clck"), nullptr},  // mouseClick
    {ae::AEEventClass("Text"), ae::AEEventID("Regx"), &D::handleAppleEvent_regex},
    {ae::AEEventClass("Text"), ae::AEEventID("Util"), &D::handleAppleEvent_textUtil},
    {ae::AEEventClass("Text"), ae::AEEventID("URL_"), &D::handleAppleEvent_textURL},
    {ae::AEEventClass("Text"), ae::AEEventID("Path"), &D::handleAppleEvent_textPath},
    {ae::AEEventClass("Dict"), ae::AEEventID("List"), &D::handleAppleEvent_DictHandleList},
    {ae::AEEventClass("Dict"), ae::AEEventID("Dict"), &D::handleAppleEvent_DictHandleDict},
    {ae::AEEventClass("Dict"), ae::AEEventID("Num_"), &D::handleAppleEvent_DictHandleNumber},
    {ae::AEEventClass("Dict"), ae::AEEventID("Text"), &D::handleAppleEvent_DictHandleText},
    {ae::AEEventClass("Dict"), ae::AEEventID("Init"), &D::handleAppleEvent_Dictinit},
    {ae::AEEventClass("Dict"), ae::AEEventID("SetV"), &D::handleAppleEvent_DictsetValue},
    {ae::AEEventClass("Dict"), ae::AEEventID("GetL"), &D::handleAppleEvent_DictgetList},
    {ae::AEEventClass("Dict"), ae::AEEventID("GetV"), &D::handleAppleEvent_DictgetValue},
    {ae::AEEventClass("Dict"), ae::AEEventID("DelV"), &D::handleAppleEvent_DictdeleteValue},
    {ae::AEEventClass("Dict"), ae::AEEventID("DelA"), &D::handleAppleEvent_DictdeleteAllValue},
    {ae::AEEventClass("Dict"), ae::AEEventID("AKey"), &D::handleAppleEvent_DictallKeys},
    {ae::AEEventClass("Hndl"), ae::AEEventID("List"), &D::handleAppleEvent_ListHandle},
    {ae::AEEventClass("Hndl"), ae::AEEventID("Dict"), &D::handleAppleEvent_DictHandle},
    {ae::AEEventClass("Dict"), ae::AEEventID("AVal"), &D::handleAppleEvent_DictallValues},
    {ae::AEEventClass("AXEl"), ae::AEEventID("GetV"), nullptr},  // getHadleAXNotificationElementRefValue
    {ae::AEEventClass("AXEl"), ae::AEEventID("SetV"), nullptr},  // setHadleAXNotificationElementRefValue
    {ae::AEEventClass("UIEl"), ae::AEEventID("SetE"), nullptr},  // setUIElement
    {ae::AEEventClass("UIEl"), ae::AEEventID("AXEl"), nullptr},  // AXELToUIEl
    {ae::AEEventClass("UIEl"), ae::AEEventID("Save"), nullptr},  // UIElSave
    {ae::AEEventClass("UIEl"), ae::AEEventID("Load"), nullptr},  // UIElLoad
    {ae::AEEventClass("UIEl"), ae::AEEventID("SetV"), nullptr},  // setUIElementValue
    {ae::AEEventClass("UIEl"), ae::AEEventID("GetV"), nullptr},  // getUIElementValue
    {ae::AEEventClass("UIEl"), ae::AEEventID("Find"), nullptr},  // UIElFind
    {ae::AEEventClass("UIEl"), ae::AEEventID("PAct"), nullptr},  // UIElPerformAction
    {ae::AEEventClass("Win_"), ae::AEEventID("Hide"), nullptr},  // HideAllWindow
    {ae::AEEventClass("Win_"), ae::AEEventID("Show"), nullptr},  // WindowRestoreVisible
    {ae::AEEventClass("PGFD"), ae::AEEventID("sPDF"), nullptr},  // savePdf
    {ae::AEEventClass("PGFD"), ae::AEEventID("Medi"), nullptr},  // setMedia: registered without a method
};

}  // namespace

BrindleAppDelegate::BrindleAppDelegate(Platform platformServices, ScriptEngine& engine, ae::EventManager& events)
    : platform(platformServices), scriptEngine(engine), eventManager(events) {}

BrindleAppDelegate::~BrindleAppDelegate() {
  tearingDown_ = true;
  stopQuitTimer();
  // The item and its menus call back into this object.
  removeStatusItem();
  if (isMethodChanged) {
    platform.statusBar.replaceRightMouseDownHandling(nullptr);
  }
  platform.screens.setChangeHandler(nullptr);
  for (const auto& command : kInboundCommands) {
    eventManager.removeEventHandler(command.eventClass, command.eventID);
  }
  if (gBrindleAppDelegate == this) {
    gBrindleAppDelegate = nullptr;
  }
}

std::vector<std::pair<ae::AEEventClass, ae::AEEventID>> BrindleAppDelegate::inboundCommandPairs() {
  std::vector<std::pair<ae::AEEventClass, ae::AEEventID>> pairs;
  for (const auto& command : kInboundCommands) {
    pairs.emplace_back(command.eventClass, command.eventID);
  }
  return pairs;
}

void BrindleAppDelegate::registerInboundCommands() {
  for (const auto& command : kInboundCommands) {
    InboundMethod method = command.method;
    eventManager.installEventHandler(command.eventClass, command.eventID,
                                     [this, method](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                       if (method) {
                                         (this->*method)(event, reply);
                                       }
                                     });
  }
}

}  // namespace quillet
