// GTK's own first start in a bare process, as the host makes it: prints
// the milliseconds that opening the display took.
#include <chrono>
#include <cstdio>
#include <gtk/gtk.h>

int main() {
  const auto started = std::chrono::steady_clock::now();
  // As the host opens it: X11, no OpenGL.
  g_setenv("GDK_GL", "disable", FALSE);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    return 1;
  }
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  return 0;
}
