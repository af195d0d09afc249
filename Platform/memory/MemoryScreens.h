// The screens as a list in memory, with the change a display makes as a call.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "Platform/Screens.h"

namespace quillet::memory {

class MemoryScreens final : public ScreenList {
 public:
  std::vector<Screen> screens() const override { return list; }
  void setChangeHandler(std::function<void()> handler) override { changed = std::move(handler); }
  /// Replaces the screens and tells the host, as a display change does.
  void change(std::vector<Screen> screens) {
    list = std::move(screens);
    if (changed) {
      changed();
    }
  }

  std::vector<Screen> list;
  std::function<void()> changed;
};

}  // namespace quillet::memory
