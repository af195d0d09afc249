// Programs the host starts and watches: the command runner's view of them.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

/// What to start.
struct ProcessLaunch {
  /// The executable, started as it is; a relative path is taken from the
  /// caller's working directory, not from `workingDirectory`.
  std::string path;
  /// argv[1] on; argv[0] is the path.
  std::vector<std::string> arguments;
  /// The program's working directory; empty keeps the caller's.
  std::string workingDirectory;
  /// The program reads /dev/null instead of the caller's standard input.
  bool nullInput = false;
  /// The program writes standard output and standard error to /dev/null:
  /// nobody reads them, so no pipe is made and nothing is kept.
  bool nullOutput = false;
  /// The most output() and error() hold at a time; what the program writes
  /// beyond it is read and dropped, and counted (droppedOutputBytes(),
  /// droppedErrorBytes()), so a program never waits on a full pipe.
  std::size_t outputLimit = std::numeric_limits<std::size_t>::max();
  std::size_t errorLimit = std::numeric_limits<std::size_t>::max();
};

/// A program started directly (no shell, no search of PATH) with its
/// standard output and standard error on pipes and its standard input
/// inherited (or /dev/null, as the launch asks). One thread owns it and
/// reads it; terminate() may be called from any other thread at any time. Destroying it closes the pipes and
/// leaves a program that still runs running.
class Process {
 public:
  virtual ~Process() = default;

  // --- The owning thread only.

  /// Moves what arrived on the pipes into output() and error(), and notes
  /// the program's end, waiting at most `timeoutSeconds` (negative: without
  /// limit) until something arrives or the program ends. Returns at once
  /// when the program has finished.
  virtual void wait(double timeoutSeconds) = 0;
  /// The program has ended, and everything it wrote before its end has been
  /// read into the buffers.
  virtual bool finished() const = 0;
  /// Standard output read so far and not yet taken by the caller.
  virtual std::string& output() = 0;
  /// Standard error read so far and not yet taken by the caller.
  virtual std::string& error() = 0;
  /// The program closed its standard output (or finished).
  virtual bool outputClosed() const = 0;
  /// The program closed its standard error (or finished).
  virtual bool errorClosed() const = 0;
  /// Bytes of standard output and of standard error dropped so far because
  /// the buffer held its limit.
  virtual std::size_t droppedOutputBytes() const { return 0; }
  virtual std::size_t droppedErrorBytes() const { return 0; }
  /// Once finished: the exit status, or 128 plus the number of the signal
  /// that ended the program, as a shell shows it.
  virtual int exitStatus() const = 0;

  // --- Any thread.

  /// Asks the program to end (SIGTERM on POSIX), unless it has ended already.
  virtual void terminate() = 0;
};

/// Starts programs. start() may be called from any thread, and the object
/// lives as long as the process: the threads that start programs are never
/// waited for, so they may outlive the host and its backend.
class Processes {
 public:
  virtual ~Processes() = default;
  /// Starts the program. None, with `reason` set to a short phrase for a log
  /// line ("no such file", "not executable", ...), when it cannot be started.
  virtual std::unique_ptr<Process> start(const ProcessLaunch& launch, std::string& reason) = 0;
};

/// The system's programs, the same object for the whole process and never
/// destroyed.
Processes& systemProcesses();

}  // namespace quillet
