/*
 * Keeps a cached list of monitors with their work areas and converts it to screens on request. The
 * constructor interns the property atoms and selects root-window and RandR events; onEvent marks
 * the cache stale and queues one idle callback that runs the handler. Both public readers go
 * through monitors(), which dispatches pending events first and asks the server again only when
 * the cache is stale. readMonitors puts the primary monitor at the front, and the readers rely on
 * that place. Without a connection the list stays empty and a fixed screen is answered.
 */
#include "Platform/desktop/XrandrScreens.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "Platform/desktop/XConnection.h"

namespace quillet::desktop {

namespace {

// What a session without monitors still answers: the most common size.
constexpr RootRect kFallbackScreen{0, 0, 1920, 1080};
// _GTK_WORKAREAS_D<n> is set per desktop by some window managers; these
// cover every desktop a real session uses.
constexpr int kWatchedDesktops = 32;
// Room for 64 rectangles of four numbers each; a longer property is cut there.
constexpr long kMaxWorkareaLongs = 4 * 64;

// Reads a root-window property as a list of numbers. A missing property, another type or another
// format gives an empty list, which callers treat as "not published".
std::vector<long> cardinals(Display* display, Atom property, long maxCount) {
  std::vector<long> values;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, maxCount, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && type == XA_CARDINAL && format == 32) {
    // Xlib hands format-32 data over as longs, whatever their size.
    const auto* longs = reinterpret_cast<const long*>(data);
    values.assign(longs, longs + count);
  }
  // Stands outside the check above because a property of the wrong type or format can come with a
  // buffer too.
  if (data != nullptr) {
    XFree(data);
  }
  return values;
}

// The overlap of two rectangles, or none. Rectangles that only share an edge do not overlap: 0 to
// 1920 and 1920 to 3840 give left = right = 1920.
std::optional<RootRect> intersection(const RootRect& a, const RootRect& b) {
  const double left = std::max(a.x, b.x);
  const double top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width);
  const double bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) {
    return std::nullopt;
  }
  return RootRect{left, top, right - left, bottom - top};
}

// Groups the numbers by four as x, y, width and height and divides them by the scale. An
// incomplete last group is dropped, so six numbers give one rectangle.
std::vector<RootRect> rectangles(const std::vector<long>& values, double scale) {
  std::vector<RootRect> result;
  for (std::size_t i = 0; i + 3 < values.size(); i += 4) {
    result.push_back(RootRect{static_cast<double>(values[i]) / scale, static_cast<double>(values[i + 1]) / scale,
                              static_cast<double>(values[i + 2]) / scale, static_cast<double>(values[i + 3]) / scale});
  }
  return result;
}

}  // namespace

// Holds the GLib callback outside the class, whose header thus needs no GLib types; the friend
// declaration lets it reach the private state.
struct XrandrScreensSignals {
  static gboolean idle(gpointer self) {
    auto* screens = static_cast<XrandrScreens*>(self);
    // Cleared before the handler runs, so a change noticed during the handler can queue another
    // callback, and the destructor never removes a source that has already ended.
    screens->idle_ = 0;
    // A copy: the handler may replace itself.
    if (std::function<void()> handler = screens->handler_) {
      handler();
    }
    return G_SOURCE_REMOVE;
  }
};

