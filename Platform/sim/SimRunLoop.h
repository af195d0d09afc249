// A run loop on a virtual clock that moves only when a test advances it, so
// timed behaviour is tested without sleeping. Work posted from other threads
// is real, and a test may wait for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/RunLoop.h"

namespace quillet::sim {

class SimRunLoop final : public RunLoop {
 public:
  /// The thread that constructs the loop is its main thread.
  SimRunLoop();

  void post(Task task) override;
  TimerId addTimer(double intervalSeconds, bool repeats, Task task) override;
  void cancelTimer(TimerId timer) override;
  bool isMainThread() const override;
  double now() const override { return now_; }

  /// Runs posted work (including work posted meanwhile, from any thread)
  /// and the timers due at the current time. Answers how many tasks ran.
  size_t runPending();
  /// Moves the clock forward by `seconds`, firing every timer that falls due
  /// on the way at its own time, in time order, with posted work run in
  /// between.
  void advance(double seconds);
  /// Waits (really, up to `timeoutSeconds`) until another thread posts work,
  /// then runs it; answers whether anything ran.
  bool waitForPosted(double timeoutSeconds);

  size_t activeTimerCount() const { return timers_.size(); }

 private:
  struct Timer {
    double fireAt;
    double interval;
    bool repeats;
    std::shared_ptr<Task> task;
  };

  bool runOnePosted();
  std::optional<TimerId> nextDueTimer(double limit) const;
  void fireTimer(TimerId id);

  std::thread::id mainThread_;
  double now_ = 0;
  TimerId nextTimerId_ = 1;
  std::map<TimerId, Timer> timers_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> queue_;
};

}  // namespace quillet::sim
