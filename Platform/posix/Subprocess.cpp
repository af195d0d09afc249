#include "Platform/posix/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>

extern char** environ;  // unistd.h declares it only for _GNU_SOURCE

namespace quillet {

namespace {

/// The host's environment without what would hide a program from the
/// desktop's accessibility service (NO_AT_BRIDGE turns off the toolkit's
/// accessibility bridge): the programs the host starts are other
/// applications that scripts may read.
std::vector<char*> childEnvironment() {
  std::vector<char*> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("NO_AT_BRIDGE=")) {
      continue;
    }
    out.push_back(*entry);
  }
  out.push_back(nullptr);
  return out;
}

std::string messageFor(int error) { return std::generic_category().message(error); }

std::optional<std::string> programProblem(const std::string& path) {
  if (path.empty()) {
    return "no such file";
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? std::string("no such file") : messageFor(errno);
  }
  if (S_ISDIR(info.st_mode)) {
    return "a folder, not a program";
  }
  if (!S_ISREG(info.st_mode)) {
    return "not a regular file";
  }
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    return "not executable";
  }
  return std::nullopt;
}

std::optional<std::string> directoryProblem(const std::string& directory) {
  if (directory.empty()) {
    return std::nullopt;
  }
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0) {
    return "working directory " + directory + ": " +
           (errno == ENOENT || errno == ENOTDIR ? std::string("no such folder") : messageFor(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return "working directory " + directory + ": not a folder";
  }
  return std::nullopt;
}

void closeFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

/// A pipe whose ends are both close-on-exec and above the standard streams,
/// so that mapping them onto 1 and 2 in the child cannot overwrite each other
/// even when the host runs with a standard stream closed.
bool makePipe(int ends[2]) {
  int raw[2];
  if (pipe2(raw, O_CLOEXEC) != 0) {
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    if (raw[i] > STDERR_FILENO) {
      ends[i] = raw[i];
      continue;
    }
    ends[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(raw[i]);
  }
  if (ends[0] < 0 || ends[1] < 0) {
    closeFd(ends[0]);
    closeFd(ends[1]);
    return false;
  }
  return true;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);  // close-on-exec by default
  return fd >= 0 ? static_cast<int>(fd) : -1;
#else
  (void)pid;
  return -1;
#endif
}

int shellStatus(int status) {
  constexpr int kSignalBase = 128;
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return kSignalBase + WTERMSIG(status);
  }
  return -1;
}

/// Where temporary files of output go when the budget names no folder.
const std::string& defaultSpillFolder() {
  static const std::string folder = [] {
    const char* given = std::getenv("TMPDIR");
    return given && given[0] == '/' ? std::string(given) : std::string("/tmp");
  }();
  return folder;
}

/// An unlinked file for the host's user alone in `folder`, or -1 with errno.
int openSpillFile(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) {
    return fd;
  }
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = folder + "/quillet-output-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) {
    unlink(name.c_str());
  }
  return fd;
}

/// Reads `size` bytes from the start of `fd` to the end of `into`. Answers
/// how many arrived.
std::size_t readBack(int fd, std::size_t size, std::string& into, std::string& problem) {
  const std::size_t at = into.size();
  into.resize(at + size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, into.data() + at + done, size - done, static_cast<off_t>(done));
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      problem = got < 0 ? messageFor(errno) : std::string("the file is shorter than what was written to it");
      break;
    }
  }
  into.resize(at + done);
  return done;
}

/// Output taken from a stream: the bytes that were in memory (still counted
/// in the budget until they are moved out), then those of the temporary file.
class SpooledOutput final : public GatheredOutput {
 public:
  SpooledOutput(std::string memory, std::shared_ptr<OutputBudget> budget, int fd, std::size_t spilled)
      : memory_(std::move(memory)), budget_(std::move(budget)), fd_(fd), spilled_(spilled) {}
  ~SpooledOutput() override { letGo(); }
  SpooledOutput(const SpooledOutput&) = delete;
  SpooledOutput& operator=(const SpooledOutput&) = delete;

  std::size_t size() const override { return memory_.size() + spilled_; }