XrandrScreens::XrandrScreens(XConnection* connection, SystemLog& log, std::function<int()> windowScale)
    : connection_(connection), log_(log), windowScale_(std::move(windowScale)) {
  if (connection_ == nullptr) {
    logMissingDisplay();
    return;
  }
  Display* display = connection_->display();
  std::vector<std::string> names{"_NET_WORKAREA", "_NET_CURRENT_DESKTOP"};
  for (int desktop = 0; desktop < kWatchedDesktops; ++desktop) {
    names.push_back("_GTK_WORKAREAS_D" + std::to_string(desktop));
  }
  std::vector<char*> pointers;
  pointers.reserve(names.size());
  for (std::string& name : names) {
    pointers.push_back(name.data());
  }
  // One round trip for all of them.
  std::vector<Atom> atoms(names.size(), None);
  XInternAtoms(display, pointers.data(), static_cast<int>(pointers.size()), False, atoms.data());
  // The order of `names` decides these positions: the two single properties first, then desktop n
  // at index n + 2.
  workareaAtom_ = atoms[0];
  currentDesktopAtom_ = atoms[1];
  desktopWorkareaAtoms_.assign(atoms.begin() + 2, atoms.end());

  listener_ = connection_->addListener([this](const XEvent& event) { onEvent(event); });
  // Selected before the first read, so no change after it goes unseen.
  connection_->selectInput(DefaultRootWindow(display), PropertyChangeMask);
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (XRRQueryExtension(display, &randrEventBase_, &errorBase) && XRRQueryVersion(display, &major, &minor)) {
    XRRSelectInput(display, DefaultRootWindow(display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    haveMonitors_ = major > 1 || (major == 1 && minor >= 5);
  } else {
    // The extension query may have stored an event base before the version query failed; -1 keeps
    // onEvent from matching RandR events.
    randrEventBase_ = -1;
  }
}

// The idle source and the listener both hold a bare `this`, so both must be gone before the
// members are.
XrandrScreens::~XrandrScreens() {
  if (idle_ != 0) {
    g_source_remove(idle_);
  }
  if (connection_ != nullptr) {
    connection_->removeListener(listener_);
    connection_->deselectInput(DefaultRootWindow(connection_->display()), PropertyChangeMask);
  }
}

void XrandrScreens::onEvent(const XEvent& event) {
  bool changed = false;
  if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRScreenChangeNotify) {
    // XRRUpdateConfiguration needs a mutable event. It refreshes the screen size Xlib keeps, which
    // readMonitors uses through DisplayWidth and DisplayHeight when it has no monitor list.
    XEvent copy = event;
    XRRUpdateConfiguration(&copy);
    changed = true;
  } else if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRNotify) {
    changed = true;
  } else if (event.type == PropertyNotify && event.xproperty.window == DefaultRootWindow(connection_->display())) {
    const Atom atom = event.xproperty.atom;
    changed =
        atom == workareaAtom_ || atom == currentDesktopAtom_ ||
        std::find(desktopWorkareaAtoms_.begin(), desktopWorkareaAtoms_.end(), atom) != desktopWorkareaAtoms_.end();
  }
  if (changed) {
    // Set at once, not in the idle callback, so a caller asking before the handler has run already
    // gets the new state.
    stale_ = true;
    scheduleChange();
  }
}

// A nonzero idle_ means a callback is already waiting; further changes in the same burst join it.
void XrandrScreens::scheduleChange() {
  if (idle_ == 0) {
    idle_ = g_idle_add(XrandrScreensSignals::idle, this);
  }
}

void XrandrScreens::setChangeHandler(std::function<void()> handler) { handler_ = std::move(handler); }

void XrandrScreens::logMissingDisplay() const {
  if (!loggedMissingDisplay_) {
    loggedMissingDisplay_ = true;
    log_.write("No display or monitor is known: the screen list is one 1920x1080 screen");
  }
}

// The returned reference points at the cache, whose contents a later call may replace, so callers
// use it up before asking again.
const std::vector<XrandrScreens::Monitor>& XrandrScreens::monitors() const {
  if (connection_ == nullptr) {
    return monitors_;
  }
  // What the server already sent, without a round trip.
  connection_->dispatchPending();
  // Must follow the dispatch above, which can reach onEvent and set the flag. The flag is cleared
  // before the read, so a change reported while reading is kept for the next call.
  if (stale_) {
    stale_ = false;
    monitors_ = readMonitors();
  }
  return monitors_;
}

