/*
 * Answers where the pointer is and which modifiers, buttons and keys are down, asking the X server
 * only when a kept answer may be out of date. The constructor subscribes to raw input and keyboard
 * changes, and onEvent turns those events into stale flags. Queries call catchUp first, so that
 * waiting events set the flags, and then refresh what is stale. If raw events cannot be had,
 * watchingInput_ stays false and the pointer or keys are requested each time; without XKB the
 * keyboard mapping is read again each time.
 */
#include "Platform/desktop/X11InputState.h"

#include <algorithm>
#include <initializer_list>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include "Platform/desktop/XConnection.h"

namespace quillet::desktop {

namespace {

// The shift levels a modifier key's keysym can sit at ("Alt_L Meta_L").
constexpr int kLevelsLooked = 2;

// Looks at the first layout group only, at the plain and the shifted level, so a key with Alt_L
// plain and Meta_L shifted is found by either keysym.
bool keycodeHasKeysym(Display* display, KeyCode keycode, std::initializer_list<KeySym> keysyms) {
  for (int level = 0; level < kLevelsLooked; ++level) {
    const KeySym keysym = XkbKeycodeToKeysym(display, keycode, 0, level);
    if (keysym != NoSymbol && std::find(keysyms.begin(), keysyms.end(), keysym) != keysyms.end()) {
      return true;
    }
  }
  return false;
}

}  // namespace

X11InputState::X11InputState(XConnection* connection, std::function<RootRect()> primaryMonitor,
                             std::function<int()> windowScale)
    : connection_(connection),
      display_(connection != nullptr ? connection->display() : nullptr),
      primaryMonitor_(std::move(primaryMonitor)),
      windowScale_(std::move(windowScale)) {
  if (display_ == nullptr) {
    return;
  }
  listener_ = connection_->addListener([this](const XEvent& event) { onEvent(event); });
  int xkbOpcode = 0;
  int xkbError = 0;
  int xkbMajor = XkbMajorVersion;
  int xkbMinor = XkbMinorVersion;
  if (XkbQueryExtension(display_, &xkbOpcode, &xkbEventBase_, &xkbError, &xkbMajor, &xkbMinor)) {
    constexpr unsigned long kXkbEvents = XkbStateNotifyMask | XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    // The mask is passed twice: first to say which event bits change, then to give their new
    // values.
    XkbSelectEvents(display_, XkbUseCoreKbd, kXkbEvents, kXkbEvents);
  } else {
    // A base of -1 keeps onEvent from matching XKB events and makes refreshKeyboard read the
    // mapping again on each call.
    xkbEventBase_ = -1;
  }
  // Raw events reach every client that selects them on the root window,
  // whatever grab is active, from XInput 2.1 on.
  int firstEvent = 0;
  int firstError = 0;
  // 2.2 goes out as the version this client speaks, and XIQueryVersion writes back the one the
  // server supports. A server that answers 2.0 fails the test below and is treated like one
  // without the extension.
  int major = 2;
  int minor = 2;
  if (XQueryExtension(display_, "XInputExtension", &xiOpcode_, &firstEvent, &firstError) &&
      XIQueryVersion(display_, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1))) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion}) {
      XISetMask(bits, type);
    }
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    XConnection::ErrorTrap trap(*connection_);
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    // A refused selection leaves this false, and queryPointer and keys then ask the server instead
    // of using the kept values.
    watchingInput_ = !trap.failed();
  } else {
    xiOpcode_ = -1;
  }
}

X11InputState::~X11InputState() {
  if (connection_ != nullptr) {
    // The display is only borrowed, so the connection must outlive this object; the listener
    // captures this and cannot stay behind.
    connection_->removeListener(listener_);
  }
}

void X11InputState::onEvent(const XEvent& event) {
  if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_) {
    // The event's contents are not read: whatever the input was, it may have moved the pointer or
    // changed a key, so both go stale.
    pointerStale_ = true;
    keysStale_ = true;
  } else if (event.type == MappingNotify) {
    XMappingEvent mapping = event.xmapping;
    // Xlib keeps keysyms on the client side, and lookups would go on using the old mapping without
    // this. The call wants a non-const event, hence the copy.
    XRefreshKeyboardMapping(&mapping);
    keyboardStale_ = true;
  } else if (xkbEventBase_ >= 0 && event.type == xkbEventBase_) {
    const auto& xkb = reinterpret_cast<const XkbAnyEvent&>(event);
    if (xkb.xkb_type == XkbStateNotify) {
      // The pointer's mask carries the modifier state too, so a change of modifiers outdates it
      // even when the pointer has not moved.
      pointerStale_ = true;
      keysStale_ = true;
    } else {
      keyboardStale_ = true;
    }
  }
}

void X11InputState::catchUp() const {
  if (connection_ != nullptr) {
    // This runs the connection's other listeners as well, not only onEvent.
    connection_->dispatchPending();
  }
}

void X11InputState::beginSnapshot() {
  if (connection_ != nullptr) {
    connection_->openReadScope();
  }
}

void X11InputState::endSnapshot() {
  if (connection_ != nullptr) {
    connection_->closeReadScope();
  }
}