  bool readChunks(const std::function<void(std::string_view)>& chunk, std::string& problem) const override {
    chunk(memory_);
    // Small: the stack pages it touches stay with the thread while its
    // report waits.
    char buffer[16 * 1024];
    std::size_t done = 0;
    while (done < spilled_) {
      const ssize_t got = pread(fd_, buffer, std::min(sizeof buffer, spilled_ - done), static_cast<off_t>(done));
      if (got > 0) {
        chunk(std::string_view(buffer, static_cast<std::size_t>(got)));
        done += static_cast<std::size_t>(got);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        problem = "reading a temporary file: " +
                  (got < 0 ? messageFor(errno) : std::string("the file is shorter than what was written to it"));
        return false;
      }
    }
    return true;
  }

  bool moveInto(std::string& into, std::string& problem) override {
    if (spilled_ == 0 && into.empty()) {
      into.swap(memory_);
    } else {
      into.reserve(into.size() + size());
      into += memory_;
    }
    bool whole = true;
    if (spilled_ > 0) {
      whole = readBack(fd_, spilled_, into, problem) == spilled_;
      if (!whole) {
        problem = "reading back a temporary file: " + problem;
      }
    }
    letGo();
    return whole;
  }

 private:
  void letGo() {
    if (budget_) {
      budget_->release(counted_);
    }
    counted_ = 0;
    memory_ = std::string();
    closeFd(fd_);
    spilled_ = 0;
  }

  std::string memory_;
  std::size_t counted_ = memory_.size();
  std::shared_ptr<OutputBudget> budget_;
  int fd_;
  std::size_t spilled_;
};

}  // namespace

Subprocess::Stream::~Stream() {
  if (budget) {
    budget->release(data.size());
  }
  closeFd(spillFd);
}

std::unique_ptr<GatheredOutput> Subprocess::take(Stream& stream) {
  if (!stream.budget && stream.spillFd < 0) {
    return std::make_unique<GatheredText>(std::exchange(stream.data, std::string()));
  }
  return std::make_unique<SpooledOutput>(std::exchange(stream.data, std::string()), stream.budget,
                                         std::exchange(stream.spillFd, -1), std::exchange(stream.spilled, 0));
}

