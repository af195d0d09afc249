/*
 * Brings up a display, a session bus and the test application in that order, and returns the first
 * failure as text. The environment is changed in this process itself, between the bus and the
 * application, because both addresses are known only once their servers run. Later waits search
 * the output gathered from the application.
 */
#include "tests/Atspi/AtspiSession.h"

#include <chrono>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// A call libatspi gives up on at its time-out leaves its pending D-Bus call
// behind (some 150 bytes of libdbus's per time-out): the frozen-application
// case makes one.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace quillet::test {

using namespace std::chrono_literals;

std::string AtspiSession::start(const std::vector<std::string>& arguments) {
  std::string error;
  display_ = std::make_unique<session::PrivateDisplay>();
  if (!display_->start(error)) {
    return "no X server (" + error + ")";
  }
  bus_ = std::make_unique<session::PrivateBus>();
  if (!bus_->start(error)) {
    return "no session bus (" + error + ")";
  }
  setenv("DISPLAY", display_->name().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  unsetenv("NO_AT_BRIDGE");
  unsetenv("WAYLAND_DISPLAY");
  std::vector<std::string> argv{QUILLET_ATSPI_TEST_APP};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  application_ = std::make_unique<session::Child>();
  // Either failure ends here: the child did not start, or "ready" was not seen within 20 seconds.
  if (!application_->start(argv, {}, error, false) ||
      !application_->readUntil([this] { return application_->out().find("ready") != std::string::npos; }, 20s)) {
    return "the test application did not start: " + error + application_->err();
  }
  return {};
}

bool AtspiSession::printed(const std::string& line) {
  // The newline ties the match to a line's end: "entry tick 1" is not satisfied by "entry tick
  // 12".
  return application_->readUntil([&] { return application_->out().find(line + "\n") != std::string::npos; }, 5s);
}

}  // namespace quillet::test
