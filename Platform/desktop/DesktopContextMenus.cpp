/*
 * Takes carrier windows from the GTK part but shows menus through the popper, at points converted
 * to root coordinates.
 */
#include "Platform/desktop/DesktopContextMenus.h"

#include <utility>

namespace quillet::desktop {

std::shared_ptr<ContextMenuWindow> DesktopContextMenus::makeContextMenuWindow() {
  if (GtkPart* part = gtk_.part()) {
    return part->makeContextMenuWindow();
  }
  return std::make_shared<ContextMenuWindow>();
}

void DesktopContextMenus::popUpContextMenu(std::shared_ptr<Menu> menu, Point location, ContextMenuWindow&) {
  const RootRect primary = primaryMonitor_ ? primaryMonitor_() : RootRect{};
  // With a 1920x1080 primary at root (0, 0), location (100, 200) becomes root (100, 880).
  popper_.popUpAt(std::move(menu), rootFromBottomLeft(location, primary), {});
}

}  // namespace quillet::desktop
