// Context menus at a point of the screen, shown as GTK menus from a tiny
// invisible window (GtkContextMenuWindow.h) the host holds while one is
// shown. Both come from the GTK part, loaded with the first of them.
#pragma once

#include <functional>
#include <memory>

#include "Platform/StatusBar.h"
#include "Platform/desktop/DesktopCoordinates.h"
#include "Platform/desktop/GtkLoader.h"
#include "Platform/desktop/MenuPopper.h"

namespace quillet::desktop {

class DesktopContextMenus final : public ContextMenus {
 public:
  /// `primaryMonitor` answers the primary monitor's rectangle in root
  /// coordinates, read anew for every menu (monitors change).
  DesktopContextMenus(GtkLoader& gtk, MenuPopper& popper, std::function<RootRect()> primaryMonitor)
      : gtk_(gtk), popper_(popper), primaryMonitor_(std::move(primaryMonitor)) {}

  /// The GTK part's carrier window; without the part, a window of nothing
  /// (the menu shown from it is not shown either).
  std::shared_ptr<ContextMenuWindow> makeContextMenuWindow() override;
  /// The menu's top-left corner goes to `location` (bottom-left coordinates)
  /// converted to the root window, moved to stay on its monitor. The menu is
  /// placed against the root window rather than attached to `window`: the
  /// host releases the carrier when the menu closes, before GTK is done with
  /// the menu, and an attached menu would outlive its attach widget.
  void popUpContextMenu(std::shared_ptr<Menu> menu, Point location, ContextMenuWindow& window) override;

 private:
  GtkLoader& gtk_;
  MenuPopper& popper_;
  std::function<RootRect()> primaryMonitor_;
};

}  // namespace quillet::desktop
