// Where a web-view window goes: the placement keys of its record worked out
// against the window's frame, the primary screen's height and the mouse,
// and the text form in which a frame is saved under a frame name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Library/Geometry.h"
#include "Library/ScriptValue.h"

namespace quillet {

/// What the placement is worked out against. Frames are in bottom-left
/// coordinates (a frame's y is its bottom edge); the mouse is in top-left
/// coordinates (origin at the primary screen's top-left corner, y down).
struct PlacementContext {
  /// The window's frame now.
  Rect current;
  /// A new window whose frame was not restored from a saved one: it gets
  /// the initial keys and the defaults.
  bool placeAsNew = false;
  /// The height of the primary screen.
  double screenHeight = 0;
  /// The mouse position, read once.
  Point mouse;
  /// The window's frame height minus its content height (the title bar).
  double chrome = 0;
};

/// The placement keys of a record; null for a key the record does not hold.
struct PlacementKeys {
  const ScriptValue* initialWidth = nullptr;
  const ScriptValue* initialHeight = nullptr;
  const ScriptValue* initialX = nullptr;
  const ScriptValue* initialY = nullptr;
  const ScriptValue* width = nullptr;
  const ScriptValue* height = nullptr;
  const ScriptValue* x = nullptr;
  const ScriptValue* y = nullptr;
};

/// The window's new frame. A new window starts at x = mouse x - 320 (cut
/// toward zero, 0 when negative), y = screen height - 480 (cut toward zero),
/// 640 wide and 480 high, and takes "initialwidth", "initialheight" (the
/// content height: the frame is that plus the chrome), "initialx" and
/// "initialy"; then every window takes "width", "height", "x" and "y".
/// An x of "cursor left" or "mouse left" is the mouse's x; "cursor" or
/// "mouse" centres the window on it (0 when negative). A y of "cursor" or
/// "mouse" puts the window's top at the mouse (0 when negative); a number n
/// puts its top n below the top of the primary screen. Position words match
/// whole, after lower-casing. Other text gives the default for the initial
/// keys and leaves the value as it is for the others; numbers are read as
/// 32-bit integers, text by its leading integer.
Rect placeWindow(const PlacementContext& context, const PlacementKeys& keys);

/// The user-defaults key of a frame saved under `frameName`.
std::string frameDefaultsKey(std::string_view frameName);

/// A saved frame: the window's frame and the visible frame of its screen,
/// both in bottom-left coordinates.
struct SavedFrame {
  Rect window;
  Rect screen;
  bool operator==(const SavedFrame&) const = default;
};

/// "x y w h sx sy sw sh": the window frame, then the screen's visible frame,
/// each number in its shortest exact form.
std::string frameText(const SavedFrame& frame);
/// The frame a text of frameText's form holds: exactly eight finite numbers
/// separated by white space, with a width and height that are not negative.
/// None for any other text.
std::optional<SavedFrame> parseFrameText(std::string_view text);

}  // namespace quillet
