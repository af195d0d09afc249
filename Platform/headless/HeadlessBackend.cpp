#include "Platform/headless/HeadlessBackend.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "Platform/glib/ApplicationId.h"
#include "Platform/posix/BundleIdentity.h"
#include "Platform/posix/DesktopEntries.h"
#include "Platform/posix/ExecutablePath.h"

namespace quillet::headless {

HeadlessBackend::HeadlessBackend(const std::string& bundlePath, int consoleInput, FILE* consoleOutput)
    : name_(bundleName(bundlePath)),
      log_(name_),
      bundle_(bundlePath),
      instance_(
          applicationIdForBundle(infoText(bundle_.infoDictionary(), "CFBundleIdentifier"), bundle_.bundlePath()), log_,
          [this] { application_.reopen(); },
          [this](const std::vector<std::string>& items) { application_.open(items); }),
      loginItems_(currentExecutablePath()),
      console_(runLoop_, application_, statusBar_, menus_, input_, screens_, consoleInput, consoleOutput),
      consoleInput_(consoleInput) {
  if (instance_.role() != SingleInstance::Role::kPrimary) {
    return;
  }
  if (GDBusConnection* bus = instance_.busConnection()) {
    commandService_ = std::make_unique<BusCommandService>(bus, log_, getuid());
  }
  desktopIntegration_ = std::make_unique<GioDesktopIntegration>(
      bundle_, applicationIdForBundle(infoText(bundle_.infoDictionary(), "CFBundleIdentifier"), bundle_.bundlePath()),
      log_);
  // Hot keys and the keyboard layout.
  keyboardLayout_ = NamedKeyboardLayout::create("us");
  consoleKeyNames_ = std::make_unique<KeyNames>(
      [this](int code) { return keyboardLayout_ ? keyboardLayout_->characterOfVirtualKey(code) : std::nullopt; });
  console_.setHotKeys(hotKeys_, [this](std::string_view text) { return consoleKeyNames_->NSStringToKeyCode(text); });
  domain_ = defaultsDomainOf(bundle_, log_);
  defaults_.emplace(domain_, [this](std::string_view line) { log_.write(line); });
  // Nothing is in front without a desktop: the host is not active.
  RunningApplication self = runningApplicationOfBundle(bundle_);
  workspace_.current = self;
  workspace_.applications = {self};
  // Application names ("---icon Files") are found as desktop entries.
  workspace_.applicationLookup = [](const std::string& name) { return desktopEntryPathForApplication(name); };

  const Rect screen{{0, 0}, {1920, 1080}};
  screens_.list = {Screen{screen, screen}};

  // GLib turns the signal into a main-loop event, so termination (a script
  // call, file writes) never runs inside the signal handler itself; the
  // handler only raises the termination request, which ends a running
  // script handler at once. A closed terminal (SIGHUP) ends the run the same
  // way, so nothing is lost.
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    runLoop_.onTerminationSignal(signalNumber, [this] { application_.terminate(); });
  }
  // A console reader that goes away (a closed pipe, "| head") must not end
  // the host before it has written its script and store back: writes then
  // fail with EPIPE and the console stops printing.
  std::signal(SIGPIPE, SIG_IGN);
}

Platform HeadlessBackend::view() {
  CommandService& commands = commandService_ ? *commandService_ : unavailableCommandService();
  KeyboardLayout& layout = keyboardLayout_ ? static_cast<KeyboardLayout&>(*keyboardLayout_) : noKeyboardLayout();
  return Platform{.runLoop = runLoop_,
                  .workspace = workspace_,
                  .screens = screens_,
                  .input = input_,
                  .log = log_,
                  .bundle = bundle_,
                  .system = system_,
                  .windows = windows_,
                  .defaults = *defaults_,
                  .application = application_,
                  .statusBar = statusBar_,
                  .contextMenus = contextMenus_,
                  .images = images_,
                  .loginItems = loginItems_,
                  .trace = console_,
                  .processes = systemProcesses(),
                  .standardInputIsConsole = consoleInput_ == STDIN_FILENO,
                  .webViews = unavailableWebViews(),
                  .commandService = commands,
                  .hotKeys = hotKeys_,
                  .keyboardLayout = layout,
                  .syntheticInput = *syntheticInput_,
                  .networkConfiguration = networkConfiguration_,
                  .folderEvents = folderEvents_,
                  .distributedNotifications = distributedNotifications_,
                  .workspaceNotifications = workspaceNotifications_,
                  .growl = growl_,
                  .sound = sound_,
                  .desktopIntegration = desktopIntegration_ ? *desktopIntegration_ : unavailableDesktopIntegration(),
                  .userNotifications = userNotifications_,
                  .workspaceActions = workspaceActions_};
}

std::optional<std::string> HeadlessBackend::runningElsewhere() const {
  if (instance_.role() != SingleInstance::Role::kRefused) {
    return std::nullopt;
  }
  return instance_.refusal(bundle_.bundlePath());
}

int HeadlessBackend::run(ApplicationDelegate& delegate) {
  application_.setDelegate(&delegate);
  delegate.applicationDidFinishLaunching();
  // A launch handler may have asked to quit already; a loop started after
  // that would never be told to end.
  if (!application_.isTerminating()) {
    console_.start();
    runLoop_.run();
  }
  application_.setDelegate(nullptr);
  return 0;
}

}  // namespace quillet::headless
