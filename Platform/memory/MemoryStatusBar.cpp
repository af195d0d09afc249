/*
 * Keeps the state a panel would show of the newest status item and turns simulated clicks into
 * actions or menus. The setters here store a value, then report a Change through the bar's
 * callback; menus go to the shared MenuTracker, which reports through its own. A replaced or
 * removed item may live on with its holder, but its flag stops reports and clicks. Items keep a
 * plain reference to the bar, so it must outlive their use.
 */
#include "Platform/memory/MemoryStatusBar.h"

namespace quillet::memory {

void MemoryStatusItem::changed(Change what) {
  if (!removed_ && bar_.changed) {
    bar_.changed(what);
  }
}

void MemoryStatusItem::setLength(double length) {
  length_ = length;
  changed(Change::Length);
}

void MemoryStatusItem::setTitle(const std::string& title) {
  title_ = title;
  // displayTitle prefers the styled title, so an old one would hide this text.
  attributedTitle_.reset();
  changed(Change::Title);
}

void MemoryStatusItem::setAttributedTitle(const StyledText& title) {
  attributedTitle_ = title;
  title_ = title.plainText();
  changed(Change::Title);
}

std::string MemoryStatusItem::displayTitle() const { return attributedTitle_ ? attributedTitle_->plainText() : title_; }

void MemoryStatusItem::setToolTip(const std::string& toolTip) {
  toolTip_ = toolTip;
  changed(Change::ToolTip);
}

void MemoryStatusItem::setImage(std::shared_ptr<Image> image) {
  image_ = std::move(image);
  changed(Change::Image);
}

void MemoryStatusItem::setAlternateImage(std::shared_ptr<Image> image) {
  alternateImage_ = std::move(image);
  changed(Change::AlternateImage);
}

void MemoryStatusItem::setMenu(std::shared_ptr<Menu> menu) {
  menu_ = std::move(menu);
  changed(Change::Menu);
}

void MemoryStatusItem::menuItemImageChanged(const MenuItem& /*item*/) {
  // The model is shown as it is; whoever shows it hears that it changed.
  if (menu_) {
    changed(Change::MenuItemImage);
  }
}

void MemoryStatusItem::sendActionOn(uint64_t mask) {
  eventMask_ = mask;
  changed(Change::EventMask);
}

void MemoryStatusItem::popUpStatusItemMenu(std::shared_ptr<Menu> menu) {
  if (!removed_) {
    bar_.tracker_.open(std::move(menu), MenuKind::PopUpMenu);
  }
}

void MemoryStatusItem::click() {
  if (removed_) {
    return;
  }
  if (menu_) {
    bar_.tracker_.open(menu_, MenuKind::StatusItemMenu);
    return;
  }
  if (Action action = action_) {  // a copy: the action may replace the item's actions
    action();
  }
}

void MemoryStatusItem::doubleClick() {
  if (removed_) {
    return;
  }
  // Read before the click, whose action may set or clear the menu.
  const bool opensMenu = static_cast<bool>(menu_);
  click();
  // The first click's action may also have removed the item.
  if (!opensMenu && !removed_) {
    if (Action action = doubleAction_) {
      action();
    }
  }
}

void MemoryStatusItem::rightMouseDown() {
  if (removed_) {
    return;
  }
  if (bar_.rightMouseDownHandler_) {
    // A copy, since the handler may install another one while it runs.
    auto handler = bar_.rightMouseDownHandler_;
    handler(*this);
    return;
  }
  if (menu_) {
    bar_.tracker_.open(menu_, MenuKind::StatusItemMenu);
  }
}

std::shared_ptr<StatusItem> MemoryStatusBar::statusItemWithLength(double length) {
  if (item_) {
    // Listeners get no ItemRemoved for the old item, so they must take ItemCreated as replacing
    // it.
    item_->removed_ = true;  // a bar shows one item of the host's: the newest
  }
  item_ = std::make_shared<MemoryStatusItem>(*this, length);
  ++createdCount_;
  if (changed) {
    changed(Change::ItemCreated);
  }
  return item_;
}

void MemoryStatusBar::removeStatusItem(StatusItem& item) {
  // An item already replaced or removed is ignored, so a late call cannot take down the newer one.
  if (item_.get() != &item) {
    return;
  }
  const std::optional<MenuTracker::Shown>& shown = tracker_.shown();
  // A context menu belongs to its window, not to the item, and stays open.
  if (shown && shown->kind != MenuKind::ContextMenu) {
    tracker_.close();  // a menu hanging from the item goes with it
  }
  item_->removed_ = true;
  // This may destroy the item, so `item` must not be used afterwards. Listeners told below already
  // find item() null.
  item_.reset();
  if (changed) {
    changed(Change::ItemRemoved);
  }
}

bool MemoryStatusBar::replaceRightMouseDownHandling(std::function<void(StatusItem& item)> handler) {
  if (!canReplaceRightMouseDown) {
    return false;
  }
  // An empty handler brings back the item's own menu on a right press.
  rightMouseDownHandler_ = std::move(handler);
  return true;
}

}  // namespace quillet::memory
