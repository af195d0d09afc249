// webkit_tests' entry: one private X server and session bus for the whole
// program (WebKit's processes start once and serve every test), started
// before GTK or GDBus start any thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>
#include <memory>

#include <gtest/gtest.h>

#include "tests/Webkit/WebkitSession.h"
#include "tests/session/PrivateSession.h"

namespace quillet::test {

namespace {

std::string gUnavailable;
std::unique_ptr<session::PrivateDisplay> gDisplay;
std::unique_ptr<session::PrivateBus> gBus;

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
  gBus.reset();
  gDisplay.reset();
}

}  // namespace

const std::string& webkitSessionUnavailable() { return gUnavailable; }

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
