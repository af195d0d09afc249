// The main run loop: work posted to the main thread, timers and delayed calls.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>

namespace quillet {

class RunLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = uint64_t;

  virtual ~RunLoop() = default;

  /// Runs `task` on the main thread after the work already posted.
  /// Callable from any thread.
  virtual void post(Task task) = 0;

  /// Schedules `task` to run on the main thread every `intervalSeconds`
  /// (once, when `repeats` is false). Main thread only.
  virtual TimerId addTimer(double intervalSeconds, bool repeats, Task task) = 0;
  /// Stops a timer; unknown or finished timers are ignored. Main thread only.
  virtual void cancelTimer(TimerId timer) = 0;

  /// Runs `task` once after `seconds`.
  TimerId performAfterDelay(double seconds, Task task) { return addTimer(seconds, false, std::move(task)); }

  /// Runs `task` on the main thread and returns when it is done. From the
  /// main thread it runs at once.
  void runOnMainThreadAndWait(Task task) {
    if (isMainThread()) {
      task();
      return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([task = std::move(task), done]() {
      task();
      done->set_value();
    });
    finished.wait();
  }

  virtual bool isMainThread() const = 0;

  /// Seconds on the loop's monotonic clock.
  virtual double now() const = 0;
};

}  // namespace quillet
