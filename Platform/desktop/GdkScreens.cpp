/*
 * Lists the monitors of the default GDK display as screens, placed relative to the primary
 * monitor, and reports changes to one handler. Monitor, screen and root-window signals all end in
 * scheduleChange(), which queues a single idle callback, so a burst of them runs the handler once.
 * The screen list itself is not cached: each query asks GDK again through orderedMonitors().
 * Without a display or monitors, the queries answer with a fixed fallback rectangle. The
 * destructor undoes the idle source, the filter, the signal handlers and the references, since the
 * callbacks hold a bare pointer to the object.
 */
#include "Platform/desktop/GdkScreens.h"

#include <gdk/gdk.h>
#include <string>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace quillet::desktop {

namespace {

// What a session without monitors still answers: the most common size.
constexpr RootRect kFallbackScreen{0, 0, 1920, 1080};
// _GTK_WORKAREAS_D<n> is set per desktop by some window managers; these
// cover every desktop a real session uses.
constexpr int kWatchedDesktops = 32;

RootRect rootRectOf(const GdkRectangle& rectangle) {
  return RootRect{static_cast<double>(rectangle.x), static_cast<double>(rectangle.y),
                  static_cast<double>(rectangle.width), static_cast<double>(rectangle.height)};
}

RootRect geometryOf(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  return rootRectOf(geometry);
}

RootRect workareaOf(GdkMonitor* monitor) {
  GdkRectangle workarea{};
  gdk_monitor_get_workarea(monitor, &workarea);
  return rootRectOf(workarea);
}

}  // namespace

// GObject callbacks reach the private members through this.
struct GdkScreensSignals {
  static void monitorAdded(GdkDisplay*, GdkMonitor* monitor, gpointer self) {
    auto* screens = static_cast<GdkScreens*>(self);
    // Watched before the change is scheduled, so later geometry, work-area and scale changes of
    // the new monitor are reported too.
    screens->watchMonitor(monitor);
    screens->scheduleChange();
  }
  static void monitorRemoved(GdkDisplay*, GdkMonitor* monitor, gpointer self) {
    auto* screens = static_cast<GdkScreens*>(self);
    screens->forgetMonitor(monitor);
    screens->scheduleChange();
  }
  static void screenChanged(GdkScreen*, gpointer self) { static_cast<GdkScreens*>(self)->scheduleChange(); }
  static void monitorNotified(GdkMonitor*, GParamSpec*, gpointer self) {
    static_cast<GdkScreens*>(self)->scheduleChange();
  }
  static gboolean idle(gpointer self) {
    auto* screens = static_cast<GdkScreens*>(self);
    // Cleared before the handler runs: a change that arrives during the handler then queues a new
    // callback instead of being taken for one already pending.
    screens->idle_ = 0;
    // A copy: the handler may replace itself.
    if (std::function<void()> handler = screens->handler_) {
      handler();
    }
    return G_SOURCE_REMOVE;
  }
  static GdkFilterReturn rootEvent(GdkXEvent* native, GdkEvent*, gpointer self) {
    auto* screens = static_cast<GdkScreens*>(self);
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type == PropertyNotify) {
      for (unsigned long atom : screens->workareaAtoms_) {
        if (event->xproperty.atom == atom) {
          screens->scheduleChange();
          break;
        }
      }
    }
    // The filter only looks on; GDK still handles the event itself.
    return GDK_FILTER_CONTINUE;
  }
};

