#include "Library/TerminationRequest.h"

#include <atomic>

namespace quillet::TerminationRequest {

namespace {

std::atomic<bool> raised{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

}  // namespace

void raise() noexcept { raised.store(true, std::memory_order_relaxed); }

bool isRaised() noexcept { return raised.load(std::memory_order_relaxed); }

void clear() noexcept { raised.store(false, std::memory_order_relaxed); }

}  // namespace quillet::TerminationRequest
