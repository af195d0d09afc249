// The command's thread waits for each step it hands to the main thread, so
// reports of one command never overlap and arrive in order.
#include "Brindle/CommandRunner.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "Brindle/HandlerCaller.h"
#include "Library/PathUtilities.h"
#include "Library/RecordUtilities.h"
#include "Library/TextCase.h"
#include "Library/TextForm.h"
#include "Library/Utf8.h"
#include "Library/ValueEquality.h"
#include "Library/ValueReadings.h"
#include "Platform/Processes.h"
#include "Platform/RunLoop.h"
#include "Platform/SystemLog.h"

namespace quillet {

class CommandRunner::CommandTask {
 public:
  explicit CommandTask(std::unique_ptr<Process> process) : process_(std::move(process)) {}
  /// The command's own thread only.
  Process& process() { return *process_; }
  /// Any thread.
  void terminate() { process_->terminate(); }

 private:
  std::unique_ptr<Process> process_;
};

class CommandRunner::CommandThreadLink : public std::enable_shared_from_this<CommandThreadLink> {
 public:
  using Work = std::function<void(CommandRunner&)>;

  CommandThreadLink(CommandRunner& runner, RunLoop& runLoop) : runner_(&runner), runLoop_(runLoop) {}

  /// Runs `work` with the runner on the main thread and waits until it is
  /// done. Answers false, with nothing run, once the runner is gone, and
  /// when the main loop was destroyed with the work still queued.
  ///
  /// This is the run loop's perform-and-wait, made safe for a thread that may
  /// outlive the host: the runner is looked up when the work runs, not when
  /// it is posted, and the run loop is used only while the runner (which
  /// the loop outlives) is there.
  bool runOnMainThreadAndWait(Work work) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> ran = done->get_future();
    {
      std::lock_guard lock(mutex_);
      if (!runner_) {
        return false;
      }
      runLoop_.post([self = shared_from_this(), work = std::move(work), done] {
        // Set even when the work throws, so the waiting thread goes on.
        struct Answer {
          std::promise<bool>& promise;
          bool value = false;
          ~Answer() { promise.set_value(value); }
        } answer{*done};
        if (CommandRunner* runner = self->runner()) {
          work(*runner);
          answer.value = true;
        }
      });
    }
    try {
      return ran.get();
    } catch (const std::future_error&) {
      return false;  // the loop went away without running it
    }
  }

  /// Like runOnMainThreadAndWait, but the work is an event: on the main
  /// thread it goes through the host's event gate, and the thread waits
  /// until the gate is done with it. Answers false when the work did not
  /// run: the runner went, or the gate or the loop dropped it.
  bool runEventAndWait(Work work) {
    // Answers when the last holder of the work lets it go, run or not.
    struct Answer {
      std::promise<bool> promise;
      bool value = false;
      Answer() = default;
      Answer(const Answer&) = delete;
      Answer& operator=(const Answer&) = delete;
      ~Answer() { promise.set_value(value); }
    };
    auto answer = std::make_shared<Answer>();
    std::future<bool> ran = answer->promise.get_future();
    {
      std::lock_guard lock(mutex_);
      if (!runner_) {
        return false;
      }
      runLoop_.post([self = shared_from_this(), work = std::move(work), answer = std::move(answer)]() mutable {
        CommandRunner* runner = self->runner();
        if (!runner) {
          return;
        }
        runner->handlers_.submitEvent([self, work = std::move(work), answer = std::move(answer)] {
          if (CommandRunner* current = self->runner()) {
            work(*current);
            answer->value = true;
          }
        });
      });
    }
    try {
      return ran.get();
    } catch (const std::future_error&) {
      return false;
    }
  }

  /// The runner goes: no work runs on it from now on. Main thread.
  void cut() {
    std::lock_guard lock(mutex_);
    runner_ = nullptr;
  }

 private:
  CommandRunner* runner() {
    std::lock_guard lock(mutex_);
    return runner_;
  }

  std::mutex mutex_;
  CommandRunner* runner_;
  RunLoop& runLoop_;
};

