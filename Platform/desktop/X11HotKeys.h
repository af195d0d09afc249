// Hot keys on X11: each combination is a passive grab of its key on the
// root window, on the backend's own connection, so it works before GTK is
// loaded and whichever window has the focus; the focused window does not
// get the key. Command is Super (Mod4), option Alt (Mod1). The grab is
// made once for every combination of the lock modifiers the server has
// (Caps Lock, and Num Lock and Scroll Lock where the modifier mapping gives
// them one), so a lit lock does not stop the hot key. Key presses come with
// the connection's events on the main loop; auto-repeat presses are not
// sent again.
#pragma once

#include <vector>

#include "Platform/HotKeys.h"

typedef union _XEvent XEvent;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet {
class SystemLog;
}

namespace quillet::desktop {

class XConnection;

class X11HotKeys final : public HotKeyCenter {
 public:
  /// `connection` is the backend's own X connection; without one (or on a
  /// Wayland session, where X11 grabs reach only X11 windows) the first
  /// registration logs once that global hot keys are not available.
  X11HotKeys(XConnection* connection, SystemLog& log);
  ~X11HotKeys() override;
  X11HotKeys(const X11HotKeys&) = delete;
  X11HotKeys& operator=(const X11HotKeys&) = delete;

  /// The X keycode of a virtual key; 0 when the server has no such key.
  unsigned xKeycodeOf(int virtualKey) const;
  /// The lock masks grabbed with each combination, all of them together
  /// (read from the server with the first registration).
  unsigned lockMasks();

 protected:
  bool grab(KeyCombo combo) override;
  void ungrab(KeyCombo combo) override;

 private:
  /// Reads the lock masks and asks for detectable auto-repeat, once: the
  /// round trips wait for the first registration, not the start.
  void prepare();
  void onEvent(const XEvent& event);
  /// Every combination of the lock masks, 0 included.
  std::vector<unsigned> lockCombinations() const;
  void ungrabAll(unsigned keycode, unsigned mask);
  void logUnavailableOnce(const char* why);

  XConnection* connection_;
  SystemLog& log_;
  int listener_ = 0;
  unsigned lockMasks_ = 0;
  int minKeycode_ = 0;
  int maxKeycode_ = 0;
  /// The keycode last pressed, until its release: repeats are dropped.
  unsigned heldKeycode_ = 0;
  bool loggedUnavailable_ = false;
  bool prepared_ = false;
};

/// The X modifier mask of the hot-key modifier bits.
unsigned xModifierMaskOf(uint32_t modifiers);
/// The hot-key modifier bits of an X modifier state (locks ignored).
uint32_t hotKeyModifiersOf(unsigned state);

}  // namespace quillet::desktop
