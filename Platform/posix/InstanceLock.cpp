#include "Platform/posix/InstanceLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <sys/file.h>
#include <thread>

namespace quillet {

namespace {

/// The process id the file holds; 0 when it holds none.
pid_t pidInFile(int fd) {
  char buffer[32] = {};
  const ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
  if (got <= 0) {
    return 0;
  }
  long pid = 0;
  for (ssize_t i = 0; i < got && buffer[i] >= '0' && buffer[i] <= '9'; ++i) {
    pid = pid * 10 + (buffer[i] - '0');
    if (pid > 1 << 30) {
      return 0;
    }
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) {
  std::error_code folderError;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), folderError);
  // Close-on-exec: a program the host starts must not keep the lock after
  // the host has ended.
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    state_ = State::kHeld;
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      // The lock holds all the same; only the name of its holder is lost.
    }
    return;
  }
  const int lockError = errno;
  if (lockError != EWOULDBLOCK) {
    error_ = std::strerror(lockError);
    close(fd_);
    fd_ = -1;
    return;
  }
  state_ = State::kTaken;
  // The holder writes its process id just after taking the lock: give it a
  // moment when the file is still empty.
  for (int attempt = 0; attempt < 50 && (holder_ = pidInFile(fd_)) == 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  close(fd_);
  fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

}  // namespace quillet
