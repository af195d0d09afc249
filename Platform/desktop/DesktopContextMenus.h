// Context menus at a point of the screen, shown as GTK menus from a tiny
// invisible window the host holds while one is shown.
#pragma once

#include <functional>
#include <memory>

#include "Platform/StatusBar.h"
#include "Platform/desktop/DesktopCoordinates.h"
#include "Platform/desktop/GtkMenus.h"

namespace quillet::desktop {

/// The carrier of a context menu: an undecorated GTK popup window, 1 × 1 at
/// root (-1, -1), fully transparent (an RGBA visual when the screen has one,
/// opacity 0, nothing drawn), with an empty input shape so the pointer goes
/// through it, hinted as a utility window kept above and out of the task
/// bar and pager. A popup window takes no keyboard focus: the menu's own
/// grab gets the keys. Destroyed when released.
class DesktopContextMenuWindow final : public ContextMenuWindow {
 public:
  DesktopContextMenuWindow();
  ~DesktopContextMenuWindow() override;
  DesktopContextMenuWindow(const DesktopContextMenuWindow&) = delete;
  DesktopContextMenuWindow& operator=(const DesktopContextMenuWindow&) = delete;

  /// The GtkWindow, for tests.
  GtkWidget* widget() const { return window_; }
  /// Carrier windows alive in the process (all instances together).
  static int liveCount() { return liveCount_; }

 private:
  GtkWidget* window_;
  static inline int liveCount_ = 0;
};

class DesktopContextMenus final : public ContextMenus {
 public:
  /// `primaryMonitor` answers the primary monitor's rectangle in root
  /// coordinates, read anew for every menu (monitors change).
  DesktopContextMenus(GtkMenuPopper& popper, std::function<RootRect()> primaryMonitor)
      : popper_(popper), primaryMonitor_(std::move(primaryMonitor)) {}

  std::shared_ptr<ContextMenuWindow> makeContextMenuWindow() override;
  /// The menu's top-left corner goes to `location` (bottom-left coordinates)
  /// converted to the root window, moved to stay on its monitor. The menu is
  /// placed against the root window rather than attached to `window`: the
  /// host releases the carrier when the menu closes, before GTK is done with
  /// the menu, and an attached menu would outlive its attach widget.
  void popUpContextMenu(std::shared_ptr<Menu> menu, Point location, ContextMenuWindow& window) override;

 private:
  GtkMenuPopper& popper_;
  std::function<RootRect()> primaryMonitor_;
};

}  // namespace quillet::desktop
