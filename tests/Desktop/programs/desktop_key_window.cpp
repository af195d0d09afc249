// A window of another process that reports the keys it gets: opens one
// plain X window, takes the input focus once it is mapped, prints "ready"
// on standard output, then "key KEYCODE STATE" for every key press it
// receives, until it is killed.
#include <cstdio>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "desktop_key_window: no display\n");
    return 1;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 300, 200, 0, 0, 0);
  XStoreName(display, window, "desktop key window");
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask | FocusChangeMask);
  XMapRaised(display, window);
  bool ready = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && !ready) {
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
      XSync(display, False);
    } else if (event.type == FocusIn && !ready) {
      ready = true;
      std::printf("ready\n");
      std::fflush(stdout);
    } else if (event.type == KeyPress) {
      std::printf("key %u %u\n", event.xkey.keycode, event.xkey.state);
      std::fflush(stdout);
    }
  }
}