X11InputState::Pointer X11InputState::queryPointer() const {
  if (display_ == nullptr) {
    return Pointer{};
  }
  if (watchingInput_ && !pointerStale_) {
    return pointer_;
  }
  pointerStale_ = false;
  Window root = None;
  Window child = None;
  int windowX = 0;
  int windowY = 0;
  // False only when the pointer is on another screen of the display; the
  // values are then those of that screen's root, still the best there is.
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &pointer_.rootX, &pointer_.rootY, &windowX,
                &windowY, &pointer_.mask);
  return pointer_;
}

const std::array<char, 32>& X11InputState::keys() const {
  if (!watchingInput_ || keysStale_) {
    keysStale_ = false;
    XQueryKeymap(display_, keys_.data());
  }
  return keys_;
}

// At least 1, because mouseLocation divides by it.
int X11InputState::scaleFactor() const { return windowScale_ ? std::max(1, windowScale_()) : 1; }

Point X11InputState::mouseLocation() const {
  catchUp();
  const Pointer pointer = queryPointer();
  // Held as a double so that odd device pixels keep their half: 3001 at scale 2 gives 1500.5.
  const double scale = scaleFactor();
  const RootRect primary = primaryMonitor_ ? primaryMonitor_() : RootRect{};
  return topLeftFromRoot(Point{pointer.rootX / scale, pointer.rootY / scale}, primary);
}

void X11InputState::refreshKeyboard() const {
  if (!keyboardStale_ && xkbEventBase_ >= 0) {
    return;
  }
  keyboardStale_ = false;
  optionMask_ = 0;
  commandMask_ = 0;
  eisuKeycodes_.clear();
  kanaKeycodes_.clear();
  if (display_ == nullptr) {
    return;
  }
  if (XModifierKeymap* map = XGetModifierMapping(display_)) {
    // Rows Mod1 to Mod5; Shift, Lock and Control have fixed meanings.
    for (int row = Mod1MapIndex; row <= Mod5MapIndex; ++row) {
      for (int column = 0; column < map->max_keypermod; ++column) {
        const KeyCode keycode = map->modifiermap[row * map->max_keypermod + column];
        if (keycode == 0) {
          continue;
        }
        // Row 3 is Mod1 and 1 << 3 = 8 is Mod1Mask, so the collected bits can be tested directly
        // against the pointer's mask. Keys in several rows add several bits.
        const unsigned int bit = 1u << row;
        if (keycodeHasKeysym(display_, keycode, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R})) {
          optionMask_ |= bit;
        }
        if (keycodeHasKeysym(display_, keycode, {XK_Super_L, XK_Super_R})) {
          commandMask_ |= bit;
        }
      }
    }
    XFreeModifiermap(map);
  }
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
  // The counter is an int because an 8-bit KeyCode would wrap from 255 to 0 and the loop would not
  // end.
  for (int keycode = std::max(minKeycode, 0); keycode <= std::min(maxKeycode, 255); ++keycode) {
    const auto code = static_cast<KeyCode>(keycode);
    if (keycodeHasKeysym(display_, code, {XK_Eisu_toggle, XK_Eisu_Shift})) {
      eisuKeycodes_.push_back(code);
    }
    if (keycodeHasKeysym(display_, code, {XK_Hiragana_Katakana, XK_Kana_Lock, XK_Katakana, XK_Hiragana})) {
      kanaKeycodes_.push_back(code);
    }
  }
}

uint32_t X11InputState::modifierFlags() const {
  catchUp();
  refreshKeyboard();
  // Read after the two calls above: catchUp may mark the pointer stale, and refreshKeyboard
  // settles which bits mean option and command. Where no key carries Alt, Meta or Super, the mask
  // is 0 and the flag stays unset.
  const unsigned int mask = queryPointer().mask;
  uint32_t flags = 0;
  if ((mask & ControlMask) != 0) {
    flags |= kModifierControl;
  }
  if ((mask & ShiftMask) != 0) {
    flags |= kModifierShift;
  }
  if ((mask & optionMask_) != 0) {
    flags |= kModifierOption;
  }
  if ((mask & commandMask_) != 0) {
    flags |= kModifierCommand;
  }
  // The core state carries Lock while Caps Lock is locked, not only while
  // the key is held.
  if ((mask & LockMask) != 0) {
    flags |= kModifierCapsLock;
  }
  return flags;
}

bool X11InputState::isKeyDown(StateKey key) const {
  catchUp();
  refreshKeyboard();
  const std::vector<uint8_t>& keycodes = key == StateKey::Eisu ? eisuKeycodes_ : kanaKeycodes_;
  if (keycodes.empty() || display_ == nullptr) {
    return false;
  }
  const std::array<char, 32>& held = keys();
  for (uint8_t keycode : keycodes) {
    // The server sends one bit per keycode, lowest first: keycode 66 is bit 2 of byte 8.
    if ((static_cast<unsigned char>(held[keycode / 8]) & (1u << (keycode % 8))) != 0) {
      return true;
    }
  }
  return false;
}

bool X11InputState::isMouseButtonDown(int button) const {
  // The host counts left, right, middle; X numbers them 1, 3, 2.
  unsigned int buttonMask = 0;
  switch (button) {
    case 0:
      buttonMask = Button1Mask;
      break;
    case 1:
      buttonMask = Button3Mask;
      break;
    case 2:
      buttonMask = Button2Mask;
      break;
    default:
      return false;
  }
  catchUp();
  return (queryPointer().mask & buttonMask) != 0;
}

}  // namespace quillet::desktop
