// A picture of the X display for the documentation: optionally clicks at a
// point first (XTest), waits, then saves the root window, or a part of it,
// as PNG.
//   shoot OUT.png [--click X Y] [--wait MS] [--crop X Y W H]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shoot OUT.png [--click X Y] [--wait MS] [--crop X Y W H]\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "shoot: cannot open the display\n");
    return 1;
  }
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--click") == 0 && i + 2 < argc) {
      const int x = std::atoi(argv[++i]);
      const int y = std::atoi(argv[++i]);
      XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
      XSync(display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XSync(display, False);
    } else if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--crop") == 0 && i + 4 < argc) {
      cropX = std::atoi(argv[++i]);
      cropY = std::atoi(argv[++i]);
      cropWidth = std::atoi(argv[++i]);
      cropHeight = std::atoi(argv[++i]);
    }
  }
  GdkWindow* root = gdk_get_default_root_window();
  if (cropWidth <= 0 || cropHeight <= 0) {
    cropWidth = gdk_window_get_width(root);
    cropHeight = gdk_window_get_height(root);
  }
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, cropX, cropY, cropWidth, cropHeight);
  if (picture == nullptr || !gdk_pixbuf_save(picture, argv[1], "png", nullptr, nullptr)) {
    std::fprintf(stderr, "shoot: cannot save %s\n", argv[1]);
    return 1;
  }
  g_object_unref(picture);
  return 0;
}
