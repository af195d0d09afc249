#include "Brindle/EventGate.h"

#include <utility>

#include "Platform/RunLoop.h"

namespace quillet {

EventGate::Scope::Scope(EventGate& gate, Hold /*reason*/) : gate_(gate) { gate_.hold(); }

EventGate::Scope::~Scope() { gate_.release(); }

EventGate::EventGate(RunLoop& runLoop) : runLoop_(runLoop), self_(std::make_shared<EventGate*>(this)) {}

EventGate::~EventGate() { *self_ = nullptr; }

void EventGate::submit(Work work) {
  queue_.push_back(std::move(work));
  if (isOpen() && queue_.size() == 1) {
    drain();
  }
}

void EventGate::hold() { ++holds_; }

void EventGate::release() {
  --holds_;
  if (holds_ == 0 && !queue_.empty()) {
    scheduleDrain();
  }
}

namespace {

bool isGone(const std::weak_ptr<EventGate*>& gate) {
  const std::shared_ptr<EventGate*> strong = gate.lock();
  return !strong || *strong == nullptr;
}

}  // namespace

void EventGate::drain() {
  const std::weak_ptr<EventGate*> alive = self_;
  while (isOpen() && !queue_.empty()) {
    Work work = std::move(queue_.front());
    queue_.pop_front();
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
