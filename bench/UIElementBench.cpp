// The UI-element commands on the sim model: UIEl/SetE with a three-step path
// into a window of 200 widgets, and UIEl/GetV of five attributes of the
// target. Beside each, its floor: the model calls the command cannot do
// without (the window's children and each child's attribute read once for
// SetE; the five values read directly for GetV), so the ratio is what the
// host's own layer adds.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Brindle/UIElementCommands.h"
#include "Brindle/UIElementUtilities.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

constexpr int kWidgets = 200;

struct Model {
  Model() {
    app = sim.accessibility.addApplication(101, "Editor");
    RunningApplication running;
    running.processIdentifier = 101;
    running.localizedName = "Editor";
    sim.workspace.applications = {running};
    window = sim.accessibility.addElement(app, "AXWindow", "Document");
    for (int i = 0; i < kWidgets; ++i) {
      const bool last = i == kWidgets - 1;
      UIElement widget = sim.accessibility.addElement(window, last ? "AXButton" : "AXStaticText",
                                                      last ? "OK" : "Label " + std::to_string(i));
      sim.accessibility.setAttribute(widget, "AXPosition", AXPoint{10.0 * i, 20});
      sim.accessibility.setAttribute(widget, "AXSize", AXSize{80, 21});
      sim.accessibility.setAttribute(widget, "AXEnabled", AXAttributeValue(true));
      widgets.push_back(widget);
    }
  }

  sim::SimPlatform sim{"/tmp/bench/UIElementBench.app"};
  UIElementRefs refs;
  UIElementCommands commands{sim.accessibility, sim.workspace, sim.syntheticInput, sim.log, refs};
  UIElement app, window;
  std::vector<UIElement> widgets;
};

void BM_SetEThreeStepPath(benchmark::State& state) {
  Model model;
  const ae::AppleEvent event;
  const List path = test::texts({"AXWindows", "", "AXRole", "AXButton", "AXTitle", "^OK$"});
  for (auto _ : state) {
    CommandInput input{event, List{ScriptValue("Editor"), ScriptValue(path)}, ScriptValue::missing()};
    ae::AppleEvent reply;
    model.commands.handleAppleEvent_setUIElement(input, reply);
    if (!sameElement(model.commands.targetUIElementRef(), model.widgets.back())) {
      state.SkipWithError("the path did not find the button");
      return;
    }
  }
}
BENCHMARK(BM_SetEThreeStepPath)->Unit(benchmark::kMicrosecond);

void BM_SetEFloor(benchmark::State& state) {
  Model model;
  Accessibility& ax = model.sim.accessibility;
  for (auto _ : state) {
    AXResult windows = ax.attributeValue(model.app, "AXWindows");
    AXResult children = ax.attributeValue(model.window, "AXChildren");
    size_t buttons = 0;
    for (const AXAttributeValue& child : *children.value->get<AXAttributeValue::List>()) {
      AXResult role = ax.attributeValue(*child.get<UIElement>(), "AXRole");
      buttons += *role.value->get<std::string>() == "AXButton" ? 1 : 0;
    }
    benchmark::DoNotOptimize(windows);
    benchmark::DoNotOptimize(buttons);
  }
}
BENCHMARK(BM_SetEFloor)->Unit(benchmark::kMicrosecond);

void BM_GetVFiveAttributes(benchmark::State& state) {
  Model model;
  model.refs.targetUIElementRef = model.widgets.back();
  const ae::AppleEvent event;
  const List names = test::texts({"AXRole", "AXTitle", "AXPosition", "AXSize", "AXEnabled"});
  for (auto _ : state) {
    CommandInput input{event, names, ScriptValue::missing()};
    ae::AppleEvent reply;
    model.commands.handleAppleEvent_getUIElementValue(input, reply);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_GetVFiveAttributes)->Unit(benchmark::kMicrosecond);

void BM_GetVFloor(benchmark::State& state) {
  Model model;
  Accessibility& ax = model.sim.accessibility;
  const UIElement target = model.widgets.back();
  for (auto _ : state) {
    for (const char* name : {"AXRole", "AXTitle", "AXPosition", "AXSize", "AXEnabled"}) {
      AXResult value = ax.attributeValue(target, name);
      benchmark::DoNotOptimize(value);
    }
  }
}
BENCHMARK(BM_GetVFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillet
