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

namespace quillet {

/// What to start.
struct SubprocessLaunch {
  /// The executable, started as it is; a relative path is taken from the
  /// caller's working directory, not from `workingDirectory`.
  std::string path;
  /// argv[1] on; argv[0] is the path.
  std::vector<std::string> arguments;
  /// The program's working directory; empty keeps the caller's.
  std::string workingDirectory;
};

class Subprocess {
 public:
  /// Starts the program. None, with `reason` set to a short phrase for a log
  /// line ("no such file", "not executable", ...), when it cannot be started.
  static std::unique_ptr<Subprocess> start(const SubprocessLaunch& launch, std::string& reason);

  /// Closes the pipes. A program that still runs is not stopped.
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // --- The owning thread only.

  /// Moves what arrived on the pipes into output() and error(), and notes
  /// the program's end, waiting at most `timeoutSeconds` (negative: without
  /// limit) until something arrives or the program ends. Returns at once
  /// when the program has finished.
  void wait(double timeoutSeconds);
  /// The program has ended, and everything it wrote before its end has been
  /// read into the buffers.
  bool finished() const { return finished_; }
  /// Standard output read so far and not yet taken by the caller.
  std::string& output() { return output_; }
  /// Standard error read so far and not yet taken by the caller.
  std::string& error() { return error_; }
  /// The program closed its standard output (or finished).
  bool outputClosed() const { return outFd_ < 0; }
  /// The program closed its standard error (or finished).
  bool errorClosed() const { return errFd_ < 0; }
  /// Once finished: the exit status, or 128 plus the number of the signal
  /// that ended the program, as a shell shows it.
  int exitStatus() const { return exitStatus_; }

  // --- Any thread.

  /// Sends SIGTERM, unless the program has ended and been reaped (its
  /// process number may belong to another process by then).
  void terminate();
  pid_t pid() const { return pid_; }

 private:
  Subprocess(pid_t pid, int outFd, int errFd, int pidFd);
  /// Reads what one pipe holds now (a bounded amount); closes it at its end.
  void readPipe(int& fd, std::string& buffer);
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
  std::string output_;
  std::string error_;
  // Guards reaped_ so that terminate() never signals a process number that
  // was handed back to the system.
  std::mutex reapMutex_;
  bool reaped_ = false;
};

}  // namespace quillet
