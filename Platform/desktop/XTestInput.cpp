#include "Platform/desktop/XTestInput.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <glib-unix.h>
#include <initializer_list>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "Library/TerminationRequest.h"
#include "Library/VirtualKeys.h"
#include "Platform/InputState.h"
#include "Platform/RunLoop.h"
#include "Platform/SystemLog.h"
#include "Platform/desktop/XConnection.h"

namespace quillet::desktop {

namespace {

/// X numbers the buttons left 1, middle 2, right 3.
unsigned int xButtonOf(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return Button1;
    case MouseButton::Middle:
      return Button2;
    case MouseButton::Right:
      return Button3;
  }
  return Button1;
}

/// The modifier flags of a click and the virtual keys that hold them.
struct FlagKey {
  uint32_t flag;
  int virtualKey;
};
constexpr FlagKey kFlagKeys[] = {
    {kModifierCommand, 55}, {kModifierShift, 56}, {kModifierOption, 58}, {kModifierControl, 59}};

/// X evdev keycodes are the kernel's key codes plus 8.
constexpr int kEvdevKeycodeOffset = 8;

/// The protocol's coordinates are 16-bit.
int rootCoordinate(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  return static_cast<int>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

/// The window list a window manager keeps, bottom to top when it keeps
/// the stacking order.
std::vector<Window> windowListProperty(Display* display, const char* name) {
  std::vector<Window> windows;
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  constexpr long kMostWindows = 4096;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, kMostWindows, False,
                         XA_WINDOW, &actualType, &actualFormat, &count, &after, &data) == Success &&
      data != nullptr && actualType == XA_WINDOW && actualFormat == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    windows.assign(ids, ids + count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return windows;
}

std::optional<long> cardinalProperty(Display* display, Window window, const char* name) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &actualType,
                         &actualFormat, &count, &after, &data) == Success &&
      data != nullptr && actualType == XA_CARDINAL && actualFormat == 32 && count == 1) {
    value = *reinterpret_cast<const long*>(data);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return value;
}

bool isViewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

/// Whether `window` is `ancestor` or lies inside it.
bool isWithin(Display* display, Window window, Window ancestor) {
  // A window tree is shallow; the bound only guards against a tree that
  // changes under the walk.
  constexpr int kDeepestTree = 64;
  for (int depth = 0; depth < kDeepestTree && window != None && window != PointerRoot; ++depth) {
    if (window == ancestor) {
      return true;
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
      return false;
    }
    if (children != nullptr) {
      XFree(children);
    }
    if (window == root) {
      return false;
    }
    window = parent;
  }
  return false;
}

/// Whether the process has a handler of its own for the signal: only then
/// may a wait watch it without changing what the signal does.
bool signalIsHandled(int signalNumber) {
  struct sigaction current {};
  return sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
         current.sa_handler != SIG_IGN;
}

}  // namespace

void waitUnlessTerminated(double seconds) {
  if (!(seconds > 0)) {
    return;
  }
  // A context of its own: the default one's sources (timers, the X
  // connection, the bus) do not run during the wait. GLib wakes every
  // context with a source for a signal, so the signal ends this wait and
  // its source on the default context still fires afterwards.
  GMainContext* context = g_main_context_new();
  bool done = false;
  const auto finish = +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  };
  std::vector<GSource*> sources;
  const auto milliseconds = static_cast<guint>(std::ceil(std::min(seconds, kLongestPressSeconds) * 1000));
  sources.push_back(g_timeout_source_new(milliseconds));
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    if (signalIsHandled(signalNumber)) {
      sources.push_back(g_unix_signal_source_new(signalNumber));
    }
  }
  for (GSource* source : sources) {
    g_source_set_callback(source, finish, &done, nullptr);
    g_source_attach(source, context);
  }
  // Checked once the sources watch: a signal before this point raised the
  // request, one after it wakes the context.
  while (!done && !TerminationRequest::isRaised()) {
    g_main_context_iteration(context, TRUE);
  }
  for (GSource* source : sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_context_unref(context);
}

