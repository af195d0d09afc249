/*
 * Turns hot-key combinations into X key grabs, and the key presses that follow back into
 * combinations. grab translates the virtual key and modifiers, has the lock masks read on first
 * use, and grabs the key once per lock combination; ungrab and the destructor release the same
 * set. Presses arrive through the connection's listener, where onEvent drops repeats, reverses the
 * translation and calls keyPressed. Without a connection no listener is added and grab fails.
 */
#include "Platform/desktop/X11HotKeys.h"

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "Library/VirtualKeys.h"
#include "Platform/SystemLog.h"
#include "Platform/desktop/XConnection.h"

namespace quillet::desktop {

namespace {

// X numbers keys as the kernel does, plus 8.
constexpr int kEvdevOffset = 8;

// Each hot-key modifier and the X modifier that carries it.
constexpr std::array<std::pair<uint32_t, unsigned>, 4> kModifierMasks = {{
    {kHotKeyCommand, Mod4Mask},
    {kHotKeyShift, ShiftMask},
    {kHotKeyOption, Mod1Mask},
    {kHotKeyControl, ControlMask},
}};

/// The modifier mask that carries `keysym` in the modifier mapping; 0 when
/// none does.
unsigned modifierMaskOfKeysym(Display* display, KeySym keysym) {
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  // Unused slots of the modifier mapping hold 0, so a missing key must stop here or it would match
  // them.
  if (keycode == 0) {
    return 0;
  }
  unsigned mask = 0;
  if (XModifierKeymap* map = XGetModifierMapping(display)) {
    for (int row = 0; row < 8; ++row) {
      for (int column = 0; column < map->max_keypermod; ++column) {
        if (map->modifiermap[row * map->max_keypermod + column] == keycode) {
          // The rows run Shift, Lock, Control, Mod1 to Mod5, so a key found in row 4 gives 1 << 4
          // = 16, which is Mod2Mask.
          mask |= 1u << row;
        }
      }
    }
    XFreeModifiermap(map);
  }
  return mask;
}

}  // namespace

unsigned xModifierMaskOf(uint32_t modifiers) {
  unsigned mask = 0;
  for (const auto& [bit, xMask] : kModifierMasks) {
    mask |= (modifiers & bit) != 0 ? xMask : 0;
  }
  return mask;
}

uint32_t hotKeyModifiersOf(unsigned state) {
  uint32_t modifiers = 0;
  // Lock bits have no entry in the table and drop out, so Super pressed with Caps Lock lit still
  // gives only kHotKeyCommand.
  for (const auto& [bit, xMask] : kModifierMasks) {
    modifiers |= (state & xMask) != 0 ? bit : 0;
  }
  return modifiers;
}

X11HotKeys::X11HotKeys(XConnection* connection, SystemLog& log) : connection_(connection), log_(log) {
  if (connection_ == nullptr) {
    return;
  }
  XDisplayKeycodes(connection_->display(), &minKeycode_, &maxKeycode_);
  listener_ = connection_->addListener([this](const XEvent& event) { onEvent(event); });
}

void X11HotKeys::prepare() {
  if (prepared_ || connection_ == nullptr) {
    return;
  }
  prepared_ = true;
  Display* display = connection_->display();
  lockMasks_ = LockMask | modifierMaskOfKeysym(display, XK_Num_Lock) | modifierMaskOfKeysym(display, XK_Scroll_Lock);
  // Held keys then repeat as presses without releases between them.
  XkbSetDetectableAutoRepeat(display, True, nullptr);
}

X11HotKeys::~X11HotKeys() {
  if (connection_ == nullptr) {
    return;
  }
  connection_->removeListener(listener_);
  // The grabs are released here because the virtual ungrab no longer reaches this class once the
  // base destructor runs; one flush then serves them all.
  for (const auto& hotKey : hotKeys()) {
    const KeyCombo combo = hotKey->keyCombo();
    ungrabAll(xKeycodeOf(combo.keyCode), xModifierMaskOf(combo.modifiers));
  }
  XFlush(connection_->display());
}

unsigned X11HotKeys::xKeycodeOf(int virtualKey) const {
  const int evdev = evdevKeyOfVirtualKey(virtualKey);
  if (evdev < 0) {
    return 0;
  }
  const int keycode = evdev + kEvdevOffset;
  // Evdev code 30 becomes keycode 38, for example. 0 stands for "no such key" and must not reach
  // XGrabKey, where it means AnyKey.
  return keycode >= minKeycode_ && keycode <= maxKeycode_ ? static_cast<unsigned>(keycode) : 0;
}

unsigned X11HotKeys::lockMasks() {
  prepare();
  return lockMasks_;
}

std::vector<unsigned> X11HotKeys::lockCombinations() const {
  std::vector<unsigned> combinations{0};
  for (unsigned bit = 1; bit != 0 && bit <= lockMasks_; bit <<= 1) {
    if ((lockMasks_ & bit) == 0) {
      continue;
    }
    // The count is fixed before the list grows. Lock masks 2 and 16 turn {0} into {0, 2} and then
    // into {0, 2, 16, 18}.
    const size_t count = combinations.size();
    for (size_t i = 0; i < count; ++i) {
      combinations.push_back(combinations[i] | bit);
    }
  }
  return combinations;
}

void X11HotKeys::logUnavailableOnce(const char* why) {
  // Both reasons share this flag, so only the first one met is logged.
  if (loggedUnavailable_) {
    return;
  }
  loggedUnavailable_ = true;
  log_.write(std::string("Global hot keys are not available: ") + why);
}

bool X11HotKeys::grab(KeyCombo combo) {
  if (connection_ == nullptr) {
    logUnavailableOnce("there is no X display");
    return false;
  }
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') {
    logUnavailableOnce("on a Wayland session an X11 grab reaches the host only while an X11 window has the focus");
  }
  const unsigned keycode = xKeycodeOf(combo.keyCode);
  if (keycode == 0) {
    return false;
  }
  // Has to come before lockCombinations, which would otherwise see no lock masks and yield only
  // the bare combination.
  prepare();
  Display* display = connection_->display();
  const unsigned mask = xModifierMaskOf(combo.modifiers);
  XConnection::ErrorTrap trap(*connection_);
  // Not owner_events: the press and its release come to the root window
  // even when a window of this connection has the focus.
  for (unsigned locks : lockCombinations()) {
    XGrabKey(display, static_cast<int>(keycode), mask | locks, connection_->rootWindow(), False, GrabModeAsync,
             GrabModeAsync);
  }
  // XGrabKey has no reply of its own; failed() waits for the server, so the refusal of any one
  // grab is known here.
  if (!trap.failed()) {
    return true;
  }
  // Another client holds one of them (BadAccess): none of ours stays.
  ungrabAll(keycode, mask);
  XSync(display, False);
  return false;
}

