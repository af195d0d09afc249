/*
 * Turns GLib's default main context from the calling thread, one non-blocking iteration at a time,
 * sleeping 1 ms when nothing was ready; pumpFor reuses the same loop with a condition that never
 * holds.
 */
#include "tests/session/MainLoopPump.h"

#include <glib.h>

#include <thread>

namespace quillet::session {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void pumpFor(std::chrono::milliseconds duration) {
  pumpUntil([] { return false; }, duration);
}

}  // namespace quillet::session
