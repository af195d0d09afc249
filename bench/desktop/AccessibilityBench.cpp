// Accessibility over AT-SPI on a private X server and session bus, against
// a GTK application of another process with a window of 200 further
// buttons (tests/Atspi/programs/atspi_test_app): the three-step path search
// a script's element path makes (the windows of the application, then a
// child by role, then a child by title, the last of 206), five attribute
// reads of one button, and a change the application makes to its entry to
// the observer's callback. The floor is one raw libatspi call that crosses
// to the application (the window's screen extents), measured in the same
// run. Each figure is the median of 5 repetitions, each the median of
// ITERATIONS calls.
// Usage: quillet_accessibility_bench APP [ITERATIONS]
#include <glib.h>

#include <algorithm>
#include <atspi/atspi.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Platform/desktop/AtspiLoader.h"
#include "bench/BenchFigures.h"
#include "tests/session/PrivateSession.h"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

using quillet::bench::microseconds;

using quillet::bench::median;

class QuietLog final : public SystemLog {
 public:
  void write(std::string_view line) override { std::fprintf(stderr, "log: %.*s\n", int(line.size()), line.data()); }
};

bool spinUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) {
      return false;
    }
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

std::string text(Accessibility& ax, const UIElement& element, const char* name) {
  AXResult result = ax.attributeValue(element, name);
  const std::string* value = result ? result.value->get<std::string>() : nullptr;
  return value != nullptr ? *value : "";
}

std::vector<UIElement> list(Accessibility& ax, const UIElement& element, const char* name) {
  std::vector<UIElement> out;
  AXResult result = ax.attributeValue(element, name);
  if (result) {
    for (const AXAttributeValue& value : *result.value->get<AXAttributeValue::List>()) {
      out.push_back(*value.get<UIElement>());
    }
  }
  return out;
}

/// The path ("AXWindows", "Quillet AX Test", "AXRole", "AXGroup", "AXTitle",
/// "Button 199") as the host walks it: attribute reads only.
UIElement searchPath(Accessibility& ax, const UIElement& application) {
  AXCommandScope command(ax);
  for (const UIElement& window : list(ax, application, "AXWindows")) {
    if (text(ax, window, "AXTitle") != "Quillet AX Test") {
      continue;
    }
    for (const UIElement& group : list(ax, window, "AXChildren")) {
      if (text(ax, group, "AXRole") != "AXGroup") {
        continue;
      }
      for (const UIElement& button : list(ax, group, "AXChildren")) {
        if (text(ax, button, "AXTitle") == "Button 199") {
          return button;
        }
      }
    }
  }
  return nullptr;
}

/// Five calls' median time, in microseconds, of `run`, `iterations` times
/// each, the median of 5 repetitions.
double measure(int iterations, const std::function<void()>& run) {
  std::vector<double> repetitions;
  for (int r = 0; r < 5; ++r) {
    std::vector<double> times;
    for (int i = 0; i < iterations; ++i) {
      const auto start = Clock::now();
      run();
      times.push_back(microseconds(Clock::now() - start));
    }
    repetitions.push_back(median(times));
  }
  return median(repetitions);
}

