/*
 * Keeps the request flag and a single callback in atomics, with no lock, so a signal handler can
 * use both.
 */
#include "Library/TerminationRequest.h"

#include <atomic>

namespace quillet::TerminationRequest {

namespace {

std::atomic<bool> raised{false};
std::atomic<Listener> listener{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<Listener>::is_always_lock_free,
              "a signal handler may only touch a lock-free atomic");

}  // namespace

void raise() noexcept {
  raised.store(true, std::memory_order_relaxed);
  // Acquire pairs with the release in setRaiseListener, so the listener sees what was written
  // before it was set; null is skipped.
  if (const Listener told = listener.load(std::memory_order_acquire)) {
    told();
  }
}

bool isRaised() noexcept { return raised.load(std::memory_order_relaxed); }

void clear() noexcept { raised.store(false, std::memory_order_relaxed); }

void setRaiseListener(Listener given) noexcept { listener.store(given, std::memory_order_release); }

}  // namespace quillet::TerminationRequest