CommandRunner::CommandRunner(RunLoop& runLoop, SystemLog& log, Processes& processes, HandlerCaller& handlers,
                             bool nullInput, std::size_t outputLimit, std::shared_ptr<OutputBudget> outputBudget)
    : runLoop_(runLoop),
      log_(log),
      processes_(processes),
      handlers_(handlers),
      nullInput_(nullInput),
      outputLimit_(outputLimit),
      outputBudget_(outputBudget ? std::move(outputBudget) : std::make_shared<OutputBudget>(kOutputMemoryBudget)) {}

CommandRunner::~CommandRunner() {
  if (commandThreadLink_) {
    commandThreadLink_->cut();
  }
}

namespace {

using Link = std::shared_ptr<CommandRunner::CommandThreadLink>;
using Task = std::shared_ptr<CommandRunner::CommandTask>;

/// The exit status a shell gives a command it cannot start.
constexpr int kCannotStartStatus = 127;
constexpr double kDefaultInterval = 1.0;
constexpr std::string_view kResultHandlerPrefix = "doCommandResult";

/// A command record read on the main thread, ready for the command's thread.
struct CommandRequest {
  /// "commandpath" as the script gave it, for log lines.
  std::string givenPath;
  ProcessLaunch launch;
  /// Where the program is started from; it outlives the command's thread.
  Processes* processes = nullptr;
  /// The whole handler name; empty when the output is not reported.
  std::string handler;
  /// Present for the piecewise form.
  std::optional<double> interval;
  /// The piecewise form reports standard error instead of standard output.
  bool reportsError = false;
  /// The most of a stream one report holds.
  std::size_t outputLimit = 0;
  /// The record as received, for the handler.
  ScriptValue commandDic;
};

std::string textOf(const ScriptValue& value) {
  const std::string* text = value.textIf();
  return text ? *text : textForm(value);
}

// --- Output

/// The log line for a stream reported as empty text because it is not UTF-8,
/// so the loss is never silent.
std::string notUtf8Line(std::size_t bytes, std::string_view stream, const CommandRequest& request) {
  return "Command : " + std::to_string(bytes) + " bytes of " + std::string(stream) + " of \"" + request.givenPath +
         "\" are not valid UTF-8; reported as empty text";
}

std::string byteCountText(std::size_t bytes) {
  constexpr std::size_t kMegabyte = std::size_t{1024} * 1024;
  if (bytes >= kMegabyte && bytes % kMegabyte == 0) {
    return std::to_string(bytes / kMegabyte) + " MB";
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

/// Reads bytes that come in stretches as UTF-8, with characters cut between
/// stretches: whether they are valid, and the bytes at their end that begin
/// a character still incomplete.
class Utf8Stretches {
 public:
  void add(std::string_view stretch) {
    if (invalid_) {
      return;
    }
    if (!pending_.empty()) {
      // The character cut at the end of the last stretch, completed.
      constexpr std::size_t kLongest = 4;
      const std::string joined = pending_ + std::string(stretch.substr(0, kLongest - pending_.size()));
      const std::size_t length = utf8CharacterLength(joined);
      if (length == 0) {
        invalid_ = incompleteUtf8TailLength(joined) != joined.size();
        pending_ = invalid_ ? std::string() : joined;
        return;
      }
      stretch.remove_prefix(length - pending_.size());
      pending_.clear();
    }
    const std::size_t valid = validUtf8PrefixLength(stretch);
    const std::string_view rest = stretch.substr(valid);
    if (rest.empty()) {
      return;
    }
    invalid_ = incompleteUtf8TailLength(rest) != rest.size();
    if (!invalid_) {
      pending_ = rest;
    }
  }
  /// Something before the end is not UTF-8.
  bool invalid() const { return invalid_; }
  /// The bytes of an incomplete character at the end; 0 when invalid.
  std::size_t tail() const { return pending_.size(); }

 private:
  std::string pending_;
  bool invalid_ = false;
};

/// One stream's part of a report, as the command's thread hands it on: the
/// bytes wherever they wait, read back on the main thread when the report's
/// turn has come, so that reports waiting behind a running handler and each
/// other hold no more memory than the output budget allows. Whether they
/// are text is found on the command's thread, which reads them once for it.
struct StreamPart {
  std::string_view name;
  std::unique_ptr<GatheredOutput> bytes;
  /// What the process could not hold of the stream so far.
  std::size_t droppedNow = 0;
  /// What earlier reports have told of; the command's thread owns it.
  std::size_t* droppedTold = nullptr;
  /// In pieces: a character cut short at the end of a piece waits here for
  /// the rest of it, and comes first in the next piece; the command's
  /// thread owns it.
  std::string* carry = nullptr;
  /// More pieces follow, so a character cut short at the end waits.
  bool holdTail = false;

  // Found by check().
  /// The bytes (the carried ones first) are UTF-8, but for `tail` bytes at
  /// their end that begin a character and are left out.
  bool valid = true;
  std::size_t tail = 0;

  bool dropsNow() const { return droppedTold && droppedNow > *droppedTold; }

  /// On the command's thread: reads the bytes once as UTF-8. After a drop,
  /// a character cut short can never be completed, so it goes too.
  void check() {
    Utf8Stretches reader;
    if (carry) {
      reader.add(*carry);
    }
    if (bytes) {
      std::string problem;
      bytes->readChunks([&](std::string_view stretch) { reader.add(stretch); }, problem);
    }
    tail = reader.tail();
    valid = !reader.invalid() && (tail == 0 || holdTail || dropsNow());
  }
};

/// On the main thread: the part's bytes, read back, as the text of the
/// report (check() has run), with the lines the log needs.
std::string partText(StreamPart& part, const CommandRequest& request, std::vector<std::string>& logLines) {
  const std::size_t carried = part.carry ? part.carry->size() : 0;
  const std::size_t total = carried + (part.bytes ? part.bytes->size() : 0);
  const bool drops = part.dropsNow();
  const std::size_t cut = drops || part.holdTail ? part.tail : 0;
  if (drops) {
    logLines.push_back("Command : " + std::string(part.name) + " of \"" + request.givenPath + "\" is longer than " +
                       byteCountText(request.outputLimit) + "; " +
                       byteCountText(part.droppedNow - *part.droppedTold + part.tail) + " after it dropped");
    *part.droppedTold = part.droppedNow;
  }
  if (!part.valid) {
    if (part.carry) {
      part.carry->clear();
    }
    part.bytes.reset();
    logLines.push_back(notUtf8Line(total - (drops ? part.tail : 0), part.name, request));
    return {};
  }
  std::string piece = part.carry ? std::exchange(*part.carry, std::string()) : std::string();
  if (part.bytes) {
    std::string problem;
    if (!part.bytes->moveInto(piece, problem)) {
      logLines.push_back("Command : " + std::string(part.name) + " of \"" + request.givenPath + "\" lost " +
                         byteCountText(total - std::min(total, piece.size())) + " (" + problem + ")");
      // What came back may end anywhere.
      piece.resize(validUtf8PrefixLength(piece));
      return piece;
    }
    part.bytes.reset();
  }
  if (cut > 0 && !drops) {
    part.carry->assign(piece, piece.size() - cut, cut);
  }
  piece.resize(piece.size() - cut);
  return piece;
}

// --- The command's thread

/// Calls the output handler with one report, after the lines for the log.
void callHandler(CommandRunner& runner, const CommandRequest& request, std::string out, std::string err,
                 ScriptValue status, const std::vector<std::string>& logLines) {
  // Built by moving: a list written as braces would copy every text.
  List arguments;
  arguments.reserve(4);
  arguments.emplace_back(std::move(out));
  arguments.emplace_back(std::move(err));
  arguments.push_back(std::move(status));
  arguments.push_back(request.commandDic);
  List nameAndArguments;
  nameAndArguments.reserve(2);
  nameAndArguments.emplace_back(request.handler);
  nameAndArguments.emplace_back(std::move(arguments));
  runner.reportCommandOutput(logLines, std::move(nameAndArguments));
}

/// Runs the output handler with texts known already, waiting until it is done.
void report(CommandRunner::CommandThreadLink& link, const CommandRequest& request, std::string out, std::string err,
            ScriptValue status, std::vector<std::string> logLines) {
  link.runEventAndWait([&](CommandRunner& runner) {
    callHandler(runner, request, std::move(out), std::move(err), std::move(status), logLines);
  });
}

/// Runs the output handler with the gathered output of both streams, read
/// back when the report's turn comes, and waits until it is done. A piece
/// of a program that still runs whose texts come out empty is not reported;
/// only its log lines are written.
void reportParts(CommandRunner::CommandThreadLink& link, const CommandRequest& request, StreamPart out, StreamPart err,
                 ScriptValue status, bool last, std::vector<std::string> logLines) {
  out.check();
  err.check();
  link.runEventAndWait([&](CommandRunner& runner) {
    std::string outText = partText(out, request, logLines);
    std::string errText = partText(err, request, logLines);
    if (!last && outText.empty() && errText.empty()) {
      runner.writeLog(logLines);
      return;
    }
    callHandler(runner, request, std::move(outText), std::move(errText), std::move(status), logLines);
  });
}

void writeLog(CommandRunner::CommandThreadLink& link, const std::vector<std::string>& lines) {
  if (lines.empty()) {
    return;
  }
  link.runOnMainThreadAndWait([&](CommandRunner& runner) { runner.writeLog(lines); });
}

/// The line that tells that output stays in memory although the budget is
/// spent, when the process has one to tell.
void noteSpillProblem(Process& process, const CommandRequest& request, std::vector<std::string>& logLines) {
  if (std::string problem = process.takeSpillProblem(); !problem.empty()) {
    logLines.push_back("Command : output of \"" + request.givenPath +
                       "\" is held in memory, no temporary file takes it (" + problem + ")");
  }
}

void runToEnd(CommandRunner::CommandThreadLink& link, const Task& task, const CommandRequest& request) {
  Process& process = task->process();
  while (!process.finished()) {
    process.wait(-1);
  }
  link.runOnMainThreadAndWait([&](CommandRunner& runner) { runner.removeTaskFromDic(task, request.commandDic); });
  if (request.handler.empty()) {
    return;
  }
  std::vector<std::string> logLines;
  noteSpillProblem(process, request, logLines);
  std::size_t outTold = 0;
  std::size_t errTold = 0;
  StreamPart out{"standard output", process.takeOutput(), process.droppedOutputBytes(), &outTold, nullptr, false};
  StreamPart err{"standard error", process.takeError(), process.droppedErrorBytes(), &errTold, nullptr, false};
  reportParts(link, request, std::move(out), std::move(err), ScriptValue::int32(process.exitStatus()), true,
              std::move(logLines));
}

void runInPieces(CommandRunner::CommandThreadLink& link, const Task& task, const CommandRequest& request) {
  using Clock = std::chrono::steady_clock;
  Process& process = task->process();
  const bool reportsError = request.reportsError;
  const std::string_view streamName = reportsError ? "standard error" : "standard output";
  auto pending = [&] { return reportsError ? process.pendingErrorBytes() : process.pendingOutputBytes(); };
  auto take = [&] { return reportsError ? process.takeError() : process.takeOutput(); };
  auto reportedClosed = [&] { return reportsError ? process.errorClosed() : process.outputClosed(); };
  auto dropped = [&] { return reportsError ? process.droppedErrorBytes() : process.droppedOutputBytes(); };
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*request.interval));
  std::size_t droppedTold = 0;
  std::string carry;

  // The other stream has no room in its buffer: it is read and dropped as
  // it comes.
  for (;;) {
    // The interval passes with both pipes drained, so the program never
    // waits for the host, however much it writes meanwhile.
    const Clock::time_point due = Clock::now() + interval;
    for (Clock::time_point now = Clock::now(); !process.finished() && now < due; now = Clock::now()) {
      process.wait(std::chrono::duration<double>(due - now).count());
    }
    while (!process.finished() && pending() == 0 && !reportedClosed()) {
      process.wait(-1);
    }
    // The end is known before the piece is taken: a program that ended
    // has nothing more to say, so its last text comes with its status.
    const bool ended = process.finished();
    if (request.handler.empty()) {
      take();
      if (ended) {
        break;
      }
      continue;
    }
    std::vector<std::string> logLines;
    noteSpillProblem(process, request, logLines);
    StreamPart piece{streamName, take(), dropped(), &droppedTold, &carry, !ended};
    const bool nothingNew = piece.bytes->size() == 0 && piece.droppedNow == droppedTold;
    if (nothingNew && !ended) {
      writeLog(link, logLines);
      continue;
    }
    ScriptValue status = ended ? ScriptValue::int32(process.exitStatus()) : ScriptValue::missing();
    StreamPart none{reportsError ? "standard output" : "standard error", nullptr, 0, nullptr, nullptr, false};
    if (reportsError) {
      reportParts(link, request, std::move(none), std::move(piece), std::move(status), ended, std::move(logLines));
    } else {
      reportParts(link, request, std::move(piece), std::move(none), std::move(status), ended, std::move(logLines));
    }
    if (ended) {
      break;
    }
  }
  link.runOnMainThreadAndWait([&](CommandRunner& runner) { runner.removeTaskFromDic(task, request.commandDic); });
}

void runCommand(const Link& link, const CommandRequest& request) {
  std::string reason;
  std::unique_ptr<Process> process = request.processes->start(request.launch, reason);
  if (!process) {
    std::vector<std::string> logLines{"Command : cannot start \"" + request.givenPath + "\" : " + reason};
    if (request.handler.empty()) {
      writeLog(*link, logLines);
    } else {
      report(*link, request, "", reason, ScriptValue::int32(kCannotStartStatus), std::move(logLines));
    }
    return;
  }
  auto task = std::make_shared<CommandRunner::CommandTask>(std::move(process));
  link->runOnMainThreadAndWait([&](CommandRunner& runner) { runner.addTaskToDic(task, request.commandDic); });
  // When the host has gone meanwhile the program still runs to its end with
  // its pipes drained, unreported: the host does not stop the programs it
  // started.
  if (request.interval) {
    runInPieces(*link, task, request);
  } else {
    runToEnd(*link, task, request);
  }
}

}  // namespace

