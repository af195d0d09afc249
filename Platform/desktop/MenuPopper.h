// Menus the host's own process draws (GTK menus), for the menus a panel does
// not show by itself.
#pragma once

#include <functional>
#include <memory>

#include "Library/Geometry.h"
#include "Platform/Menu.h"

namespace quillet::desktop {

class MenuPopper {
 public:
  virtual ~MenuPopper() = default;
  /// Shows `menu` at the pointer, the place nearest the status item that a
  /// client of the panel can know. Returns at once. Any menu this popper
  /// shows is closed first. When the menu closes, `closed` runs, then the
  /// menu's delegate is told (menuDidClose); a chosen item's action runs
  /// after both.
  virtual void popUpAtPointer(std::shared_ptr<Menu> menu, std::function<void()> closed) = 0;
  /// The same at `rootPoint`, a point in root-window coordinates, where the
  /// menu's top-left corner goes (moved to stay on its monitor).
  virtual void popUpAt(std::shared_ptr<Menu> menu, Point rootPoint, std::function<void()> closed) = 0;
  /// Closes the menu shown, if any, as a dismissal.
  virtual void closeMenu() = 0;
  /// Whether a menu is shown.
  virtual bool isShowing() const = 0;
};

}  // namespace quillet::desktop
