/*
 * Turns a virtual key into the UTF-8 text of its symbol, going from virtual key to evdev code to X
 * keycode to keysym to characters. A step without a result ends the path with nullopt. The first
 * lookup that has a connection and a known key also stores the keycode range and the current
 * group, which later lookups reuse.
 */
#include "Platform/desktop/XkbKeyboardLayout.h"

#include <array>
#include <xkbcommon/xkbcommon.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Library/VirtualKeys.h"
#include "Platform/desktop/XConnection.h"

namespace quillet::desktop {

namespace {

// X keycodes lie 8 above the kernel's evdev codes: the A key is 30 there and 38 in X.
constexpr int kEvdevOffset = 8;

bool isKeypadSymbol(KeySym symbol) { return IsKeypadKey(symbol) != 0; }

}  // namespace

std::optional<std::string> XkbKeyboardLayout::characterOfVirtualKey(int virtualKey) const {
  const int evdev = evdevKeyOfVirtualKey(virtualKey);
  if (connection_ == nullptr || evdev < 0) {
    return std::nullopt;
  }
  Display* display = connection_->display();
  if (!read_) {
    read_ = true;
    XDisplayKeycodes(display, &minKeycode_, &maxKeycode_);
    XkbStateRec state{};
    group_ = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  }
  const int keycode = evdev + kEvdevOffset;
  if (keycode < minKeycode_ || keycode > maxKeycode_) {
    return std::nullopt;
  }
  const unsigned group = group_;
  KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), static_cast<int>(group), 0);
  if (isKeypadSymbol(symbol)) {
    // The second level of a keypad key is the one Num Lock selects.
    const KeySym locked = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), static_cast<int>(group), 1);
    if (isKeypadSymbol(locked)) {
      symbol = locked;
    }
  }
  if (symbol == NoSymbol) {
    return std::nullopt;
  }
  std::array<char, 8> utf8{};
  const int size = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(symbol), utf8.data(), utf8.size());
  // The size counts the closing NUL, so "é" gives 3 and a two-byte string; zero or a negative size
  // means no text or too little room.
  if (size <= 1) {
    return std::nullopt;
  }
  return std::string(utf8.data(), static_cast<size_t>(size - 1));
}

}  // namespace quillet::desktop
