#include "ScriptEngine/lua/LuaEngine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Library/TextCase.h"
#include "ScriptEngine/lua/LuaRecordViews.h"
#include "ScriptEngine/lua/LuaState.h"
#include "ScriptEngine/lua/LuaStoredValues.h"
#include "ScriptEngine/lua/LuaValues.h"
#include "lauxlib.h"
#include "lualib.h"

namespace quillet {

namespace {

using lua::CompileStatus;
using lua::LuaState;

constexpr std::string_view kNoHandlerMessage = "the AppleEvent was not handled by any handler";
// A command nobody registered shares the number of a missing handler but not
// its message: the host switches an event off only for a missing handler, so
// a mistyped command inside an existing handler must read differently.
constexpr std::string_view kUnknownCommandMessage = "the host does not understand this command";
constexpr int64_t kNoHandlerNumber = ae::errAEEventNotHandled;
constexpr ae::AEEventClass kReplyClass("aevt");
constexpr ae::AEEventID kReplyID("ansr");

struct ScriptFile {
  enum class Kind : uint8_t { Read, Missing, NotRegular, Unreadable };
  Kind kind = Kind::Unreadable;
  std::string text;
  /// Device and inode of what was opened.
  std::pair<uint64_t, uint64_t> identity;
};

// The whole of a regular file. The open does not wait: a FIFO or a device
// in the script's place would block it until someone writes, so anything
// but a regular file is refused before a byte is read.
ScriptFile readScriptFile(const std::string& path) {
  ScriptFile file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    file.kind = errno == ENOENT || errno == ENOTDIR ? ScriptFile::Kind::Missing : ScriptFile::Kind::Unreadable;
    return file;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    file.kind = ScriptFile::Kind::Unreadable;
  } else if (!S_ISREG(info.st_mode)) {
    file.kind = ScriptFile::Kind::NotRegular;
    file.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    file.kind = ScriptFile::Kind::Read;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        file.text.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        file.kind = ScriptFile::Kind::Unreadable;
        file.text.clear();
        break;
      }
    }
  }
  ::close(fd);
  return file;
}

// What the standalone interpreter skips at the start of a file: a UTF-8
// byte-order mark, then a first line that starts with '#' (a "#!" line). The
// answer is the length of that prefix; the line break that ends the '#' line
// is not part of it, so line numbers stay those of the file.
size_t interpreterPrefixLength(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  size_t length = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  if (length < text.size() && text[length] == '#') {
    const size_t lineEnd = text.find('\n', length);
    length = lineEnd == std::string_view::npos ? text.size() : lineEnd;
  }
  return length;
}

// The line of `text` that byte `offset` is on.
int lineAt(std::string_view text, size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::string stringAt(lua_State* L, int index, std::string_view fallback) {
  if (lua_type(L, index) != LUA_TSTRING) {
    return std::string(fallback);
  }
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return std::string(text, length);
}

// ---- errors -----------------------------------------------------------------

/// Filled by the message handler of one protected call.
struct ErrorSlot {
  int64_t number = kScriptErrorRuntime;
};

// "main.scpt:12: " for the innermost Lua function on the stack (skipping C
// functions such as `error` itself), or nothing.
void pushWhere(lua_State* L) {
  lua_Debug ar;
  for (int level = 1; lua_getstack(L, level, &ar) != 0; ++level) {
    lua_getinfo(L, "Sl", &ar);
    if (ar.currentline > 0) {
      lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
      return;
    }
  }
  lua_pushliteral(L, "");
}

// Turns whatever the script raised into a message (returned) and a number
// (left in the slot). A table {number = n, message = m} is the script's
// own error; anything else is a runtime error.
int messageHandler(lua_State* L) {
  auto* slot = static_cast<ErrorSlot*>(lua_touserdata(L, lua_upvalueindex(1)));
  switch (lua_type(L, 1)) {
    case LUA_TSTRING:
      return 1;  // Lua put the place in front already
    case LUA_TNUMBER:
      luaL_tolstring(L, 1, nullptr);
      return 1;
    case LUA_TTABLE: {
      lua_pushliteral(L, "number");
      lua_rawget(L, 1);
      int isInteger = 0;
      const lua_Integer number = lua_type(L, -1) == LUA_TNUMBER ? lua_tointegerx(L, -1, &isInteger) : 0;
      lua_pushliteral(L, "message");
      lua_rawget(L, 1);
      const bool hasMessage = lua_type(L, -1) == LUA_TSTRING;
      if (isInteger != 0 || hasMessage) {
        if (isInteger != 0) {
          slot->number = number;
        }
        pushWhere(L);
        if (hasMessage) {
          lua_pushvalue(L, -2);
        } else {
          lua_pushfstring(L, "error number %I", static_cast<LUAI_UACINT>(number));
        }
        lua_concat(L, 2);
        return 1;
      }
      lua_settop(L, 1);
      break;
    }
    default:
      break;
  }
  if (luaL_callmeta(L, 1, "__tostring") != 0 && lua_type(L, -1) == LUA_TSTRING) {
    return 1;
  }
  lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  return 1;
}

// Pushes the message handler for one call, bound to `slot`.
void pushMessageHandler(lua_State* L, ErrorSlot& slot) {
  lua_pushlightuserdata(L, &slot);
  lua_pushcclosure(L, &messageHandler, 1);
}

// ---- quillet.send -----------------------------------------------------------

// Raises {number = n, message = m}, as the script's own errors look.
int raiseScriptError(lua_State* L, int64_t number, const std::string& message) {
  lua_createtable(L, 0, 2);
  lua_pushinteger(L, number);
  lua_setfield(L, -2, "number");
  lua_pushlstring(L, message.data(), message.size());
  lua_setfield(L, -2, "message");
  return lua_error(L);
}

}  // namespace

