// Synthetic keyboard and mouse input: key presses, pointer moves and clicks
// posted as if the user made them.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Library/Geometry.h"

namespace quillet {

class SystemLog;

/// Where key events go.
struct KeyTarget {
  /// None: the system-wide target, whichever window has the keyboard focus;
  /// else the process of the one application that gets the keys.
  std::optional<int32_t> processIdentifier;

  static KeyTarget systemWide() { return {}; }
  static KeyTarget application(int32_t processIdentifier) { return {processIdentifier}; }
  bool operator==(const KeyTarget&) const = default;
};

enum class MouseButton : uint8_t { Left, Right, Middle };

/// The longest press time a click waits for, in seconds.
inline constexpr double kLongestPressSeconds = 10;

/// A press time as a click waits for it: NaN and negative times are 0, a
/// time above kLongestPressSeconds is cut to it.
inline double boundedPressSeconds(double seconds) {
  if (std::isnan(seconds) || seconds < 0) {
    return 0;
  }
  return seconds > kLongestPressSeconds ? kLongestPressSeconds : seconds;
}

/// Posts input events; main thread only. Keys are virtual key codes (0 is
/// the key at the position of "a" on a US keyboard, 55 command), points are
/// top-left coordinates, modifiers combinations of ModifierFlag bits
/// (InputState.h). A key or button a backend pressed is released by the
/// matching call, and by the backend itself when it goes, so nothing stays
/// held.
class SyntheticInput {
 public:
  virtual ~SyntheticInput() = default;

  /// One key going down or up, sent to `target`. A code that names no key
  /// here posts nothing.
  virtual void postKey(int virtualKey, bool down, const KeyTarget& target) = 0;
  /// Moves the pointer to `point`.
  virtual void movePointer(Point point) = 0;
  /// Presses `button` at `point` as the `clickCount`-th click in a row (1 a
  /// single click, 2 the second click of a double click...), with the
  /// modifier keys of `modifierFlags` held from now until releaseButton.
  virtual void pressButton(MouseButton button, Point point, int32_t clickCount, uint32_t modifierFlags) = 0;
  /// Releases `button` at `point`, then the modifier keys its press held.
  virtual void releaseButton(MouseButton button, Point point) = 0;
  /// Holds the main thread for `seconds` (bounded by boundedPressSeconds):
  /// nothing else runs on it meanwhile, so no handler starts. Ends early
  /// when a termination signal arrives.
  virtual void waitPressTime(double seconds) = 0;
};

/// Posts nothing; for a backend without synthetic input.
SyntheticInput& unavailableSyntheticInput();

/// Posts nothing and writes one line to `log` the first time something is
/// posted: "Synthetic keyboard and mouse input is not available (REASON); the
/// events are dropped". Its waits return at once.
std::unique_ptr<SyntheticInput> makeDroppingSyntheticInput(SystemLog& log, std::string reason);

}  // namespace quillet
