// Hot keys without a desktop: registrations kept in memory, pressed by
// whoever stands in for the user (the headless console, a test). As on the
// desktop, a code with no key at its position is refused.
#pragma once

#include <vector>

#include "Library/VirtualKeys.h"
#include "Platform/HotKeys.h"

namespace quillet::memory {

class MemoryHotKeys final : public HotKeyCenter {
 public:
  /// Combinations the system refuses, as if another program held them.
  std::vector<KeyCombo> heldElsewhere;

 protected:
  bool grab(KeyCombo combo) override {
    if (evdevKeyOfVirtualKey(combo.keyCode) < 0) {
      return false;
    }
    for (const KeyCombo& held : heldElsewhere) {
      if (held == combo) {
        return false;
      }
    }
    return true;
  }
  void ungrab(KeyCombo) override {}
};

}  // namespace quillet::memory
