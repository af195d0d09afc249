// A program run as a child process, for tests that drive a whole executable:
// its stderr is captured, and every wait has a time-out after which the
// child is killed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quillet::test {

/// How a child ended.
struct ExitStatus {
  bool exited = false;   ///< it called exit; otherwise a signal ended it
  int code = -1;         ///< the exit status, when it exited
  int signalNumber = 0;  ///< the signal that ended it, otherwise
};

/// "exit 0", "signal 11", or "no exit (killed after the time-out)".
std::string describe(const std::optional<ExitStatus>& status);

/// The files a running process has mapped (its shared objects among them),
/// one path per line.
std::string mappedFiles(pid_t pid);

/// Starts `program` with `arguments` (argv[1] on) in the test's own
/// environment with `environment` set over it, its standard input, output
/// and error on the given descriptors (-1 for /dev/null), every signal at
/// its default and none blocked. QUILLET_BACKEND is "headless" unless
/// `environment` sets it. Answers the process id, or -1.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, int stdinFd, int stdoutFd, int stderrFd);

class ChildProcess {
 public:
  /// Starts `program` with `arguments` (argv[1] on) in the test's own
  /// environment, with `environment` set over it. Standard input and output
  /// are /dev/null; standard error is captured.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {});
  /// Kills a child that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  /// Reads stderr until it holds `text`; false when it has not within
  /// `timeoutSeconds` or the child closed it first.
  bool waitForOutput(std::string_view text, double timeoutSeconds);
  /// Sends `signalNumber` to a child that has not been reaped.
  void sendSignal(int signalNumber);
  /// Waits for the child to end, reading all of its stderr; none when it is
  /// still running after `timeoutSeconds`, in which case it is killed.
  std::optional<ExitStatus> waitForExit(double timeoutSeconds);

  /// Everything read from stderr so far.
  const std::string& output() const { return output_; }
  /// The lines of output(), without their line ends.
  std::vector<std::string> outputLines() const;

 private:
  /// Reads what is there, waiting at most `timeoutMs`; false at end of file.
  bool readSome(int timeoutMs);
  void killAndReap();

  pid_t pid_ = -1;
  int stderrFd_ = -1;
  bool stderrClosed_ = false;
  std::optional<ExitStatus> exit_;
  std::string output_;
};

}  // namespace quillet::test