int run(const char* app, int iterations) {
  std::string error;
  session::PrivateDisplay display;
  session::PrivateBus bus;
  if (!display.start(error) || !bus.start(error)) {
    std::fprintf(stderr, "no private session: %s\n", error.c_str());
    return 1;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  unsetenv("NO_AT_BRIDGE");
  session::Child child;
  if (!child.start({app, "--widgets", "200"}, {}, error, false) ||
      !child.readUntil([&] { return child.out().find("ready") != std::string::npos; }, std::chrono::seconds(20))) {
    std::fprintf(stderr, "the application did not start: %s\n", error.c_str());
    return 1;
  }
  QuietLog log;
  desktop::LazyAccessibility ax(log);
  UIElement application;
  if (!spinUntil([&] { return (application = ax.applicationElement(child.pid())) != nullptr; })) {
    std::fprintf(stderr, "the application is not on the accessibility bus\n");
    return 1;
  }
  const auto coldStart = Clock::now();
  UIElement target = searchPath(ax, application);
  const double cold = microseconds(Clock::now() - coldStart);
  if (!target) {
    std::fprintf(stderr, "the path found nothing\n");
    return 1;
  }

  // The floor: one raw call that crosses to the application.
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* raw = nullptr;
  for (int i = 0; i < atspi_accessible_get_child_count(desktop, nullptr) && raw == nullptr; ++i) {
    AtspiAccessible* candidate = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (candidate != nullptr &&
        static_cast<pid_t>(atspi_accessible_get_process_id(candidate, nullptr)) == child.pid()) {
      raw = atspi_accessible_get_child_at_index(candidate, 0, nullptr);
    }
    if (candidate != nullptr) {
      g_object_unref(candidate);
    }
  }
  g_object_unref(desktop);
  if (raw == nullptr) {
    std::fprintf(stderr, "no raw window\n");
    return 1;
  }
  const double floor = measure(
      iterations, [&] { g_free(atspi_component_get_extents(ATSPI_COMPONENT(raw), ATSPI_COORD_TYPE_SCREEN, nullptr)); });

  const double path = measure(iterations, [&] { searchPath(ax, application); });
  // The path's parts: the children of the group, and one title each.
  UIElement group = *ax.attributeValue(target, "AXParent").value->get<UIElement>();
  const double childList = measure(iterations, [&] {
    AXCommandScope command(ax);
    list(ax, group, "AXChildren");
  });
  const std::vector<UIElement> buttons = list(ax, group, "AXChildren");
  const double titles = measure(iterations, [&] {
    AXCommandScope command(ax);
    for (const UIElement& button : buttons) {
      text(ax, button, "AXTitle");
    }
  });
  const double reads = measure(iterations, [&] {
    AXCommandScope command(ax);
    for (const char* name : {"AXRole", "AXTitle", "AXPosition", "AXSize", "AXEnabled"}) {
      ax.attributeValue(target, name);
    }
  });

  int delivered = 0;
  auto created =
      ax.createObserver(child.pid(), [&](const UIElement&, const std::string&, const std::string&) { ++delivered; });
  if (!std::holds_alternative<std::unique_ptr<AXObserver>>(created)) {
    std::fprintf(stderr, "no observer\n");
    return 1;
  }
  auto& observer = *std::get<std::unique_ptr<AXObserver>>(created);
  observer.addNotification(application, "AXValueChanged", "bench");
  spinUntil([] { return false; }, std::chrono::seconds(1));  // the application hears of the listener
  std::vector<double> repetitions;
  for (int r = 0; r < 5; ++r) {
    std::vector<double> times;
    for (int i = 0; i < std::max(iterations / 4, 3); ++i) {
      const int before = delivered;
      const auto start = Clock::now();
      kill(child.pid(), SIGUSR2);
      spinUntil([&] { return delivered > before; });
      times.push_back(microseconds(Clock::now() - start));
      // The rest of that change's events (a deletion and an insertion).
      const auto settle = Clock::now() + std::chrono::milliseconds(30);
      spinUntil([&] { return Clock::now() > settle; });
    }
    repetitions.push_back(median(times));
  }
  const double change = median(repetitions);
  g_object_unref(raw);

  std::printf("accessibility (medians of 5, microseconds; floor: one raw libatspi call to the application)\n");
  std::printf("  floor (window extents, raw)            %9.1f\n", floor);
  std::printf("  path search, 3 steps, 206 children     %9.1f  %6.1fx floor  (target 20000)\n", path, path / floor);
  std::printf("    the first search (nothing cached)     %9.1f  %6.1fx floor\n", cold, cold / floor);
  std::printf("    of which the group's children         %9.1f  %6.1fx floor\n", childList, childList / floor);
  std::printf("    of which their %zu titles             %9.1f  %6.1fx floor\n", buttons.size(), titles,
              titles / floor);
  std::printf("  five attribute reads                   %9.1f  %6.1fx floor  (target 2000)\n", reads, reads / floor);
  std::printf("  change in the application to callback  %9.1f  %6.1fx floor  (target 30000)\n", change, change / floor);
  return 0;
}

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s APP [ITERATIONS]\n", argv[0]);
    return 2;
  }
  return quillet::run(argv[1], argc > 2 ? std::atoi(argv[2]) : 20);
}
