/*
 * Joins the real Lua engine to a simulated platform and a host delegate, and records what handlers
 * answer. A script reaches the host as a file: runScript writes main.scpt and calls doRun, the
 * observer appends each reported result to results, and the lookups read the last one.
 */
#include "tests/support/LuaHost.h"

#include <filesystem>

#include "ScriptEngine/DescriptorConversion.h"

namespace quillet::test {

Platform withDefaults(sim::SimPlatform& sim, UserDefaults& defaults) {
  Platform view = sim.view();
  // A new member of Platform has to be named here too, or it is not carried over from the view.
  return Platform{.runLoop = view.runLoop,
                  .workspace = view.workspace,
                  .screens = view.screens,
                  .input = view.input,
                  .log = view.log,
                  .bundle = view.bundle,
                  .system = view.system,
                  .windows = view.windows,
                  .defaults = defaults,
                  .application = view.application,
                  .statusBar = view.statusBar,
                  .contextMenus = view.contextMenus,
                  .images = view.images,
                  .loginItems = view.loginItems,
                  .trace = view.trace};
}

LuaHost::LuaHost(const std::string& bundleName, const std::function<void(sim::SimPlatform&)>& setUp)
    : bundle(makeBundle(dir.path(), bundleName)),
      sim(bundle),
      engine(events, "Quillet"),
      delegate(sim.view(), engine, events) {
  engine.setLog([this](std::string_view line) { sim.log.write(line); });
  if (setUp) {
    setUp(sim);
  }
  delegate.awakeFromNib();
  sim.application.setDelegate(&delegate);
  // Installed after waking, so a result reported during awakeFromNib is not in results.
  delegate.setResultObserver([this](const std::optional<ae::Descriptor>& result) {
    results.push_back(result ? recordFromDescriptor(*result) : std::nullopt);
  });
}

void LuaHost::writeMainScript(const std::string& source) {
  const std::string path = scriptPath(bundle);
  // The temporary file lies in the same folder, so the rename swaps it in as one step and a reader
  // never meets a half-written script.
  writeFile(path + ".tmp", source);
  std::filesystem::rename(path + ".tmp", path);
}

const ScriptValue* LuaHost::lastResultValue(const std::string& key) const {
  if (results.empty() || !results.back()) {
    return nullptr;
  }
  return results.back()->find(key);
}

}  // namespace quillet::test

namespace quillet::test {

// Returns a copy, which stays usable when results grows. A script that really answers the text
// "<absent>" looks the same as a missing key.
ScriptValue LuaHost::result(const char* key) const {
  const ScriptValue* value = lastResultValue(key);
  return value ? *value : ScriptValue(std::string("<absent>"));
}

void LuaHost::runScript(const std::string& source) {
  writeMainScript(source);
  delegate.doAppleScriptWithFunction("doRun", {});
}

}  // namespace quillet::test
