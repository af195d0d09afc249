#include "Platform/desktop/GtkContextMenuWindow.h"

#include <gtk/gtk.h>

namespace quillet::desktop {

namespace {

// Clears to fully transparent: with an RGBA visual and a compositor nothing
// at all shows, and without one the single pixel sits off the screen.
gboolean drawNothing(GtkWidget*, cairo_t* cairo, void*) {
  cairo_set_source_rgba(cairo, 0, 0, 0, 0);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cairo);
  return TRUE;
}

}  // namespace

DesktopContextMenuWindow::DesktopContextMenuWindow() : window_(gtk_window_new(GTK_WINDOW_POPUP)) {
  g_object_ref_sink(window_);
  ++liveCount_;
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_default_size(window, 1, 1);
  gtk_widget_set_size_request(window_, 1, 1);
  gtk_window_move(window, -1, -1);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_accept_focus(window, FALSE);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
    gtk_widget_set_visual(window_, visual);
  }
  gtk_widget_set_app_paintable(window_, TRUE);
  g_signal_connect(window_, "draw", G_CALLBACK(drawNothing), nullptr);
  gtk_widget_set_opacity(window_, 0);
  cairo_region_t* nowhere = cairo_region_create();
  gtk_widget_input_shape_combine_region(window_, nowhere);
  cairo_region_destroy(nowhere);
  gtk_widget_show(window_);
  // GTK leaves a window with an RGBA visual to its painting; the opacity is
  // also set on the X window, for compositors and for windows without one.
  if (GdkWindow* gdkWindow = gtk_widget_get_window(window_)) {
    gdk_window_set_opacity(gdkWindow, 0);
  }
  // Asked for by size only: GTK may have grown the window to its minimum
  // while showing, so the size is set once more.
  gtk_window_resize(window, 1, 1);
}

DesktopContextMenuWindow::~DesktopContextMenuWindow() {
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  --liveCount_;
}

}  // namespace quillet::desktop
