// A program started directly (no shell, no search of PATH) with its standard
// output and standard error on pipes and its standard input inherited.
//
// One thread owns a Subprocess and reads it (wait, the buffers, the exit
// status); terminate() may be called from any other thread at any time. The
// program is watched through a pidfd when the kernel has them, so its end is
// seen even while a program it started keeps the pipes open; without pidfds
// the end is seen once both pipes are closed.
//
// Output waiting to be taken is held in memory while the launch's budget
// allows; beyond it, a stream's further bytes are spliced from the pipe
// into an unlinked temporary file, read back when they are taken. A
// temporary file that cannot be made or written is given up: its bytes are
// read back into memory and the stream goes on there.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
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
  std::size_t pendingOutputBytes() override { return output_.size(); }
  std::size_t pendingErrorBytes() override { return error_.size(); }
  std::unique_ptr<GatheredOutput> takeOutput() override { return take(output_); }
  std::unique_ptr<GatheredOutput> takeError() override { return take(error_); }
  std::string takeSpillProblem() override { return std::exchange(spillProblem_, std::string()); }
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
  /// What one stream has brought and not yet handed on: `data` in memory,
  /// then `spilled` bytes in the temporary file `spillFd`; at most `limit`
  /// bytes in all, and how much was dropped beyond it. With a budget, it
  /// counts exactly `data.size()` bytes of this stream.
  struct Stream {
    Stream(std::size_t limit, std::shared_ptr<OutputBudget> budget) : limit(limit), budget(std::move(budget)) {}
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    std::size_t size() const { return data.size() + spilled; }

    std::string data;
    std::size_t limit;
    std::size_t dropped = 0;
    std::shared_ptr<OutputBudget> budget;
    int spillFd = -1;
    std::size_t spilled = 0;
    /// A temporary file failed this stream once: it stays in memory.
    bool spillFailed = false;
    /// splice() cannot write the temporary file: bytes are copied to it.
    bool spliceRefused = false;
  };

  Subprocess(pid_t pid, int outFd, int errFd, int pidFd, const SubprocessLaunch& launch);
  /// Reads what one pipe holds now (a bounded amount); closes it at its end.
  void readPipe(int& fd, Stream& stream);
  /// Reads at most `wanted` bytes of what the pipe holds into the stream.
  /// Answers the bytes read, 0 at the end of the stream, or -1 with errno.
  ssize_t readInto(int fd, Stream& stream, std::size_t wanted);
  /// Moves at most `wanted` bytes from the pipe to the stream's temporary
  /// file; answers as readInto does. A failure of the file gives it up.
  /// None when it gave the file up and nothing was read.
  std::optional<ssize_t> spillInto(int fd, Stream& stream, std::size_t wanted);
  /// Opens the stream's temporary file; false when it cannot be had.
  bool startSpill(Stream& stream);
  /// The temporary file failed: what it holds comes back into memory, for
  /// good, with `problem` to be told.
  void giveUpSpill(Stream& stream, const std::string& problem);
  /// Everything the stream holds, leaving it empty.
  static std::unique_ptr<GatheredOutput> take(Stream& stream);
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
  std::string spillProblem_;
  // Guards reaped_ so that terminate() never signals a process number that
  // was handed back to the system.
  std::mutex reapMutex_;
  bool reaped_ = false;
};

}  // namespace quillet
