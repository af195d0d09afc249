// One Lua interpreter state with the bookkeeping the engine keeps beside it.
//
// The Lua library is built as C++: a Lua error is a C++ exception that only a
// protected call catches. Every use of the Lua API that may raise (anything
// that allocates) therefore runs inside LuaState::protect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ScriptEngine/lua/LimitWatch.h"
#include "lua.h"

namespace quillet::ae {
class EventManager;
}

namespace quillet::lua {

class SendEvents;

/// Outlives its state: engine values that refer into a state check it before
/// touching the state, so they may be destroyed in any order.
struct StateToken {
  /// The main thread of the state; null once the state is closed.
  lua_State* state = nullptr;
  /// Registry references released while no Lua code could safely run; freed
  /// at the next protected call.
  std::vector<int> pendingUnrefs;
};

/// The wall-time limit on script code, shared by every state of one engine.
/// It runs from the start of the outermost protected call: calls that nest
/// in it (a handler run by a command of another handler, a second script)
/// share what is left.
struct TimeLimit {
  static constexpr double kDefaultSeconds = 30;

  double seconds = kDefaultSeconds;
  /// Protected calls in progress, over all states.
  int depth = 0;
  /// The deadline of the outermost call, as the limit watch reads it.
  LimitClock clock;
};

enum class CompileStatus : uint8_t { NotCompiled, Compiling, Compiled };

class LuaState {
 public:
  /// Opens a bare state whose allocations are capped at `memoryLimit` bytes
  /// and whose code runs under `timeLimit` (see protect). Check isOpen(): a
  /// state may fail to open when memory is short. The libraries are opened
  /// by the engine, in a protected call.
  LuaState(ae::EventManager& events, size_t memoryLimit,
           std::shared_ptr<TimeLimit> timeLimit = std::make_shared<TimeLimit>());
  ~LuaState();
  LuaState(const LuaState&) = delete;
  LuaState& operator=(const LuaState&) = delete;

  bool isOpen() const { return state_ != nullptr; }
  lua_State* mainThread() const { return state_; }

  /// The holder of a state, reached from any of its threads.
  static LuaState& of(lua_State* L);

  const std::shared_ptr<StateToken>& token() const { return token_; }
  ae::EventManager& events() const { return events_; }
  /// True while the state is being closed (finalizers may still run script code).
  bool closing() const { return closing_; }

  /// Runs `job` in protected mode on the main thread. Answers LUA_OK, or the
  /// Lua status with `failure` set to the error message. The stack is left as
  /// it was. Script code run by the job ends with an error once the time
  /// limit is over or the termination request is raised; an outermost call
  /// starts the limit afresh.
  int protect(const std::function<void(lua_State*)>& job, std::string* failure = nullptr);

  /// Releases the registry references engine values gave up since the last
  /// protected call. Only from Lua code of this state, or inside protect.
  void releasePendingReferences();
  /// Holds back the time limit's hook on one thread while engine code of its
  /// own runs Lua functions there (nothing of the script runs meanwhile); a
  /// limit that passes meanwhile takes effect at the end.
  class QuietScope {
   public:
    explicit QuietScope(lua_State* L);
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

   private:
    lua_State* thread_;
    LuaState& state_;
    lua_Hook hook_;
    int mask_;
    int count_;
    bool wasQuiet_;
  };

  /// Notes that `coroutine` of this state runs from now on, until the
  /// matching leaveCoroutine(), so that the time limit reaches it.
  bool enterCoroutine(lua_State* coroutine) {
    return limitwatch::enter(coroutine, timeLimit_->clock, &LuaState::checkLimits);
  }
  static void leaveCoroutine() { limitwatch::leave(); }

  /// Memory in use and the cap, in bytes.
  size_t memoryUsed() const { return memory_.used; }
  size_t memoryLimit() const { return memory_.limit; }

  CompileStatus compileStatus = CompileStatus::NotCompiled;
  /// Global names that existed before the script's main chunk ran.
  std::unordered_set<std::string> baselineGlobals;
  /// The library functions among them, which are never handlers (the
  /// standard `dofile` looks like one).
  std::unordered_set<const void*> libraryFunctions;
  /// Requested handler name -> the global key it resolved to.
  std::unordered_map<std::string, std::string> handlerKeys;
  /// The events quillet.send fills, while the send function that keeps them
  /// lives; null before and after.
  SendEvents* sendEvents = nullptr;

 private:
  struct MemoryAccount {
    size_t used = 0;
    size_t limit = 0;
  };
  static void* allocate(void* ud, void* ptr, size_t osize, size_t nsize);
  class LimitScope;
  static void checkLimits(lua_State* L, lua_Debug* ar);

  ae::EventManager& events_;
  MemoryAccount memory_;
  std::shared_ptr<TimeLimit> timeLimit_;
  lua_State* state_ = nullptr;
  std::shared_ptr<StateToken> token_;
  bool closing_ = false;
  bool quiet_ = false;
};

/// Calls a C++ function from Lua, turning a C++ exception into a Lua error so
/// that it unwinds as the script expects (and never escapes through Lua).
/// The same for a call that needs more than the state: `call()` answers
/// what a Lua C function answers.
template <class Call>
int guardedCall(lua_State* L, const Call& call) {
  std::string failure;
  try {
    return call();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Raised outside the catch block, so the C++ exception is gone first.
  lua_pushlstring(L, failure.data(), failure.size());
  return lua_error(L);
}

template <int (*F)(lua_State*)>
int guarded(lua_State* L) {
  return guardedCall(L, [L] { return F(L); });
}

}  // namespace quillet::lua
