// The process-wide request to terminate, raised from a signal handler.
//
// A termination signal must stop whatever keeps the main thread busy (a
// script handler that never returns, a wait with a time-out) before the
// termination sequence can run on the main loop. The signal handler raises
// the request; the script engine (told through the listener) and every
// bounded wait of the host check it and return early. The termination sequence clears it before it
// runs the script's quit handler, so that handler runs, and a further signal
// raises it again and ends that handler too.
#pragma once

namespace quillet::TerminationRequest {

/// Async-signal-safe: one lock-free atomic store, then the listener.
void raise() noexcept;
/// Async-signal-safe; cheap enough to call every few thousand instructions.
bool isRaised() noexcept;
void clear() noexcept;

/// Called by raise() after the request is raised, so that code which does
/// not look at the request (a script running plain code) hears of it at
/// once. Must be async-signal-safe; one listener, set before signals come.
using Listener = void (*)() noexcept;
void setRaiseListener(Listener listener) noexcept;

}  // namespace quillet::TerminationRequest
