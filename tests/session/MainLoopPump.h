// Running GLib's default main context from a test until something happens.
#pragma once

#include <chrono>
#include <functional>

namespace quillet::session {

/// Runs GLib's default main context until `done()` holds or `timeout` has passed; answers `done()`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
/// Runs GLib's default main context for `duration`.
void pumpFor(std::chrono::milliseconds duration);

}  // namespace quillet::session
