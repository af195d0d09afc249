// A program started directly (no shell, no search of PATH) with its standard
// output and standard error on pipes and its standard input inherited.
//
// One thread owns a Subprocess and reads it (wait, the buffers, the exit
// status); terminate() may be called from any other thread at any time. The
// program is watched through a pidfd when the kernel has them, so its end is
// seen even while a program it started keeps the pipes open; without pidfds
// the end is seen once both pipes are closed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Platform/Processes.h"

namespace quillet {

/// What to start: the launch every process facility takes.
using SubprocessLaunch = ProcessLaunch;

class Subprocess final : public Process {
 public:
  /// Starts the program. None, with `reason` set to a short phrase for a log
  /// line ("no such file", "not executable", ...), when it cannot be started.
  static std::unique_ptr<Subprocess> start(const SubprocessLaunch& launch, std::string& reason);

  /// Closes the pipes. A program that still runs is not stopped.
  ~Subprocess() override;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Process; see there which thread may call what.
  void wait(double timeoutSeconds) override;
  bool finished() const override { return finished_; }
  std::string& output() override { return output_.data; }
  std::string& error() override { return error_.data; }
  bool outputClosed() const override { return outFd_ < 0; }
  bool errorClosed() const override { return errFd_ < 0; }
  std::size_t droppedOutputBytes() const override { return output_.dropped; }
  std::size_t droppedErrorBytes() const override { return error_.dropped; }
  int exitStatus() const override { return exitStatus_; }
  /// Sends SIGTERM, unless the program has ended and been reaped (its
  /// process number may belong to another process by then).
  void terminate() override;

  pid_t pid() const { return pid_; }

 private:
  /// What one stream has brought: what is held, at most `limit` bytes, and
  /// how much was dropped beyond it.
  struct Stream {
    std::string data;
    std::size_t limit;
    std::size_t dropped = 0;
  };

  Subprocess(pid_t pid, int outFd, int errFd, int pidFd, const SubprocessLaunch& launch);
  /// Reads what one pipe holds now (a bounded amount); closes it at its end.
  static void readPipe(int& fd, Stream& stream);
  /// Reads at most `wanted` bytes of what the pipe holds into the stream.
  /// Answers the bytes read, 0 at the end of the stream, or -1 with errno.
  static ssize_t readInto(int fd, Stream& stream, std::size_t wanted);
  /// After the program's end: what the pipes still hold, then both closed.
  void drainAfterExit();
  /// Reaps the program; `block` waits for its end first.
  void reap(bool block);

  pid_t pid_;
  int outFd_;
  int errFd_;
  int pidFd_;
  bool finished_ = false;
  int exitStatus_ = -1;
  Stream output_;
  Stream error_;
  // Guards reaped_ so that terminate() never signals a process number that
  // was handed back to the system.
  std::mutex reapMutex_;
  bool reaped_ = false;
};

}  // namespace quillet
