// X11 lays every monitor out in one root window whose origin is its top-left
// corner. The host counts from the primary monitor instead: bottom-left
// coordinates start at its bottom-left corner with y growing upward, and
// top-left coordinates at its top-left corner with y growing downward.
#pragma once

#include "Library/Geometry.h"

namespace quillet::desktop {

/// A rectangle in root-window coordinates (pixels, y growing downward).
struct RootRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const RootRect&) const = default;
};

/// `rect` in the platform's bottom-left coordinates, given the primary
/// monitor's root rectangle.
inline Rect bottomLeftFromRoot(const RootRect& rect, const RootRect& primary) {
  return Rect{{rect.x - primary.x, (primary.y + primary.height) - (rect.y + rect.height)}, {rect.width, rect.height}};
}

/// A root-window point in top-left coordinates.
inline Point topLeftFromRoot(Point root, const RootRect& primary) {
  return Point{root.x - primary.x, root.y - primary.y};
}

/// A point in bottom-left coordinates as a root-window point.
inline Point rootFromBottomLeft(Point point, const RootRect& primary) {
  return Point{primary.x + point.x, primary.y + primary.height - point.y};
}

}  // namespace quillet::desktop
