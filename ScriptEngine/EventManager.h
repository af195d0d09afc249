// The event manager: inbound commands registered by class and ID, and the
// dispatch of an event to its handler with a reply event to fill.
//
// Everything runs on the main thread. Dispatch may nest (a handler may run a
// script handler that sends further events), and a handler may replace or
// remove registrations while it runs: a handler replaced or removed during a
// dispatch is kept until the outermost dispatch is over, so the handler that
// runs is never destroyed under it (and a dispatch costs no reference count).
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ScriptEngine/AppleEvent.h"
#include "ScriptEngine/ScalarCommand.h"

namespace quillet::ae {

class EventManager {
 public:
  using Handler = std::function<void(const AppleEvent& event, AppleEvent& reply)>;

  /// Registers (or replaces) the handler of one class and ID pair, with
  /// its quick form if it has one (see ScalarCommand.h).
  void installEventHandler(AEEventClass eventClass, AEEventID eventID, Handler handler, ScalarForm quick = {});
  /// Gives the registered pair a quick form (none when the pair is not
  /// registered); registering the pair again replaces or drops it.
  void setQuickForm(AEEventClass eventClass, AEEventID eventID, ScalarForm quick);
  void removeEventHandler(AEEventClass eventClass, AEEventID eventID);
  bool hasEventHandler(AEEventClass eventClass, AEEventID eventID) const;

  /// Calls the registered handler; answers 0, or errAEEventNotHandled when
  /// nothing is registered for the pair.
  int dispatch(const AppleEvent& event, AppleEvent& reply) const;

  /// The registered pairs in the order they were first registered.
  std::vector<std::pair<AEEventClass, AEEventID>> registeredPairs() const;

  static uint64_t keyOf(AEEventClass eventClass, AEEventID eventID) {
    return (static_cast<uint64_t>(eventClass.value()) << 32) | eventID.value();
  }
  /// The quick form registered for a key of keyOf (no answer function when
  /// the pair has none, or nothing registered). Valid while generation()
  /// stays the same, so a sender may keep a copy.
  ScalarForm quickForm(uint64_t key) const;
  /// Changes with every registration, replacement and removal.
  uint64_t generation() const { return generation_; }

 private:
  class DispatchScope;
  /// Keeps `handler` alive until no dispatch runs any more.
  void retire(std::unique_ptr<const Handler> handler);

  std::unordered_map<uint64_t, std::unique_ptr<const Handler>> handlers_;
  /// The quick forms, by key, of the pairs that have one.
  std::unordered_map<uint64_t, ScalarForm> quickForms_;
  uint64_t generation_ = 0;
  std::vector<std::pair<AEEventClass, AEEventID>> order_;
  /// The handler of the pair dispatched last (a script tends to send the
  /// same command many times over); dropped by every change of the table.
  mutable uint64_t lastKey_ = 0;
  mutable const Handler* lastHandler_ = nullptr;
  /// Dispatches in progress, nested ones included.
  mutable int dispatching_ = 0;
  /// Handlers replaced or removed while a dispatch was in progress.
  mutable std::vector<std::unique_ptr<const Handler>> retired_;
};

}  // namespace quillet::ae