/// The events quillet.send fills, kept for the life of a state (in a
/// userdata, the upvalue of its send function, which the state points to)
/// so that a send builds no event or reply of its own. A command may run a
/// handler that sends again before it has answered: each send in progress
/// has a pair of its own, so a nested send never touches the event and reply
/// of the send around it.
class lua::SendEvents {
 public:
  struct Pair {
    ae::AppleEvent event;
    ae::AppleEvent reply;
  };

  /// Lends the pair of the next send in progress, and takes it back.
  class Lease {
   public:
    explicit Lease(SendEvents& events) : events_(events) {
      if (events_.inUse_ == events_.pairs_.size()) {
        events_.pairs_.push_back(std::make_unique<Pair>());
      }
      pair_ = events_.pairs_[events_.inUse_++].get();
    }
    // Also on the way out of a raised error: what the command was sent and
    // answered is let go as soon as the send is over.
    ~Lease() {
      pair_->event.clearParams();
      pair_->reply.clearParams();
      --events_.inUse_;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Pair& pair() const { return *pair_; }

   private:
    SendEvents& events_;
    Pair* pair_ = nullptr;
  };

  /// Set up as the upvalue of `send` in the table on top of the stack.
  static void pushSendFunction(lua_State* L, lua_CFunction send);

  /// The quick form of the command with `key` (EventManager::keyOf), kept
  /// from the last send while the registrations stay as they were: a
  /// script tends to send the same command many times over.
  const ae::ScalarForm& quickForm(const ae::EventManager& events, uint64_t key) {
    if (routeKey_ != key || routeGeneration_ != events.generation()) [[unlikely]] {
      route_ = events.quickForm(key);
      routeKey_ = key;
      routeGeneration_ = events.generation();
    }
    return route_;
  }

 private:
  static int finalize(lua_State* L);

  std::vector<std::unique_ptr<Pair>> pairs_;
  size_t inUse_ = 0;
  uint64_t routeKey_ = 0;
  uint64_t routeGeneration_ = UINT64_MAX;
  ae::ScalarForm route_;
};

namespace {

using lua::SendEvents;

}  // namespace

// Frees what the pairs hold and lets the state forget them. The value itself
// stays in place, empty, since a finalizer that runs after this one may still
// call the send function that holds it: that send then uses events of its own.
int SendEvents::finalize(lua_State* L) {
  auto* events = static_cast<SendEvents*>(lua_touserdata(L, 1));
  LuaState& state = LuaState::of(L);
  if (events == nullptr || events->inUse_ != 0) {
    return 0;
  }
  if (state.sendEvents == events) {
    state.sendEvents = nullptr;
  }
  std::vector<std::unique_ptr<Pair>>().swap(events->pairs_);
  return 0;
}

void SendEvents::pushSendFunction(lua_State* L, lua_CFunction send) {
  luaL_checkstack(L, 3, nullptr);
  void* memory = lua_newuserdatauv(L, sizeof(SendEvents), 0);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, &finalize);
  lua_setfield(L, -2, "__gc");
  // Constructed only now that nothing more can fail, so the finalizer that
  // the metatable brings always finds a constructed value.
  LuaState::of(L).sendEvents = new (memory) SendEvents();
  lua_setmetatable(L, -2);
  lua_pushcclosure(L, send, 1);
}

namespace {

// The code of a send's class or ID: the bytes of a string of four, the first
// the highest. Anything else raises the argument error of checkCodeArgument.
[[gnu::always_inline]] inline FourCharCode sendCodeArgument(lua_State* L, int index) {
  size_t length = 0;
  const char* bytes = lua_type(L, index) == LUA_TSTRING ? lua_tolstring(L, index, &length) : nullptr;
  if (bytes == nullptr || length != 4) [[unlikely]] {
    return lua::checkCodeArgument(L, index);
  }
  uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::little) {
    value = __builtin_bswap32(value);
  }
  return FourCharCode(value);
}