void CommandRunner::doCommand(const ScriptValue& value) {
  const Record* record = value.recordIf();
  const Record lower = record ? lowercaseKeyDictionary(*record) : Record();
  const ScriptValue* path = lower.find("commandpath");
  if (!path) {
    log_.write("Command : parameter error");
    return;
  }

  CommandRequest request;
  request.processes = &processes_;
  request.givenPath = textOf(*path);
  if (const ScriptValue* arguments = lower.find("argvlist")) {
    // A single value counts as a list of one, as in the command channel.
    const List* list = arguments->listIf();
    for (const ScriptValue& item : list ? *list : List{*arguments}) {
      request.launch.arguments.push_back(textOf(item));
    }
  }
  const ScriptValue* directory = lower.find("currentdirectory");
  request.launch.workingDirectory = paths::stringByExpandingTildeInPath(directory ? textOf(*directory) : "~/");
  request.launch.nullInput = nullInput_;
  request.outputLimit = outputLimit_;
  // A relative program path is found in the command's working directory,
  // where the program runs, as "cd dir && ./program" would.
  request.launch.path = request.givenPath;
  if (!request.givenPath.empty() && request.givenPath.front() != '/' && !request.launch.workingDirectory.empty()) {
    request.launch.path = paths::stringByAppendingPathComponent(request.launch.workingDirectory, request.givenPath);
  }
  if (const ScriptValue* handler = lower.find("handler")) {
    if (std::string suffix = textOf(*handler); !suffix.empty()) {
      request.handler = std::string(kResultHandlerPrefix) + suffix;
    }
  }
  if (const ScriptValue* interval = lower.find("interval")) {
    const float seconds = realReading(*interval).value_or(0);
    request.interval = seconds > 0 ? static_cast<double>(seconds) : kDefaultInterval;
  }
  if (const ScriptValue* outputType = lower.find("outputtype")) {
    request.reportsError = lowercaseString(textOf(*outputType)) == "error";
  }
  // Output nobody is told of is not kept at all; a report holds at most the
  // limit of each stream it carries.
  request.launch.nullOutput = request.handler.empty();
  const bool piecewise = request.interval.has_value();
  request.launch.outputLimit = piecewise && request.reportsError ? 0 : outputLimit_;
  request.launch.errorLimit = piecewise && !request.reportsError ? 0 : outputLimit_;
  request.launch.outputBudget = outputBudget_;
  request.commandDic = value;

  if (!commandThreadLink_) {
    commandThreadLink_ = std::make_shared<CommandThreadLink>(*this, runLoop_);
  }
  try {
    std::thread(runCommand, commandThreadLink_, std::move(request)).detach();
  } catch (const std::system_error& failure) {
    log_.write("Command : cannot start \"" + textOf(*path) + "\" : no thread (" + failure.what() + ")");
  }
}

