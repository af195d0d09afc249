#include "ScriptEngine/lua/LuaState.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Library/TerminationRequest.h"
#include "lauxlib.h"

namespace quillet::lua {

namespace {

using Job = std::function<void(lua_State*)>;

int runJob(lua_State* L) {
  const auto* job = static_cast<const Job*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  (*job)(L);
  return 0;
}

// Reached only by a bug of ours (a raising call outside LuaState::protect);
// Lua aborts when this returns, and the line says why.
int reportPanic(lua_State* L) {
  const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(no message)";
  std::fprintf(stderr, "quillet: unprotected Lua error: %s\n", message);
  return 0;
}

// Instructions between two looks at the clock and the termination request:
// a few microseconds of script code, so the look costs next to nothing.
constexpr int kCheckInterval = 1000;

}  // namespace

/// Counts one protected call; the outermost one starts the time limit.
/// Every one but those of a closing state notes the main thread with the
/// limit watch.
class LuaState::LimitScope {
 public:
  explicit LimitScope(LuaState& state) : limit_(*state.timeLimit_) {
    lua_State* L = state.state_;
    const bool periodic = state.closing_ || limitwatch::periodic();
    const bool outermost = limit_.depth++ == 0;
    if (outermost) {
      const double nanoseconds = limit_.seconds * 1e9;
      const int64_t now = limitwatch::now();
      const int64_t deadline =
          nanoseconds < static_cast<double>(INT64_MAX - now) ? now + static_cast<int64_t>(nanoseconds) : INT64_MAX;
      limit_.clock.deadline.store(deadline, std::memory_order_relaxed);
      limit_.clock.expired.store(false, std::memory_order_relaxed);
      if (!periodic && lua_gethook(L) != nullptr) {
        // Left by an earlier call whose time ran out.
        lua_sethook(L, nullptr, 0, 0);
      }
    }
    if (periodic) {
      periodic_ = true;
      if (outermost || lua_gethook(L) == nullptr) {
        lua_sethook(L, &LuaState::checkLimits, LUA_MASKCOUNT, kCheckInterval);
      }
      if (state.closing_) {
        return;
      }
    }
    entered_ = limitwatch::enter(L, limit_.clock, &LuaState::checkLimits);
  }
  ~LimitScope() {
    if (entered_) {
      limitwatch::leave();
    }
    --limit_.depth;
  }
  LimitScope(const LimitScope&) = delete;
  LimitScope& operator=(const LimitScope&) = delete;

  /// False when calls nest too deeply to be watched.
  bool entered() const { return entered_ || periodic_; }