GdkScreens::GdkScreens(SystemLog& log) : log_(log) {
  display_ = gdk_display_get_default();
  if (display_ == nullptr) {
    logMissingDisplay();
    return;
  }
  // The display, like the screen and the monitors below, is kept referenced so the destructor can
  // still disconnect from it.
  g_object_ref(display_);
  g_signal_connect(display_, "monitor-added", G_CALLBACK(GdkScreensSignals::monitorAdded), this);
  g_signal_connect(display_, "monitor-removed", G_CALLBACK(GdkScreensSignals::monitorRemoved), this);
  screen_ = gdk_display_get_default_screen(display_);
  if (screen_ != nullptr) {
    g_object_ref(screen_);
    g_signal_connect(screen_, "size-changed", G_CALLBACK(GdkScreensSignals::screenChanged), this);
    g_signal_connect(screen_, "monitors-changed", G_CALLBACK(GdkScreensSignals::screenChanged), this);
  }
  // Monitors already present are not announced by monitor-added, so they are picked up here.
  const int count = gdk_display_get_n_monitors(display_);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display_, i)) {
      watchMonitor(monitor);
    }
  }
  // A panel appearing changes the work area without changing any monitor,
  // and GDK reads the work area afresh but does not always say so.
  if (GDK_IS_X11_DISPLAY(display_) && screen_ != nullptr) {
    // Only X11 has these root properties; on another GDK backend filtering_ stays false and the
    // destructor leaves the root window alone.
    std::vector<std::string> names{"_NET_WORKAREA"};
    for (int desktop = 0; desktop < kWatchedDesktops; ++desktop) {
      names.push_back("_GTK_WORKAREAS_D" + std::to_string(desktop));
    }
    std::vector<char*> pointers;
    pointers.reserve(names.size());
    // The pointers are taken only once the list of names is complete: a later push_back could move
    // the strings and leave the pointers dangling.
    for (std::string& name : names) {
      pointers.push_back(name.data());
    }
    // One round trip for all of them.
    std::vector<Atom> atoms(names.size(), None);
    XInternAtoms(gdk_x11_display_get_xdisplay(display_), pointers.data(), static_cast<int>(pointers.size()), False,
                 atoms.data());
    workareaAtoms_.assign(atoms.begin(), atoms.end());
    GdkWindow* root = gdk_screen_get_root_window(screen_);
    // GDK selects property changes on the root for itself already; setting
    // the mask anew would replace what others selected on it through Xlib.
    if ((gdk_window_get_events(root) & GDK_PROPERTY_CHANGE_MASK) == 0) {
      gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    }
    gdk_window_add_filter(root, GdkScreensSignals::rootEvent, this);
    filtering_ = true;
  }
}

GdkScreens::~GdkScreens() {
  if (idle_ != 0) {
    g_source_remove(idle_);
  }
  // The filter goes before the screen is released, because the root window is reached through
  // screen_.
  if (filtering_) {
    gdk_window_remove_filter(gdk_screen_get_root_window(screen_), GdkScreensSignals::rootEvent, this);
  }
  for (GdkMonitor* monitor : watched_) {
    // Matches on the data pointer, so one call drops all three notify handlers; it has to come
    // before the reference is given up.
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_object_unref(monitor);
  }
  if (screen_ != nullptr) {
    g_signal_handlers_disconnect_by_data(screen_, this);
    g_object_unref(screen_);
  }
  if (display_ != nullptr) {
    g_signal_handlers_disconnect_by_data(display_, this);
    g_object_unref(display_);
  }
}

// A monitor may come both from the constructor's loop and from the signal. The check for a known
// one keeps it to one reference and one set of handlers, which forgetMonitor() and the destructor
// rely on.
void GdkScreens::watchMonitor(GdkMonitor* monitor) {
  for (GdkMonitor* known : watched_) {
    if (known == monitor) {
      return;
    }
  }
  g_object_ref(monitor);
  watched_.push_back(monitor);
  g_signal_connect(monitor, "notify::geometry", G_CALLBACK(GdkScreensSignals::monitorNotified), this);
  g_signal_connect(monitor, "notify::workarea", G_CALLBACK(GdkScreensSignals::monitorNotified), this);
  g_signal_connect(monitor, "notify::scale-factor", G_CALLBACK(GdkScreensSignals::monitorNotified), this);
}

