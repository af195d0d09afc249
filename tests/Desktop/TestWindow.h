// desktop_test_window (tests/Desktop/programs) in a process of its own: a window of another application, as
// the tests of screens and running applications need one.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace quillet::test {

class TestWindow {
 public:
  /// Starts the program with `arguments` (its options: --title, --class, --instance, --app-id,
  /// --strut-top ...).
  explicit TestWindow(const std::vector<std::string>& arguments);
  /// Kills the process.
  ~TestWindow() { stop(); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  pid_t pid() const { return pid_; }
  /// Whether the window has said it is mapped; never blocks.
  bool ready();
  /// Runs the main loop until the window says it is mapped, at most 10 s.
  bool waitReady();
  /// Everything the program has printed so far (read without blocking).
  const std::string& said() {
    ready();
    return said_;
  }
  /// Kills the process now: its window goes.
  void stop();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string said_;
};

}  // namespace quillet::test
