// desktop_tests' entry: starts the private desktop session before GTK or GDBus start any thread, then
// runs the tests in it.
#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/Desktop/DesktopSession.h"
#include "tests/session/MainLoopPump.h"
#include "tests/session/PrivateSession.h"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig's caches live until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace quillet::test {

namespace {

// Filled in by startSession() before RUN_ALL_TESTS() and only read from then on, through
// desktopSession(). An empty unavailable is what lets a DesktopTest run.
DesktopSession gSession;
// Stopped, in reverse order, when the process ends.
std::unique_ptr<session::PrivateDisplay> gDisplay;
std::unique_ptr<session::PrivateBus> gBus;
std::unique_ptr<session::Child> gWindowManager;

// Every probe opens and closes a connection of its own, so a display that does not answer simply
// counts as "not up" and the caller can ask again.
bool windowManagerIsUp(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) {
    return false;
  }
  const Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Success alone proves nothing: Xlib also returns it for a property that does not exist, with a
  // count of 0. One item read means a window manager has put its check window on the root.
  const bool up = XGetWindowProperty(connection, DefaultRootWindow(connection), check, 0, 1, False, XA_WINDOW, &type,
                                     &format, &count, &after, &data) == Success &&
                  count == 1;
  if (data != nullptr) {
    XFree(data);
  }
  XCloseDisplay(connection);
  return up;
}

bool listingOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
      return true;
    }
  }
  return false;
}

// Display, bus, environment, window manager and GTK come up in that order, each needing the ones
// before. A failed X server, bus or GTK fills in unavailable, which skips the tests; a missing
// window manager is only reported.
void startSession() {
  std::string error;
  gDisplay = std::make_unique<session::PrivateDisplay>();
  if (!gDisplay->start(error)) {
    gSession.unavailable = "no X server could be started (" + error + "); install xvfb";
    return;
  }
  gSession.display = gDisplay->name();
  gBus = std::make_unique<session::PrivateBus>();
  if (!gBus->start(error)) {
    gSession.unavailable = "no session bus could be started (" + error + "); install dbus";
    return;
  }
  gSession.busAddress = gBus->address();
  // Set ahead of gtk_init_check(), which reads DISPLAY and GDK_BACKEND, and replacing inherited
  // values, so that the tests do not reach the developer's own desktop.
  setenv("DISPLAY", gSession.display.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", gSession.busAddress.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  // Accessibility stays off the bus, and settings in memory rather than in a dconf database.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);

  // Openbox now and then ends at once when many start together on one machine (parallel test processes):
  // a new attempt then succeeds.
  std::string windowManagerProblem;
  // Only an openbox that started and then failed to come up is tried again; one that cannot be
  // started at all ends the loop.
  for (int attempt = 0; attempt < 3 && !gSession.windowManager; ++attempt) {
    gWindowManager = std::make_unique<session::Child>();
    if (!gWindowManager->start({"openbox", "--sm-disable"}, {}, error, true)) {
      windowManagerProblem = error;
      break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 20 ms until the window manager answers, 10 seconds have passed or the process
    // has ended, so an early exit does not cost the full wait.
    while (!windowManagerIsUp(gSession.display) && std::chrono::steady_clock::now() < deadline &&
           !gWindowManager->hasEnded()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop may have ended for any of its three reasons, so the display is asked once more and
    // that answer decides.
    gSession.windowManager = windowManagerIsUp(gSession.display);
    if (!gSession.windowManager) {
      const int status = gWindowManager->terminate(std::chrono::seconds(5));
      windowManagerProblem =
          "openbox did not come up (exit status " + std::to_string(status) + ") " + gWindowManager->err();
    }
  }
  // Not a reason to skip: tests read windowManager and adapt, as moveWindow() does by calling
  // XMoveWindow() directly.
  if (!gSession.windowManager) {
    std::fprintf(stderr, "desktop_tests: no window manager: %s\n", windowManagerProblem.c_str());
  }
  // Unlike gtk_init(), this returns false instead of ending the process, so the failure can become
  // a skip reason.
  if (!gtk_init_check(nullptr, nullptr)) {
    gSession.unavailable = "GTK could not open the display " + gSession.display;
  }
}

}  // namespace

const DesktopSession& desktopSession() { return gSession; }

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return session::pumpUntil(done, timeout);
}

void pumpFor(std::chrono::milliseconds duration) { session::pumpFor(duration); }

}  // namespace quillet::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!quillet::test::listingOnly(argc, argv)) {
    quillet::test::startSession();
    // A missing session does not fail the run: the reason is printed once here, and each
    // DesktopTest then skips with it.
    if (!quillet::test::desktopSession().unavailable.empty()) {
      std::fprintf(stderr, "desktop_tests: skipping: %s\n", quillet::test::desktopSession().unavailable.c_str());
    }
  }
  return RUN_ALL_TESTS();
}
