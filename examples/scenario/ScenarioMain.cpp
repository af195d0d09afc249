// Runs a utility bundle through a fixed scenario on the in-memory platform:
// launch, a right click on its status-bar item and three menu choices. Prints
// every handler result and every log line, so a script can be tried out
// without a desktop.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/ScriptRunner.h"
#include "Library/TextForm.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/lua/LuaEngine.h"

int main(int argc, char** argv) {
  using namespace quillet;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH/Name.app\n", argv[0]);
    return 2;
  }
  std::error_code error;
  const std::string bundlePath = std::filesystem::canonical(argv[1], error).string();
  if (error || !std::filesystem::is_directory(bundlePath)) {
    std::fprintf(stderr, "%s: %s: no such bundle\n", argv[0], argv[1]);
    return 2;
  }
  sim::SimPlatform sim(bundlePath);
  sim.workspace.current = RunningApplication{"Hello", "org.quillet.example.hello", 4000, bundlePath, false};
  sim.log.echoToStderr = true;
  sim.workspace.applications = {RunningApplication{"Editor", "org.example.editor", 4242, "/apps/Editor.app", true}};
  sim.screens.list = {Screen{Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1050}}}};

  ae::EventManager events;
  LuaEngine engine(events, "Quillet");
  BrindleAppDelegate delegate(sim.view(), engine, events);
  delegate.awakeFromNib();

  std::string step;
  delegate.setResultObserver([&step](const std::optional<ae::Descriptor>& result) {
    if (!result) {
      std::printf("%-28s -> (failed)\n", step.c_str());
      return;
    }
    auto record = recordFromDescriptor(*result);
    std::printf("%-28s -> %s\n", step.c_str(), record ? textForm(ScriptValue(*record)).c_str() : "(not a record)");
  });

  step = "doInit";
  delegate.doAppleScriptWithFunction("doInit", {});
  step = "run";
  delegate.doAppleScriptWithEvent(kEventRun, {});
  step = "right click";
  if (delegate.scriptRunner().isDoEvent(kEventRightClickMenuBarItem)) {
    delegate.doAppleScriptWithFunction("dorightclickmenubaritem", {});
  }
  // The example's zone items carry their zone as the tag; the others have 0.
  const std::pair<const char*, int32_t> choices[] = {{"UTC", 2}, {"Show seconds", 0}, {"Say hello", 0}};
  for (const auto& [title, tag] : choices) {
    step = std::string("choose \"") + title + "\"";
    if (delegate.scriptRunner().isDoEvent(kEventSelectMenuItem)) {
      delegate.doAppleScriptWithFunction("doselectmenuitem", List{title, ScriptValue::int32(tag)});
    }
  }
  step = "quit";
  if (delegate.doAppleScriptWithEvent(kEventQuit, {})) {
    std::printf("quit event dispatched\n");
  }
  return 0;
}
