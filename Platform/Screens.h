// The screens attached to the session.
#pragma once

#include <functional>
#include <vector>

#include "Library/Geometry.h"

namespace quillet {

/// One screen, in the platform's bottom-left coordinates: the origin is the
/// bottom-left corner of the primary screen and y grows upward.
struct Screen {
  Rect frame;
  /// The frame less the panels that the desktop keeps for itself.
  Rect visibleFrame;
  bool operator==(const Screen&) const = default;
};

class ScreenList {
 public:
  virtual ~ScreenList() = default;
  /// The screens, the primary one (the one with the panel) first.
  virtual std::vector<Screen> screens() const = 0;
  /// Called on the main thread whenever screens are added, removed or change.
  virtual void setChangeHandler(std::function<void()> handler) = 0;
};

}  // namespace quillet
