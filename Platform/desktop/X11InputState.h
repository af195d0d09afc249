// The keyboard and pointer state as the X server holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/InputState.h"
#include "Platform/desktop/DesktopCoordinates.h"

typedef struct _XDisplay Display;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

/// Reads the state from the server at each call (XQueryPointer, or
/// XQueryKeymap for the JIS keys), so it is right even while the main loop
/// has not seen the events yet.
///
/// Modifiers: Control, Shift and the locked Lock modifier map directly;
/// Option is the modifier that carries Alt or Meta, Command the one that
/// carries Super, found from the modifier mapping. Linux keyboards report
/// no Fn key (the keyboard handles it itself), so kModifierFunction is
/// never set.
///
/// Buttons: the core protocol's pointer state holds only buttons 1 to 5, and
/// 4 and 5 are the scroll wheel; the extra buttons (X numbers 8 and up)
/// would need XInput 2, which this build does not link. Buttons beyond the
/// left, right and middle ones are therefore never reported down.
class X11InputState final : public InputState {
 public:
  /// `display` is the GDK display's Xlib connection
  /// (gdk_x11_display_get_xdisplay); `primaryMonitor` answers the primary
  /// monitor's root rectangle, which positions are counted from.
  X11InputState(Display* display, std::function<RootRect()> primaryMonitor);
  ~X11InputState() override;
  X11InputState(const X11InputState&) = delete;
  X11InputState& operator=(const X11InputState&) = delete;

  Point mouseLocation() const override;
  uint32_t modifierFlags() const override;
  bool isKeyDown(StateKey key) const override;
  bool isMouseButtonDown(int button) const override;

 private:
  struct Pointer {
    int rootX = 0;
    int rootY = 0;
    unsigned int mask = 0;
  };
  Pointer queryPointer() const;
  /// Finds the Alt and Super modifiers and the JIS keys' keycodes again when
  /// the keyboard mapping has changed since the last look.
  void refreshKeyboard() const;
  /// GDK's window scale: root coordinates are device pixels, the host's are
  /// GDK's application pixels.
  int scaleFactor() const;

  friend struct X11InputStateSignals;

  Display* display_;
  std::function<RootRect()> primaryMonitor_;
  /// The GDK keymap whose "keys-changed" marks the mapping stale; none when
  /// the connection is not GDK's, and the mapping is then read at each call.
  void* keymap_ = nullptr;
  mutable bool keyboardStale_ = true;
  mutable unsigned int optionMask_ = 0;
  mutable unsigned int commandMask_ = 0;
  mutable std::vector<uint8_t> eisuKeycodes_;
  mutable std::vector<uint8_t> kanaKeycodes_;
};

}  // namespace quillet::desktop
