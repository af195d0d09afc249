#include "Platform/memory/MenuTracker.h"

#include <utility>

namespace quillet::memory {

void MenuTracker::open(std::shared_ptr<Menu> menu, MenuKind kind, Point location) {
  if (!menu) {
    return;
  }
  if (shown_) {
    close();
  }
  shown_ = Shown{std::move(menu), kind, location};
  // Kept apart from shown_: whoever hears of the opening may close it.
  const std::shared_ptr<Menu> opened = shown_->menu;
  if (opened->delegate) {
    opened->delegate->menuWillOpen(*opened);
  }
  if (changed) {
    changed(Change::MenuOpened);
  }
}

bool MenuTracker::close() {
  if (!shown_) {
    return false;
  }
  std::shared_ptr<Menu> menu = shown_->menu;
  shown_.reset();
  if (changed) {
    changed(Change::MenuClosed);
  }
  if (menu->delegate) {
    menu->delegate->menuDidClose(*menu);
  }
  return true;
}

bool MenuTracker::choose(const std::vector<size_t>& path) {
  if (!shown_) {
    return false;
  }
  std::shared_ptr<Menu> menu = shown_->menu;
  const MenuItem* item = menu->itemAtPath(path);
  if (!item || item->isSeparatorItem || !item->enabled || !item->action || item->submenu) {
    return false;
  }
  // As on a desktop, the menu is gone before the chosen item's action runs.
  close();
  return menu->performActionForItemAtPath(path);
}

}  // namespace quillet::memory
