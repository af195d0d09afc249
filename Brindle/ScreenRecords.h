// Screen records and the conversion to top-left coordinates shared by the
// screen and window records.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Library/Geometry.h"
#include "Library/ScriptValue.h"
#include "Platform/Screens.h"

namespace quillet {

/// A platform coordinate as the records give it: cut toward zero to a 32-bit
/// integer (clamped at the ends of the range; NaN gives 0).
int32_t truncatedCoordinate(double value);

/// One ScreenInfoRecord: "width", "height", "x", "y", "visibleWidth",
/// "visibleHeight", "visibleX", "visibleY", all Number::int32.
Record screenInfoRecord(const Screen& screen, const Rect& primaryFrame);

/// The ScreenInfoRecords of the screens, in order; the first screen is the
/// primary one. An empty list for no screens.
List allScreenDicArray(const std::vector<Screen>& screens);

/// The screen under the mouse at `mouse` (top-left coordinates): the first
/// of `screens` whose frame holds the point by the platform's
/// mouse-in-rectangle rule (left and top edges in, right and bottom edges
/// out, seen from the top); none when no screen does. The first screen is
/// the primary one.
std::optional<Screen> screenOnCursor(const std::vector<Screen>& screens, Point mouse);

}  // namespace quillet
