// Context menus, shown at a point of the screen the script chooses.
#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/ScreenRecords.h"
#include "Library/ValueReadings.h"

namespace quillet {

namespace {

/// The delay between a result and the context menu it asks for, so that
/// the rest of the result is applied first.
constexpr double kContextMenuDelay = 0.1;
constexpr double kEdgeInset = 16;

}  // namespace

void BrindleAppDelegate::scheduleContextMenu(const List& menuText) {
  std::shared_ptr<Menu> menu = menuFromMenuRawTextArray(menuText, "ContextMenu");
  platform.runLoop.performAfterDelay(kContextMenuDelay, [this, menu] { showContextMenu(menu); });
}

Point BrindleAppDelegate::contextMenuPosition() {
  const Point mouse = platform.input.mouseLocation();
  const std::vector<Screen> all = platform.screens.screens();
  Rect frame;  // no screen at all: the origin, and the pointer where asked
  if (!all.empty()) {
    // Off every screen, the primary one stands in.
    const Screen screen = screenOnCursor(all, mouse).value_or(all.front());
    frame = carbonFrameRectFromCocoaFrameRect(screen.frame, all.front().frame);
  }
  const double sx = frame.origin.x;
  const double sy = frame.origin.y;
  const double sw = frame.size.width;
  const double sh = frame.size.height;

  double x = mouse.x;
  if (contextMenuX == "center") {
    x = sx + 0.4 * sw;
  } else if (contextMenuX == "left") {
    x = sx + kEdgeInset;
  } else if (contextMenuX == "right") {
    x = sx + sw - kEdgeInset;
  } else if (contextMenuX == "cursor" || contextMenuX == "mouse" || contextMenuX.empty()) {
    x = mouse.x;
  } else {
    x = sx + leadingReal(contextMenuX);
  }

  double y = mouse.y;
  if (contextMenuY == "center") {
    y = sy + 0.5 * sh;
  } else if (contextMenuY == "top") {
    y = sy + kEdgeInset;
  } else if (contextMenuY == "bottom") {
    y = sy + sh - kEdgeInset;
  } else if (contextMenuY == "cursor" || contextMenuY == "mouse" || contextMenuY.empty()) {
    y = mouse.y;
  } else {
    y = sy + leadingReal(contextMenuY);
  }
  return Point{x, y};
}

void BrindleAppDelegate::showContextMenu(std::shared_ptr<Menu> menu) {
  if (!menu) {
    return;
  }
  const Point position = contextMenuPosition();
  if (!contextMenuWindow) {
    contextMenuWindow = platform.contextMenus.makeContextMenuWindow();
  }
  const std::vector<Screen> all = platform.screens.screens();
  const double firstScreenHeight = all.empty() ? 0 : all.front().frame.size.height;
  const Point location{position.x, firstScreenHeight - position.y};
  // Showing the menu closes one that is open, which releases the window:
  // this one is kept alive for the new menu, and kept for the next close.
  std::shared_ptr<ContextMenuWindow> window = contextMenuWindow;
  platform.contextMenus.popUpContextMenu(std::move(menu), location, *window);
  if (!contextMenuWindow) {
    contextMenuWindow = std::move(window);
  }
}

}  // namespace quillet