// The command with the parameter at index 3, if any, in `event`; then its
// answer (or its error) from `reply`.
int sendWith(lua_State* L, LuaState& state, ae::AppleEvent& event, ae::AppleEvent& reply) {
  // An integer, the most common parameter, is asked for first and takes
  // the conversion of toDescriptor's own integer case.
  if (lua_isinteger(L, 3) != 0) {
    event.setDirectParameter(lua::integerDescriptor(lua_tointeger(L, 3)));
  } else if (const int type = lua_type(L, 3); type != LUA_TNONE && type != LUA_TNIL) {
    event.setDirectParameter(lua::toDescriptor(L, 3, type));
  }
  const bool handled = state.events().dispatch(event, reply) != ae::errAEEventNotHandled;
  // The command is over: the values its parameter held for it (tables with
  // no descriptor form, functions) go now, not at the next handler call, so
  // a long handler that sends many of them keeps none.
  event.clearParams();
  state.releasePendingReferences();
  if (!handled) [[unlikely]] {
    return raiseScriptError(L, kNoHandlerNumber,
                            "\u00ABevent " + event.eventClass().toString() + event.eventID().toString() +
                                "\u00BB : " + std::string(kUnknownCommandMessage));
  }
  if (const ae::Descriptor* number = reply.param(ae::keyErrorNumber)) [[unlikely]] {
    // The command failed and says why: raise it like the script's own errors.
    const ae::Descriptor* text = reply.param(ae::keyErrorString);
    return raiseScriptError(L, number->integerIf().value_or(ae::errAEParamError),
                            text && text->textIf() ? *text->textIf() : std::string("the command failed"));
  }
  if (const ae::Descriptor* answer = reply.directParameter()) {
    lua::pushDescriptor(L, *answer);
  } else {
    lua_pushnil(L);
  }
  return 1;
}

// The command with its event and reply: every parameter, every command.
int sendByEvent(lua_State* L, LuaState& state, FourCharCode eventClass, FourCharCode eventID) {
  SendEvents* events = state.sendEvents;
  if (events == nullptr) [[unlikely]] {
    ae::AppleEvent event(eventClass, eventID);
    ae::AppleEvent reply(kReplyClass, kReplyID);
    return sendWith(L, state, event, reply);
  }
  const SendEvents::Lease lease(*events);
  SendEvents::Pair& pair = lease.pair();
  pair.event.reset(eventClass, eventID);
  pair.reply.reset(kReplyClass, kReplyID);
  return sendWith(L, state, pair.event, pair.reply);
}

// The quick form's answer, or false. A quick form that fails declines: the
// event handler then meets the same trouble and reports it its own way.
[[gnu::always_inline]] inline bool answerQuickly(const ae::ScalarForm& quick, const ae::ScalarParameter& parameter,
                                                 ae::Scalar& answer) {
  try {
    return quick.answer(quick.context, parameter, answer);
  } catch (const std::exception&) {
    return false;
  }
}

// The quick way of a list parameter: 1 when answered, else 0.
[[gnu::noinline]] int sendQuickList(lua_State* L, const ae::ScalarForm& quick) {
  ae::Scalar items[ae::ScalarParameter::kMaxItems];
  ae::ScalarParameter parameter;
  ae::Scalar answer;
  if (!lua::scalarListAt(L, 3, items, std::size(items), parameter) || !answerQuickly(quick, parameter, answer)) {
    return 0;
  }
  lua::pushScalar(L, answer);
  return 1;
}

// A command with a quick form answers a plain parameter straight from the
// stack, with no event or reply; anything it declines goes by event.
int send(lua_State* L) {
  const FourCharCode eventClass = sendCodeArgument(L, 1);
  const FourCharCode eventID = sendCodeArgument(L, 2);
  LuaState& state = LuaState::of(L);
  if (state.closing()) [[unlikely]] {
    return luaL_error(L, "quillet.send: the script is being unloaded");
  }
  if (SendEvents* events = state.sendEvents; events != nullptr) [[likely]] {
    const ae::ScalarForm& quick = events->quickForm(state.events(), ae::EventManager::keyOf(eventClass, eventID));
    if (quick.answer != nullptr) {
      ae::ScalarParameter parameter;
      bool plain = true;
      // An integer, the most common parameter, is asked for first.
      if (lua_isinteger(L, 3) != 0) {
        parameter.value.kind = ae::Scalar::Kind::Integer;
        parameter.value.integer = lua_tointeger(L, 3);
      } else if (const int type = lua_type(L, 3); type == LUA_TTABLE) {
        if (sendQuickList(L, quick) != 0) {
          return 1;
        }
        plain = false;
      } else if (type != LUA_TNONE && type != LUA_TNIL) {
        plain = lua::scalarAt(L, 3, type, parameter.value);
      }
      ae::Scalar answer;
      if (plain && answerQuickly(quick, parameter, answer)) {
        if (answer.kind == ae::Scalar::Kind::Text && parameter.value.kind == ae::Scalar::Kind::Text &&
            answer.text.data() == parameter.value.text.data() && answer.text.size() == parameter.value.text.size()) {
          lua_pushvalue(L, 3);  // the parameter's own string: the same Lua value
        } else {
          lua::pushScalar(L, answer);
        }
        return 1;
      }
    }
  }
  return lua::guardedCall(L, [&] { return sendByEvent(L, state, eventClass, eventID); });
}

