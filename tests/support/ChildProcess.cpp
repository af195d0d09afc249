/*
 * Starts a program with posix_spawn, collects what it writes to stderr through a pipe, and turns
 * the way it ended into an ExitStatus. ChildProcess holds the read end of that pipe; waitForOutput
 * and waitForExit both pull data through readSome into one buffer, each under a deadline fixed on
 * entry. Once the child is reaped its status is kept in exit_, and from then on signals and
 * further waits leave the process id alone.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace quillet::test {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and stops at 0, because poll takes a negative time-out as
// "wait forever". With 0.4 ms left it answers 0, which the callers treat as expired.
int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point deadlineAfter(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A child that calls exit(3) gives exited true and code 3; one ended by signal 11 gives exited
// false, signalNumber 11 and a code still at -1.
ExitStatus statusFromWait(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signalNumber = WTERMSIG(status);
  }
  return result;
}

}  // namespace

std::string mappedFiles(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  std::string files;
  while (std::getline(maps, line)) {
    // The path is the last field of a line and the fields before it hold no slash. Anonymous
    // mappings and names such as [heap] have none and are skipped; a file mapped in several
    // segments is listed once for each.
    const size_t slash = line.find('/');
    if (slash != std::string::npos) {
      files += line.substr(slash) + "\n";
    }
  }
  return files;
}

std::string describe(const std::optional<ExitStatus>& status) {
  if (!status) {
    return "no exit (killed after the time-out)";
  }
  return status->exited ? "exit " + std::to_string(status->code) : "signal " + std::to_string(status->signalNumber);
}

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, int stdinFd, int stdoutFd, int stderrFd) {
  std::vector<std::string> environmentLines;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view line(*entry);
    std::string name(line.substr(0, line.find('=')));
    // Inherited entries that the test overrides are left out rather than followed by a second one,
    // since a lookup would find the first. The runner's own QUILLET_BACKEND is dropped in any
    // case.
    if (!environment.contains(name) && name != "QUILLET_BACKEND") {
      environmentLines.emplace_back(line);
    }
  }
  for (const auto& [name, value] : environment) {
    environmentLines.push_back(name);
    environmentLines.back().append("=").append(value);
  }
  // A host under test never puts its item on the desktop of whoever runs the
  // tests, unless the test asks for a backend itself.
  if (!environment.contains("QUILLET_BACKEND")) {
    environmentLines.emplace_back("QUILLET_BACKEND=headless");
  }
  // These pointers lead into the strings of environmentLines, so that vector must not grow or
  // change from here until posix_spawn returns. The same holds for argv and argvStrings.
  std::vector<char*> envp;
  envp.reserve(environmentLines.size() + 1);
  for (std::string& line : environmentLines) {
    envp.push_back(line.data());
  }
  envp.push_back(nullptr);

  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argvStrings.size() + 1);
  for (std::string& argument : argvStrings) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int fds[3] = {stdinFd, stdoutFd, stderrFd};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] < 0) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
      // The copy made by dup2 does not inherit close-on-exec, so a pipe end opened with O_CLOEXEC
      // reaches the child just as its standard descriptor.
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    }
  }
  // The child starts with the default dispositions and no blocked signals,
  // whatever the test runner set up for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags the mask and the set of default signals stored above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // The program is taken as a path, with no search on PATH. A failure comes back as the return
  // value, not in errno.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
  int fds[2];
  // Close-on-exec keeps both ends out of other children; one that held the write end would put off
  // end of file here.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return;
  }
  const pid_t pid = spawnProgram(program, arguments, environment, -1, -1, fds[1]);
  // The parent's copy of the write end has to go, or the read end would not reach end of file when
  // the child ends.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  pid_ = pid;
  stderrFd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_) {
    killAndReap();
  }
  if (stderrFd_ >= 0) {
    close(stderrFd_);
  }
}

bool ChildProcess::readSome(int timeoutMs) {
  if (stderrClosed_ || stderrFd_ < 0) {
    return false;
  }
  pollfd request{stderrFd_, POLLIN, 0};
  // poll also wakes for a hang-up with no data; the read below then returns 0, which marks the
  // end.
  const int ready = poll(&request, 1, timeoutMs);
  if (ready <= 0) {
    return true;  // nothing yet (or interrupted): not the end
  }
  char buffer[4096];
  const ssize_t got = read(stderrFd_, buffer, sizeof buffer);
  if (got > 0) {
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
    return true;
  }
  stderrClosed_ = true;
  return false;
}

// Searches everything read so far, so text that came in earlier or was split over two reads is
// found. A time-out of 0 looks at the buffer without reading more.
bool ChildProcess::waitForOutput(std::string_view text, double timeoutSeconds) {
  const auto deadline = deadlineAfter(timeoutSeconds);
  while (output_.find(text) == std::string::npos) {
    const int left = millisecondsUntil(deadline);
    if (left == 0 || !readSome(left)) {
      return output_.find(text) != std::string::npos;
    }
  }
  return true;
}

void ChildProcess::sendSignal(int signalNumber) {
  if (pid_ > 0 && !exit_) {
    kill(pid_, signalNumber);
  }
}

std::optional<ExitStatus> ChildProcess::waitForExit(double timeoutSeconds) {
  if (pid_ <= 0 || exit_) {
    return exit_;
  }
  const auto deadline = deadlineAfter(timeoutSeconds);
  // The child closes stderr when it ends; read to that point first so no
  // output is lost, then reap it.
  while (readSome(millisecondsUntil(deadline))) {
    // readSome answers true when nothing came as well, so without this check a silent child that
    // keeps stderr open would hold the loop past the deadline.
    if (millisecondsUntil(deadline) == 0) {
      break;
    }
  }
  for (;;) {
    int status = 0;
    // A closed stderr does not prove that the child has ended, so its exit is polled every 5 ms
    // for the time that is left.
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      exit_ = statusFromWait(status);
      return exit_;
    }
    if (reaped < 0 && errno != EINTR) {
      return std::nullopt;
    }
    if (millisecondsUntil(deadline) == 0) {
      killAndReap();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::killAndReap() {
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Recorded, so a later wait does not report a time-out twice or reap
  // another process that took the same number.
  exit_ = statusFromWait(status);
  // The child may have exited by itself just before the kill; it is recorded as ended by SIGKILL
  // all the same. The wait that timed out answers none, and a later one answers this status.
  exit_->exited = false;
  exit_->signalNumber = SIGKILL;
}

// "a\n\nb\n" gives "a", "" and "b": empty lines are kept, a final line end adds none, and a last
// line without one still counts.
std::vector<std::string> ChildProcess::outputLines() const {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output_.size()) {
    size_t end = output_.find('\n', start);
    if (end == std::string::npos) {
      end = output_.size();
    }
    lines.push_back(output_.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace quillet::test
