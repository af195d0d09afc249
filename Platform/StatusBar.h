// The system status bar (the panel's tray area) and the host's item in it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Library/StyledText.h"
#include "Platform/Image.h"
#include "Platform/Menu.h"

namespace quillet {

/// Lengths of a status item besides a width in points.
inline constexpr double kVariableStatusItemLength = -1;
inline constexpr double kSquareStatusItemLength = -2;

/// Mouse events an item can send its action on.
enum StatusItemEventMask : uint64_t {
  kLeftMouseDownMask = 2,
  kLeftMouseUpMask = 4,
  kLeftMouseDraggedMask = 64,
  kPeriodicMask = 65536,
};

class StatusItem {
 public:
  using Action = std::function<void()>;

  virtual ~StatusItem() = default;

  virtual double length() const = 0;
  virtual void setLength(double length) = 0;
  /// A plain title replaces a styled one and the other way round.
  virtual void setTitle(const std::string& title) = 0;
  virtual void setAttributedTitle(const StyledText& title) = 0;
  virtual void setToolTip(const std::string& toolTip) = 0;
  /// None removes the image.
  virtual void setImage(std::shared_ptr<Image> image) = 0;
  /// Shown instead of the image while the item is highlighted (its menu is
  /// open). None removes it.
  virtual void setAlternateImage(std::shared_ptr<Image> image) = 0;
  /// While the item has a menu, a click opens the menu and sends no
  /// action. None removes the menu.
  virtual void setMenu(std::shared_ptr<Menu> menu) = 0;
  virtual std::shared_ptr<Menu> menu() const = 0;
  /// The image of `item`, an item of the menu set with setMenu (or of one
  /// of its submenus), changed after the menu was set (an image that
  /// arrived later): the item is shown anew, even while the menu is open.
  virtual void menuItemImageChanged(const MenuItem& item) = 0;
  /// Sent on a click (when there is no menu) and on a double click.
  virtual void setAction(Action action) = 0;
  virtual void setDoubleAction(Action action) = 0;
  virtual void setHighlightMode(bool highlight) = 0;
  /// The StatusItemEventMask bits the action is sent on.
  virtual void sendActionOn(uint64_t mask) = 0;
  /// Opens `menu` under the item at once, as if it were the item's menu.
  /// Returns without waiting: the choice runs the item's action and the
  /// closing tells the menu's delegate.
  virtual void popUpStatusItemMenu(std::shared_ptr<Menu> menu) = 0;
};

class StatusBar {
 public:
  virtual ~StatusBar() = default;
  /// A new item in the status bar, with no title, image or menu.
  virtual std::shared_ptr<StatusItem> statusItemWithLength(double length) = 0;
  /// Takes the item out of the status bar; it is not shown again.
  virtual void removeStatusItem(StatusItem& item) = 0;
  /// Replaces the status bar's own right-button handling of every item it
  /// makes by `handler`, which gets the item pressed. Answers false, with
  /// nothing changed, when the status bar cannot do that.
  virtual bool replaceRightMouseDownHandling(std::function<void(StatusItem& item)> handler) = 0;
};

/// The small invisible window a context menu is shown from.
class ContextMenuWindow {
 public:
  virtual ~ContextMenuWindow() = default;
};

class ContextMenus {
 public:
  virtual ~ContextMenus() = default;
  /// A borderless, fully transparent 1 × 1 window at (-1, -1) that ignores
  /// the mouse, at the status-window level, made the key window.
  virtual std::shared_ptr<ContextMenuWindow> makeContextMenuWindow() = 0;
  /// Shows `menu` as a context menu for a left-mouse-down at `location`
  /// (the platform's bottom-left coordinates) in `window`. Returns without
  /// waiting: a choice runs the item's action, and the closing tells the
  /// menu's delegate.
  virtual void popUpContextMenu(std::shared_ptr<Menu> menu, Point location, ContextMenuWindow& window) = 0;
};

}  // namespace quillet
