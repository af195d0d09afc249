#include "Platform/desktop/X11InputState.h"

#include <algorithm>
#include <gdk/gdk.h>
#include <initializer_list>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace quillet::desktop {

namespace {

// The shift levels a modifier key's keysym can sit at ("Alt_L Meta_L").
constexpr int kLevelsLooked = 2;

bool keycodeHasKeysym(Display* display, KeyCode keycode, std::initializer_list<KeySym> keysyms) {
  for (int level = 0; level < kLevelsLooked; ++level) {
    const KeySym keysym = XkbKeycodeToKeysym(display, keycode, 0, level);
    if (keysym != NoSymbol && std::find(keysyms.begin(), keysyms.end(), keysym) != keysyms.end()) {
      return true;
    }
  }
  return false;
}

GdkDisplay* gdkDisplayOf(Display* display) {
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  if (gdkDisplay == nullptr || !GDK_IS_X11_DISPLAY(gdkDisplay) || gdk_x11_display_get_xdisplay(gdkDisplay) != display) {
    return nullptr;
  }
  return gdkDisplay;
}

}  // namespace

struct X11InputStateSignals {
  static void keysChanged(GdkKeymap*, gpointer self) { static_cast<X11InputState*>(self)->keyboardStale_ = true; }
};

X11InputState::X11InputState(Display* display, std::function<RootRect()> primaryMonitor)
    : display_(display), primaryMonitor_(std::move(primaryMonitor)) {
  if (GdkDisplay* gdkDisplay = gdkDisplayOf(display_)) {
    if (GdkKeymap* keymap = gdk_keymap_get_for_display(gdkDisplay)) {
      g_object_ref(keymap);
      g_signal_connect(keymap, "keys-changed", G_CALLBACK(X11InputStateSignals::keysChanged), this);
      keymap_ = keymap;
    }
  }
}

X11InputState::~X11InputState() {
  if (keymap_ != nullptr) {
    g_signal_handlers_disconnect_by_data(keymap_, this);
    g_object_unref(keymap_);
  }
}

X11InputState::Pointer X11InputState::queryPointer() const {
  Pointer pointer;
  if (display_ == nullptr) {
    return pointer;
  }
  Window root = None;
  Window child = None;
  int windowX = 0;
  int windowY = 0;
  // False only when the pointer is on another screen of the display; the
  // values are then those of that screen's root, still the best there is.
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &pointer.rootX, &pointer.rootY, &windowX,
                &windowY, &pointer.mask);
  return pointer;
}

int X11InputState::scaleFactor() const {
  if (GdkDisplay* gdkDisplay = gdkDisplayOf(display_)) {
    if (GdkScreen* screen = gdk_display_get_default_screen(gdkDisplay)) {
      return std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)));
    }
  }
  return 1;
}

Point X11InputState::mouseLocation() const {
  const Pointer pointer = queryPointer();
  const double scale = scaleFactor();
  const RootRect primary = primaryMonitor_ ? primaryMonitor_() : RootRect{};
  return topLeftFromRoot(Point{pointer.rootX / scale, pointer.rootY / scale}, primary);
}

void X11InputState::refreshKeyboard() const {
  if (!keyboardStale_ && keymap_ != nullptr) {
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
  refreshKeyboard();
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
  refreshKeyboard();
  const std::vector<uint8_t>& keycodes = key == StateKey::Eisu ? eisuKeycodes_ : kanaKeycodes_;
  if (keycodes.empty() || display_ == nullptr) {
    return false;
  }
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  for (uint8_t keycode : keycodes) {
    if ((static_cast<unsigned char>(keys[keycode / 8]) & (1u << (keycode % 8))) != 0) {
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
  return (queryPointer().mask & buttonMask) != 0;
}

}  // namespace quillet::desktop
