/*
 * Builds the script's records of the screens and finds the screen under the mouse. Both work from
 * the first screen's frame, which fixes the line where bottom-up platform coordinates turn into
 * top-down ones, so the order of the list matters.
 */
#include "Brindle/ScreenRecords.h"

#include <cmath>
#include <limits>

namespace quillet {

int32_t truncatedCoordinate(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  const double whole = std::trunc(value);
  // The bounds are tested before the cast, because casting a double outside the int32_t range is
  // undefined. Inside it, the fraction is dropped toward zero: 3.7 gives 3 and -3.7 gives -3.
  if (whole >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (whole <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(whole);
}

Record screenInfoRecord(const Screen& screen, const Rect& primaryFrame) {
  const Rect& f = screen.frame;
  const Rect& v = screen.visibleFrame;
  Record record;
  record.set("width", Number::int32(truncatedCoordinate(f.size.width)));
  record.set("height", Number::int32(truncatedCoordinate(f.size.height)));
  record.set("x", Number::int32(truncatedCoordinate(f.origin.x)));
  record.set("y", Number::int32(truncatedCoordinate(topLeftY(primaryFrame, f))));
  record.set("visibleWidth", Number::int32(truncatedCoordinate(v.size.width)));
  record.set("visibleHeight", Number::int32(truncatedCoordinate(v.size.height)));
  record.set("visibleX", Number::int32(truncatedCoordinate(v.origin.x)));
  record.set("visibleY", Number::int32(truncatedCoordinate(topLeftY(primaryFrame, v))));
  return record;
}

List allScreenDicArray(const std::vector<Screen>& screens) {
  List list;
  if (screens.empty()) {
    return list;
  }
  const Rect primary = screens.front().frame;
  list.reserve(screens.size());
  for (const Screen& screen : screens) {
    list.emplace_back(screenInfoRecord(screen, primary));
  }
  return list;
}

std::optional<Screen> screenOnCursor(const std::vector<Screen>& screens, Point mouse) {
  if (screens.empty()) {
    return std::nullopt;
  }
  const Rect& primary = screens.front().frame;
  // The mouse is flipped into the frames' bottom-up coordinates: with a primary screen at y 0 and
  // 900 high, a mouse y of 100 becomes 800.
  const Point point{mouse.x, primary.size.height + primary.origin.y - mouse.y};
  for (const Screen& screen : screens) {
    const Rect& frame = screen.frame;
    // The rule of an unflipped view: x in [minX, maxX), y in (minY, maxY].
    if (point.x >= frame.origin.x && point.x < frame.origin.x + frame.size.width && point.y > frame.origin.y &&
        point.y <= frame.origin.y + frame.size.height) {
      return screen;
    }
  }
  return std::nullopt;
}

}  // namespace quillet
