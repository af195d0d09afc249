// Synthetic input for tests: every event is kept, in order, as a line of
// text the tests compare, and nothing is posted anywhere.
#pragma once

#include <string>
#include <vector>

#include "Platform/SyntheticInput.h"

namespace quillet::sim {

/// The lines, one per call:
///   "key down 55", "key up 0 to 42" (to the application of process 42),
///   "move 10,20", "press left 10,20 count 2 flags 0x6", "release left 10,20",
///   "wait 0.1".
/// Numbers are written as printf's %g writes them.
/// Waits take no time: the virtual clock does not move.
class SimSyntheticInput final : public SyntheticInput {
 public:
  void postKey(int virtualKey, bool down, const KeyTarget& target) override;
  void movePointer(Point point) override;
  void pressButton(MouseButton button, Point point, int32_t clickCount, uint32_t modifierFlags) override;
  void releaseButton(MouseButton button, Point point) override;
  void waitPressTime(double seconds) override;

  std::vector<std::string> events;
};

}  // namespace quillet::sim
