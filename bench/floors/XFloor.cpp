// The X floor of the desktop start-up: a program that only opens the X
// display (the server's first reply included) and prints "ready".
// Usage: quillet_floor_x
#include <cstdio>

#include <X11/Xlib.h>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  XCloseDisplay(display);
  return 0;
}