// The engine's own hook limits the time of every handler; a script's hook
// would take its place.
int refuseSetHook(lua_State* L) {
  return luaL_error(L, "debug.sethook is not available: the host's time limit on handlers uses the hook");
}

// ---- coroutines under the time limit -------------------------------------------

// The library's own functions, which the ones below run in place. The same
// in every state; atomic since states may open on several threads at once.
std::atomic<lua_CFunction> libraryResume{nullptr};
std::atomic<lua_CFunction> libraryClose{nullptr};
std::atomic<lua_CFunction> libraryWrap{nullptr};
// The function of what coroutine.wrap answers; its upvalue is the coroutine.
std::atomic<lua_CFunction> libraryWrapCall{nullptr};

// Runs `function` (a library function that runs code of `coroutine`) with
// the coroutine noted with the limit watch.
int runInCoroutine(lua_State* L, lua_State* coroutine, lua_CFunction function) {
  if (coroutine == nullptr || coroutine == L) {
    return function(L);  // the library function says what is wrong
  }
  LuaState& state = LuaState::of(L);
  if (!state.enterCoroutine(coroutine)) [[unlikely]] {
    return luaL_error(L, "coroutines nested too deeply");
  }
  // Left on the way out of a raised error as well: a Lua error is a C++
  // exception here.
  struct Leave {
    Leave() = default;
    Leave(const Leave&) = delete;
    Leave& operator=(const Leave&) = delete;
    ~Leave() { LuaState::leaveCoroutine(); }
  } const leave;
  return function(L);
}

int resumeCoroutine(lua_State* L) {
  return runInCoroutine(L, lua_tothread(L, 1), libraryResume.load(std::memory_order_relaxed));
}

int closeCoroutine(lua_State* L) {
  return runInCoroutine(L, lua_tothread(L, 1), libraryClose.load(std::memory_order_relaxed));
}

int callWrappedCoroutine(lua_State* L) {
  return runInCoroutine(L, lua_tothread(L, lua_upvalueindex(1)), libraryWrapCall.load(std::memory_order_relaxed));
}

// The library's coroutine.wrap, whose answer is remade around the same
// coroutine so that calling it notes the coroutine first.
int wrapCoroutine(lua_State* L) {
  const int answers = libraryWrap.load(std::memory_order_relaxed)(L);
  const lua_CFunction call = lua_tocfunction(L, -1);
  if (answers != 1 || call == nullptr || lua_getupvalue(L, -1, 1) == nullptr) {
    return answers;
  }
  libraryWrapCall.store(call, std::memory_order_relaxed);
  lua_pushcclosure(L, &callWrappedCoroutine, 1);
  return 1;
}

void replaceCoroutineFunction(lua_State* L, const char* name, std::atomic<lua_CFunction>& library,
                              lua_CFunction replacement) {
  lua_getfield(L, -1, name);
  const lua_CFunction found = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  if (found != nullptr) {
    library.store(found, std::memory_order_relaxed);
    lua_pushcfunction(L, replacement);
    lua_setfield(L, -2, name);
  }
}

void openLibraries(lua_State* L) {
  luaL_openlibs(L);
  if (lua_getglobal(L, "coroutine") == LUA_TTABLE) {
    replaceCoroutineFunction(L, "resume", libraryResume, &resumeCoroutine);
    replaceCoroutineFunction(L, "close", libraryClose, &closeCoroutine);
    replaceCoroutineFunction(L, "wrap", libraryWrap, &wrapCoroutine);
  }
  lua_pop(L, 1);
  if (lua_getglobal(L, "debug") == LUA_TTABLE) {
    lua_pushcfunction(L, &refuseSetHook);
    lua_setfield(L, -2, "sethook");
  }
  lua_pop(L, 1);
  lua::openRecordViews(L);
  lua_createtable(L, 0, 8);
  lua::openValueLibrary(L);
  SendEvents::pushSendFunction(L, &send);
  lua_setfield(L, -2, "send");
  lua_setglobal(L, "quillet");
}

