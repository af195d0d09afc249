/*
 * Runs posted tasks and timers against a clock that only advance moves. Other threads may post,
 * since mutex_ guards the queue, but the timers and the clock have no lock and belong to the
 * thread that runs the loop. Posted work goes ahead of due timers.
 */
#include "Platform/sim/SimRunLoop.h"

#include <chrono>

namespace quillet::sim {

SimRunLoop::SimRunLoop() : mainThread_(std::this_thread::get_id()) {}

void SimRunLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  posted_.notify_all();
}

RunLoop::TimerId SimRunLoop::addTimer(double intervalSeconds, bool repeats, Task task) {
  TimerId id = nextTimerId_++;
  double interval = intervalSeconds > 0 ? intervalSeconds : 0;
  timers_.emplace(id, Timer{now_ + interval, interval, repeats, std::make_shared<Task>(std::move(task))});
  return id;
}

void SimRunLoop::cancelTimer(TimerId timer) { timers_.erase(timer); }

bool SimRunLoop::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

bool SimRunLoop::runOnePosted() {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      return false;
    }
    task = std::move(queue_.front());
    queue_.pop_front();
  }
  // Run with the mutex released, because the task may post more work, which takes the same mutex.
  task();
  return true;
}

std::optional<RunLoop::TimerId> SimRunLoop::nextDueTimer(double limit) const {
  std::optional<TimerId> best;
  double bestTime = 0;
  for (const auto& [id, timer] : timers_) {
    // The strict comparison lets the lowest id win a tie, so timers due at the same time fire in
    // the order they were added.
    if (timer.fireAt <= limit && (!best || timer.fireAt < bestTime)) {
      best = id;
      bestTime = timer.fireAt;
    }
  }
  return best;
}

void SimRunLoop::fireTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) {
    return;
  }
  // Hold the task: the timer may cancel itself while it runs.
  std::shared_ptr<Task> task = it->second.task;
  // A repeating timer with interval 0 fires once and goes: kept, it would be due again at once and
  // runPending would never return.
  if (it->second.repeats && it->second.interval > 0) {
    it->second.fireAt += it->second.interval;
  } else {
    timers_.erase(it);
  }
  (*task)();
}

size_t SimRunLoop::runPending() {
  size_t ran = 0;
  for (;;) {
    if (runOnePosted()) {
      ++ran;
      continue;
    }
    auto due = nextDueTimer(now_);
    if (!due) {
      return ran;
    }
    fireTimer(*due);
    ++ran;
  }
}

void SimRunLoop::advance(double seconds) {
  // For example, at time 0 with a timer repeating every 2 seconds, advance(5) fires it at 2 and 4,
  // leaves the clock at 5 and the next firing at 6.
  const double target = now_ + (seconds > 0 ? seconds : 0);
  runPending();
  for (;;) {
    auto due = nextDueTimer(target);
    if (!due) {
      break;
    }
    double fireAt = timers_.at(*due).fireAt;
    if (fireAt > now_) {
      now_ = fireAt;
    }
    fireTimer(*due);
    runPending();
  }
  now_ = target;
  runPending();
}

bool SimRunLoop::waitForPosted(double timeoutSeconds) {
  {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so work already queued returns at once.
    posted_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return !queue_.empty(); });
  }
  return runPending() > 0;
}

}  // namespace quillet::sim