XTestInput::XTestInput(XConnection* connection, RunLoop& runLoop, SystemLog& log,
                       std::function<RootRect()> primaryMonitor, std::function<int()> windowScale)
    : connection_(connection),
      display_(connection != nullptr ? connection->display() : nullptr),
      runLoop_(runLoop),
      log_(log),
      primaryMonitor_(std::move(primaryMonitor)),
      windowScale_(std::move(windowScale)),
      self_(std::make_shared<XTestInput*>(this)) {
  if (display_ == nullptr) {
    return;
  }
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  haveXTest_ = XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor) != 0;
  XDisplayKeycodes(display_, &minKeycode_, &maxKeycode_);
}

XTestInput::~XTestInput() {
  *self_ = nullptr;
  releaseEverything();
  endLending();
}

bool XTestInput::usable() {
  if (display_ != nullptr && haveXTest_) {
    return true;
  }
  if (!toldUnavailable_) {
    toldUnavailable_ = true;
    log_.write(display_ == nullptr ? "Synthetic keyboard and mouse input needs an X display; the events are dropped"
                                   : "The X server has no XTest extension: synthetic keyboard and mouse input is "
                                     "dropped");
  }
  return false;
}

unsigned int XTestInput::keycodeOf(int virtualKey) const {
  const int evdev = evdevKeyOfVirtualKey(virtualKey);
  if (evdev < 0) {
    return 0;
  }
  const int keycode = evdev + kEvdevKeycodeOffset;
  return keycode >= minKeycode_ && keycode <= maxKeycode_ ? static_cast<unsigned int>(keycode) : 0;
}

XTestInput::Root XTestInput::rootOf(Point point) const {
  const RootRect primary = primaryMonitor_ ? primaryMonitor_() : RootRect{};
  const double scale = windowScale_ ? std::max(1, windowScale_()) : 1;
  const double x = std::isnan(point.x) ? 0 : point.x;
  const double y = std::isnan(point.y) ? 0 : point.y;
  return Root{rootCoordinate((x + primary.x) * scale), rootCoordinate((y + primary.y) * scale)};
}

void XTestInput::fakeKey(unsigned int keycode, bool down) {
  XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
  if (down) {
    heldKeys_.push_back(keycode);
  } else {
    std::erase(heldKeys_, keycode);
  }
}

void XTestInput::fakeButton(unsigned int button, bool down) {
  XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
  if (down) {
    heldButtons_.push_back(button);
  } else {
    std::erase(heldButtons_, button);
  }
}

void XTestInput::fakeMotion(Point point) {
  const Root root = rootOf(point);
  XTestFakeMotionEvent(display_, DefaultScreen(display_), root.x, root.y, CurrentTime);
}

void XTestInput::postKey(int virtualKey, bool down, const KeyTarget& target) {
  if (!usable()) {
    return;
  }
  const unsigned int keycode = keycodeOf(virtualKey);
  if (keycode == 0) {
    return;
  }
  if (!down) {
    // Only what this object pressed: a key the user holds stays held.
    if (std::find(heldKeys_.begin(), heldKeys_.end(), keycode) != heldKeys_.end()) {
      fakeKey(keycode, false);
      XFlush(display_);
    }
    return;
  }
  if (!target.processIdentifier) {
    // The focus lent for another command's keys goes back first.
    endLending();
  } else if (!lendFocusTo(*target.processIdentifier)) {
    return;
  }
  fakeKey(keycode, true);
  XFlush(display_);
}

void XTestInput::movePointer(Point point) {
  if (!usable()) {
    return;
  }
  fakeMotion(point);
  XFlush(display_);
}

void XTestInput::pressButton(MouseButton button, Point point, int32_t clickCount, uint32_t modifierFlags) {
  if (!usable()) {
    return;
  }
  const unsigned int xButton = xButtonOf(button);
  if (std::find(heldButtons_.begin(), heldButtons_.end(), xButton) != heldButtons_.end()) {
    releaseButton(button, point);
  }
  fakeMotion(point);
  for (const FlagKey& modifier : kFlagKeys) {
    const unsigned int keycode = keycodeOf(modifier.virtualKey);
    if ((modifierFlags & modifier.flag) != 0 && keycode != 0 &&
        std::find(heldKeys_.begin(), heldKeys_.end(), keycode) == heldKeys_.end()) {
      fakeKey(keycode, true);
      clickModifiers_.push_back(keycode);
    }
  }
  const int presses = std::clamp(clickCount, 1, kMostPresses);
  for (int i = 1; i < presses; ++i) {
    fakeButton(xButton, true);
    fakeButton(xButton, false);
    XFlush(display_);
    waitUnlessTerminated(kSecondsBetweenPresses);
  }
  fakeButton(xButton, true);
  XFlush(display_);
}

