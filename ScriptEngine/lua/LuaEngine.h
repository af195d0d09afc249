// The Lua 5.4 script engine. A script is Lua source text; its handlers are
// its global functions. Each loaded script has its own interpreter state,
// which keeps the script's global variables between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/ScriptEngine.h"

namespace quillet {

namespace lua {
struct TimeLimit;
}

class LuaEngine : public ScriptEngine {
 public:
  /// Memory one script may use before its allocations fail (and the running
  /// handler ends with an error).
  static constexpr size_t kDefaultMemoryLimit = size_t{1} << 30;

  /// `events` serves the scripts' quillet.send; `appName` is the application
  /// name that error information reports.
  LuaEngine(ae::EventManager& events, std::string appName);

  /// Reads the file; the source is compiled at the first run, not here.
  std::unique_ptr<ScriptInstance> load(const std::string& path) override;
  HandlerOutcome runHandler(ScriptInstance& instance, const ae::AppleEvent& subroutineEvent) override;
  /// Pushes the host values straight into Lua, with no descriptors between.
  HandlerOutcome callHandler(ScriptInstance& instance, std::string_view handlerName, List arguments) override;
  /// The shared parts of the layered records are kept in the script's state
  /// as Lua tables, one set per shared value, and each call gets views of
  /// them (LuaRecordViews.h); with views switched off, fresh tables.
  HandlerOutcome callHandler(ScriptInstance& instance, std::string_view handlerName, List given,
                             const std::vector<LayeredRecord>& trailing) override;
  /// The source as the author wrote it, plus a block with the current values
  /// of the script's storable globals (the file text unchanged while the
  /// script has not been compiled).
  std::optional<std::string> store(ScriptInstance& instance) override;

  /// The memory cap of scripts loaded from now on.
  void setMemoryLimit(size_t bytes) { memoryLimit_ = bytes; }
  /// Whether scripts loaded from now on get the layered records as views
  /// (the default) or as tables built fresh for each call.
  void setRecordViews(bool on) { recordViews_ = on; }

  /// The wall time a handler call may take, counted from the start of the
  /// outermost call (calls nested in it share it), for every script. Longer
  /// handlers end with an error. From the next outermost call on.
  void setHandlerTimeLimit(double seconds);

  /// Where the engine writes its own lines: a script file it refuses, saved
  /// values it ignores, a script loaded fresh because its values filled its
  /// memory. Scripts loaded from now on use it.
  using LogSink = std::function<void(std::string_view)>;
  void setLog(LogSink log) { log_ = std::move(log); }

 private:
  ae::EventManager& events_;
  std::string appName_;
  size_t memoryLimit_ = kDefaultMemoryLimit;
  bool recordViews_ = true;
  /// Shared with every state of every script of the engine.
  std::shared_ptr<lua::TimeLimit> timeLimit_;
  LogSink log_;
  /// Path -> device and inode of what was refused there as not a regular
  /// file, so each refusal is logged once.
  std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> refusedFiles_;
};

}  // namespace quillet
