#include "Brindle/BrindleAppDelegate.h"

namespace quillet {

BrindleAppDelegate* gBrindleAppDelegate = nullptr;

namespace {

using InboundMethod = void (BrindleAppDelegate::*)(const ae::AppleEvent&, ae::AppleEvent&);

struct InboundCommand {
  ae::AEEventClass eventClass;
  ae::AEEventID eventID;
  InboundMethod method;
};

// The inbound commands, one line each, in registration order.
constexpr InboundCommand kInboundCommands[] = {
    {ae::AEEventClass("Info"), ae::AEEventID("AApp"), &BrindleAppDelegate::handleAppleEvent_activeAppInfoDic},
    {ae::AEEventClass("Info"), ae::AEEventID("TApp"), &BrindleAppDelegate::handleAppleEvent_currentAppInfoDic},
    {ae::AEEventClass("Vrax"), ae::AEEventID("RunH"), &BrindleAppDelegate::handleAppleEvent_runHandler},
    {ae::AEEventClass("VRAX"), ae::AEEventID("RunH"), &BrindleAppDelegate::handleAppleEvent_runHandler},
};

}  // namespace

BrindleAppDelegate::BrindleAppDelegate(Platform platformServices, ScriptEngine& engine, ae::EventManager& events)
    : platform(platformServices), scriptEngine(engine), eventManager(events) {}

BrindleAppDelegate::~BrindleAppDelegate() {
  for (const auto& command : kInboundCommands) {
    eventManager.removeEventHandler(command.eventClass, command.eventID);
  }
  if (gBrindleAppDelegate == this) {
    gBrindleAppDelegate = nullptr;
  }
}

void BrindleAppDelegate::awakeFromNib() {
  gBrindleAppDelegate = this;
  isLogAppleScriptError = 1;
  didChangeScreenParameters();

  eventDic.clear();
  eventDic.set(std::string(kAllEventTypeName), "1");
  disableEventDic.clear();
  currentEventNameDic.clear();

  mainScriptPath = platform.bundle.bundlePath() + "/Contents/Resources/Scripts/main.scpt";

  RunningApplication self = platform.workspace.currentApplication();
  currentAppInfoDic = runAppDicWithNSRunningApplication(&self);

  registerInboundCommands();
}

void BrindleAppDelegate::registerInboundCommands() {
  for (const auto& command : kInboundCommands) {
    InboundMethod method = command.method;
    eventManager.installEventHandler(
        command.eventClass, command.eventID,
        [this, method](const ae::AppleEvent& event, ae::AppleEvent& reply) { (this->*method)(event, reply); });
  }
}

}  // namespace quillet
