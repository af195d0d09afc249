#include "Brindle/EventGate.h"

#include <utility>

#include "Platform/RunLoop.h"

namespace quillet {

EventGate::Scope::Scope(EventGate& gate, Hold reason) : gate_(gate), reason_(reason) { gate_.hold(reason_); }

EventGate::Scope::~Scope() { gate_.release(reason_); }

EventGate::EventGate(RunLoop& runLoop) : runLoop_(runLoop), self_(std::make_shared<EventGate*>(this)) {}

EventGate::~EventGate() { *self_ = nullptr; }

void EventGate::submit(Work work, Kind kind, std::string timer) {
  if (kind == Kind::Timer && menuHolds_ > 0 && !timer.empty()) {
    for (const Item& item : queue_) {
      if (item.kind == Kind::Timer && item.timer == timer) {
        return;  // its earlier firing still waits: the timer fires once
      }
    }
  }
  queue_.push_back(Item{std::move(work), kind, std::move(timer)});
  // Anything queued before that may run now is already being drained (or
  // waits for a posted drain); only a lone runnable item starts a drain.
  if (isOpen() && mayRun(queue_.back()) && nextRunnable() == queue_.end() - 1) {
    drain();
  }
}

void EventGate::hold(Hold reason) {
  if (reason == Hold::Menu) {
    ++menuHolds_;
  } else {
    ++holds_;
  }
}

void EventGate::release(Hold reason) {
  if (reason == Hold::Menu) {
    releaseMenuLater();
    return;
  }
  --holds_;
  if (holds_ == 0 && nextRunnable() != queue_.end()) {
    scheduleDrain();
  }
}

std::deque<EventGate::Item>::iterator EventGate::nextRunnable() {
  for (auto item = queue_.begin(); item != queue_.end(); ++item) {
    if (mayRun(*item)) {
      return item;
    }
  }
  return queue_.end();
}

namespace {

bool isGone(const std::weak_ptr<EventGate*>& gate) {
  const std::shared_ptr<EventGate*> strong = gate.lock();
  return !strong || *strong == nullptr;
}

}  // namespace

void EventGate::drain() {
  const std::weak_ptr<EventGate*> alive = self_;
  while (isOpen()) {
    auto next = nextRunnable();
    if (next == queue_.end()) {
      return;
    }
    Work work = std::move(next->work);
    queue_.erase(next);
    // The running item holds the gate itself, so whatever it submits (or a
    // source that fires while it spins the loop) waits its turn. The count
    // goes back without release(): this loop goes on by itself. An item may
    // end the host (and the gate with it); then nothing here is touched.
    ++holds_;
    work();
    if (isGone(alive)) {
      return;
    }
    --holds_;
  }
}

void EventGate::releaseMenuLater() {
  std::weak_ptr<EventGate*> weak = self_;
  runLoop_.post([weak]() {
    if (isGone(weak)) {
      return;
    }
    EventGate* gate = *weak.lock();
    if (--gate->menuHolds_ == 0 && gate->isOpen() && gate->nextRunnable() != gate->queue_.end()) {
      gate->drain();
    }
  });
}

void EventGate::scheduleDrain() {
  if (drainPosted_) {
    return;
  }
  drainPosted_ = true;
  std::weak_ptr<EventGate*> weak = self_;
  runLoop_.post([weak]() {
    if (isGone(weak)) {
      return;
    }
    EventGate* gate = *weak.lock();
    gate->drainPosted_ = false;
    gate->drain();
  });
}

}  // namespace quillet
