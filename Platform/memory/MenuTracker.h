// The one menu shown at a time, whichever kind it is, kept as plain state
// for whoever shows it (the headless console, a test), with the user's
// choice and dismissal as calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Library/Geometry.h"
#include "Platform/Menu.h"

namespace quillet::memory {

/// How a shown menu came to be shown.
enum class MenuKind : uint8_t {
  StatusItemMenu,  ///< the item's own menu, opened by a click
  PopUpMenu,       ///< popped up under the item by the host
  ContextMenu,     ///< shown at a point by the host
};

/// What changed, for whoever shows the model.
enum class Change : uint8_t {
  ItemCreated,
  ItemRemoved,
  Length,
  Title,
  ToolTip,
  Image,
  AlternateImage,
  Menu,
  /// An item of the item's menu got its image late.
  MenuItemImage,
  EventMask,
  MenuOpened,
  MenuClosed,
};

/// The one menu shown at a time. Showing another closes the first.
class MenuTracker {
 public:
  struct Shown {
    std::shared_ptr<Menu> menu;
    MenuKind kind;
    /// For a context menu: where, in bottom-left coordinates.
    Point location;
  };

  void open(std::shared_ptr<Menu> menu, MenuKind kind, Point location = {});
  /// Chooses the item at `path` in the shown menu: the menu closes (its
  /// delegate is told), then the item's action runs. False, with the menu
  /// left open, when there is no such item or it cannot be chosen.
  bool choose(const std::vector<size_t>& path);
  /// Dismisses the shown menu without a choice. False when none is shown.
  bool close();
  const std::optional<Shown>& shown() const { return shown_; }

  std::function<void(Change)> changed;

 private:
  std::optional<Shown> shown_;
};

}  // namespace quillet::memory
