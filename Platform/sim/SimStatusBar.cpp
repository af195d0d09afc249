/*
 * Plays a status item and its menus in memory. A click or right click without a replaced handler
 * leads to the tracker's open when the item has a menu; choose and close take the shown menu down
 * again. Setters store their value before they report the change, so a listener that reads the
 * item back finds the new state. The bar holds one current item, and replacing or removing it sets
 * that item's removed_ flag, after which its clicks, pop-ups and change reports do nothing.
 */
#include "Platform/sim/SimStatusBar.h"

namespace quillet::sim {

void SimMenuTracker::open(std::shared_ptr<Menu> menu, MenuKind kind, Point location) {
  if (!menu) {
    return;
  }
  // A menu still showing is closed first: opening B over A reports MenuClosed, calls A's
  // menuDidClose, then reports MenuOpened.
  if (shown_) {
    close();
  }
  shown_ = Shown{std::move(menu), kind, location};
  if (changed) {
    changed(SimChange::MenuOpened);
  }
}

bool SimMenuTracker::close() {
  if (!shown_) {
    return false;
  }
  // Keeps the menu alive past the reset for the delegate call below. Because shown_ is emptied
  // before any callback runs, a callback that calls close again gets false, not a second
  // menuDidClose.
  std::shared_ptr<Menu> menu = shown_->menu;
  shown_.reset();
  if (changed) {
    changed(SimChange::MenuClosed);
  }
  if (menu->delegate) {
    menu->delegate->menuDidClose(*menu);
  }
  return true;
}

bool SimMenuTracker::choose(const std::vector<size_t>& path) {
  if (!shown_) {
    return false;
  }
  std::shared_ptr<Menu> menu = shown_->menu;
  const MenuItem* item = menu->itemAtPath(path);
  // A refused choice leaves the menu open. The item pointer serves only this check; the action is
  // looked up again by path, since closing runs the delegate in between.
  if (!item || item->isSeparatorItem || !item->enabled || !item->action || item->submenu) {
    return false;
  }
  // As on a desktop, the menu is gone before the chosen item's action runs.
  close();
  return menu->performActionForItemAtPath(path);
}

void SimStatusItem::changed(SimChange what) {
  // A removed item still stores what its setters are given, but the bar no longer hears of it.
  if (!removed_ && bar_.changed) {
    bar_.changed(what);
  }
}

void SimStatusItem::setLength(double length) {
  length_ = length;
  changed(SimChange::Length);
}

void SimStatusItem::setTitle(const std::string& title) {
  title_ = title;
  // displayTitle prefers the attributed title, so an old one left here would hide the plain title
  // just set.
  attributedTitle_.reset();
  changed(SimChange::Title);
}

void SimStatusItem::setAttributedTitle(const StyledText& title) {
  attributedTitle_ = title;
  title_ = title.plainText();
  changed(SimChange::Title);
}

std::string SimStatusItem::displayTitle() const { return attributedTitle_ ? attributedTitle_->plainText() : title_; }

void SimStatusItem::setToolTip(const std::string& toolTip) {
  toolTip_ = toolTip;
  changed(SimChange::ToolTip);
}

void SimStatusItem::setImage(std::shared_ptr<Image> image) {
  image_ = std::move(image);
  changed(SimChange::Image);
}

void SimStatusItem::setAlternateImage(std::shared_ptr<Image> image) {
  alternateImage_ = std::move(image);
  changed(SimChange::AlternateImage);
}

void SimStatusItem::setMenu(std::shared_ptr<Menu> menu) {
  menu_ = std::move(menu);
  changed(SimChange::Menu);
}

void SimStatusItem::sendActionOn(uint64_t mask) {
  eventMask_ = mask;
  changed(SimChange::EventMask);
}

void SimStatusItem::popUpStatusItemMenu(std::shared_ptr<Menu> menu) {
  if (!removed_) {
    bar_.tracker_.open(std::move(menu), MenuKind::PopUpMenu);
  }
}

void SimStatusItem::click() {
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

void SimStatusItem::doubleClick() {
  if (removed_) {
    return;
  }
  // Noted before the click, whose action may change the menu. Without a menu, action_ runs and
  // then doubleAction_, unless the first removed the item.
  const bool opensMenu = static_cast<bool>(menu_);
  click();
  if (!opensMenu && !removed_) {
    if (Action action = doubleAction_) {
      action();
    }
  }
}

void SimStatusItem::rightMouseDown() {
  if (removed_) {
    return;
  }
  if (bar_.rightMouseDownHandler_) {
    // Copied so that the handler may install another while it runs. It replaces the menu as well:
    // menu_ is not opened after it.
    auto handler = bar_.rightMouseDownHandler_;
    handler(*this);
    return;
  }
  if (menu_) {
    bar_.tracker_.open(menu_, MenuKind::StatusItemMenu);
  }
}

std::shared_ptr<StatusItem> SimStatusBar::statusItemWithLength(double length) {
  if (item_) {
    item_->removed_ = true;  // a bar shows one item of the host's: the newest
  }
  item_ = std::make_shared<SimStatusItem>(*this, length);
  ++createdCount_;
  if (changed) {
    changed(SimChange::ItemCreated);
  }
  return item_;
}

void SimStatusBar::removeStatusItem(StatusItem& item) {
  // An item already replaced no longer matches, so its late removal cannot take down its
  // successor.
  if (item_.get() != &item) {
    return;
  }
  const std::optional<SimMenuTracker::Shown>& shown = tracker_.shown();
  if (shown && shown->kind != MenuKind::ContextMenu) {
    tracker_.close();  // a menu hanging from the item goes with it
  }
  // The host may still hold the item, and this flag is what keeps it quiet from now on.
  item_->removed_ = true;
  item_.reset();
  if (changed) {
    changed(SimChange::ItemRemoved);
  }
}

// A refusal keeps the earlier handler. An empty handler, where accepted, gives the right click
// back to the item's menu.
bool SimStatusBar::replaceRightMouseDownHandling(std::function<void(StatusItem& item)> handler) {
  if (!canReplaceRightMouseDown) {
    return false;
  }
  rightMouseDownHandler_ = std::move(handler);
  return true;
}

std::shared_ptr<ContextMenuWindow> SimContextMenus::makeContextMenuWindow() {
  ++windowsMade;
  return std::make_shared<SimContextMenuWindow>();
}

void SimContextMenus::popUpContextMenu(std::shared_ptr<Menu> menu, Point location, ContextMenuWindow& window) {
  // Set before open, so a listener told of MenuOpened can already read it.
  lastWindow = &window;
  tracker_.open(std::move(menu), MenuKind::ContextMenu, location);
}

// Recording and forwarding are independent: onCall runs even when recordCalls is off.
void SimHostTrace::handlerCall(std::string_view name, const List& given) {
  if (recordCalls) {
    calls.push_back(Call{std::string(name), given});
  }
  if (onCall) {
    onCall(name, given);
  }
}

}  // namespace quillet::sim
