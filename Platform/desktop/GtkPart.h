// The desktop backend's GTK part, in a module of its own (quillet_gtk) that
// is loaded with the first pop-up or context menu: until then the host maps
// no GTK or GDK library. The module opens its own GDK connection, which
// serves only its windows and menus; everything else of the backend runs on
// its plain X connection.
#pragma once

#include <memory>
#include <string>

#include "Platform/SystemLog.h"
#include "Platform/desktop/MenuPopper.h"

#define QUILLET_GTK_EXPORT __attribute__((visibility("default")))

namespace quillet {
class ContextMenuWindow;
}

namespace quillet::desktop {

class GtkPart {
 public:
  virtual ~GtkPart() = default;
  /// The GTK menus, shown at the pointer or at a root-window point.
  virtual MenuPopper& popper() = 0;
  /// A new invisible carrier window for a context menu.
  virtual std::shared_ptr<ContextMenuWindow> makeContextMenuWindow() = 0;
  /// GTK's double-click time in milliseconds.
  virtual int doubleClickMilliseconds() = 0;
  /// GDK's window scale.
  virtual int windowScale() = 0;
  /// Whether a normal toplevel window of GTK is visible.
  virtual bool hasVisibleWindows() = 0;
};

/// The module that holds the GTK part.
inline constexpr const char* kGtkModule = "quillet_gtk";

/// Opens GTK's display (its X11 backend) and makes the part, which the
/// caller owns; null, with the reason in `why`, when GTK cannot start.
/// `log` outlives the part.
using NewGtkPart = GtkPart* (*)(SystemLog* log, std::string* why);
inline constexpr const char* kNewGtkPartEntry = "quillet_new_gtk_part";

}  // namespace quillet::desktop