ScriptValue CommandRunner::commandKey(const ScriptValue& commandDic) {
  const Record* record = commandDic.recordIf();
  if (!record) {
    return commandDic;
  }
  const ScriptValue* name = nullptr;
  // The last of several spellings wins, as in a lower-cased copy.
  for (const auto& [key, value] : *record) {
    const std::string* text = std::get_if<std::string>(&key);
    if (text && lowercaseString(*text) == "name") {
      name = &value;
    }
  }
  return name ? *name : commandDic;
}

CommandRunner::CommandTaskList* CommandRunner::commandTasksFor(const ScriptValue& key) {
  auto entry = commandDicToTaskArrayDic_.find(key);
  return entry == commandDicToTaskArrayDic_.end() ? nullptr : &entry->second;
}

void CommandRunner::addTaskToDic(const std::shared_ptr<CommandTask>& task, const ScriptValue& commandDic) {
  auto [entry, added] = commandDicToTaskArrayDic_.try_emplace(commandKey(commandDic));
  if (added) {
    constexpr size_t kListCapacity = 4;
    entry->second.reserve(kListCapacity);
  }
  entry->second.push_back(task);
}

void CommandRunner::removeTaskFromDic(const std::shared_ptr<CommandTask>& task, const ScriptValue& commandDic) {
  auto entry = commandDicToTaskArrayDic_.find(commandKey(commandDic));
  if (entry == commandDicToTaskArrayDic_.end()) {
    return;  // stopped by a termination request, which removed the key
  }
  std::erase(entry->second, task);
  if (entry->second.empty()) {
    commandDicToTaskArrayDic_.erase(entry);
  }
}

