// An exclusive lock on a file that marks one running copy of a bundle when
// no session bus can tell copies apart. It is an flock, so the system drops
// it when its holder ends, however it ends; the holder's process id is kept
// in the file, so a start that finds it taken can say who holds it.
#pragma once

#include <string>
#include <sys/types.h>

namespace quillet {

class InstanceLock {
 public:
  enum class State {
    kHeld,         ///< this object holds the lock
    kTaken,        ///< another open file holds it, in process holder()
    kUnavailable,  ///< the file could not be opened or locked: error() says why
  };

  /// Tries, without waiting, to take the lock on the file at `path`, making
  /// its folder when needed. The file is never removed: a start that opened
  /// it just before would then lock a file no later start sees.
  explicit InstanceLock(std::string path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return state_; }
  /// The process that holds the lock when it is taken; 0 when the file
  /// names none (yet).
  pid_t holder() const { return holder_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  State state_ = State::kUnavailable;
  pid_t holder_ = 0;
  std::string error_;
};

}  // namespace quillet
