/*
 * Runs a helper program as a child process, gathers its output through a pipe without blocking,
 * and looks there for the line that says it is ready.
 */
#include "tests/Desktop/TestWindow.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <sys/wait.h>

#include "tests/Desktop/DesktopSession.h"
#include "tests/support/ChildProcess.h"

namespace quillet::test {

TestWindow::TestWindow(const std::vector<std::string>& arguments) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return;
  }
  pid_ = spawnProgram(std::string(QUILLET_TEST_PROGRAM_DIR) + "/desktop_test_window", arguments, {}, -1, fds[1], -1);
  // The child has its own copy; with ours open, read() would never see the end of the output.
  close(fds[1]);
  output_ = fds[0];
}

bool TestWindow::ready() {
  pollfd request{output_, POLLIN, 0};
  while (output_ >= 0 && poll(&request, 1, 0) > 0) {
    char buffer[64];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    said_.append(buffer, static_cast<size_t>(got));
  }
  return said_.find("ready\n") != std::string::npos;
}

bool TestWindow::waitReady() {
  return pumpUntil([this] { return ready(); }, std::chrono::seconds(10));
}

void TestWindow::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Reaps the child, so no zombie remains once the pid is forgotten.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
}

}  // namespace quillet::test
