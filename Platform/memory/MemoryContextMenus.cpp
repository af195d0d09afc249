/*
 * Makes and counts carrier windows, and passes each context menu to the shared tracker, which
 * closes a menu already shown.
 */
#include "Platform/memory/MemoryContextMenus.h"

namespace quillet::memory {

std::shared_ptr<ContextMenuWindow> MemoryContextMenus::makeContextMenuWindow() {
  ++windowsMade;
  return std::make_shared<MemoryContextMenuWindow>();
}

void MemoryContextMenus::popUpContextMenu(std::shared_ptr<Menu> menu, Point location, ContextMenuWindow& window) {
  // Set before the opening is reported, so listeners can read it.
  lastWindow = &window;
  tracker_.open(std::move(menu), MenuKind::ContextMenu, location);
}

}  // namespace quillet::memory
