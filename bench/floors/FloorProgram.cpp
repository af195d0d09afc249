// The floors the host's start-up and memory are measured beside: a bare GLib
// program (quillet_floor_glib: a main loop, nothing else linked) and a bare
// GTK program (quillet_floor_gtk: the display opened as the host opens it).
// Prints "ready" once its main loop runs; with "stay" it then keeps running
// until a signal ends it.
// Usage: quillet_floor_glib|quillet_floor_gtk [stay]
#include <glib.h>

#include <cstdio>
#include <cstring>
#ifdef QUILLET_FLOOR_GTK
#include <gtk/gtk.h>
#endif

int main(int argc, char** argv) {
  const bool stay = argc > 1 && std::strcmp(argv[1], "stay") == 0;
#ifdef QUILLET_FLOOR_GTK
  g_setenv("GDK_GL", "disable", FALSE);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    return 1;
  }
#endif
  g_idle_add(
      [](gpointer) -> gboolean {
        std::printf("ready\n");
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  if (!stay) {
    g_main_context_iteration(nullptr, TRUE);
    return 0;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