// Notes the globals present before the script runs, and which are functions.
void recordBaseline(lua_State* L, LuaState& state) {
  state.baselineGlobals.clear();
  state.libraryFunctions.clear();
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      size_t length = 0;
      const char* key = lua_tolstring(L, -2, &length);
      state.baselineGlobals.emplace(key, length);
      if (lua_type(L, -1) == LUA_TFUNCTION) {
        state.libraryFunctions.insert(lua_topointer(L, -1));
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

bool isHandlerAt(lua_State* L, const LuaState& state, int index) {
  return lua_type(L, index) == LUA_TFUNCTION && !state.libraryFunctions.contains(lua_topointer(L, index));
}

// ---- the script ---------------------------------------------------------------

/// How a handler call went, as far as memory is concerned.
enum class CallEnd : uint8_t { Done, OutOfMemory, OutOfMemoryBeforeStart };

/// What a handler is called with: a parameter descriptor (a list gives one
/// argument per item), host values, or nothing. Host values are let go once
/// they are in Lua.
struct HandlerArguments {
  const ae::Descriptor* descriptor = nullptr;
  List* host = nullptr;
  /// After `host`: records in two layers.
  const std::vector<LayeredRecord>* trailing = nullptr;
};

/// How far one call of a handler got.
struct CallProgress {
  /// The handler itself was called (its arguments were all in place).
  bool started = false;
  int status = LUA_OK;
};

/// Everything one loaded script holds. A call in progress keeps its own
/// reference, so the host may drop the instance from inside a nested call.
class LuaScript {
 public:
  // GCC 12 at -O3 takes the string copy in chunkName_ for an overlapping one: a known false -Wrestrict.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  LuaScript(ae::EventManager& events, std::string appName, size_t memoryLimit,
            std::shared_ptr<lua::TimeLimit> timeLimit, const std::string& path, std::string fileText,
            LuaEngine::LogSink log, bool recordViews)
      : events_(events),
        appName_(std::move(appName)),
        memoryLimit_(memoryLimit),
        recordViews_(recordViews),
        timeLimit_(std::move(timeLimit)),
        path_(path),
        chunkName_("@" + path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1)),
        fileText_(std::move(fileText)),
        log_(std::move(log)) {}
#pragma GCC diagnostic pop

  bool start() {
    state_ = newState();
    return state_ != nullptr;
  }

  HandlerOutcome run(const ae::AppleEvent& event);
  HandlerOutcome call(std::string_view handlerName, HandlerArguments arguments);
  std::optional<std::string> store();

 private:
  std::shared_ptr<LuaState> newState() const;
  std::optional<ScriptErrorInfo> compile(const std::shared_ptr<LuaState>& state);
  CallEnd attempt(const std::string& name, HandlerArguments arguments, HandlerOutcome& outcome);
  void callHandler(lua_State* L, LuaState& state, const std::string& name, HandlerArguments arguments,
                   HandlerOutcome& outcome, CallProgress& progress) const;
  void collectGarbage() const;
  void startAfresh();
  static bool pushHandler(lua_State* L, LuaState& state, const std::string& name);
  bool pushLayeredRecords(lua_State* L, const std::vector<LayeredRecord>& records) const;

  ScriptErrorInfo errorInfo(int64_t number, std::string message) const {
    ScriptErrorInfo info;
    info.number = number;
    info.briefMessage = message;
    info.message = std::move(message);
    info.appName = appName_;
    return info;
  }
  ScriptErrorInfo noHandler(std::string_view name) const {
    return errorInfo(kNoHandlerNumber, "\u00AB" + std::string(name) + "\u00BB : " + std::string(kNoHandlerMessage));
  }
  // The error of a failed lua_pcall whose message handler used `slot`.
  ScriptErrorInfo errorFromCall(lua_State* L, int status, const ErrorSlot& slot) const {
    switch (status) {
      case LUA_ERRRUN:
        return errorInfo(slot.number, stringAt(L, -1, "unknown error"));
      case LUA_ERRMEM:
        return errorInfo(kScriptErrorRuntime, "not enough memory");
      case LUA_ERRERR:
        return errorInfo(kScriptErrorRuntime, "error while reporting an error: " + stringAt(L, -1, "unknown"));
      default:
        return errorInfo(kScriptErrorRuntime, stringAt(L, -1, "unexpected error in the script engine"));
    }
  }

  ae::EventManager& events_;
  std::string appName_;
  size_t memoryLimit_;
  bool recordViews_;
  std::shared_ptr<lua::TimeLimit> timeLimit_;
  std::string path_;
  std::string chunkName_;
  std::string fileText_;
  LuaEngine::LogSink log_;
  /// The author's source as written, without its saved values.
  std::string source_;
  std::shared_ptr<LuaState> state_;
};