std::vector<XrandrScreens::Monitor> XrandrScreens::readMonitors() const {
  Display* display = connection_->display();
  // A double, so that the divisions below keep fractions; a scale below 1 counts as 1, which also
  // rules out dividing by zero.
  const double scale = windowScale_ ? std::max(1, windowScale_()) : 1;
  std::vector<Monitor> found;
  std::optional<std::size_t> primary;
  if (haveMonitors_) {
    int count = 0;
    if (XRRMonitorInfo* infos = XRRGetMonitors(display, DefaultRootWindow(display), True, &count)) {
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos[i];
        if (info.width <= 0 || info.height <= 0) {
          continue;
        }
        // Taken before the push, this is the index the monitor is about to get, so skipped
        // monitors of zero size do not shift it. The first one marked primary wins.
        if (info.primary && !primary) {
          primary = found.size();
        }
        const RootRect geometry{info.x / scale, info.y / scale, info.width / scale, info.height / scale};
        found.push_back(Monitor{geometry, geometry});
      }
      XRRFreeMonitors(infos);
    }
  }
  // Guarantees at least one entry, which the rotation and the front() calls below depend on.
  if (found.empty()) {
    const int screen = DefaultScreen(display);
    const RootRect root{0, 0, DisplayWidth(display, screen) / scale, DisplayHeight(display, screen) / scale};
    found.push_back(Monitor{root, root});
  }
  if (!primary) {
    // No monitor is marked primary: the one holding the root origin is where
    // a desktop without a primary output puts its panel.
    for (std::size_t i = 0; i < found.size() && !primary; ++i) {
      const RootRect& g = found[i].geometry;
      if (g.x <= 0 && g.y <= 0 && g.x + g.width > 0 && g.y + g.height > 0) {
        primary = i;
      }
    }
  }
  // Moves the primary to the front and keeps the order of the rest: A, B, C, D with primary index
  // 2 becomes C, A, B, D. With no primary found, index 0 leaves the list as it is.
  std::rotate(found.begin(), found.begin() + static_cast<long>(primary.value_or(0)),
              found.begin() + static_cast<long>(primary.value_or(0)) + 1);

  // The work areas of the current desktop.
  const std::vector<long> current = cardinals(display, currentDesktopAtom_, 1);
  // A window manager that does not publish the current desktop is treated as being on desktop 0.
  const long desktop = current.empty() || current.front() < 0 ? 0 : current.front();
  std::vector<RootRect> perMonitor;
  // Only the watched desktops have an atom to index; a higher one goes on to _NET_WORKAREA.
  if (desktop < kWatchedDesktops) {
    perMonitor = rectangles(
        cardinals(display, desktopWorkareaAtoms_[static_cast<std::size_t>(desktop)], kMaxWorkareaLongs), scale);
  }
  if (!perMonitor.empty()) {
    for (Monitor& monitor : found) {
      // The first area that overlaps the monitor is taken, clipped to it. A monitor without one
      // keeps its whole geometry, set when it was found.
      for (const RootRect& area : perMonitor) {
        if (std::optional<RootRect> inside = intersection(monitor.geometry, area)) {
          monitor.workarea = *inside;
          break;
        }
      }
    }
  } else {
    // _NET_WORKAREA lists one rectangle per desktop, so reading up to the current one is enough:
    // desktop 2 asks for 12 numbers and uses the third rectangle.
    const std::vector<RootRect> areas = rectangles(cardinals(display, workareaAtom_, 4 * (desktop + 1)), scale);
    if (static_cast<long>(areas.size()) > desktop) {
      if (std::optional<RootRect> inside =
              intersection(found.front().geometry, areas[static_cast<std::size_t>(desktop)])) {
        found.front().workarea = *inside;
      }
    }
  }
  return found;
}

RootRect XrandrScreens::primaryRootRect() const {
  const std::vector<Monitor>& list = monitors();
  if (list.empty()) {
    logMissingDisplay();
    return kFallbackScreen;
  }
  return list.front().geometry;
}

// Both rectangles of each monitor are converted against the primary's geometry, so all screens
// share one coordinate origin.
std::vector<Screen> XrandrScreens::screens() const {
  const std::vector<Monitor>& list = monitors();
  if (list.empty()) {
    logMissingDisplay();
    const Rect frame = bottomLeftFromRoot(kFallbackScreen, kFallbackScreen);
    return {Screen{frame, frame}};
  }
  const RootRect primary = list.front().geometry;
  std::vector<Screen> result;
  result.reserve(list.size());
  for (const Monitor& monitor : list) {
    result.push_back(
        Screen{bottomLeftFromRoot(monitor.geometry, primary), bottomLeftFromRoot(monitor.workarea, primary)});
  }
  return result;
}

}  // namespace quillet::desktop
