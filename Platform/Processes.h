// Programs the host starts and watches: the command runner's view of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

/// Memory shared by the output that several programs have gathered and not
/// yet handed on: what they gather beyond `bytes` in all goes to unlinked
/// temporary files in `folder` (empty: $TMPDIR, else /tmp), readable by the
/// host's user only, and is read back when it is taken. Any thread.
class OutputBudget {
 public:
  explicit OutputBudget(std::size_t bytes, std::string folder = {}) : bytes_(bytes), folder_(std::move(folder)) {}
  OutputBudget(const OutputBudget&) = delete;
  OutputBudget& operator=(const OutputBudget&) = delete;

  /// Counts `size` more bytes as held in memory, when they fit.
  bool reserve(std::size_t size) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
      if (size > bytes_ || held > bytes_ - size) {
        return false;
      }
    } while (!held_.compare_exchange_weak(held, held + size, std::memory_order_relaxed));
    return true;
  }
  /// Counts `size` bytes as held although they do not fit (a temporary
  /// file could not take them).
  void force(std::size_t size) { held_.fetch_add(size, std::memory_order_relaxed); }
  /// Bytes counted by reserve() or force() are no longer held.
  void release(std::size_t size) { held_.fetch_sub(size, std::memory_order_relaxed); }
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  std::size_t bytes() const { return bytes_; }
  const std::string& folder() const { return folder_; }

  /// A temporary file could not be made or written. True for the first
  /// failure after a success (or ever), so that a lasting problem, such as a
  /// full disk, is told once and not once per program.
  bool noteSpillFailure() { return !failing_.exchange(true); }
  void noteSpillSuccess() { failing_.store(false); }

 private:
  const std::size_t bytes_;
  const std::string folder_;
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> failing_{false};
};

/// Bytes of one stream of a program, taken from it for one report: in
/// memory, or partly in a temporary file, read back when they are moved out.
class GatheredOutput {
 public:
  virtual ~GatheredOutput() = default;
  /// How many bytes there are.
  virtual std::size_t size() const = 0;
  /// Shows every byte to `chunk`, in order, a stretch at a time, keeping
  /// them. False, with `problem` set, when the temporary file could not all
  /// be read.
  virtual bool readChunks(const std::function<void(std::string_view)>& chunk, std::string& problem) const = 0;
  /// Appends every byte to `into`, in the order the program wrote them, and
  /// lets go of them. False, with `problem` set to a short phrase, when the
  /// bytes in the temporary file could not all be read back; what could be
  /// read is appended.
  virtual bool moveInto(std::string& into, std::string& problem) = 0;
};

/// Gathered output that is a text in memory, nothing more.
class GatheredText final : public GatheredOutput {
 public:
  explicit GatheredText(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t size() const override { return bytes_.size(); }
  bool readChunks(const std::function<void(std::string_view)>& chunk, std::string& problem) const override {
    (void)problem;
    chunk(bytes_);
    return true;
  }
  bool moveInto(std::string& into, std::string& problem) override {
    (void)problem;
    if (into.empty()) {
      into = std::move(bytes_);
    } else {
      into += bytes_;
    }
    bytes_ = std::string();
    return true;
  }

 private:
  std::string bytes_;
};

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
  /// Where output waiting to be taken is counted; none keeps it all in
  /// memory.
  std::shared_ptr<OutputBudget> outputBudget;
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
  /// Standard output read so far, not yet taken by the caller and held in
  /// memory (takeOutput() has all of it).
  virtual std::string& output() = 0;
  /// Standard error read so far, not yet taken and held in memory.
  virtual std::string& error() = 0;
  /// Bytes of standard output and of standard error read and not yet taken,
  /// wherever they are held.
  virtual std::size_t pendingOutputBytes() { return output().size(); }
  virtual std::size_t pendingErrorBytes() { return error().size(); }
  /// Takes every byte of standard output read so far, leaving none.
  virtual std::unique_ptr<GatheredOutput> takeOutput() {
    return std::make_unique<GatheredText>(std::exchange(output(), std::string()));
  }
  /// Takes every byte of standard error read so far, leaving none.
  virtual std::unique_ptr<GatheredOutput> takeError() {
    return std::make_unique<GatheredText>(std::exchange(error(), std::string()));
  }
  /// Takes what went wrong with a temporary file of this program's output
  /// (its output is then kept in memory), once; empty when nothing did or
  /// it was told for another program already.
  virtual std::string takeSpillProblem() { return {}; }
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