 private:
  TimeLimit& limit_;
  bool entered_ = false;
  bool periodic_ = false;
};

void LuaState::checkLimits(lua_State* L, lua_Debug* /*ar*/) {
  LuaState& state = of(L);
  if (state.quiet_) {
    return;
  }
  LimitClock& clock = state.timeLimit_->clock;
  bool terminating = TerminationRequest::isRaised();
  if (!terminating && !clock.expired.load(std::memory_order_relaxed) &&
      limitwatch::now() < clock.deadline.load(std::memory_order_relaxed)) {
    if (state.closing_ || limitwatch::periodic()) {
      if (lua_gethookcount(L) != kCheckInterval) {
        lua_sethook(L, &LuaState::checkLimits, LUA_MASKCOUNT, kCheckInterval);
      }
      return;
    }
    // A hook left on a coroutine by an earlier call whose time ran out. The
    // limit may pass while it goes: the second look catches that.
    lua_sethook(L, nullptr, 0, 0);
    terminating = TerminationRequest::isRaised();
    if (!terminating && !clock.expired.load(std::memory_order_relaxed)) {
      return;
    }
  }
  clock.expired.store(true, std::memory_order_relaxed);
  // From now on every instruction of this thread, and of the threads that
  // resumed it, raises the error again, so code that catches it (pcall, a
  // coroutine) cannot carry on.
  lua_sethook(L, &LuaState::checkLimits, LUA_MASKCOUNT, 1);
  if (!state.closing_) {
    limitwatch::hookAll(clock);
  }
  // The place is that of the running function: the hook has no frame.
  luaL_where(L, 0);
  if (terminating) {
    lua_pushliteral(L, "handler stopped: the application is terminating");
  } else {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", state.timeLimit_->seconds);
    lua_pushfstring(L, "handler ran longer than %s s", seconds);
  }
  lua_concat(L, 2);
  lua_error(L);
}

LuaState::QuietScope::QuietScope(lua_State* L)
    : thread_(L),
      state_(of(L)),
      hook_(lua_gethook(L)),
      mask_(lua_gethookmask(L)),
      count_(lua_gethookcount(L)),
      wasQuiet_(state_.quiet_) {
  state_.quiet_ = true;
  lua_sethook(L, nullptr, 0, 0);
}

LuaState::QuietScope::~QuietScope() {
  lua_sethook(thread_, hook_, mask_, count_);
  state_.quiet_ = wasQuiet_;
  if (state_.timeLimit_->clock.expired.load(std::memory_order_relaxed) || TerminationRequest::isRaised()) {
    lua_sethook(thread_, &LuaState::checkLimits, LUA_MASKCOUNT, 1);
  }
}

LuaState::LuaState(ae::EventManager& events, size_t memoryLimit, std::shared_ptr<TimeLimit> timeLimit)
    : events_(events), timeLimit_(std::move(timeLimit)), token_(std::make_shared<StateToken>()) {
  memory_.limit = memoryLimit;
  state_ = lua_newstate(&LuaState::allocate, &memory_);
  if (state_ == nullptr) {
    return;
  }
  // New threads copy the main thread's extra space, so every coroutine of
  // the script finds its holder the same way.
  *static_cast<LuaState**>(lua_getextraspace(state_)) = this;
  token_->state = state_;
  lua_atpanic(state_, &reportPanic);
  // Handler calls make many short-lived tables (the argument records); the
  // generational collector handles those far more cheaply.
  lua_gc(state_, LUA_GCGEN, 0, 0);
}

LuaState::~LuaState() {
  if (state_ == nullptr) {
    return;
  }
  closing_ = true;
  token_->state = nullptr;
  token_->pendingUnrefs.clear();
  // The script's pending closing values run here, under the limit like any
  // other code (its finalizers run here too, but Lua runs finalizers with
  // hooks off, so no limit reaches them). The limit watch must not know the
  // state, which is freed before the scope ends: a periodic hook checks the
  // limit meanwhile.
  const LimitScope limited(*this);
  lua_close(state_);
}

LuaState& LuaState::of(lua_State* L) { return **static_cast<LuaState**>(lua_getextraspace(L)); }

void* LuaState::allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* account = static_cast<MemoryAccount*>(ud);
  // Without a block, osize tells the kind of object, not a size.
  const size_t old = ptr != nullptr ? osize : 0;
  if (nsize == 0) {
    std::free(ptr);
    account->used -= old;
    return nullptr;
  }
  const size_t others = account->used - old;
  if (nsize > old && (nsize > account->limit || others > account->limit - nsize)) {
    return nullptr;  // Lua turns this into a "not enough memory" error
  }
  void* block = std::realloc(ptr, nsize);
  if (block == nullptr) {
    return nullptr;
  }
  account->used = others + nsize;
  return block;
}

void LuaState::releasePendingReferences() {
  while (!token_->pendingUnrefs.empty()) {
    int ref = token_->pendingUnrefs.back();
    token_->pendingUnrefs.pop_back();
    luaL_unref(state_, LUA_REGISTRYINDEX, ref);
  }
}

int LuaState::protect(const std::function<void(lua_State*)>& job, std::string* failure) {
  lua_State* L = state_;
  if (!lua_checkstack(L, 3)) {
    if (failure != nullptr) {
      *failure = "not enough memory";
    }
    return LUA_ERRMEM;
  }
  const int top = lua_gettop(L);
  const LimitScope limited(*this);
  if (!limited.entered()) [[unlikely]] {
    if (failure != nullptr) {
      *failure = "handler calls nested too deeply";
    }
    return LUA_ERRRUN;
  }
  const Job wrapped = [this, &job](lua_State* inner) {
    releasePendingReferences();
    job(inner);
  };
  lua_pushcfunction(L, &guarded<runJob>);
  lua_pushlightuserdata(L, const_cast<Job*>(&wrapped));
  const int status = lua_pcall(L, 1, 0, 0);
  if (status != LUA_OK && failure != nullptr) {
    // Only a string is read: converting anything else could raise here.
    if (lua_type(L, -1) == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      failure->assign(text, length);
    } else if (status == LUA_ERRMEM) {
      *failure = "not enough memory";
    } else {
      *failure = "unexpected error in the script engine";
    }
  }
  lua_settop(L, top);
  return status;
}

}  // namespace quillet::lua
