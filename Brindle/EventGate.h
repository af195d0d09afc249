// EventGate: the one queue through which every event source of the host asks
// for a handler to run, so that handlers never overlap.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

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
/// under the running one and does not pass the gate.
///
/// While a menu of the host is shown, only timer work waits (Hold::Menu):
/// a choice on the menu, program output and the other sources pass it.
/// Waiting timer work keeps its arrival order, and a timer that falls due
/// again while its earlier firing still waits on the menu is dropped, so
/// each timer fires once when the menu closes. Main thread only.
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
    /// A menu of the host is shown: only timer work waits.
    Menu,
  };

  /// What kind of source submitted the work.
  enum class Kind {
    /// A user's action, a program's output, a message: waits only for
    /// handlers and waits.
    Event,
    /// A timer that fell due (the idle timer, a delayed handler, the quit
    /// timer): also waits while a menu is shown.
    Timer,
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
    Hold reason_;
  };

  explicit EventGate(RunLoop& runLoop);
  /// Queued work is dropped unrun; a drain already posted finds no gate.
  ~EventGate();
  EventGate(const EventGate&) = delete;
  EventGate& operator=(const EventGate&) = delete;

  /// Runs `work` now when the gate is open for its kind and no queued work
  /// that could run comes before it; queues it otherwise. `timer` names the timer of Kind::Timer
  /// work (one firing of a name waits on a menu at a time); empty names
  /// none.
  void submit(Work work, Kind kind = Kind::Event, std::string timer = {});

  /// No handler runs and no wait is open (a shown menu does not count).
  bool isOpen() const { return holds_ == 0; }
  /// A menu hold stands.
  bool isMenuHeld() const { return menuHolds_ > 0; }
  size_t queuedCount() const { return queue_.size(); }

 private:
  struct Item {
    Work work;
    Kind kind;
    std::string timer;
  };

  void hold(Hold reason);
  void release(Hold reason);
  /// Whether the item may run now, the gate being open.
  bool mayRun(const Item& item) const { return item.kind != Kind::Timer || menuHolds_ == 0; }
  /// The first queued item that may run; end() when none.
  std::deque<Item>::iterator nextRunnable();
  /// A menu hold ends in a task posted to the run loop: a choice closes its
  /// menu and then runs its action at once, and that action goes before the
  /// timers that waited.
  void releaseMenuLater();
  /// Runs queued items while the gate is open.
  void drain();
  void scheduleDrain();

  RunLoop& runLoop_;
  std::deque<Item> queue_;
  size_t holds_ = 0;
  size_t menuHolds_ = 0;
  bool drainPosted_ = false;
  /// Lets a posted drain see whether the gate still exists.
  std::shared_ptr<EventGate*> self_;
};

}  // namespace quillet