void CommandRunner::terminateCommand(const ScriptValue& value) {
  if (const std::string* text = value.textIf(); text && *text == "*") {
    for (const auto& [key, tasks] : commandDicToTaskArrayDic_) {
      for (const auto& task : tasks) {
        task->terminate();
      }
    }
    commandDicToTaskArrayDic_.clear();
    return;
  }
  auto entry = commandDicToTaskArrayDic_.find(commandKey(value));
  if (entry == commandDicToTaskArrayDic_.end()) {
    return;
  }
  for (const auto& task : entry->second) {
    task->terminate();
  }
  commandDicToTaskArrayDic_.erase(entry);
}

void CommandRunner::handleAppleEvent_doCommand(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;  // Cmd_/Run_ never replies
  doCommand(input.value);
}

void CommandRunner::handleAppleEvent_terminateCommand(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;  // Cmd_/Quit never replies
  runLoop_.runOnMainThreadAndWait([this, &input] { terminateCommand(input.value); });
}

void CommandRunner::reportCommandOutput(const std::vector<std::string>& logLines, List nameAndArguments) {
  writeLog(logLines);
  handlers_.doAppleScriptWithArray(std::move(nameAndArguments));
}

void CommandRunner::writeLog(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    log_.write(line);
  }
}

}  // namespace quillet