std::shared_ptr<LuaState> LuaScript::newState() const {
  auto state = std::make_shared<LuaState>(events_, memoryLimit_, timeLimit_);
  if (!state->isOpen() || state->protect(&openLibraries) != LUA_OK) {
    return nullptr;
  }
  return state;
}

std::optional<ScriptErrorInfo> LuaScript::compile(const std::shared_ptr<LuaState>& state) {
  const lua::SplitScript split = lua::splitSavedValues(fileText_);
  std::string source(split.source);
  // Without its byte-order mark and '#' line; the line break after that
  // line stays, so line numbers are the file's.
  const std::string compiled = source.substr(interpreterPrefixLength(source));
  std::optional<std::string> savedValues;
  int savedValuesLine = 1;
  if (split.savedValues) {
    savedValues.emplace(*split.savedValues);
    savedValuesLine = lineAt(fileText_, static_cast<size_t>(split.savedValues->data() - fileText_.data()));
  }
  std::optional<std::string> savedValuesRefusal;

  std::optional<ScriptErrorInfo> failure;
  bool ranCode = false;
  std::string protectFailure;
  state->compileStatus = CompileStatus::Compiling;
  const int status = state->protect(
      [&](lua_State* L) {
        const int loaded = luaL_loadbufferx(L, compiled.data(), compiled.size(), chunkName_.c_str(), "t");
        if (loaded != LUA_OK) {
          failure = errorInfo(loaded == LUA_ERRSYNTAX ? kScriptErrorSyntax : kScriptErrorRuntime,
                              stringAt(L, -1, "the script cannot be compiled"));
          return;
        }
        recordBaseline(L, *state);
        ranCode = true;
        ErrorSlot slot;
        pushMessageHandler(L, slot);
        lua_insert(L, -2);
        const int ran = lua_pcall(L, 0, 0, -2);
        if (ran != LUA_OK) {
          failure = errorFromCall(L, ran, slot);
          return;
        }
        lua_settop(L, 0);
        if (savedValues) {
          savedValuesRefusal = lua::applySavedValues(L, *savedValues, state->baselineGlobals, savedValuesLine);
        }
      },
      &protectFailure);
  if (status != LUA_OK && !failure) {
    failure = errorInfo(kScriptErrorRuntime, protectFailure);
  }
  if (savedValuesRefusal && log_) {
    log_("The saved values at the end of " + chunkName_.substr(1) + " are ignored: " + *savedValuesRefusal);
  }
  if (!failure) {
    state->compileStatus = CompileStatus::Compiled;
    source_ = std::move(source);
    return std::nullopt;
  }
  state->compileStatus = CompileStatus::NotCompiled;
  if (ranCode) {
    // The main chunk ran part way and left half its globals behind: the next
    // attempt starts over in a fresh state.
    state_ = newState();
  }
  return failure;
}

bool LuaScript::pushHandler(lua_State* L, LuaState& state, const std::string& name) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int globals = lua_gettop(L);
  lua_pushlstring(L, name.data(), name.size());
  lua_rawget(L, globals);
  if (isHandlerAt(L, state, -1)) {
    lua_remove(L, globals);
    return true;
  }
  lua_pop(L, 1);

  // The script may have redefined or removed the global since it was resolved.
  if (auto cached = state.handlerKeys.find(name); cached != state.handlerKeys.end()) {
    lua_pushlstring(L, cached->second.data(), cached->second.size());
    lua_rawget(L, globals);
    if (isHandlerAt(L, state, -1)) {
      lua_remove(L, globals);
      return true;
    }
    lua_pop(L, 1);
    state.handlerKeys.erase(cached);
  }

  // Names match whatever their case in the script; of several spellings the
  // first in byte order wins, so the choice does not depend on table order.
  std::optional<std::string> found;
  lua_pushnil(L);
  while (lua_next(L, globals) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING && isHandlerAt(L, state, -1)) {
      size_t length = 0;
      const char* key = lua_tolstring(L, -2, &length);
      const std::string_view keyText(key, length);
      if (length == name.size() && asciiLowercase(keyText) == name && (!found || keyText < *found)) {
        found.emplace(keyText);
      }
    }
    lua_pop(L, 1);
  }
  if (!found) {
    lua_settop(L, globals - 1);
    return false;
  }
  state.handlerKeys[name] = *found;
  lua_pushlstring(L, found->data(), found->size());
  lua_rawget(L, globals);
  lua_remove(L, globals);
  return true;
}

bool LuaScript::pushLayeredRecords(lua_State* L, const std::vector<LayeredRecord>& records) const {
  for (const LayeredRecord& record : records) {
    if (recordViews_ && lua::pushRecordView(L, record.shared, record.own)) {
      continue;
    }
    if (!lua::pushScriptValue(L, ScriptValue(mergedRecord(record)))) {
      return false;
    }
  }
  return true;
}

