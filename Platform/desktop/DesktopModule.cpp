// The entries of the desktop module: the backend chooser loads this module
// only when it chooses the desktop, so a headless host maps no GTK, GDK,
// X11 or dbusmenu library at all.
#include "Platform/desktop/DesktopModule.h"

#include <memory>
#include <optional>
#include <string>

#include "Platform/desktop/DesktopBackend.h"

extern "C" QUILLET_DESKTOP_EXPORT bool quillet_desktop_unavailable(std::string* why) {
  std::optional<std::string> reason = quillet::desktop::desktopUnavailable();
  if (reason) {
    *why = *reason;
  }
  return reason.has_value();
}

extern "C" QUILLET_DESKTOP_EXPORT quillet::Backend* quillet_new_desktop_backend(const std::string* bundlePath) {
  return std::make_unique<quillet::desktop::DesktopBackend>(*bundlePath).release();
}
