#include "tests/support/LuaHost.h"

#include <filesystem>

#include "ScriptEngine/DescriptorConversion.h"

namespace quillet::test {

Platform withDefaults(sim::SimPlatform& sim, UserDefaults& defaults) {
  Platform view = sim.view();
  return Platform{view.runLoop,   view.workspace,    view.screens, view.input,      view.log,
                  view.bundle,    view.system,       view.windows, defaults,        view.application,
                  view.statusBar, view.contextMenus, view.images,  view.loginItems, view.trace};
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
  delegate.setResultObserver([this](const std::optional<ae::Descriptor>& result) {
    results.push_back(result ? recordFromDescriptor(*result) : std::nullopt);
  });
}

void LuaHost::writeMainScript(const std::string& source) {
  const std::string path = scriptPath(bundle);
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

ScriptValue LuaHost::result(const char* key) const {
  const ScriptValue* value = lastResultValue(key);
  return value ? *value : ScriptValue(std::string("<absent>"));
}

void LuaHost::runScript(const std::string& source) {
  writeMainScript(source);
  delegate.doAppleScriptWithFunction("doRun", {});
}

}  // namespace quillet::test
