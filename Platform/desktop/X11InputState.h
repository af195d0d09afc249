// The keyboard and pointer state as the X server holds it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/InputState.h"
#include "Platform/desktop/DesktopCoordinates.h"

typedef struct _XDisplay Display;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef union _XEvent XEvent;      // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

class XConnection;

/// Reads the state from the server when input may have changed it: the
/// server reports every key, button and pointer motion of every device
/// (XInput 2 raw events) and every keyboard state and mapping change (XKB)
/// on the connection, and a call first takes in what the connection holds
/// (without waiting), so it is right even while the main loop has not seen
/// the events yet. A call after no input makes no request; without XInput
/// 2.2 every call asks the server (XQueryPointer, or XQueryKeymap for the
/// JIS keys). A pointer moved by another client's warp (no device input)
/// shows once any input follows.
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
  /// `connection` is the backend's own X connection (none: no display);
  /// `primaryMonitor` answers the primary monitor's root rectangle, which
  /// positions are counted from; `windowScale` the device pixels per
  /// application pixel (root coordinates are device pixels).
  X11InputState(XConnection* connection, std::function<RootRect()> primaryMonitor,
                std::function<int()> windowScale = nullptr);
  ~X11InputState() override;
  X11InputState(const X11InputState&) = delete;
  X11InputState& operator=(const X11InputState&) = delete;

  Point mouseLocation() const override;
  uint32_t modifierFlags() const override;
  bool isKeyDown(StateKey key) const override;
  bool isMouseButtonDown(int button) const override;
  /// A read scope on the connection, which the screens and the running
  /// applications read from too.
  void beginSnapshot() override;
  void endSnapshot() override;

 private:
  struct Pointer {
    int rootX = 0;
    int rootY = 0;
    unsigned int mask = 0;
  };
  Pointer queryPointer() const;
  /// The keys held, as XQueryKeymap answers them.
  const std::array<char, 32>& keys() const;
  /// Takes in what the connection holds: input marks the state stale. Once
  /// per call, before the reads below.
  void catchUp() const;
  void onEvent(const XEvent& event);
  /// Finds the Alt and Super modifiers and the JIS keys' keycodes again when
  /// the keyboard mapping has changed since the last look.
  void refreshKeyboard() const;
  int scaleFactor() const;

  XConnection* connection_;
  Display* display_;
  std::function<RootRect()> primaryMonitor_;
  std::function<int()> windowScale_;
  int listener_ = 0;
  /// The XInput and XKB extensions' codes; -1 without them.
  int xiOpcode_ = -1;
  int xkbEventBase_ = -1;
  /// Whether input events mark the state stale, so it may be kept.
  bool watchingInput_ = false;
  mutable bool pointerStale_ = true;
  mutable bool keysStale_ = true;
  mutable Pointer pointer_;
  mutable std::array<char, 32> keys_{};
  mutable bool keyboardStale_ = true;
  mutable unsigned int optionMask_ = 0;
  mutable unsigned int commandMask_ = 0;
  mutable std::vector<uint8_t> eisuKeycodes_;
  mutable std::vector<uint8_t> kanaKeycodes_;
};

}  // namespace quillet::desktop