std::unique_ptr<Subprocess> Subprocess::start(const SubprocessLaunch& launch, std::string& reason) {
  if (launch.path.find('\0') != std::string::npos) {
    reason = "the path holds a NUL character";
    return nullptr;
  }
  for (const std::string& argument : launch.arguments) {
    if (argument.find('\0') != std::string::npos) {
      reason = "an argument holds a NUL character";
      return nullptr;
    }
  }
  if (auto problem = programProblem(launch.path)) {
    reason = *problem;
    return nullptr;
  }
  if (auto problem = directoryProblem(launch.workingDirectory)) {
    reason = *problem;
    return nullptr;
  }

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (!launch.nullOutput && (!makePipe(out) || !makePipe(err))) {
    reason = "no pipe: " + messageFor(errno);
    closeFd(out[0]);
    closeFd(out[1]);
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (launch.nullOutput) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }
  if (launch.nullInput) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
  // Nothing else of the host's reaches the program, whoever forgot a
  // close-on-exec flag.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  if (!launch.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, launch.workingDirectory.c_str());
  }

  // The program starts with no signal blocked and every signal at its
  // default, whatever the starting thread or the host had set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t noSignals;
  sigemptyset(&noSignals);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (signalNumber != SIGKILL && signalNumber != SIGSTOP) {
      sigaddset(&defaults, signalNumber);  // refuses the C library's own signals, which is fine
    }
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(launch.arguments.size() + 2);
  argv.push_back(const_cast<char*>(launch.path.c_str()));
  for (const std::string& argument : launch.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  pid_t pid = -1;
  std::vector<char*> environment = childEnvironment();
  const int spawnError = posix_spawn(&pid, launch.path.c_str(), &actions, &attributes, argv.data(), environment.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  closeFd(out[1]);
  closeFd(err[1]);
  if (spawnError != 0) {
    closeFd(out[0]);
    closeFd(err[0]);
    reason = messageFor(spawnError);
    return nullptr;
  }
  for (int fd : {out[0], err[0]}) {
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  return std::unique_ptr<Subprocess>(new Subprocess(pid, out[0], err[0], openPidFd(pid), launch));
}

Subprocess::Subprocess(pid_t pid, int outFd, int errFd, int pidFd, const SubprocessLaunch& launch)
    : pid_(pid),
      outFd_(outFd),
      errFd_(errFd),
      pidFd_(pidFd),
      output_(launch.outputLimit, launch.outputBudget),
      error_(launch.errorLimit, launch.outputBudget) {}

Subprocess::~Subprocess() {
  closeFd(outFd_);
  closeFd(errFd_);
  closeFd(pidFd_);
}

ssize_t Subprocess::readInto(int fd, Stream& stream, std::size_t wanted) {
  const std::size_t room = stream.limit - std::min(stream.limit, stream.size());
  if (room == 0) {
    // Beyond the limit: read and dropped, so the program goes on.
    char scratch[64 * 1024];
    const ssize_t got = read(fd, scratch, std::min(wanted, sizeof scratch));
    if (got > 0) {
      stream.dropped += static_cast<std::size_t>(got);
    }
    return got;
  }
  const std::size_t size = std::min(wanted, room);
  bool counted = false;
  if (stream.budget && stream.spillFd < 0) {
    counted = stream.budget->reserve(size);
    if (!counted && !stream.spillFailed) {
      startSpill(stream);
    }
  }
  if (stream.spillFd >= 0) {
    if (std::optional<ssize_t> got = spillInto(fd, stream, size)) {
      return *got;
    }
  }
  if (stream.budget && !counted) {
    stream.budget->force(size);  // no file takes it: held in memory all the same
  }
  const std::size_t before = stream.data.size();
  // Appended in place: the buffer grows by doubling and is never copied
  // again, so it stays near the output's own size.
  stream.data.resize(before + size);
  const ssize_t got = read(fd, stream.data.data() + before, size);
  const std::size_t arrived = static_cast<std::size_t>(std::max<ssize_t>(got, 0));
  stream.data.resize(before + arrived);
  if (stream.budget) {
    stream.budget->release(size - arrived);
  }
  return got;
}

bool Subprocess::startSpill(Stream& stream) {
  const std::string& folder = stream.budget->folder().empty() ? defaultSpillFolder() : stream.budget->folder();
  stream.spillFd = openSpillFile(folder);
  if (stream.spillFd < 0) {
    giveUpSpill(stream, "no temporary file in " + folder + ": " + messageFor(errno));
    return false;
  }
  return true;
}

std::optional<ssize_t> Subprocess::spillInto(int fd, Stream& stream, std::size_t wanted) {
  if (!stream.spliceRefused) {
    const ssize_t got = splice(fd, nullptr, stream.spillFd, nullptr, wanted, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (got >= 0) {
      stream.spilled += static_cast<std::size_t>(got);
      stream.budget->noteSpillSuccess();
      return got;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      return got;
    }
    if (errno != EINVAL) {
      giveUpSpill(stream, "writing a temporary file: " + messageFor(errno));
      return std::nullopt;
    }
    stream.spliceRefused = true;  // a file splice cannot write: copied instead
  }
  char scratch[64 * 1024];
  const ssize_t got = read(fd, scratch, std::min(wanted, sizeof scratch));
  if (got <= 0) {
    return got;
  }
  const auto length = static_cast<std::size_t>(got);
  std::size_t written = 0;
  int failure = ENOSPC;  // a write that takes nothing
  while (written < length) {
    const ssize_t put =
        pwrite(stream.spillFd, scratch + written, length - written, static_cast<off_t>(stream.spilled + written));
    if (put > 0) {
      written += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      failure = put < 0 ? errno : failure;
      break;
    }
  }
  if (written < length) {
    // What the file did not take goes to memory after what it holds.
    stream.spilled += written;
    giveUpSpill(stream, "writing a temporary file: " + messageFor(failure));
    stream.budget->force(length - written);
    stream.data.append(scratch + written, length - written);
    return got;
  }
  stream.spilled += length;
  stream.budget->noteSpillSuccess();
  return got;
}

void Subprocess::giveUpSpill(Stream& stream, const std::string& problem) {
  std::string told = problem;
  if (stream.spillFd >= 0) {
    std::string lost;
    const std::size_t back = readBack(stream.spillFd, stream.spilled, stream.data, lost);
    stream.budget->force(back);
    if (back < stream.spilled) {
      stream.dropped += stream.spilled - back;
      told += "; " + std::to_string(stream.spilled - back) + " bytes lost reading it back: " + lost;
    }
    closeFd(stream.spillFd);
    stream.spilled = 0;
  }
  stream.spillFailed = true;
  if (stream.budget->noteSpillFailure()) {
    spillProblem_ = told;
  }
}

void Subprocess::readPipe(int& fd, Stream& stream) {
  constexpr size_t kChunk = 64 * 1024;
  // Bounded, so that a program that writes without pause on one stream
  // cannot keep the reader from the other stream or from its deadline.
  constexpr size_t kMostPerCall = 1024 * 1024;
  size_t total = 0;
  while (total < kMostPerCall) {
    const ssize_t got = readInto(fd, stream, kChunk);
    if (got > 0) {
      total += static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    closeFd(fd);  // the end of the stream, or a pipe that cannot be read any more
    return;
  }
}

void Subprocess::drainAfterExit() {
  // Everything the program wrote is in the pipes now. Only that much is
  // read: a program it started may hold the pipes open and go on writing.
  auto drain = [this](int& fd, Stream& stream) {
    if (fd < 0) {
      return;
    }
    int available = 0;
    if (ioctl(fd, FIONREAD, &available) == 0 && available > 0) {
      size_t left = static_cast<size_t>(available);
      while (left > 0) {
        const ssize_t n = readInto(fd, stream, left);
        if (n > 0) {
          left -= static_cast<size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
          break;
        }
      }
    }
    closeFd(fd);
  };
  drain(outFd_, output_);
  drain(errFd_, error_);
}

void Subprocess::reap(bool block) {
  if (block) {
    // Waits without reaping, so terminate() may still signal the zombie
    // meanwhile; the process number cannot be reused before the reap below.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }
  std::lock_guard lock(reapMutex_);
  int status = 0;
  pid_t result = -1;
  do {
    result = waitpid(pid_, &status, 0);
  } while (result < 0 && errno == EINTR);
  // Not ours to reap (SIGCHLD ignored by someone): the status is unknown.
  exitStatus_ = result == pid_ ? shellStatus(status) : -1;
  reaped_ = true;
}

void Subprocess::wait(double timeoutSeconds) {
  if (finished_) {
    return;
  }
  if (pidFd_ < 0 && outFd_ < 0 && errFd_ < 0) {
    reap(true);
    finished_ = true;
    return;
  }
  pollfd fds[3];
  nfds_t count = 0;
  int outIndex = -1;
  int errIndex = -1;
  int pidIndex = -1;
  if (outFd_ >= 0) {
    outIndex = static_cast<int>(count);
    fds[count++] = pollfd{outFd_, POLLIN, 0};
  }
  if (errFd_ >= 0) {
    errIndex = static_cast<int>(count);
    fds[count++] = pollfd{errFd_, POLLIN, 0};
  }
  if (pidFd_ >= 0) {
    pidIndex = static_cast<int>(count);
    fds[count++] = pollfd{pidFd_, POLLIN, 0};
  }
  int timeoutMs = -1;
  if (timeoutSeconds >= 0) {
    timeoutMs = static_cast<int>(std::min(std::ceil(timeoutSeconds * 1000.0), static_cast<double>(INT_MAX)));
  }
  if (poll(fds, count, timeoutMs) <= 0) {
    return;  // the time is up, or a signal came: the caller decides whether to wait again
  }
  if (outIndex >= 0 && fds[outIndex].revents != 0) {
    readPipe(outFd_, output_);
  }
  if (errIndex >= 0 && fds[errIndex].revents != 0) {
    readPipe(errFd_, error_);
  }
  if (pidIndex >= 0 && fds[pidIndex].revents != 0) {
    reap(false);
    drainAfterExit();
    closeFd(pidFd_);
    finished_ = true;
  } else if (pidFd_ < 0 && outFd_ < 0 && errFd_ < 0) {
    reap(true);
    finished_ = true;
  }
}

void Subprocess::terminate() {
  std::lock_guard lock(reapMutex_);
  if (!reaped_) {
    kill(pid_, SIGTERM);
  }
}

}  // namespace quillet
