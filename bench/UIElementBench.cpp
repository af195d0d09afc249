// The UI-element commands on the sim model: UIEl/SetE with a three-step path
// (the windows, the group in them, the button of the group's 200 widgets), and UIEl/GetV of five attributes of the
// target. Beside each, its floor: the model calls the command cannot do
// without (the windows, then the children of the window and of the group,
// each child's attribute read once, for SetE; the five values read directly for GetV), so the ratio is what the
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
    panel = sim.accessibility.addElement(window, "AXGroup", "Panel");
    for (int i = 0; i < kWidgets; ++i) {
      const bool last = i == kWidgets - 1;
      UIElement widget = sim.accessibility.addElement(panel, last ? "AXButton" : "AXStaticText",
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
  UIElement app, window, panel;
  std::vector<UIElement> widgets;
};

void BM_SetEThreeStepPath(benchmark::State& state) {
  Model model;
  const ae::AppleEvent event;
  const List path = test::texts({"AXWindows", "", "AXRole", "AXGroup", "AXTitle", "^OK$"});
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
    size_t found = 0;
    for (const UIElement& parent : {model.window, model.panel}) {
      AXResult children = ax.attributeValue(parent, "AXChildren");
      for (const AXAttributeValue& child : *children.value->get<AXAttributeValue::List>()) {
        AXResult value = ax.attributeValue(*child.get<UIElement>(), parent == model.window ? "AXRole" : "AXTitle");
        found += value.value->get<std::string>()->size();
      }
    }
    benchmark::DoNotOptimize(windows);
    benchmark::DoNotOptimize(found);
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