void GdkScreens::forgetMonitor(GdkMonitor* monitor) {
  for (auto it = watched_.begin(); it != watched_.end(); ++it) {
    if (*it == monitor) {
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_object_unref(monitor);
      watched_.erase(it);
      // Returns at once, as erase() has invalidated the iterator. A monitor that was not watched
      // falls through the loop without effect.
      return;
    }
  }
}

void GdkScreens::scheduleChange() {
  // A nonzero idle_ means a callback is already queued, and it will cover this change as well.
  if (idle_ == 0) {
    idle_ = g_idle_add(GdkScreensSignals::idle, this);
  }
}

// Replaces the earlier handler and does not call the new one for the present state. An empty
// function turns reporting off.
void GdkScreens::setChangeHandler(std::function<void()> handler) { handler_ = std::move(handler); }

void GdkScreens::logMissingDisplay() const {
  // Written once per object, as the const queries may come here again and again; that is why the
  // flag is mutable.
  if (!loggedMissingDisplay_) {
    loggedMissingDisplay_ = true;
    log_.write("No display or monitor is known: the screen list is one 1920x1080 screen");
  }
}

// The pointers returned are borrowed from GDK without a reference, so they are for immediate use
// and not for keeping.
std::vector<GdkMonitor*> GdkScreens::orderedMonitors() const {
  std::vector<GdkMonitor*> monitors;
  if (display_ == nullptr) {
    return monitors;
  }
  const int count = gdk_display_get_n_monitors(display_);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display_, i)) {
      monitors.push_back(monitor);
    }
  }
  if (monitors.empty()) {
    return monitors;
  }
  GdkMonitor* primary = gdk_display_get_primary_monitor(display_);
  if (primary == nullptr) {
    // No monitor is marked primary: the one holding the root origin is where
    // a desktop without a primary output puts its panel.
    for (GdkMonitor* monitor : monitors) {
      const RootRect geometry = geometryOf(monitor);
      // The left and top edges count as inside, the right and bottom ones do not. A 1920 wide
      // monitor at x = 0 holds the origin (0 + 1920 > 0), while one at x = -1920 ends at 0 and
      // does not, so two side by side never both match.
      if (geometry.x <= 0 && geometry.y <= 0 && geometry.x + geometry.width > 0 && geometry.y + geometry.height > 0) {
        primary = monitor;
        break;
      }
    }
  }
  if (primary == nullptr) {
    primary = monitors.front();
  }
  // The primary goes first and the others keep GDK's order. Callers take front() as the primary,
  // so this order must hold.
  std::vector<GdkMonitor*> ordered{primary};
  for (GdkMonitor* monitor : monitors) {
    if (monitor != primary) {
      ordered.push_back(monitor);
    }
  }
  return ordered;
}

// Uses the same first monitor and the same fallback as screens(), so positions counted from this
// rectangle agree with the screen list.
RootRect GdkScreens::primaryRootRect() const {
  const std::vector<GdkMonitor*> monitors = orderedMonitors();
  if (monitors.empty()) {
    logMissingDisplay();
    return kFallbackScreen;
  }
  return geometryOf(monitors.front());
}

std::vector<Screen> GdkScreens::screens() const {
  const std::vector<GdkMonitor*> monitors = orderedMonitors();
  if (monitors.empty()) {
    logMissingDisplay();
    // The fallback serves as its own primary, and its frame doubles as the work area because no
    // panel is known.
    const Rect frame = bottomLeftFromRoot(kFallbackScreen, kFallbackScreen);
    return {Screen{frame, frame}};
  }
  // Read once and used for every conversion, so all frames and work areas share one reference
  // rectangle.
  const RootRect primary = geometryOf(monitors.front());
  std::vector<Screen> result;
  result.reserve(monitors.size());
  for (GdkMonitor* monitor : monitors) {
    result.push_back(
        Screen{bottomLeftFromRoot(geometryOf(monitor), primary), bottomLeftFromRoot(workareaOf(monitor), primary)});
  }
  return result;
}

}  // namespace quillet::desktop
