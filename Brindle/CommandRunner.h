// External programs started by a script ("command", "terminatecommand",
// Cmd_/Run_, Cmd_/Quit) and the table of running programs.
//
// Each command runs on a thread of its own that starts the program, drains
// both of its pipes while it runs and reports to the script. Everything that
// touches the host (the table, the log, handler calls) is handed to the main
// thread, and the command's thread waits until it is done.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Brindle/CommandChannel.h"
#include "Library/ScriptValue.h"
#include "Library/ValueEquality.h"

namespace quillet {

class HandlerCaller;
class OutputBudget;
class Processes;
class RunLoop;
class SystemLog;

class CommandRunner {
 public:
  /// A started program, as the table of running programs holds it.
  class CommandTask;
  using CommandTaskList = std::vector<std::shared_ptr<CommandTask>>;
  /// Key to the programs filed under it; keys compare by content (1 equals
  /// 1.0), so a look-up hashes instead of comparing with every key.
  using CommandTable = std::unordered_map<ScriptValue, CommandTaskList, ValueHash, ValueEqual>;
  /// How command threads reach the runner on the main thread. Cut when the
  /// runner goes: a thread that outlives it then touches nothing of it (its
  /// program is not stopped; it runs to its end unreported).
  class CommandThreadLink;

  /// The most of each stream one report holds: what a program writes
  /// beyond it before the report (its end, or the end of an interval) is
  /// dropped, with a log line.
  static constexpr std::size_t kReportedOutputLimit = std::size_t{64} * 1024 * 1024;
  /// The most output of all programs held in memory while it waits for its
  /// report; the rest waits in temporary files.
  static constexpr std::size_t kOutputMemoryBudget = std::size_t{8} * 1024 * 1024;

  /// With `nullInput`, programs read /dev/null instead of the host's
  /// standard input (which the host's console reads). `outputLimit` is the
  /// most of each stream one report holds. `outputBudget` counts the output
  /// waiting in memory; none gives kOutputMemoryBudget and the system's
  /// temporary folder.
  CommandRunner(RunLoop& runLoop, SystemLog& log, Processes& processes, HandlerCaller& handlers, bool nullInput = false,
                std::size_t outputLimit = kReportedOutputLimit, std::shared_ptr<OutputBudget> outputBudget = nullptr);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  /// The ResultRecord key "command" (and Cmd_/Run_): starts the command
  /// record's program on a thread of its own and returns at once. A value
  /// that is not a record, or a record without "commandpath", is logged as
  /// "Command : parameter error" and starts nothing.
  void doCommand(const ScriptValue& value);
  /// "*": SIGTERM to every filed program, then the table emptied. Otherwise
  /// the key is the value's "name" (in any case) when the value is a record
  /// holding one, else the value itself: SIGTERM to every program filed
  /// under it, then the key removed. Main thread.
  void terminateCommand(const ScriptValue& value);
  /// Cmd_/Run_: the parameter is a command record. Replies nothing.
  void handleAppleEvent_doCommand(CommandInput& input, ae::AppleEvent& reply);
  /// Cmd_/Quit: terminateCommand with the parameter as one value. Replies
  /// nothing.
  void handleAppleEvent_terminateCommand(CommandInput& input, ae::AppleEvent& reply);

  /// Files a started program under the key of its command record, creating
  /// the key's list when needed. Main thread.
  void addTaskToDic(const std::shared_ptr<CommandTask>& task, const ScriptValue& commandDic);
  /// Takes a program out of its key's list, and the key out of the table
  /// with its last program. Main thread.
  void removeTaskFromDic(const std::shared_ptr<CommandTask>& task, const ScriptValue& commandDic);
  /// A report of a command's thread, on the main thread: its log lines,
  /// then the output handler called with `nameAndArguments`.
  void reportCommandOutput(const std::vector<std::string>& logLines, List nameAndArguments);
  /// Log lines of a command's thread, on the main thread.
  void writeLog(const std::vector<std::string>& lines);

  /// The key a command record is filed under: its "name" value (the key
  /// matched in any case) when it has one, else the whole record.
  static ScriptValue commandKey(const ScriptValue& commandDic);
  /// The list filed under a key (keys compare by content, 1 equals 1.0), or
  /// null.
  CommandTaskList* commandTasksFor(const ScriptValue& key);
  /// The keys with programs running under them, and those programs. Main
  /// thread.
  const CommandTable& commandDicToTaskArrayDic() const { return commandDicToTaskArrayDic_; }

 private:
  RunLoop& runLoop_;
  SystemLog& log_;
  Processes& processes_;
  HandlerCaller& handlers_;
  bool nullInput_;
  std::size_t outputLimit_;
  std::shared_ptr<OutputBudget> outputBudget_;
  CommandTable commandDicToTaskArrayDic_;
  std::shared_ptr<CommandThreadLink> commandThreadLink_;
};

}  // namespace quillet
