#include "ScriptEngine/EventManager.h"

#include <algorithm>

namespace quillet::ae {

void EventManager::installEventHandler(AEEventClass eventClass, AEEventID eventID, Handler handler) {
  auto key = keyOf(eventClass, eventID);
  if (!handlers_.contains(key)) {
    order_.emplace_back(eventClass, eventID);
  }
  handlers_[key] = std::make_shared<const Handler>(std::move(handler));
}

void EventManager::removeEventHandler(AEEventClass eventClass, AEEventID eventID) {
  if (handlers_.erase(keyOf(eventClass, eventID)) > 0) {
    std::erase(order_, std::make_pair(eventClass, eventID));
  }
}

bool EventManager::hasEventHandler(AEEventClass eventClass, AEEventID eventID) const {
  return handlers_.contains(keyOf(eventClass, eventID));
}

int EventManager::dispatch(const AppleEvent& event, AppleEvent& reply) const {
  auto it = handlers_.find(keyOf(event.eventClass(), event.eventID()));
  if (it == handlers_.end()) {
    return errAEEventNotHandled;
  }
  std::shared_ptr<const Handler> handler = it->second;
  (*handler)(event, reply);
  return 0;
}

std::vector<std::pair<AEEventClass, AEEventID>> EventManager::registeredPairs() const { return order_; }

}  // namespace quillet::ae
