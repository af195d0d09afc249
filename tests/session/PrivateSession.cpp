/*
 * Starts helper programs as child processes and collects their output through pipes; PrivateBus
 * and PrivateDisplay use this to launch dbus-daemon and Xvfb and learn where to reach them from
 * the first line printed. Child::start forks, and readUntil then repeats pump, which moves pipe
 * data into out_ and err_, closes a descriptor at end of file and checks for the child's exit. A
 * descriptor of -1 means closed or not captured, and status_ counts only once exited_ is set.
 */
#include "tests/session/PrivateSession.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace quillet::session {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

bool haveProgram(const std::string& program) {
  char* path = g_find_program_in_path(program.c_str());
  const bool found = path != nullptr;
  g_free(path);
  return found;
}

Child::~Child() {
  if (running()) {
    terminate(std::chrono::milliseconds(3000));
  }
  if (running()) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  for (int fd : {outFd_, errFd_}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

bool Child::start(const std::vector<std::string>& argv, const Environment& environment, std::string& error,
                  bool captureStderr) {
  char* program = g_find_program_in_path(argv.at(0).c_str());
  if (program == nullptr) {
    error = argv[0] + " is not installed";
    return false;
  }
  const std::string programPath = program;
  g_free(program);

  // Everything the child needs is built before fork: after it, only async-signal-safe calls are made.
  char** childEnvironment = g_get_environ();
  for (const auto& [name, value] : environment) {
    childEnvironment = value ? g_environ_setenv(childEnvironment, name.c_str(), value->c_str(), TRUE)
                             : g_environ_unsetenv(childEnvironment, name.c_str());
  }
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);

  int outPipe[2];
  int errPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0 || (captureStderr && pipe2(errPipe, O_CLOEXEC) != 0)) {
    error = std::string("pipe: ") + std::strerror(errno);
    g_strfreev(childEnvironment);
    return false;
  }
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Asks the kernel to end the child with its parent. Linux ties this to the thread that forked,
    // so a child started from a short-lived thread gets SIGTERM when that thread ends. The getppid
    // check covers a parent that died before the request took hold.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
      _exit(127);  // the parent already died
    }
    dup2(devNull, 0);
    dup2(outPipe[1], 1);
    dup2(captureStderr ? errPipe[1] : devNull, 2);
    execve(programPath.c_str(), arguments.data(), childEnvironment);
    // A failed execve does not fail start(); it shows as exit status 127 from wait().
    _exit(127);
  }
  g_strfreev(childEnvironment);
  close(devNull);
  // While the parent held a write end, read would never report end of file and wait() would run to
  // its timeout.
  close(outPipe[1]);
  if (captureStderr) {
    close(errPipe[1]);
  }
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(outPipe[0]);
    if (captureStderr) {
      close(errPipe[0]);
    }
    return false;
  }
  pid_ = pid;
  outFd_ = outPipe[0];
  errFd_ = captureStderr ? errPipe[0] : -1;
  return true;
}

void Child::pump(int timeoutMs) {
  pollfd fds[2];
  int count = 0;
  for (int fd : {outFd_, errFd_}) {
    if (fd >= 0) {
      fds[count++] = pollfd{fd, POLLIN, 0};
    }
  }
  // With both pipes closed count is 0 and poll is a plain sleep, which keeps readUntil from
  // spinning while the child is still running.
  if (poll(fds, static_cast<nfds_t>(count), timeoutMs) > 0) {
    for (int i = 0; i < count; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (fds[i].fd == outFd_ ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (fds[i].fd == outFd_ ? outFd_ : errFd_) = -1;
        close(fds[i].fd);
      }
    }
  }
  reap(false);
}

void Child::reap(bool block) {
  // After a successful waitpid the pid may come to belong to another process, so it is not waited
  // for twice.
  if (pid_ <= 0 || exited_) {
    return;
  }
  int status = 0;
  if (waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_) {
    exited_ = true;
    // A child ended by a signal gets -1, which wait() also returns on timeout.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

bool Child::readUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  for (;;) {
    if (done()) {
      return true;
    }
    if (Clock::now() >= deadline || (outFd_ < 0 && errFd_ < 0 && !running())) {
      return done();
    }
    const int left = millisecondsUntil(deadline);
    // A child's exit does not by itself wake poll, so each wait is capped: with 20 ms left it
    // polls for 20, with 3000 left for 50.
    pump(left < 50 ? left : 50);
  }
}

bool Child::readUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return readUntil(done, Clock::now() + timeout);
}

int Child::wait(std::chrono::milliseconds timeout) {
  // Waits for end of file as well as exit, so the output is complete when the condition holds. A
  // grandchild that keeps a pipe open delays the return to the timeout, yet the status is still
  // reported.
  readUntil([this] { return exited_ && outFd_ < 0 && errFd_ < 0; }, timeout);
  reap(false);
  return exited_ ? status_ : -1;
}

int Child::terminate(std::chrono::milliseconds timeout) {
  if (running()) {
    kill(pid_, SIGTERM);
  }
  return wait(timeout);
}

bool PrivateBus::start(std::string& error) {
  if (!daemon_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, error, false)) {
    return false;
  }
  if (!daemon_.readUntil([this] { return daemon_.out().find('\n') != std::string::npos; }, std::chrono::seconds(20))) {
    error = "dbus-daemon printed no address";
    return false;
  }
  address_ = daemon_.out().substr(0, daemon_.out().find('\n'));
  return true;
}

bool PrivateDisplay::start(std::string& error) {
  // With -displayfd 1, Xvfb chooses a free display and prints its number on stdout: a line reading
  // 99 becomes the name :99.
  if (!server_.start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}, {}, error,
                     false)) {
    return false;
  }
  if (!server_.readUntil([this] { return server_.out().find('\n') != std::string::npos; }, std::chrono::seconds(20))) {
    error = "Xvfb printed no display number";
    return false;
  }
  // GCC 12 at -O3 takes the string copy here for an overlapping one: a known false -Wrestrict.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  name_ = ":" + server_.out().substr(0, server_.out().find('\n'));
#pragma GCC diagnostic pop
  return true;
}

}  // namespace quillet::session
