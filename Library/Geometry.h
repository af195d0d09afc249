// Points, sizes and rectangles in the platform's floating-point units.
#pragma once

namespace quillet {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
};

/// The top-left y of the top edge of `rect` (bottom-left coordinates), where
/// `primaryFrame` is the frame of the primary screen:
/// primary height - primary y - rect y - rect height.
inline double topLeftY(const Rect& primaryFrame, const Rect& rect) {
  return primaryFrame.size.height - primaryFrame.origin.y - rect.origin.y - rect.size.height;
}

/// `rect` (bottom-left coordinates) in top-left coordinates, with
/// `primaryFrame` the primary screen's frame.
inline Rect carbonFrameRectFromCocoaFrameRect(const Rect& rect, const Rect& primaryFrame) {
  return Rect{{rect.origin.x, topLeftY(primaryFrame, rect)}, rect.size};
}

}  // namespace quillet
