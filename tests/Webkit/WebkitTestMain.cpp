// webkit_tests' entry: one private X server, session bus and window manager
// (openbox) for the whole program (WebKit's processes start once and serve
// every test), started before GTK or GDBus start any thread. With
// QUILLET_TEST_WITHOUT_WINDOW_MANAGER set, no window manager is started.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/Webkit/WebkitSession.h"
#include "tests/session/PrivateSession.h"

namespace quillet::test {

namespace {

std::string gUnavailable;
std::unique_ptr<session::PrivateDisplay> gDisplay;
std::unique_ptr<session::PrivateBus> gBus;
std::unique_ptr<session::Child> gWindowManager;
bool gHaveWindowManager = false;

// Whether a window manager names itself on the root window.
bool windowManagerIsUp() {
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  const bool up =
      gdk_property_get(gdk_get_default_root_window(), gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK"),
                       GDK_NONE, 0, 1, FALSE, &type, &format, &length, &data) &&
      data != nullptr && length > 0;
  g_free(data);
  return up;
}

// Openbox now and then ends at once when many start together on one
// machine: a new attempt then succeeds.
void startWindowManager() {
  for (int attempt = 0; attempt < 3 && !gHaveWindowManager; ++attempt) {
    std::string error;
    gWindowManager = std::make_unique<session::Child>();
    if (!gWindowManager->start({"openbox", "--sm-disable"}, {}, error, true)) {
      std::fprintf(stderr, "webkit_tests: no window manager: %s\n", error.c_str());
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!windowManagerIsUp() && std::chrono::steady_clock::now() < deadline && !gWindowManager->hasEnded()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    gHaveWindowManager = windowManagerIsUp();
    if (!gHaveWindowManager) {
      gWindowManager->terminate(std::chrono::seconds(5));
    }
  }
  if (!gHaveWindowManager) {
    std::fprintf(stderr, "webkit_tests: openbox did not come up\n");
  }
}

void startSession() {
  std::string error;
  gDisplay = std::make_unique<session::PrivateDisplay>();
  if (!gDisplay->start(error)) {
    gUnavailable = "no X server could be started (" + error + "); install xvfb";
    return;
  }
  gBus = std::make_unique<session::PrivateBus>();
  if (!gBus->start(error)) {
    gUnavailable = "no session bus could be started (" + error + "); install dbus";
    return;
  }
  setenv("DISPLAY", gDisplay->name().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", gBus->address().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // The page servers of the tests are on 127.0.0.1.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("all_proxy");
  unsetenv("ALL_PROXY");
  if (!gtk_init_check(nullptr, nullptr)) {
    gUnavailable = "GTK could not open the display " + gDisplay->name();
    return;
  }
  if (std::getenv("QUILLET_TEST_WITHOUT_WINDOW_MANAGER") == nullptr) {
    startWindowManager();
  }
}

bool listingOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
      return true;
    }
  }
  return false;
}

void stopSession() {
  gWindowManager.reset();
  gBus.reset();
  gDisplay.reset();
}

}  // namespace

const std::string& webkitSessionUnavailable() { return gUnavailable; }

bool webkitWindowManager() { return gHaveWindowManager; }

}  // namespace quillet::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!quillet::test::listingOnly(argc, argv)) {
    quillet::test::startSession();
    if (!quillet::test::webkitSessionUnavailable().empty()) {
      std::fprintf(stderr, "webkit_tests: skipping: %s\n", quillet::test::webkitSessionUnavailable().c_str());
    }
  }
  const int status = RUN_ALL_TESTS();
  // WebKit's processes and the bridge end with the process; GTK objects are
  // not torn down one by one.
  std::fflush(nullptr);
  quillet::test::stopSession();
  std::_Exit(status);
}