void X11HotKeys::ungrab(KeyCombo combo) {
  if (connection_ == nullptr) {
    return;
  }
  const unsigned keycode = xKeycodeOf(combo.keyCode);
  if (keycode != 0) {
    ungrabAll(keycode, xModifierMaskOf(combo.modifiers));
    XFlush(connection_->display());
  }
}

void X11HotKeys::ungrabAll(unsigned keycode, unsigned mask) {
  if (keycode == 0) {
    return;
  }
  for (unsigned locks : lockCombinations()) {
    XUngrabKey(connection_->display(), static_cast<int>(keycode), mask | locks, connection_->rootWindow());
  }
}

void X11HotKeys::onEvent(const XEvent& event) {
  if (event.type == KeyRelease) {
    if (event.xkey.keycode == heldKeycode_) {
      heldKeycode_ = 0;
    }
    return;
  }
  if (event.type != KeyPress || event.xkey.window != connection_->rootWindow()) {
    return;
  }
  // With detectable auto-repeat a held key sends no releases in between, so another press of the
  // same keycode is a repeat. A heldKeycode_ of 0 matches no key, since X keycodes start at 8.
  if (event.xkey.keycode == heldKeycode_) {
    return;
  }
  heldKeycode_ = event.xkey.keycode;
  const int virtualKey = virtualKeyOfEvdevKey(static_cast<int>(event.xkey.keycode) - kEvdevOffset);
  if (virtualKey < 0) {
    return;
  }
  keyPressed(KeyCombo{virtualKey, hotKeyModifiersOf(event.xkey.state)});
}

}  // namespace quillet::desktop
