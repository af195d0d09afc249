// EventGate: the one queue through which every event source of the host asks
// for a handler to run, so that handlers never overlap.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

namespace quillet {

class RunLoop;

/// Work from the event sources (timers, clicks and menu choices, program
/// output, reopening, and every source added later) runs one item at a
/// time, in the order it arrived, and only while the gate is open: no
/// handler is running, no synchronous wait is open and no item is running.
///
/// Work submitted while the gate is open and nothing is queued runs at once,
/// in the caller's turn of the main loop. Anything else waits in the queue;
/// when the last hold goes, the queue drains from a task posted to the run
/// loop (never inside the code that released the hold), stopping whenever an
/// item leaves the gate held. A handler that calls another handler while it
/// runs (a script running a handler by command) is not an event: it nests
/// under the running one and does not pass the gate. Main thread only.
class EventGate {
 public:
  using Work = std::function<void()>;

  /// Why the gate is held. Holds nest; the gate opens when none is left.
  enum class Hold {
    /// A script handler is running.
    Handler,
    /// The host is waiting synchronously (for a page's script, a render, a
    /// reply from another process) and may spin the main loop meanwhile.
    Wait,
  };

  /// Holds the gate for its lifetime.
  class Scope {
   public:
    Scope(EventGate& gate, Hold reason);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    EventGate& gate_;
  };

  explicit EventGate(RunLoop& runLoop);
  /// Queued work is dropped unrun; a drain already posted finds no gate.
  ~EventGate();
  EventGate(const EventGate&) = delete;
  EventGate& operator=(const EventGate&) = delete;

  /// Runs `work` now when the gate is open and nothing is queued; queues it
  /// otherwise.
  void submit(Work work);

  bool isOpen() const { return holds_ == 0; }
  size_t queuedCount() const { return queue_.size(); }

 private:
  void hold();
  void release();
  /// Runs queued items while the gate is open.
  void drain();
  void scheduleDrain();

  RunLoop& runLoop_;
  std::deque<Work> queue_;
  size_t holds_ = 0;
  bool drainPosted_ = false;
  /// Lets a posted drain see whether the gate still exists.
  std::shared_ptr<EventGate*> self_;
};

}  // namespace quillet
