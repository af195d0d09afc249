#include "ScriptEngine/lua/LuaState.h"

#include <cstdio>
#include <cstdlib>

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

}  // namespace

LuaState::LuaState(ae::EventManager& events, size_t memoryLimit)
    : events_(events), token_(std::make_shared<StateToken>()) {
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

void LuaState::drainPendingUnrefs() {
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
  const Job wrapped = [this, &job](lua_State* inner) {
    drainPendingUnrefs();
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
