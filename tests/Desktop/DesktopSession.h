// The desktop session the desktop backend's tests run in: a private X server (Xvfb), a private session
// bus and a window manager (openbox, for the EWMH properties), started once per test process before GTK,
// and the helpers the tests share.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace quillet::test {

struct DesktopSession {
  /// Empty when the session is up; otherwise why not, which every DesktopTest reports as its skip.
  std::string unavailable;
  /// ":N"
  std::string display;
  std::string busAddress;
  /// Whether a window manager runs (openbox).
  bool windowManager = false;
};

/// The session of this test process.
const DesktopSession& desktopSession();

/// Runs GLib's default main context until `done()` holds or `timeout` has passed; answers `done()`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
/// Runs GLib's default main context for `duration`.
void pumpFor(std::chrono::milliseconds duration);

/// Base of every test that needs the desktop session: skips, with the reason, when it is not up.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktopSession().unavailable.empty()) {
      GTEST_SKIP() << "no desktop session for this test: " << desktopSession().unavailable;
    }
  }
};

}  // namespace quillet::test
