#include "Platform/desktop/DesktopBackend.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gio/gio.h>
#include <string>
#include <thread>
#include <utility>

#include <X11/Xlib.h>

#include "Platform/desktop/TitleIcon.h"
#include "Platform/desktop/X11Clipboard.h"
#include "Platform/desktop/XSettings.h"
#include "Platform/posix/BundleIdentity.h"
#include "Platform/posix/ExecutablePath.h"

namespace quillet::desktop {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

RootRect rootRectOf(XrandrScreens& screens) { return screens.primaryRootRect(); }

/// The display desktopUnavailable opened, which the backend's connection
/// takes over: one connection set up less at start.
Display* gCheckedDisplay = nullptr;
/// The session bus desktopUnavailable connected to, held until the backend
/// is built: GLib's shared connection, which the application and the status
/// bar then find open instead of connecting again.
GDBusConnection* gCheckedBus = nullptr;

/// GTK's own default, for a desktop that publishes no double-click time.
constexpr int kDefaultDoubleClickMilliseconds = 400;

}  // namespace

std::optional<std::string> desktopUnavailable() {
  if (environment("DISPLAY").empty()) {
    if (!environment("WAYLAND_DISPLAY").empty()) {
      return std::string("the Wayland session offers no X11 display (DISPLAY is not set; XWayland is needed)");
    }
    return std::string("no display (DISPLAY is not set)");
  }
  // Without an address GLib looks for the user bus of the session; asking
  // for it then must not start a bus of its own (autolaunch).
  if (environment("DBUS_SESSION_BUS_ADDRESS").empty()) {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime.empty() || !std::filesystem::exists(runtime + "/bus", error)) {
      return std::string("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    }
  }
  // The host draws nothing with OpenGL, and GTK's probe of GLX visuals at
  // display open loads the whole of Mesa (about 50 MB resident). Set before
  // the first thread starts; a user's own setting is kept.
  g_setenv("GDK_GL", "disable", FALSE);
  // The bus and the X server are each a wait for another process: the
  // display opens on a thread of its own while this one connects to the
  // bus. GTK opens a display of its own later, when the first menu loads
  // the GTK part; this one becomes the backend's connection.
  std::thread opener;
  Display* display = std::exchange(gCheckedDisplay, nullptr);
  if (display == nullptr) {
    opener = std::thread([&display] { display = XOpenDisplay(nullptr); });
  }
  GError* error = nullptr;
  GDBusConnection* bus = gCheckedBus != nullptr ? gCheckedBus : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (opener.joinable()) {
    opener.join();
  }
  if (bus == nullptr) {
    std::string why = std::string("no session bus (") + (error ? error->message : "unknown error") + ")";
    g_clear_error(&error);
    if (display != nullptr) {
      XCloseDisplay(display);
    }
    return why;
  }
  if (display == nullptr) {
    g_object_unref(bus);
    gCheckedBus = nullptr;
    return "the X display " + environment("DISPLAY") + " cannot be opened";
  }
  gCheckedBus = bus;
  gCheckedDisplay = display;
  return std::nullopt;
}

void DesktopApplication::reopen() {
  if (delegate() == nullptr || isTerminating()) {
    return;
  }
  GtkPart* gtk = gtk_.loaded();
  const bool hasVisibleWindows = gtk != nullptr && gtk->hasVisibleWindows();
  // Nothing of the platform's own follows a reopen here: the host's answer
  // has no further effect.
  delegate()->applicationShouldHandleReopen(hasVisibleWindows);
}

DesktopBackend::DesktopBackend(const std::string& bundlePath)
    : name_(bundleName(bundlePath)), log_(name_), bundle_(bundlePath) {
  applicationId_ =
      applicationIdForBundle(infoText(bundle_.infoDictionary(), "CFBundleIdentifier"), bundle_.bundlePath());
  // A plain GApplication, not a GtkApplication: nothing here needs what GTK
  // adds (windows tied to the application, its menus and actions), and
  // GtkApplication takes its objects off the bus only inside
  // g_application_run, which the host does not use for its loop; destroying
  // one that was registered otherwise makes GLib warn on stderr, in the
  // running copy at its end and in every start that hands over.
  gApplication_ = g_application_new(applicationId_.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(gApplication_, "activate", G_CALLBACK(&DesktopBackend::onActivate), this);
  g_signal_connect(gApplication_, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, void* self) {
                     auto* backend = static_cast<DesktopBackend*>(self);
                     backend->application_.open(openedItemsOf(files, count));
                   }),
                   this);
  GError* error = nullptr;
  if (!g_application_register(gApplication_, nullptr, &error)) {
    // Without the bus name the host still runs; only a second start is not
    // recognised.
    log_.write("The application id " + applicationId_ + " could not be registered on the session bus (" +
               (error ? error->message : "unknown error") + "); a second start of this bundle will run a second copy");
    g_clear_error(&error);
  } else if (g_application_get_is_remote(gApplication_)) {
    // handOver tells the running copy what this start was given.
    handedOff_ = true;
    if (gCheckedDisplay != nullptr) {
      XCloseDisplay(std::exchange(gCheckedDisplay, nullptr));
    }
    g_clear_object(&gCheckedBus);
    return;
  }

  if (g_application_get_is_registered(gApplication_) != FALSE) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(gApplication_)) {
      commandService_ = std::make_unique<BusCommandService>(bus, log_, getuid());
    }
  }
  desktopIntegration_ = std::make_unique<GioDesktopIntegration>(
      bundle_, applicationId_, log_,
      [this, clipboard = std::shared_ptr<X11Clipboard>()](const std::string& text) mutable {
        if (xConnection_ && !clipboard) {
          clipboard = std::make_shared<X11Clipboard>(*xConnection_);
        }
        if (clipboard) {
          clipboard->setText(text);
        }
      });

  // The copy that runs: the fonts of the item's drawn title load on a
  // worker while the rest is set up and the script runs, so they are ready
  // when the icon is first drawn. A copy that hands over loads none.
  startTitleFontWarmUp();
  domain_ = defaultsDomainOf(bundle_, log_);
  defaults_ = std::make_unique<PlistUserDefaults>(domain_, [this](std::string_view line) { log_.write(line); });
  xConnection_ =
      gCheckedDisplay != nullptr ? XConnection::adopt(std::exchange(gCheckedDisplay, nullptr)) : XConnection::open();
  if (!xConnection_) {
    log_.write("The X display " + environment("DISPLAY") +
               " could not be opened: the running applications are only the Quillet hosts");
  }
  std::function<int()> scale = [this] { return windowScale(); };
  screens_ = std::make_unique<XrandrScreens>(xConnection_.get(), log_, scale);
  std::function<RootRect()> primary = [this] { return rootRectOf(*screens_); };
  input_ = std::make_unique<X11InputState>(xConnection_.get(), primary, scale);
  workspace_ = std::make_unique<EwmhWorkspace>(xConnection_.get(), log_, runningApplicationOfBundle(bundle_),
                                               currentExecutablePath());
  ewmhWorkspaceActions_ = std::make_unique<EwmhWorkspaceActions>(xConnection_.get(), workspaceActions_, log_);
  workspaceEvents_ = std::make_unique<EwmhWorkspaceEvents>(xConnection_.get(), *workspace_, workspaceNotifications_);
  workspaceNotifications_.setFirstObservationHandler(
      [this](const std::string& name) { workspaceEvents_->observe(name); });
  // GDK sets its X error handler when it opens its display; the backend's
  // connection keeps its own over it.
  gtk_.onStarted([] { XConnection::reclaimErrorHandler(); });
  popper_ = std::make_unique<LazyMenuPopper>(gtk_);
  statusBar_ = std::make_unique<SniStatusBar>(runLoop_, log_, *popper_, applicationId_,
                                              [this] { return doubleClickMilliseconds(); });
  // The application and the status bar hold the connection now.
  g_clear_object(&gCheckedBus);
  contextMenus_ = std::make_unique<DesktopContextMenus>(gtk_, *popper_, primary);
  images_ = std::make_unique<pixbuf::PixbufImageLoader>(runLoop_);
  loginItems_ = std::make_unique<XdgLoginItems>(currentExecutablePath());
  // The WebKit part may be the one that starts GTK.
  webkit_.onStarted([] { XConnection::reclaimErrorHandler(); });
  webViews_ = std::make_unique<LazyWebViews>(webkit_);
  // Hot keys and the keyboard layout.
  hotKeys_ = std::make_unique<X11HotKeys>(xConnection_.get(), log_);
  keyboardLayout_ = std::make_unique<XkbKeyboardLayout>(xConnection_.get());
  syntheticInput_ = std::make_unique<XTestInput>(xConnection_.get(), runLoop_, log_, primary, scale);

  // GLib turns the signal into a main-loop event, so termination (a script
  // call, file writes) never runs inside the signal handler itself; the
  // handler only raises the termination request, which ends a running
  // script handler at once.
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    runLoop_.onTerminationSignal(signalNumber, [this] { application_.terminate(); });
  }
  std::signal(SIGPIPE, SIG_IGN);
}

