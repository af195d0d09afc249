#include "Brindle/DelayedHandlers.h"

#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Library/TextForm.h"
#include "Library/ValueReadings.h"
#include "Platform/SystemLog.h"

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

DelayedHandlers::~DelayedHandlers() {
  if (idleTimer_) {
    runLoop_.cancelTimer(*idleTimer_);
  }
  for (const auto& [name, timer] : pendingTimers_) {
    runLoop_.cancelTimer(timer);
  }
}

void DelayedHandlers::startIdleTimer() {
  stopIdleTimer();
  idleTimer_ =
      runLoop_.addTimer(settings_.idleSec, true, [this] { handlers_.submitTimerEvent("idle", [this] { doIdle(); }); });
}

void DelayedHandlers::stopIdleTimer() {
  if (!idleTimer_) {
    return;
  }
  runLoop_.cancelTimer(*idleTimer_);
  idleTimer_.reset();
}

void DelayedHandlers::doIdle() { handlers_.doAppleScriptWithFunction("doIdle", {}); }

void DelayedHandlers::startRunAfterSecTimer(const Record& request) {
  const ScriptValue* handler = request.find("handler");
  const ScriptValue* sec = request.find("sec");
  if (!handler || !sec) {
    return;
  }
  const std::string name = handlerNameOf(*handler);
  std::optional<float> delay = realReading(*sec);
  if (!delay) {
    log_.write("ResultRecord key \"doaftersec\": \"sec\" of \"" + name +
               "\" is not a number; its pending call is cancelled");
  }
  if (delay && *delay > 0) {
    const ScriptValue* userInfo = request.find("userinfo");
    runAfterSecHandlerToSecDic_.insert_or_assign(name, *sec);
    runAfterSecHandlerToSecDic_.insert_or_assign(userInfoKey(name), userInfo ? *userInfo : ScriptValue::missing());
    startRunAfterSecTimer(name);
  } else {
    stopRunAfterSecTimer(name);
  }
}

void DelayedHandlers::startRunAfterSecTimer(const std::string& name) {
  stopRunAfterSecTimer(name);
  float delay = 0;
  auto found = runAfterSecHandlerToSecDic_.find(name);
  // The entry can hold another name's timer when one name is "NSTimer="
  // followed by the other; such an entry reads as no delay.
  if (found != runAfterSecHandlerToSecDic_.end()) {
    if (const ScriptValue* value = std::get_if<ScriptValue>(&found->second)) {
      delay = realReading(*value).value_or(0);
    }
  }
  RunLoop::TimerId timer = runLoop_.addTimer(delay, false, [this, name] {
    handlers_.submitTimerEvent(std::string(kTimerPrefix) + name, [this, name] { runAfterSec(name); });
  });
  pendingTimers_.insert_or_assign(name, timer);
  runAfterSecHandlerToSecDic_.insert_or_assign(timerKey(name), timer);
}

void DelayedHandlers::stopRunAfterSecTimer(const std::string& name) {
  auto pending = pendingTimers_.find(name);
  if (pending == pendingTimers_.end()) {
    return;
  }
  const RunLoop::TimerId timer = pending->second;
  runLoop_.cancelTimer(timer);
  pendingTimers_.erase(pending);
  // A script value under this key is the delay of a name that begins with
  // "NSTimer=" and was given after this timer started: it stays.
  auto found = runAfterSecHandlerToSecDic_.find(timerKey(name));
  if (found != runAfterSecHandlerToSecDic_.end() && std::get_if<RunLoop::TimerId>(&found->second)) {
    runAfterSecHandlerToSecDic_.erase(found);
  }
}

void DelayedHandlers::runAfterSec(const std::string& name) {
  stopRunAfterSecTimer(name);
  ScriptValue userInfo = ScriptValue::missing();
  auto found = runAfterSecHandlerToSecDic_.find(userInfoKey(name));
  if (found != runAfterSecHandlerToSecDic_.end()) {
    if (const ScriptValue* value = std::get_if<ScriptValue>(&found->second)) {
      userInfo = *value;
    }
  }
  handlers_.doAppleScriptWithFunction("doAfterSec" + name, List{userInfo});
}

}  // namespace quillet
