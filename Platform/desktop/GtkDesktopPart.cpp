/*
 * Answers questions about GTK's state from its current defaults, read afresh on each call with
 * nothing cached.
 */
#include "Platform/desktop/GtkDesktopPart.h"

#include <gtk/gtk.h>

#include "Platform/desktop/GtkContextMenuWindow.h"

namespace quillet::desktop {

std::shared_ptr<ContextMenuWindow> GtkDesktopPart::makeContextMenuWindow() {
  return std::make_shared<DesktopContextMenuWindow>();
}

int GtkDesktopPart::doubleClickMilliseconds() {
  // Stays at 400 when GTK has no default settings object, which is the case without a default
  // screen.
  int milliseconds = 400;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-double-click-time", &milliseconds, nullptr);
  }
  return milliseconds;
}

int GtkDesktopPart::windowScale() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen != nullptr ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
}

bool GtkDesktopPart::hasVisibleWindows() {
  bool visible = false;
  // The list is the caller's to free, the windows in it are not.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* entry = toplevels; entry != nullptr; entry = entry->next) {
    GtkWindow* window = GTK_WINDOW(entry->data);
    // The type test leaves out GTK_WINDOW_POPUP windows, so an open menu alone does not count.
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
      visible = true;
    }
  }
  g_list_free(toplevels);
  return visible;
}

}  // namespace quillet::desktop