DesktopBackend::~DesktopBackend() {
  // Hot keys and the keyboard layout go before the connection they use.
  hotKeys_.reset();
  keyboardLayout_.reset();
  // Nothing synthetic stays held once the host goes.
  syntheticInput_.reset();
  // What shows menus and items goes before the application object.
  loginItems_.reset();
  images_.reset();
  contextMenus_.reset();
  statusBar_.reset();
  popper_.reset();
  workspaceEvents_.reset();
  workspace_.reset();
  input_.reset();
  screens_.reset();
  defaults_.reset();
  if (gApplication_ != nullptr) {
    g_signal_handlers_disconnect_by_data(gApplication_, this);
    g_object_unref(gApplication_);
  }
  // A host that never drew a title still has the font worker to join,
  // before the libraries it used are torn down at exit.
  finishTitleFontWarmUp();
}

std::optional<int> DesktopBackend::desktopSetting(const char* name) {
  if (!settings_) {
    settings_ = xConnection_ ? readXSettingsIntegers(*xConnection_) : std::map<std::string, int>{};
  }
  const auto found = settings_->find(name);
  return found != settings_->end() ? std::optional<int>(found->second) : std::nullopt;
}

int DesktopBackend::windowScale() {
  // As GDK reads it: GDK_SCALE first, then the desktop's setting.
  const std::string forced = environment("GDK_SCALE");
  if (!forced.empty()) {
    const int scale = std::atoi(forced.c_str());
    if (scale >= 1) {
      return scale;
    }
  }
  if (std::optional<int> scale = desktopSetting("Gdk/WindowScalingFactor"); scale && *scale >= 1) {
    return *scale;
  }
  GtkPart* gtk = gtk_.loaded();
  return gtk != nullptr ? std::max(1, gtk->windowScale()) : 1;
}

