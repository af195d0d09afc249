#include "Brindle/ContextMenuPresenter.h"

#include <utility>
#include <vector>

#include "Brindle/ScreenRecords.h"
#include "Library/ValueReadings.h"
#include "Platform/InputState.h"
#include "Platform/Menu.h"
#include "Platform/RunLoop.h"
#include "Platform/Screens.h"
#include "Platform/StatusBar.h"

namespace quillet {

namespace {

/// The delay between a result and the context menu it asks for, so that
/// the rest of the result is applied first.
constexpr double kContextMenuDelay = 0.1;
constexpr double kEdgeInset = 16;

}  // namespace

void ContextMenuPresenter::scheduleContextMenu(std::shared_ptr<Menu> menu) {
  runLoop_.performAfterDelay(kContextMenuDelay, [this, menu = std::move(menu)] { showContextMenu(menu); });
}

Point ContextMenuPresenter::contextMenuPosition() {
  const Point mouse = input_.mouseLocation();
  const std::vector<Screen> all = screens_.screens();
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
  if (contextMenuX_ == "center") {
    x = sx + 0.4 * sw;
  } else if (contextMenuX_ == "left") {
    x = sx + kEdgeInset;
  } else if (contextMenuX_ == "right") {
    x = sx + sw - kEdgeInset;
  } else if (contextMenuX_ == "cursor" || contextMenuX_ == "mouse" || contextMenuX_.empty()) {
    x = mouse.x;
  } else {
    x = sx + leadingReal(contextMenuX_);
  }

  double y = mouse.y;
  if (contextMenuY_ == "center") {
    y = sy + 0.5 * sh;
  } else if (contextMenuY_ == "top") {
    y = sy + kEdgeInset;
  } else if (contextMenuY_ == "bottom") {
    y = sy + sh - kEdgeInset;
  } else if (contextMenuY_ == "cursor" || contextMenuY_ == "mouse" || contextMenuY_.empty()) {
    y = mouse.y;
  } else {
    y = sy + leadingReal(contextMenuY_);
  }
  return Point{x, y};
}

void ContextMenuPresenter::showContextMenu(std::shared_ptr<Menu> menu) {
  if (!menu) {
    return;
  }
  const Point position = contextMenuPosition();
  if (!contextMenuWindow_) {
    contextMenuWindow_ = contextMenus_.makeContextMenuWindow();
  }
  const std::vector<Screen> all = screens_.screens();
  const double firstScreenHeight = all.empty() ? 0 : all.front().frame.size.height;
  const Point location{position.x, firstScreenHeight - position.y};
  // Showing the menu closes one that is open, which releases the window:
  // this one is kept alive for the new menu, and kept for the next close.
  std::shared_ptr<ContextMenuWindow> window = contextMenuWindow_;
  contextMenus_.popUpContextMenu(std::move(menu), location, *window);
  if (!contextMenuWindow_) {
    contextMenuWindow_ = std::move(window);
  }
}

void ContextMenuPresenter::setRequestedPosition(std::string x, std::string y) {
  contextMenuX_ = std::move(x);
  contextMenuY_ = std::move(y);
}

void ContextMenuPresenter::menuDidClose() { contextMenuWindow_.reset(); }

}  // namespace quillet
