#include "Platform/Menu.h"

namespace quillet {

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
  auto item = std::make_shared<MenuItem>();
  item->isSeparatorItem = true;
  item->enabled = false;
  return item;
}

std::string MenuItem::displayTitle() const { return attributedTitle ? attributedTitle->plainText() : title; }

MenuItem* Menu::itemAtPath(const std::vector<size_t>& path) const {
  const Menu* menu = this;
  MenuItem* item = nullptr;
  for (size_t index : path) {
    if (!menu || index >= menu->items.size()) {
      return nullptr;
    }
    item = menu->items[index].get();
    menu = item->submenu.get();
  }
  return item;
}

bool Menu::performActionForItemAtPath(const std::vector<size_t>& path) const {
  MenuItem* item = itemAtPath(path);
  if (!item || item->isSeparatorItem || !item->enabled || !item->action || item->submenu) {
    return false;
  }
  // The item may be dropped by its own action (a script that replaces the
  // menu), so it is kept alive until the action returns.
  std::shared_ptr<MenuItem> keep;
  const Menu* menu = this;
  for (size_t index : path) {
    keep = menu->items[index];
    menu = keep->submenu.get();
  }
  MenuItem::Action action = keep->action;
  action(*keep);
  return true;
}

}  // namespace quillet
