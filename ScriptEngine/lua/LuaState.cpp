#include "ScriptEngine/lua/LuaState.h"

#include <chrono>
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

/// Counts one protected call; the outermost one starts the time limit and
/// gives the main thread back its usual check interval.
class LuaState::LimitScope {
 public:
  explicit LimitScope(LuaState& state) : limit_(*state.timeLimit_) {
    if (limit_.depth++ == 0) {
      const auto allowed = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(limit_.seconds));
      limit_.deadline = std::chrono::steady_clock::now() + allowed;
      lua_sethook(state.state_, &LuaState::checkLimits, LUA_MASKCOUNT, kCheckInterval);
    }
  }
  ~LimitScope() { --limit_.depth; }
  LimitScope(const LimitScope&) = delete;
  LimitScope& operator=(const LimitScope&) = delete;

 private:
  TimeLimit& limit_;
};

void LuaState::checkLimits(lua_State* L, lua_Debug* /*ar*/) {
  const LuaState& state = of(L);
  const TimeLimit& limit = *state.timeLimit_;
  const bool terminating = TerminationRequest::isRaised();
  if (!terminating && std::chrono::steady_clock::now() < limit.deadline) {
    if (lua_gethookcount(L) != kCheckInterval) {
      lua_sethook(L, &LuaState::checkLimits, LUA_MASKCOUNT, kCheckInterval);
    }
    return;
  }
  // From now on every instruction of this thread raises the error again, so
  // code that catches it (pcall, a coroutine) cannot carry on.
  lua_sethook(L, &LuaState::checkLimits, LUA_MASKCOUNT, 1);
  // The place is that of the running function: the hook has no frame.
  luaL_where(L, 0);
  if (terminating) {
    lua_pushliteral(L, "handler stopped: the application is terminating");
  } else {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", limit.seconds);
    lua_pushfstring(L, "handler ran longer than %s s", seconds);
  }
  lua_concat(L, 2);
  lua_error(L);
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
  // Threads copy the hook of the thread that makes them, so this one hook
  // watches every coroutine of the script as well.
  lua_sethook(state_, &LuaState::checkLimits, LUA_MASKCOUNT, kCheckInterval);
}

LuaState::~LuaState() {
  if (state_ == nullptr) {
    return;
  }
  closing_ = true;
  token_->state = nullptr;
  token_->pendingUnrefs.clear();
  // Finalizers of the script run here, under the limit like any other code.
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
