// The idle timer and the named delayed handler calls. Both run on the main
// run loop, so a timer's handler never overlaps another handler, and on the
// sim backend they follow its virtual clock.
#include "Brindle/BrindleAppDelegate.h"
#include "Library/TextForm.h"
#include "Library/ValueReadings.h"

namespace quillet {

namespace {

constexpr std::string_view kUserInfoPrefix = "UserInfo=";
constexpr std::string_view kTimerPrefix = "NSTimer=";

std::string userInfoKey(const std::string& name) { return std::string(kUserInfoPrefix) + name; }
std::string timerKey(const std::string& name) { return std::string(kTimerPrefix) + name; }

// The name of a delayed handler: a text as it stands, anything else by its
// text form (the number 5 names the handler "doAfterSec5").
std::string handlerNameOf(const ScriptValue& value) {
  const std::string* text = value.textIf();
  return text ? *text : textForm(value);
}

}  // namespace

BrindleAppDelegate::TimerCanceller::~TimerCanceller() {
  if (!runLoop) {
    return;
  }
  if (owner.idleTimer) {
    runLoop->cancelTimer(*owner.idleTimer);
  }
  for (const auto& [key, entry] : owner.runAfterSecHandlerToSecDic) {
    if (const RunLoop::TimerId* timer = std::get_if<RunLoop::TimerId>(&entry)) {
      runLoop->cancelTimer(*timer);
    }
  }
}

void BrindleAppDelegate::startIdleTimer() {
  stopIdleTimer();
  timerCanceller_.runLoop = &platform.runLoop;
  idleTimer = platform.runLoop.addTimer(idleSec, true, [this] { doIdle(); });
}

void BrindleAppDelegate::stopIdleTimer() {
  if (!idleTimer) {
    return;
  }
  platform.runLoop.cancelTimer(*idleTimer);
  idleTimer.reset();
}

void BrindleAppDelegate::doIdle() { doAppleScriptWithFunction("doIdle", {}); }

void BrindleAppDelegate::startRunAfterSecTimer(const Record& request) {
  const ScriptValue* handler = request.find("handler");
  const ScriptValue* sec = request.find("sec");
  if (!handler || !sec) {
    return;
  }
  const std::string name = handlerNameOf(*handler);
  std::optional<float> delay = realReading(*sec);
  if (!delay) {
    platform.log.write("ResultRecord key \"doaftersec\": \"sec\" of \"" + name +
                       "\" is not a number; its pending call is cancelled");
  }
  if (delay && *delay > 0) {
    const ScriptValue* userInfo = request.find("userinfo");
    runAfterSecHandlerToSecDic.insert_or_assign(name, *sec);
    runAfterSecHandlerToSecDic.insert_or_assign(userInfoKey(name), userInfo ? *userInfo : ScriptValue::missing());
    startRunAfterSecTimer(name);
  } else {
    stopRunAfterSecTimer(name);
  }
}

void BrindleAppDelegate::startRunAfterSecTimer(const std::string& name) {
  stopRunAfterSecTimer(name);
  float delay = 0;
  auto found = runAfterSecHandlerToSecDic.find(name);
  // The entry can hold another name's timer when one name is "NSTimer="
  // followed by the other; such an entry reads as no delay.
  if (found != runAfterSecHandlerToSecDic.end()) {
    if (const ScriptValue* value = std::get_if<ScriptValue>(&found->second)) {
      delay = realReading(*value).value_or(0);
    }
  }
  timerCanceller_.runLoop = &platform.runLoop;
  RunLoop::TimerId timer = platform.runLoop.addTimer(delay, false, [this, name] { runAfterSec(name); });
  runAfterSecHandlerToSecDic.insert_or_assign(timerKey(name), timer);
}

void BrindleAppDelegate::stopRunAfterSecTimer(const std::string& name) {
  auto found = runAfterSecHandlerToSecDic.find(timerKey(name));
  if (found == runAfterSecHandlerToSecDic.end()) {
    return;
  }
  // A script value under this key is the delay of a name that begins with
  // "NSTimer=", not a timer: it stays.
  const RunLoop::TimerId* timer = std::get_if<RunLoop::TimerId>(&found->second);
  if (!timer) {
    return;
  }
  platform.runLoop.cancelTimer(*timer);
  runAfterSecHandlerToSecDic.erase(found);
}

void BrindleAppDelegate::runAfterSec(const std::string& name) {
  stopRunAfterSecTimer(name);
  ScriptValue userInfo = ScriptValue::missing();
  auto found = runAfterSecHandlerToSecDic.find(userInfoKey(name));
  if (found != runAfterSecHandlerToSecDic.end()) {
    if (const ScriptValue* value = std::get_if<ScriptValue>(&found->second)) {
      userInfo = *value;
    }
  }
  doAppleScriptWithFunction("doAfterSec" + name, List{userInfo});
}

}  // namespace quillet
