// The idle timer and the named delayed handler calls ("doaftersec"). Both
// run on the main run loop, so a timer's handler never overlaps another
// handler, and on the sim backend they follow its virtual clock.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "Library/ScriptValue.h"
#include "Platform/RunLoop.h"

namespace quillet {

class HandlerCaller;
class SystemLog;
struct HostSettings;

class DelayedHandlers {
 public:
  /// A value of runAfterSecHandlerToSecDic: what the script gave, or the
  /// pending timer of a name.
  using RunAfterSecEntry = std::variant<ScriptValue, RunLoop::TimerId>;

  DelayedHandlers(RunLoop& runLoop, SystemLog& log, const HostSettings& settings, HandlerCaller& handlers)
      : runLoop_(runLoop), log_(log), settings_(settings), handlers_(handlers) {}
  /// Cancels every timer, so that none fires into an object that is gone.
  ~DelayedHandlers();
  DelayedHandlers(const DelayedHandlers&) = delete;
  DelayedHandlers& operator=(const DelayedHandlers&) = delete;

  /// stopIdleTimer, then a repeating timer of idleSec seconds that runs doIdle.
  void startIdleTimer();
  /// Stops the idle timer when one runs.
  void stopIdleTimer();
  /// The idle timer fell due: runs the script handler "doIdle" with no
  /// given arguments.
  void doIdle();
  /// The idle timer while it runs.
  const std::optional<RunLoop::TimerId>& idleTimer() const { return idleTimer_; }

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

  /// The delayed handlers. A name N has up to three entries: N (the delay
  /// exactly as the script gave it), "UserInfo=" N (the user info, or
  /// missing value) and, only while a call of N is pending, "NSTimer=" N
  /// (its timer). The first two stay until the next request for N
  /// overwrites them.
  const std::unordered_map<std::string, RunAfterSecEntry>& runAfterSecHandlerToSecDic() const {
    return runAfterSecHandlerToSecDic_;
  }
  /// How many delayed calls are pending.
  size_t pendingCallCount() const { return pendingTimers_.size(); }

 private:
  RunLoop& runLoop_;
  SystemLog& log_;
  const HostSettings& settings_;
  HandlerCaller& handlers_;
  std::optional<RunLoop::TimerId> idleTimer_;
  std::unordered_map<std::string, RunAfterSecEntry> runAfterSecHandlerToSecDic_;
  /// The pending call of each name, by name. The table above shows it under
  /// "NSTimer=" N, but a name that itself begins with "NSTimer=" can
  /// overwrite that entry with its delay; the timer must still be found to
  /// be stopped, and cancelled when this object goes.
  std::unordered_map<std::string, RunLoop::TimerId> pendingTimers_;
};

}  // namespace quillet
