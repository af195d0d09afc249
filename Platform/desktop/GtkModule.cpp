// The entry of the GTK module: GTK's display opened on its X11 backend, the
// GTK part over it.
#include <gtk/gtk.h>
#include <memory>
#include <string>

#include "Platform/desktop/GtkDesktopPart.h"

extern "C" QUILLET_GTK_EXPORT quillet::desktop::GtkPart* quillet_new_gtk_part(quillet::SystemLog* log,
                                                                              std::string* why) {
  // Menus and windows are placed at global coordinates, which only X11
  // gives a client (XWayland on a Wayland session).
  gdk_set_allowed_backends("x11");
  // GTK starts while scripts already run: the process's locale (which
  // formats their numbers) stays what it was at start.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    *why = std::string("GTK cannot open the display ") + (display != nullptr ? display : "");
    return nullptr;
  }
  return std::make_unique<quillet::desktop::GtkDesktopPart>(*log).release();
}
