// A host on the sim backend running the real Lua engine, woken and ready,
// for tests and benchmarks that drive a script the way a user's utility runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brindle/BrindleAppDelegate.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "tests/support/TestSupport.h"

namespace quillet::test {

/// The Platform view of a sim backend with other user defaults in its place.
Platform withDefaults(sim::SimPlatform& sim, UserDefaults& defaults);

class LuaHost {
 public:
  /// `setUp` prepares the platform before the host wakes (screens, say,
  /// which the host record keeps as they were at wake).
  explicit LuaHost(const std::string& bundleName = "Lua",
                   const std::function<void(sim::SimPlatform&)>& setUp = nullptr);

  /// Replaces main.scpt the way an editor saves it (a new file renamed over
  /// the old one), so the host sees the change.
  void writeMainScript(const std::string& source);

  /// Every handler result seen so far, as a record; none for a failed call
  /// or a result that is not a record.
  std::vector<std::optional<Record>> results;
  /// The value under `key` in the last result, if any.
  const ScriptValue* lastResultValue(const std::string& key) const;
  /// The same, or the text "<absent>" when there is none.
  ScriptValue result(const char* key) const;

  /// Replaces main.scpt with `source` and calls its "doRun" handler.
  void runScript(const std::string& source);

  TempDir dir;
  std::string bundle;
  sim::SimPlatform sim;
  ae::EventManager events;
  LuaEngine engine;
  BrindleAppDelegate delegate;
};

}  // namespace quillet::test