void LuaScript::callHandler(lua_State* L, LuaState& state, const std::string& name, HandlerArguments arguments,
                            HandlerOutcome& outcome, CallProgress& progress) const {
  const int base = lua_gettop(L);
  ErrorSlot slot;
  pushMessageHandler(L, slot);
  if (!pushHandler(L, state, name)) {
    outcome.error = noHandler(name);
    lua_settop(L, base);
    return;
  }
  int count = 0;
  const ae::Descriptor* parameters = arguments.descriptor;
  if (arguments.host != nullptr) {
    List& values = *arguments.host;
    const size_t trailing = arguments.trailing != nullptr ? arguments.trailing->size() : 0;
    if (values.size() > INT_MAX / 2 - trailing) {
      luaL_error(L, "too many arguments");
    }
    luaL_checkstack(L, static_cast<int>(values.size() + trailing) + 1, "too many arguments");
    // A value with no engine form leaves the handler without arguments.
    if (lua::pushScriptValues(L, values.data(), values.size()) &&
        (trailing == 0 || pushLayeredRecords(L, *arguments.trailing))) {
      count = static_cast<int>(values.size() + trailing);
      // Lua holds its own copies now, and a call that has started is never
      // tried again: a program's output is not held twice while it runs.
      List().swap(values);
    } else {
      lua_settop(L, base + 2);
    }
  } else if (parameters != nullptr) {
    if (const std::vector<ae::Descriptor>* items = parameters->listIf()) {
      if (items->size() > INT_MAX / 2) {
        luaL_error(L, "too many arguments");
      }
      count = static_cast<int>(items->size());
      luaL_checkstack(L, count + 1, "too many arguments");
      for (const ae::Descriptor& item : *items) {
        lua::pushDescriptor(L, item);
      }
    } else {
      count = 1;
      lua::pushDescriptor(L, *parameters);
    }
  }
  progress.started = true;
  const int status = lua_pcall(L, count, 1, base + 1);
  progress.status = status;
  if (status != LUA_OK) {
    outcome.error = errorFromCall(L, status, slot);
    lua_settop(L, base);
    return;
  }
  outcome.result = lua::toDescriptor(L, -1);
  lua_settop(L, base);
}

HandlerOutcome LuaScript::run(const ae::AppleEvent& event) {
  HandlerOutcome outcome;
  const ae::Descriptor* nameParameter = event.param(ae::keyASSubroutineName);
  const std::string* nameText = nameParameter != nullptr ? nameParameter->textIf() : nullptr;
  if (event.eventClass() != kASAppleScriptSuite || event.eventID() != kASSubroutineEvent || nameText == nullptr) {
    outcome.error = noHandler("event " + event.eventClass().toString() + event.eventID().toString());
    return outcome;
  }
  return call(*nameText, HandlerArguments{event.directParameter(), nullptr});
}

HandlerOutcome LuaScript::call(std::string_view handlerName, HandlerArguments arguments) {
  HandlerOutcome outcome;
  const std::string name = asciiLowercase(handlerName);
  CallEnd end = attempt(name, arguments, outcome);
  if (end == CallEnd::Done) {
    return outcome;
  }
  // What the failed call left behind goes, finalizers included.
  collectGarbage();
  if (end == CallEnd::OutOfMemoryBeforeStart) {
    end = attempt(name, arguments, outcome);
    if (end == CallEnd::OutOfMemoryBeforeStart && state_) {
      // The script's own values fill its memory: no handler can start again
      // in this state, however often it is asked.
      if (log_) {
        log_(chunkName_.substr(1) + ": the script's values fill its memory (" + std::to_string(state_->memoryUsed()) +
             " of " + std::to_string(state_->memoryLimit()) +
             " bytes), so it is loaded fresh from its file and its global values are lost");
      }
      startAfresh();
      end = attempt(name, arguments, outcome);
    }
    if (end != CallEnd::Done) {
      collectGarbage();
    }
  }
  return outcome;
}

CallEnd LuaScript::attempt(const std::string& name, HandlerArguments arguments, HandlerOutcome& outcome) {
  outcome = HandlerOutcome{};
  if (!state_) {
    state_ = newState();
    if (!state_) {
      outcome.error = errorInfo(kScriptErrorRuntime, "not enough memory to start the script");
      return CallEnd::Done;
    }
  }
  std::shared_ptr<LuaState> state = state_;
  if (state->compileStatus == CompileStatus::NotCompiled) {
    if (std::optional<ScriptErrorInfo> failure = compile(state)) {
      outcome.error = std::move(failure);
      return CallEnd::Done;
    }
  }

  std::string failure;
  CallProgress progress;
  const int status =
      state->protect([&](lua_State* L) { callHandler(L, *state, name, arguments, outcome, progress); }, &failure);
  if (status != LUA_OK) {
    outcome.result.reset();
    outcome.error = errorInfo(kScriptErrorRuntime, failure);
  }
  if (status != LUA_ERRMEM && progress.status != LUA_ERRMEM) {
    return CallEnd::Done;
  }
  return progress.started ? CallEnd::OutOfMemory : CallEnd::OutOfMemoryBeforeStart;
}

