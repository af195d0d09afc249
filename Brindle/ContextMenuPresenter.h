// Context menus, shown at a point of the screen the script chooses, from an
// invisible carrier window.
#pragma once

#include <memory>
#include <string>

#include "Library/Geometry.h"

namespace quillet {

class ContextMenus;
class ContextMenuWindow;
class InputState;
class Menu;
class RunLoop;
class ScreenList;

class ContextMenuPresenter {
 public:
  ContextMenuPresenter(RunLoop& runLoop, InputState& input, ScreenList& screens, ContextMenus& contextMenus)
      : runLoop_(runLoop), input_(input), screens_(screens), contextMenus_(contextMenus) {}

  /// Shows the built menu 0.1 seconds from now, so that the rest of the
  /// result is applied first.
  void scheduleContextMenu(std::shared_ptr<Menu> menu);
  /// Shows a built menu as a context menu at the place contextMenuX and
  /// contextMenuY ask for.
  void showContextMenu(std::shared_ptr<Menu> menu);
  /// Where showContextMenu puts a menu, in top-left coordinates.
  Point contextMenuPosition();

  /// The place the last MenuText built asked for ("---contextmenuposition"
  /// lines); empty texts mean the pointer.
  void setRequestedPosition(std::string x, std::string y);
  const std::string& contextMenuX() const { return contextMenuX_; }
  const std::string& contextMenuY() const { return contextMenuY_; }

  /// A menu closed: the carrier window goes with it.
  void menuDidClose();
  const std::shared_ptr<ContextMenuWindow>& contextMenuWindow() const { return contextMenuWindow_; }

 private:
  RunLoop& runLoop_;
  InputState& input_;
  ScreenList& screens_;
  ContextMenus& contextMenus_;
  std::string contextMenuX_;
  std::string contextMenuY_;
  std::shared_ptr<ContextMenuWindow> contextMenuWindow_;
};

}  // namespace quillet
