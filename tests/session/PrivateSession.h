// Child processes for tests and benchmarks that need a desktop session of their own: a private session
// bus, a private X server, and the programs under test with their output captured.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillet::session {

/// Whether `program` is on PATH.
bool haveProgram(const std::string& program);

/// A child process with its standard output and error read into memory. It is killed (SIGTERM by its
/// own process id) when the object goes away, and also when the creating process dies.
class Child {
 public:
  /// Environment changes: a value sets the variable, std::nullopt removes it.
  using Environment = std::map<std::string, std::optional<std::string>>;

  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Starts `argv` (argv[0] searched on PATH). Returns false, with `error` set, when it cannot start.
  bool start(const std::vector<std::string>& argv, const Environment& environment, std::string& error,
             bool captureStderr = true);

  /// Reads whatever output is available, waiting at most until `deadline`, until `done()` holds.
  /// Returns whether it holds.
  bool readUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  /// `readUntil` with a deadline `timeout` from now.
  bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  /// Waits for the child to end (reading its output meanwhile) and returns its exit status, or -1 when it
  /// did not end by the deadline or ended by a signal.
  int wait(std::chrono::milliseconds timeout);
  /// Sends SIGTERM and waits; returns the exit status as `wait` does.
  int terminate(std::chrono::milliseconds timeout);

  /// Reads what output is ready without waiting and tells whether the child has ended.
  bool hasEnded() {
    pump(0);
    return exited_;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exited_; }

 private:
  void pump(int timeoutMs);
  void reap(bool block);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string out_;
  std::string err_;
};

/// A private session bus: dbus-daemon --session, stopped with the object.
class PrivateBus {
 public:
  bool start(std::string& error);
  /// Ends the bus now, as when the session ends.
  void stop() { daemon_.terminate(std::chrono::seconds(10)); }
  const std::string& address() const { return address_; }

 private:
  Child daemon_;
  std::string address_;
};

/// A private X server: Xvfb -displayfd, stopped with the object.
class PrivateDisplay {
 public:
  bool start(std::string& error);
  /// ":N"
  const std::string& name() const { return name_; }

 private:
  Child server_;
  std::string name_;
};

}  // namespace quillet::session
