// Ends script code that runs past its time limit, or that runs while the
// application is terminating, without costing running code anything before
// then.
//
// Any Lua hook makes the interpreter trap on every instruction, so no hook is
// set while a call is within its limit. Instead each thread that runs scripts
// owns one POSIX timer that sends it a real-time signal. The timer is armed
// only when it would otherwise expire later than the deadline of the call
// that starts (so a call costs no system call while the timer already runs),
// and it is never disarmed: when it fires early, the signal handler arms it
// again for the nearest deadline still ahead, and when no call is running it
// stays unarmed, so an idle host wakes up at most once after its last call.
//
// The signal handler sets the count hook with a count of 1 (lua_sethook is
// safe in a signal handler) on every Lua thread of the calls whose deadline
// has passed: the main thread of each state in a protected call and every
// coroutine being resumed, which are tracked here as a stack of entries.
// The hook then raises the error on every instruction, so neither pcall nor
// a coroutine can carry on, and coroutines made afterwards copy the hook.
//
// A termination request reaches a running call the same way: raising it
// signals each thread that runs scripts.
#pragma once

#include <atomic>
#include <cstdint>

#include "lua.h"

namespace quillet::lua {

/// One time limit's deadline, read by the signal handler.
struct LimitClock {
  /// CLOCK_MONOTONIC nanoseconds; meaningful while a call under it runs.
  std::atomic<int64_t> deadline{0};
  /// Set once the deadline has passed (or termination was requested) for the
  /// calls in progress; cleared when an outermost call starts.
  std::atomic<bool> expired{false};
};

namespace limitwatch {

/// CLOCK_MONOTONIC now, in nanoseconds.
int64_t now() noexcept;

/// Notes that `thread` runs under `clock` from now on, until the matching
/// leave(); entries nest. Arms the timer when it would fire too late for the
/// clock's deadline, and sets `hook` at once when the clock has expired or
/// termination is requested. Answers false (and records nothing) when the
/// entries are full.
bool enter(lua_State* thread, LimitClock& clock, lua_Hook hook) noexcept;
void leave() noexcept;
/// Sets `hook` with a count of 1 on every thread noted under `clock`: for
/// the code that finds a limit over itself, so that the threads that resumed
/// the current one do not carry on either.
void hookAll(const LimitClock& clock) noexcept;

/// Whether the limit is checked by a periodic count hook rather than by the
/// timer: in builds whose runtime holds back asynchronous signals until a
/// library call (which a loop of plain Lua code never makes), and on a
/// thread that could not get a timer.
constexpr bool kPeriodic =
#if defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif
bool periodic() noexcept;

}  // namespace limitwatch

}  // namespace quillet::lua
