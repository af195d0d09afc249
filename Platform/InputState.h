// The state of the keyboard and the mouse at this moment.
#pragma once

#include <cstdint>

#include "Library/Geometry.h"

namespace quillet {

/// Modifier keys as the host reads them.
enum ModifierFlag : uint32_t {
  kModifierControl = 1u << 0,
  kModifierCommand = 1u << 1,
  kModifierShift = 1u << 2,
  kModifierOption = 1u << 3,
  kModifierFunction = 1u << 4,
  kModifierCapsLock = 1u << 5,
};

/// Keys read by their down state rather than as modifiers.
enum class StateKey : uint8_t {
  Eisu,  ///< the JIS Eisu key
  Kana,  ///< the JIS Kana key
};

class InputState {
 public:
  virtual ~InputState() = default;
  /// The pointer position in global top-left coordinates (origin at the
  /// top-left corner of the primary screen, y growing downward).
  virtual Point mouseLocation() const = 0;
  /// The held modifiers, a combination of ModifierFlag bits.
  virtual uint32_t modifierFlags() const = 0;
  /// Whether the key is down in the session's combined keyboard state.
  virtual bool isKeyDown(StateKey key) const = 0;
  /// Whether a mouse button is down in the hardware state; 0 is the left
  /// button, 1 the right, 2 the middle, then further buttons.
  virtual bool isMouseButtonDown(int button) const = 0;

  /// Brackets the reads that describe one moment, such as the records of
  /// one handler call: between the two, a backend that learns of changes
  /// from another process may take in what changed only once, at the first
  /// read, for this state and for the screens and running applications it
  /// learns of the same way. Brackets nest, each opened one taking changes
  /// in once again. Outside them every read takes in what changed, as does
  /// a backend that has nothing to take in.
  virtual void beginSnapshot() {}
  virtual void endSnapshot() {}
};

/// Keeps a snapshot of `input` open while it lives.
class InputSnapshot {
 public:
  explicit InputSnapshot(InputState& input) : input_(input) { input_.beginSnapshot(); }
  ~InputSnapshot() { input_.endSnapshot(); }
  InputSnapshot(const InputSnapshot&) = delete;
  InputSnapshot& operator=(const InputSnapshot&) = delete;

 private:
  InputState& input_;
};

}  // namespace quillet
