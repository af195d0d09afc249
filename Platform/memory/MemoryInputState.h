// The pointer, modifier keys and buttons as plain state in memory.
#pragma once

#include <cstdint>
#include <set>

#include "Platform/InputState.h"

namespace quillet::memory {

class MemoryInputState final : public InputState {
 public:
  Point mouseLocation() const override { return mouse; }
  uint32_t modifierFlags() const override { return modifiers; }
  bool isKeyDown(StateKey key) const override { return keysDown.contains(key); }
  bool isMouseButtonDown(int button) const override { return buttonsDown.contains(button); }

  Point mouse;
  uint32_t modifiers = 0;
  std::set<StateKey> keysDown;
  std::set<int> buttonsDown;
};

}  // namespace quillet::memory
