/*
 * Keeps a table from packed class and ID keys to handlers and runs the matching handler for an
 * event. Dispatch remembers the last handler it found, and changes to the table go through retire,
 * which clears that memory and moves the generation on. While a DispatchScope is open, retire
 * parks displaced handlers in retired_, and the last scope to close destroys them.
 */
#include "ScriptEngine/EventManager.h"

#include <algorithm>

namespace quillet::ae {

/// Counts one dispatch; the outermost one to end lets the retired handlers go.
class EventManager::DispatchScope {
 public:
  explicit DispatchScope(const EventManager& events) : events_(events) { ++events_.dispatching_; }
  ~DispatchScope() {
    // Being in a destructor, this also runs when a handler throws, so the count cannot stay
    // raised.
    if (--events_.dispatching_ == 0 && !events_.retired_.empty()) {
      // Moved out first: a handler's destructor may register or remove others.
      std::vector<std::unique_ptr<const Handler>> retired = std::move(events_.retired_);
      events_.retired_.clear();
    }
  }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  const EventManager& events_;
};

void EventManager::retire(std::unique_ptr<const Handler> handler) {
  // The remembered pointer may be to the handler being displaced, so it is cleared before that
  // handler can be destroyed. With no dispatch running, `handler` dies when this returns.
  lastHandler_ = nullptr;
  ++generation_;
  if (dispatching_ > 0 && handler != nullptr) {
    retired_.push_back(std::move(handler));
  }
}

void EventManager::installEventHandler(AEEventClass eventClass, AEEventID eventID, Handler handler, ScalarForm quick) {
  auto fresh = std::make_unique<const Handler>(std::move(handler));
  auto [it, added] = handlers_.try_emplace(keyOf(eventClass, eventID));
  if (added) {
    order_.emplace_back(eventClass, eventID);
  }
  // The old handler comes out in `fresh`, or null for a new pair, which retire accepts.
  std::swap(it->second, fresh);
  retire(std::move(fresh));
  setQuickForm(eventClass, eventID, quick);
}

void EventManager::setQuickForm(AEEventClass eventClass, AEEventID eventID, ScalarForm quick) {
  const uint64_t key = keyOf(eventClass, eventID);
  // A form without a registered handler would outlive removeEventHandler, which returns early for
  // an unknown pair.
  if (!handlers_.contains(key)) {
    return;
  }
  if (quick.answer != nullptr) {
    quickForms_[key] = quick;
  } else {
    quickForms_.erase(key);
  }
  ++generation_;
}

void EventManager::removeEventHandler(AEEventClass eventClass, AEEventID eventID) {
  auto it = handlers_.find(keyOf(eventClass, eventID));
  if (it == handlers_.end()) {
    return;
  }
  std::unique_ptr<const Handler> removed = std::move(it->second);
  handlers_.erase(it);
  quickForms_.erase(keyOf(eventClass, eventID));
  std::erase(order_, std::make_pair(eventClass, eventID));
  retire(std::move(removed));
}

bool EventManager::hasEventHandler(AEEventClass eventClass, AEEventID eventID) const {
  return handlers_.contains(keyOf(eventClass, eventID));
}

int EventManager::dispatch(const AppleEvent& event, AppleEvent& reply) const {
  const uint64_t key = keyOf(event.eventClass(), event.eventID());
  // The pointer is tested first because lastKey_ keeps its old value when the cache is cleared.
  if (lastHandler_ == nullptr || lastKey_ != key) {
    auto it = handlers_.find(key);
    if (it == handlers_.end()) {
      return errAEEventNotHandled;
    }
    lastKey_ = key;
    lastHandler_ = it->second.get();
  }
  const DispatchScope scope(*this);
  // A reference of its own: the handler may change the table, and with it the cache.
  const Handler& handler = *lastHandler_;
  handler(event, reply);
  return 0;
}

std::vector<std::pair<AEEventClass, AEEventID>> EventManager::registeredPairs() const { return order_; }

ScalarForm EventManager::quickForm(uint64_t key) const {
  auto it = quickForms_.find(key);
  return it == quickForms_.end() ? ScalarForm{} : it->second;
}

}  // namespace quillet::ae
