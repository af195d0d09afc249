// Menus and menu items: a model the host builds and a backend shows. A
// backend may draw the menu itself or hand it to another process (a panel
// showing an exported menu), so the model holds only what the menu is, and
// the backend reports choices and closing back through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Library/StyledText.h"
#include "Platform/Image.h"

namespace quillet {

class Menu;
class MenuItem;

/// Check-mark states of a menu item.
enum MenuItemState : int {
  kMenuItemStateMixed = -1,
  kMenuItemStateOff = 0,
  kMenuItemStateOn = 1,
};

class MenuDelegate {
 public:
  virtual ~MenuDelegate() = default;
  /// The menu is about to be shown as a whole (the root of what opens).
  /// Every open is followed by one menuDidClose.
  virtual void menuWillOpen(Menu& /*menu*/) {}
  /// The menu, shown as a whole (the root of what was opened), has closed:
  /// after a choice, or dismissed without one.
  virtual void menuDidClose(Menu& menu) = 0;
};

class MenuItem {
 public:
  using Action = std::function<void(MenuItem& item)>;

  /// A separator line.
  static std::shared_ptr<MenuItem> separatorItem();

  std::string title;
  /// Shown instead of `title` when set.
  std::optional<StyledText> attributedTitle;
  int state = kMenuItemStateOff;
  int64_t tag = 0;
  bool enabled = true;
  std::string keyEquivalent;
  /// Drawn at the image's display size.
  std::shared_ptr<Image> image;
  std::shared_ptr<Menu> submenu;
  bool isSeparatorItem = false;
  /// What choosing the item does; an item without an action and without a
  /// submenu cannot be chosen.
  Action action;

  /// The title as plain text: the styled title's text when there is one.
  std::string displayTitle() const;
};

class Menu {
 public:
  std::string title;
  /// Off: items are enabled or disabled only by their own `enabled`.
  bool autoenablesItems = true;
  /// Told when this menu closes as the root of what was shown. Not owned.
  MenuDelegate* delegate = nullptr;
  std::vector<std::shared_ptr<MenuItem>> items;

  void addItem(std::shared_ptr<MenuItem> item) { items.push_back(std::move(item)); }
  size_t numberOfItems() const { return items.size(); }

  /// The item at `path` (indices from the root, into submenus); none when
  /// the path leads nowhere.
  MenuItem* itemAtPath(const std::vector<size_t>& path) const;
  /// Runs the action of the item at `path`: what a user's choice does. False,
  /// with nothing run, when the item does not exist, is a separator, is
  /// disabled, has no action or holds a submenu (which it opens instead).
  bool performActionForItemAtPath(const std::vector<size_t>& path) const;
};

}  // namespace quillet
