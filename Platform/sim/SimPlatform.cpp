/*
 * Implements the log, defaults and application that tests inspect, and gathers all the sim
 * facilities into the Platform that the host takes. The host works through view() on the same
 * objects the test holds, so what either side changes the other sees at once.
 */
#include "Platform/sim/SimPlatform.h"

#include <cstdio>

namespace quillet::sim {

void SimSystemLog::write(std::string_view line) {
  lines.emplace_back(line);
  if (echoToStderr) {
    // A string_view need not end in a null character, so the length goes along as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
}

std::vector<std::string> SimSystemLog::linesContaining(std::string_view text) const {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

std::optional<ScriptValue> SimUserDefaults::objectForKey(std::string_view key) const {
  if (const ScriptValue* value = values.find(key)) {
    return *value;
  }
  return std::nullopt;
}

void SimApplication::terminate() {
  ++terminateRequests;
  if (terminating) {
    return;
  }
  // Set before the delegate runs, so a terminate() called from applicationWillTerminate is counted
  // but doesn't call the delegate again.
  terminating = true;
  if (delegate) {
    delegate->applicationWillTerminate();
  }
}

bool SimApplication::reopen(bool hasVisibleWindows) {
  // With no delegate the answer is true.
  return delegate ? delegate->applicationShouldHandleReopen(hasVisibleWindows) : true;
}

// Members are built in the order the header declares them, whatever is written here: runLoop must
// stay ahead of images and accessibility, and menus ahead of statusBar and contextMenus, which
// take them when constructed.
SimPlatform::SimPlatform(std::string bundlePath) : bundle(std::move(bundlePath)) {}

Platform SimPlatform::view() {
  // The view refers to this object's members, so the SimPlatform must outlive it. Designated
  // initializers have to follow the order of the fields in Platform.
  return Platform{.runLoop = runLoop,
                  .workspace = workspace,
                  .screens = screens,
                  .input = input,
                  .log = log,
                  .bundle = bundle,
                  .system = system,
                  .windows = windows,
                  .defaults = defaults,
                  .application = application,
                  .statusBar = statusBar,
                  .contextMenus = contextMenus,
                  .images = images,
                  .loginItems = loginItems,
                  .trace = trace,
                  .processes = systemProcesses(),
                  .standardInputIsConsole = false,
                  .webViews = webViews,
                  .commandService = unavailableCommandService(),
                  .hotKeys = hotKeys,
                  .keyboardLayout = keyboardLayout,
                  .syntheticInput = syntheticInput,
                  .networkConfiguration = networkConfiguration,
                  .folderEvents = folderEvents,
                  .distributedNotifications = distributedNotifications,
                  .workspaceNotifications = workspaceNotifications,
                  .accessibility = accessibility,
                  .growl = growl,
                  .sound = sound,
                  .desktopIntegration = desktopIntegration,
                  .userNotifications = userNotifications,
                  .workspaceActions = workspaceActions};
}

}  // namespace quillet::sim