void LuaScript::collectGarbage() const {
  if (std::shared_ptr<LuaState> state = state_) {
    state->protect([](lua_State* L) { lua_gc(L, LUA_GCCOLLECT); });
  }
}

void LuaScript::startAfresh() {
  ScriptFile file = readScriptFile(path_);
  if (file.kind == ScriptFile::Kind::Read) {
    fileText_ = std::move(file.text);
  }
  source_.clear();
  state_ = newState();
}

std::optional<std::string> LuaScript::store() {
  std::shared_ptr<LuaState> state = state_;
  if (!state || state->compileStatus != CompileStatus::Compiled) {
    return fileText_;
  }
  std::string block;
  if (state->protect([&](lua_State* L) { block = lua::savedValuesBlock(L, state->baselineGlobals); }) != LUA_OK) {
    return std::nullopt;
  }
  return lua::withSavedValues(source_, block);
}

class LuaInstance final : public ScriptInstance {
 public:
  explicit LuaInstance(std::shared_ptr<LuaScript> script) : script_(std::move(script)) {}
  const std::shared_ptr<LuaScript>& script() const { return script_; }

 private:
  std::shared_ptr<LuaScript> script_;
};

}  // namespace

LuaEngine::LuaEngine(ae::EventManager& events, std::string appName)
    : events_(events), appName_(std::move(appName)), timeLimit_(std::make_shared<lua::TimeLimit>()) {}

void LuaEngine::setHandlerTimeLimit(double seconds) { timeLimit_->seconds = seconds; }

std::unique_ptr<ScriptInstance> LuaEngine::load(const std::string& path) {
  ScriptFile file = readScriptFile(path);
  if (file.kind == ScriptFile::Kind::NotRegular) {
    // Said once for each file: the host tries again at every call.
    auto [refused, added] = refusedFiles_.try_emplace(path, file.identity);
    const bool news = added || refused->second != file.identity;
    refused->second = file.identity;
    if (news && log_) {
      log_("The script " + path + " is not a regular file and is not loaded");
    }
    return nullptr;
  }
  refusedFiles_.erase(path);
  if (file.kind != ScriptFile::Kind::Read) {
    return nullptr;
  }
  auto script = std::make_shared<LuaScript>(events_, appName_, memoryLimit_, timeLimit_, path, std::move(file.text),
                                            log_, recordViews_);
  if (!script->start()) {
    return nullptr;
  }
  return std::make_unique<LuaInstance>(std::move(script));
}

HandlerOutcome LuaEngine::runHandler(ScriptInstance& instance, const ae::AppleEvent& subroutineEvent) {
  auto* lua = dynamic_cast<LuaInstance*>(&instance);
  if (lua == nullptr) {
    HandlerOutcome outcome;
    outcome.error = ScriptErrorInfo{kScriptErrorRuntime, "not a script of this engine", appName_,
                                    "not a script of this engine", std::nullopt};
    return outcome;
  }
  // Held for the whole call: a nested call may drop the instance.
  std::shared_ptr<LuaScript> script = lua->script();
  return script->run(subroutineEvent);
}

HandlerOutcome LuaEngine::callHandler(ScriptInstance& instance, std::string_view handlerName, List arguments) {
  auto* lua = dynamic_cast<LuaInstance*>(&instance);
  if (lua == nullptr) {
    return ScriptEngine::callHandler(instance, handlerName, std::move(arguments));
  }
  std::shared_ptr<LuaScript> script = lua->script();
  return script->call(handlerName, HandlerArguments{nullptr, &arguments});
}

HandlerOutcome LuaEngine::callHandler(ScriptInstance& instance, std::string_view handlerName, List given,
                                      const std::vector<LayeredRecord>& trailing) {
  auto* lua = dynamic_cast<LuaInstance*>(&instance);
  if (lua == nullptr) {
    return ScriptEngine::callHandler(instance, handlerName, std::move(given), trailing);
  }
  std::shared_ptr<LuaScript> script = lua->script();
  return script->call(handlerName, HandlerArguments{nullptr, &given, &trailing});
}

std::optional<std::string> LuaEngine::store(ScriptInstance& instance) {
  auto* lua = dynamic_cast<LuaInstance*>(&instance);
  if (lua == nullptr) {
    return std::nullopt;
  }
  std::shared_ptr<LuaScript> script = lua->script();
  return script->store();
}

}  // namespace quillet
