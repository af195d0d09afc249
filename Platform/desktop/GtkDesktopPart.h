// The GTK part itself, over a display GTK has opened: its menus, their
// carrier windows and GTK's settings.
#pragma once

#include <memory>

#include "Platform/desktop/GtkMenus.h"
#include "Platform/desktop/GtkPart.h"

namespace quillet::desktop {

class GtkDesktopPart final : public GtkPart {
 public:
  /// GTK is initialised already.
  explicit GtkDesktopPart(SystemLog& log) : popper_(log) {}

  MenuPopper& popper() override { return popper_; }
  /// The popper as what it is, for tests.
  GtkMenuPopper& gtkPopper() { return popper_; }
  std::shared_ptr<ContextMenuWindow> makeContextMenuWindow() override;
  int doubleClickMilliseconds() override;
  int windowScale() override;
  bool hasVisibleWindows() override;

 private:
  GtkMenuPopper popper_;
};

}  // namespace quillet::desktop