void XTestInput::releaseButton(MouseButton button, Point point) {
  if (!usable()) {
    return;
  }
  const unsigned int xButton = xButtonOf(button);
  fakeMotion(point);
  if (std::find(heldButtons_.begin(), heldButtons_.end(), xButton) != heldButtons_.end()) {
    fakeButton(xButton, false);
  }
  for (unsigned int keycode : clickModifiers_) {
    fakeKey(keycode, false);
  }
  clickModifiers_.clear();
  XFlush(display_);
}

void XTestInput::waitPressTime(double seconds) {
  if (display_ != nullptr) {
    // The press goes out before the wait, not after it.
    XFlush(display_);
  }
  waitUnlessTerminated(boundedPressSeconds(seconds));
}

bool XTestInput::lendFocusTo(int32_t processIdentifier) {
  if (lending_ && lending_->processIdentifier == processIdentifier) {
    return true;
  }
  endLending();
  const Window window = topWindowOf(processIdentifier);
  if (window == None) {
    return false;
  }
  Lending lending{processIdentifier, window};
  Window focus = None;
  int revert = RevertToParent;
  XGetInputFocus(display_, &focus, &revert);
  // The server's focus, not the window manager's _NET_ACTIVE_WINDOW, which
  // it updates only after the focus has moved.
  if (!isWithin(display_, focus, window)) {
    XConnection::ErrorTrap trap(*connection_);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    if (trap.failed()) {
      return false;
    }
    lending.moved = true;
    lending.previousFocus = focus;
    lending.previousRevert = revert;
  }
  lending_ = lending;
  std::weak_ptr<XTestInput*> self = self_;
  runLoop_.post([self] {
    if (std::shared_ptr<XTestInput*> alive = self.lock(); alive && *alive != nullptr) {
      (*alive)->endLending();
    }
  });
  return true;
}

void XTestInput::endLending() {
  if (!lending_) {
    return;
  }
  const Lending lending = *lending_;
  lending_.reset();
  if (lending.moved && display_ != nullptr) {
    // The window that had the focus may have gone meanwhile: the
    // connection counts the error.
    XSetInputFocus(display_, lending.previousFocus, lending.previousRevert, CurrentTime);
    XFlush(display_);
  }
}

unsigned long XTestInput::topWindowOf(int32_t processIdentifier) const {
  std::vector<Window> windows = windowListProperty(display_, "_NET_CLIENT_LIST_STACKING");
  if (windows.empty()) {
    windows = windowListProperty(display_, "_NET_CLIENT_LIST");
  }
  if (windows.empty()) {
    // No window manager: the toplevels are the root's children, bottom to top.
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0 &&
        children != nullptr) {
      windows.assign(children, children + count);
    }
    if (children != nullptr) {
      XFree(children);
    }
  }
  // From the top down.
  const auto found = std::find_if(windows.rbegin(), windows.rend(), [this, processIdentifier](Window window) {
    const std::optional<long> pid = cardinalProperty(display_, window, "_NET_WM_PID");
    return pid && *pid == processIdentifier && isViewable(display_, window);
  });
  return found != windows.rend() ? *found : None;
}

void XTestInput::releaseEverything() {
  if (display_ == nullptr || !haveXTest_) {
    return;
  }
  for (unsigned int button : std::vector<unsigned int>(heldButtons_)) {
    fakeButton(button, false);
  }
  for (unsigned int keycode : std::vector<unsigned int>(heldKeys_)) {
    fakeKey(keycode, false);
  }
  clickModifiers_.clear();
  XSync(display_, False);
}

}  // namespace quillet::desktop