int DesktopBackend::doubleClickMilliseconds() {
  if (std::optional<int> milliseconds = desktopSetting("Net/DoubleClickTime"); milliseconds && *milliseconds > 0) {
    return *milliseconds;
  }
  GtkPart* gtk = gtk_.loaded();
  return gtk != nullptr ? gtk->doubleClickMilliseconds() : kDefaultDoubleClickMilliseconds;
}

void DesktopBackend::onActivate(GApplication*, void* self) {
  static_cast<DesktopBackend*>(self)->application_.reopen();
}

void DesktopBackend::handOver(const std::vector<std::string>& items) {
  if (!handedOff_) {
    return;
  }
  handOverToRunningCopy(gApplication_, items);
}

Platform DesktopBackend::view() {
  return Platform{.runLoop = runLoop_,
                  .workspace = *workspace_,
                  .screens = *screens_,
                  .input = *input_,
                  .log = log_,
                  .bundle = bundle_,
                  .system = system_,
                  .windows = windows_,
                  .defaults = *defaults_,
                  .application = application_,
                  .statusBar = *statusBar_,
                  .contextMenus = *contextMenus_,
                  .images = *images_,
                  .loginItems = *loginItems_,
                  .trace = trace_,
                  .processes = systemProcesses(),
                  .standardInputIsConsole = false,
                  .webViews = *webViews_,
                  .commandService = commandService_ ? *commandService_ : unavailableCommandService(),
                  .hotKeys = *hotKeys_,
                  .keyboardLayout = *keyboardLayout_,
                  .syntheticInput = *syntheticInput_,
                  .networkConfiguration = networkConfiguration_,
                  .folderEvents = folderEvents_,
                  .distributedNotifications = distributedNotifications_,
                  .workspaceNotifications = workspaceNotifications_,
                  .accessibility = accessibility_,
                  .growl = growl_,
                  .sound = sound_,
                  .desktopIntegration = desktopIntegration_ ? *desktopIntegration_ : unavailableDesktopIntegration(),
                  .userNotifications = userNotifications_,
                  .workspaceActions = *ewmhWorkspaceActions_};
}

int DesktopBackend::run(ApplicationDelegate& delegate) {
  if (handedOff_) {
    return 0;
  }
  application_.setDelegate(&delegate);
  delegate.applicationDidFinishLaunching();
  if (!application_.isTerminating()) {
    runLoop_.run();
  }
  application_.setDelegate(nullptr);
  return 0;
}

}  // namespace quillet::desktop
