#include "ScriptEngine/lua/LimitWatch.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <limits>
#include <mutex>
#include <sys/syscall.h>

#include "Library/TerminationRequest.h"

namespace quillet::lua::limitwatch {

namespace {

static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// Nested coroutines are bounded by Lua's C stack (about 200 levels), nested
// handler calls by the host: far fewer than this.
constexpr int kMaxEntries = 1024;
// Threads that run scripts at the same time; one in the host.
constexpr int kMaxThreads = 64;

int watchSignal() { return SIGRTMIN + 4; }

struct Entry {
  lua_State* thread = nullptr;
  LimitClock* clock = nullptr;
  lua_Hook hook = nullptr;
};

/// What one thread that runs scripts keeps. Written by that thread, read by
/// the signal handler on the same thread; entries below `depth` are
/// complete.
struct Watch {
  std::array<Entry, kMaxEntries> entries;
  std::atomic<int> depth{0};
  /// When the timer is armed to expire, or 0 while it is not armed.
  std::atomic<int64_t> armedFor{0};
  bool hasTimer = false;
  timer_t timer{};
  int slot = -1;

  Watch();
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
};

/// The thread ids of the threads with a watch, for the termination request.
std::array<std::atomic<pid_t>, kMaxThreads> watchThreads{};

thread_local constinit Watch* currentWatch = nullptr;

// Arms the timer to expire at `when`; async-signal-safe.
void arm(Watch& watch, int64_t when) noexcept {
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(when / 1'000'000'000);
  spec.it_value.tv_nsec = static_cast<long>(when % 1'000'000'000);
  if (::timer_settime(watch.timer, TIMER_ABSTIME, &spec, nullptr) == 0) {
    watch.armedFor.store(when, std::memory_order_relaxed);
  }
}

void onSignal(int /*signalNumber*/, siginfo_t* info, void* /*context*/) {
  Watch* watch = currentWatch;
  if (watch == nullptr) {
    return;
  }
  const int savedErrno = errno;
  const bool fromTimer = info != nullptr && info->si_code == SI_TIMER;
  if (fromTimer) {
    watch->armedFor.store(0, std::memory_order_relaxed);
  }
  const bool terminating = TerminationRequest::isRaised();
  const int64_t now = limitwatch::now();
  int64_t next = kNever;
  const int depth = watch->depth.load(std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_acquire);
  for (int i = 0; i < depth; ++i) {
    const Entry& entry = watch->entries[static_cast<size_t>(i)];
    const int64_t deadline = entry.clock->deadline.load(std::memory_order_relaxed);
    if (terminating || now >= deadline) {
      entry.clock->expired.store(true, std::memory_order_relaxed);
      lua_sethook(entry.thread, entry.hook, LUA_MASKCOUNT, 1);
    } else if (deadline < next) {
      next = deadline;
    }
  }
  // Only a call in progress keeps the timer going.
  if (next != kNever && watch->hasTimer) {
    const int64_t armed = watch->armedFor.load(std::memory_order_relaxed);
    if (armed == 0 || armed > next) {
      arm(*watch, next);
    }
  }
  errno = savedErrno;
}

// Raising the termination request signals every thread that runs scripts;
// async-signal-safe.
void onTerminationRequest() noexcept {
  const pid_t process = ::getpid();
  for (std::atomic<pid_t>& thread : watchThreads) {
    if (const pid_t id = thread.load(std::memory_order_relaxed); id != 0) {
      ::syscall(SYS_tgkill, process, id, watchSignal());
    }
  }
}

void installHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = &onSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(watchSignal(), &action, nullptr);
    TerminationRequest::setRaiseListener(&onTerminationRequest);
  });
}

Watch::Watch() {
  if constexpr (kPeriodic) {
    return;
  }
  installHandlerOnce();
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = watchSignal();
  event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
  hasTimer = ::timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
  for (int i = 0; i < kMaxThreads; ++i) {
    pid_t expected = 0;
    if (watchThreads[static_cast<size_t>(i)].compare_exchange_strong(expected, event._sigev_un._tid)) {
      slot = i;
      break;
    }
  }
}

Watch::~Watch() {
  if (slot >= 0) {
    watchThreads[static_cast<size_t>(slot)].store(0, std::memory_order_relaxed);
  }
  currentWatch = nullptr;
  if (hasTimer) {
    ::timer_delete(timer);
  }
}

Watch& threadWatch() {
  if (currentWatch == nullptr) [[unlikely]] {
    thread_local Watch watch;
    currentWatch = &watch;
  }
  return *currentWatch;
}

// Runs with the watch's signal held back, so the handler never sees the
// timer half armed.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, watchSignal());
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace

int64_t now() noexcept {
  timespec time{};
  ::clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool periodic() noexcept { return kPeriodic || !threadWatch().hasTimer; }

bool enter(lua_State* thread, LimitClock& clock, lua_Hook hook) noexcept {
  Watch& watch = threadWatch();
  const int depth = watch.depth.load(std::memory_order_relaxed);
  if (depth == kMaxEntries) [[unlikely]] {
    return false;
  }
  watch.entries[static_cast<size_t>(depth)] = Entry{thread, &clock, hook};
  std::atomic_signal_fence(std::memory_order_release);
  watch.depth.store(depth + 1, std::memory_order_relaxed);
  if (clock.expired.load(std::memory_order_relaxed) || TerminationRequest::isRaised()) {
    clock.expired.store(true, std::memory_order_relaxed);
    lua_sethook(thread, hook, LUA_MASKCOUNT, 1);
    return true;
  }
  if (watch.hasTimer) {
    const int64_t deadline = clock.deadline.load(std::memory_order_relaxed);
    const int64_t armed = watch.armedFor.load(std::memory_order_relaxed);
    if (armed == 0 || armed > deadline) [[unlikely]] {
      const SignalBlock blocked;
      arm(watch, deadline);
    }
  }
  return true;
}

void leave() noexcept {
  Watch& watch = *currentWatch;
  watch.depth.store(watch.depth.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_release);
}

void hookAll(const LimitClock& clock) noexcept {
  Watch& watch = threadWatch();
  const int depth = watch.depth.load(std::memory_order_relaxed);
  for (int i = 0; i < depth; ++i) {
    const Entry& entry = watch.entries[static_cast<size_t>(i)];
    if (entry.clock == &clock) {
      lua_sethook(entry.thread, entry.hook, LUA_MASKCOUNT, 1);
    }
  }
}

}  // namespace quillet::lua::limitwatch
