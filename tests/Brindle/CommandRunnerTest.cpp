// The external command runner with real small programs (/bin/sh, /bin/echo,
// /bin/sleep). Reports come from the commands' own threads through the main
// loop; the tests run the sim loop's posted work until what they wait for
// has arrived. The time limits only keep a broken runner from hanging the
// test program; no test depends on how fast anything happens.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/CommandRunner.h"
#include "Library/PathUtilities.h"
#include "Library/TextForm.h"
#include "Library/Utf8.h"
#include "Library/ValueEquality.h"
#include "Platform/Processes.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LuaHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {

// Failures show values by their text form. Internal, so other test files
// may have their own.
[[maybe_unused]] static void PrintTo(const ScriptValue& value, std::ostream* out) { *out << textForm(value); }

namespace {

using test::FakeScriptEngine;
using test::textRecord;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr double kPatienceSeconds = 60;

/// One call of an output handler.
struct Report {
  std::string handler;
  ScriptValue out;
  ScriptValue err;
  ScriptValue status;
  ScriptValue record;
};

class CommandRunnerTest : public test::FakeHostTest {
 protected:
  CommandRunnerTest() : FakeHostTest("Runner", "-- main\n") {
    engine_.respond = [this](const FakeScriptEngine::Call& call) {
      Report report;
      report.handler = call.handler;
      if (call.parameters) {
        if (auto list = listFromDescriptor(*call.parameters); list && list->size() == 6) {
          report.out = (*list)[0];
          report.err = (*list)[1];
          report.status = (*list)[2];
          report.record = (*list)[3];
        }
      }
      reports_.push_back(report);
      if (onReport_) {
        onReport_(report);
      }
      return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
    };
  }

  ~CommandRunnerTest() override {
    // Nothing a failed test left running outlives it.
    delegate_->commands().terminateCommand(ScriptValue("*"));
  }

  /// Starts a command the way a handler result does (keys lower-cased).
  void run(const Record& command) {
    delegate_->handleAppleScriptResult(descriptorFromScriptValue(textRecord({{"command", command}})));
  }

  /// A command record running /bin/sh with the script.
  static Record shellCommand(const std::string& script, std::initializer_list<std::pair<std::string, ScriptValue>> more,
                             const List& arguments = {}) {
    List argv{"-c", script, "sh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Record record = textRecord({{"commandpath", "/bin/sh"}, {"argvlist", argv}});
    for (const auto& [key, value] : more) {
      record.set(key, value);
    }
    return record;
  }

  /// Runs posted work until `done` holds; false when it did not in time.
  bool pumpUntil(const std::function<bool()>& done, double seconds = kPatienceSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      sim_.runLoop.waitForPosted(0.05);
    }
    return true;
  }

  bool waitForReports(size_t count) {
    return pumpUntil([&] { return reports_.size() >= count; });
  }

  /// The last report of a piecewise command has come (its status is a number).
  bool waitForFinalReport() {
    return pumpUntil([&] { return !reports_.empty() && reports_.back().status.isNumber(); });
  }

  size_t filedUnder(const ScriptValue& key) {
    CommandRunner::CommandTaskList* tasks = delegate_->commands().commandTasksFor(key);
    return tasks ? tasks->size() : 0;
  }

  std::string reportedOutput() const {
    std::string all;
    for (const Report& report : reports_) {
      all += report.out.textIf() ? *report.out.textIf() : "<not text>";
    }
    return all;
  }

  std::vector<Report> reports_;
  std::function<void(const Report&)> onReport_;
};

TEST_F(CommandRunnerTest, ProgramRunsToItsEndAndReportsOnceWithOutputStatusAndRecord) {
  run(textRecord({{"CommandPath", "/bin/echo"},
                  {"ArgvList", List{"a", ScriptValue::int32(5), ScriptValue::boolean(true), ScriptValue::real(2.5)}},
                  {"Handler", "Echo"},
                  {"Extra", "kept"}}));
  ASSERT_TRUE(waitForReports(1));
  const Report& report = reports_[0];
  EXPECT_EQ(report.handler, "docommandresultecho");
  EXPECT_EQ(report.out, ScriptValue("a 5 1 2.5\n"));
  EXPECT_EQ(report.err, ScriptValue(""));
  EXPECT_EQ(report.status, ScriptValue::int32(0));
  // Through a ResultRecord the record arrives with the keys lower-cased
  // (and, as every boolean the host sends, true as the integer 1).
  const ScriptValue expected(
      textRecord({{"commandpath", "/bin/echo"},
                  {"argvlist", List{"a", ScriptValue::int32(5), ScriptValue::boolean(true), ScriptValue::real(2.5)}},
                  {"handler", "Echo"},
                  {"extra", "kept"}}));
  EXPECT_PRED2(valuesEqual, report.record, expected);
  // Unfiled before the report, and the key with its last program.
  EXPECT_THAT(delegate_->commands().commandDicToTaskArrayDic(), IsEmpty());
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(CommandRunnerTest, ProgramsReadDevNullWhenTheHostsInputIsTheConsole) {
  char own[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/fd/0", own, sizeof own - 1);
  ASSERT_GT(length, 0);
  struct Case {
    bool standardInputIsConsole;
    std::string input;
  };
  for (const Case& c : {Case{false, std::string(own, static_cast<size_t>(length))}, Case{true, "/dev/null"}}) {
    SCOPED_TRACE(c.input);
    CommandRunner runner(sim_.runLoop, sim_.log, systemProcesses(), *delegate_, c.standardInputIsConsole);
    reports_.clear();
    runner.doCommand(shellCommand("readlink /proc/self/fd/0", {{"handler", "Input"}}));
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports_[0].out, ScriptValue(c.input + "\n"));
  }
}

TEST_F(CommandRunnerTest, InboundRunCommandKeepsTheKeysAsWrittenAndRepliesNothing) {
  const Record command = textRecord({{"CommandPath", "/bin/sh"},
                                     {"ArgvList", List{"-c", "printf out; printf err >&2; exit 4"}},
                                     {"Handler", "Mixed"}});
  test::CommandAnswer answer = test::sendCommand(events_, FourCharCode("Cmd_"), FourCharCode("Run_"), command);
  EXPECT_FALSE(answer.value.has_value());
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(reports_[0].handler, "docommandresultmixed");
  EXPECT_EQ(reports_[0].out, ScriptValue("out"));
  EXPECT_EQ(reports_[0].err, ScriptValue("err"));
  EXPECT_EQ(reports_[0].status, ScriptValue::int32(4));
  EXPECT_EQ(reports_[0].record, ScriptValue(command));
}

TEST_F(CommandRunnerTest, ProgramWithoutHandlerWritesToNothingAndReportsNothing) {
  // Nobody is told of the output, so none is kept: the program writes to
  // /dev/null. It waits on a FIFO until the test has seen it filed.
  const std::string marker = dir_.path() + "/ran";
  const std::string gate = dir_.path() + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  for (const ScriptValue& interval : {ScriptValue::null(), ScriptValue::real(0.05)}) {
    SCOPED_TRACE(textForm(interval));
    Record command = shellCommand(
        "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2); echo \"$o $e\" > \"$1\"; echo output; "
        "echo error >&2; read line < \"$2\"",
        {{"name", "quiet"}}, {marker, gate});
    if (!interval.isNull()) {
      command.set("interval", interval);
    }
    run(command);
    ASSERT_TRUE(pumpUntil([&] { return filedUnder("quiet") == 1; }));
    const int writer = open(gate.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "go\n", 3), 3);
    close(writer);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->commands().commandTasksFor("quiet") == nullptr; }));
    EXPECT_EQ(test::readFile(marker), "/dev/null /dev/null\n");
  }
  EXPECT_THAT(reports_, IsEmpty());
  EXPECT_THAT(engine_.calls, IsEmpty());
}

TEST_F(CommandRunnerTest, RecordsThatCannotRunAreRefusedWithALogLine) {
  run(textRecord({{"argvlist", List{"x"}}, {"handler", "H"}}));
  test::CommandAnswer answer =
      test::sendCommand(events_, FourCharCode("Cmd_"), FourCharCode("Run_"), ScriptValue("/bin/echo"));
  EXPECT_FALSE(answer.value.has_value());
  run(textRecord({}));
  // A command that is not a record at all, in a result.
  delegate_->handleAppleScriptResult(descriptorFromScriptValue(textRecord({{"command", "/bin/echo"}})));
  EXPECT_THAT(sim_.log.lines,
              ElementsAre("Command : parameter error", "Command : parameter error", "Command : parameter error"));
  sim_.runLoop.waitForPosted(0.2);
  EXPECT_THAT(reports_, IsEmpty());
  EXPECT_THAT(delegate_->commands().commandDicToTaskArrayDic(), IsEmpty());
}

TEST_F(CommandRunnerTest, ProgramThatCannotStartIsLoggedAndReportedWithStatus127) {
  const std::string notExecutable = dir_.path() + "/plain.txt";
  test::writeFile(notExecutable, "echo never\n");
  const std::string noShebang = dir_.path() + "/noshebang";
  test::writeFile(noShebang,
                  "\x7f"
                  "ELF garbage");
  chmod(noShebang.c_str(), 0755);
  const struct {
    const char* name;
    Record command;
    std::string reason;
  } cases[] = {
      {"no such file", textRecord({{"commandpath", dir_.path() + "/missing"}}), "no such file"},
      {"a folder", textRecord({{"commandpath", dir_.path()}}), "a folder, not a program"},
      {"not executable", textRecord({{"commandpath", notExecutable}}), "not executable"},
      {"not a program the system can run", textRecord({{"commandpath", noShebang}}), "Exec format error"},
      {"no working directory",
       textRecord({{"commandpath", "/bin/echo"}, {"currentdirectory", dir_.path() + "/nowhere"}}),
       "working directory " + dir_.path() + "/nowhere: no such folder"},
      {"a NUL in an argument", textRecord({{"commandpath", "/bin/echo"}, {"argvlist", List{std::string("a\0b", 3)}}}),
       "an argument holds a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    sim_.log.lines.clear();
    Record withHandler = c.command;
    withHandler.set("handler", "Failed");
    run(withHandler);
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports_[0].handler, "docommandresultfailed");
    EXPECT_EQ(reports_[0].out, ScriptValue(""));
    EXPECT_EQ(reports_[0].err, ScriptValue(c.reason));
    EXPECT_EQ(reports_[0].status, ScriptValue::int32(127));
    ASSERT_THAT(sim_.log.lines, SizeIs(1));
    const std::string path = *c.command.find("commandpath")->textIf();
    EXPECT_EQ(sim_.log.lines[0], "Command : cannot start \"" + path + "\" : " + c.reason);

    // Without a handler, the log line alone.
    run(c.command);
    ASSERT_TRUE(pumpUntil([&] { return sim_.log.lines.size() == 2; }));
    EXPECT_EQ(sim_.log.lines[1], sim_.log.lines[0]);
    EXPECT_THAT(reports_, SizeIs(1));
  }
  // A program that never started is never filed.
  EXPECT_THAT(delegate_->commands().commandDicToTaskArrayDic(), IsEmpty());
}

TEST_F(CommandRunnerTest, ExitStatusIsThatOfTheProgramOr128PlusTheSignal) {
  const struct {
    const char* script;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    reports_.clear();
    run(shellCommand(c.script, {{"handler", "S"}}));
    ASSERT_TRUE(waitForReports(1)) << c.script;
    EXPECT_EQ(reports_[0].status, ScriptValue::int32(c.status)) << c.script;
  }
}

TEST_F(CommandRunnerTest, WorkingDirectoryDefaultsToHomeAndFindsARelativeProgram) {
  run(textRecord({{"commandpath", "/bin/pwd"}, {"argvlist", List{"-P"}}, {"handler", "Home"}}));
  ASSERT_TRUE(waitForReports(1));
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(paths::homeDirectory().c_str(), resolved), nullptr);
  EXPECT_EQ(reports_[0].out, ScriptValue(std::string(resolved) + "\n"));

  const std::string tool = dir_.path() + "/bin/tool";
  test::writeFile(tool, "#!/bin/sh\necho \"tool in $(pwd -P) with $1\"\n");
  chmod(tool.c_str(), 0755);
  ASSERT_NE(realpath(dir_.path().c_str(), resolved), nullptr);
  run(textRecord({{"commandpath", "bin/tool"},
                  {"currentdirectory", dir_.path()},
                  {"argvlist", List{"x y"}},
                  {"handler", "Tool"}}));
  ASSERT_TRUE(waitForReports(2));
  EXPECT_EQ(reports_[1].out, ScriptValue("tool in " + std::string(resolved) + " with x y\n"));
}

TEST_F(CommandRunnerTest, PiecesArriveAsTheyAreWrittenAndTheLastCarriesTheStatus) {
  // The program writes its second line only after the host has reported the
  // first, so the two are certain to be separate reports.
  const std::string flag = dir_.path() + "/reported";
  onReport_ = [&](const Report& report) {
    if (report.out.textIf() && report.out.textIf()->find("one") != std::string::npos) {
      test::writeFile(flag, "");
    }
  };
  run(shellCommand("echo one; while [ ! -e \"$1\" ]; do sleep 0.01; done; echo two; exit 3",
                   {{"handler", "Lines"}, {"interval", ScriptValue::real(0.05)}}, {flag}));
  ASSERT_TRUE(waitForFinalReport());
  ASSERT_GE(reports_.size(), 2U);
  EXPECT_EQ(reports_[0].handler, "docommandresultlines");
  EXPECT_EQ(reports_[0].out, ScriptValue("one\n"));
  EXPECT_EQ(reportedOutput(), "one\ntwo\n");
  for (size_t i = 0; i + 1 < reports_.size(); ++i) {
    EXPECT_TRUE(reports_[i].status.isMissing()) << i;
    EXPECT_NE(reports_[i].out, ScriptValue("")) << "only the last report may be empty";
  }
  EXPECT_EQ(reports_.back().status, ScriptValue::int32(3));
  for (const Report& report : reports_) {
    EXPECT_EQ(report.err, ScriptValue(""));
  }
  // The last report comes before the program is unfiled.
  ASSERT_TRUE(pumpUntil([&] { return filedUnder(reports_[0].record) == 0; }));
}

TEST_F(CommandRunnerTest, ErrorOutputTypeReportsOnlyStandardError) {
  // Only standard output: no report until the end, then one with two empty texts.
  run(shellCommand("echo out; echo more",
                   {{"handler", "Err"}, {"interval", ScriptValue::real(0.05)}, {"outputtype", "Error"}}));
  ASSERT_TRUE(waitForFinalReport());
  ASSERT_THAT(reports_, SizeIs(1));
  EXPECT_EQ(reports_[0].out, ScriptValue(""));
  EXPECT_EQ(reports_[0].err, ScriptValue(""));
  EXPECT_EQ(reports_[0].status, ScriptValue::int32(0));
  EXPECT_EQ(*reports_[0].record.recordIf()->find("outputtype"), ScriptValue("Error"));

  reports_.clear();
  run(shellCommand("echo out; echo err >&2",
                   {{"handler", "Err"}, {"interval", ScriptValue::real(0.05)}, {"outputtype", "ERROR"}}));
  ASSERT_TRUE(waitForFinalReport());
  std::string errors;
  for (const Report& report : reports_) {
    EXPECT_EQ(report.out, ScriptValue(""));
    errors += *report.err.textIf();
  }
  EXPECT_EQ(errors, "err\n");

  // Any other output type reports standard output.
  reports_.clear();
  run(shellCommand("echo out; echo err >&2",
                   {{"handler", "Out"}, {"interval", ScriptValue::real(0.05)}, {"outputtype", "errors"}}));
  ASSERT_TRUE(waitForFinalReport());
  EXPECT_EQ(reportedOutput(), "out\n");
}

TEST_F(CommandRunnerTest, CommandsSharingANameAreStoppedTogetherAndStillReport) {
  for (int i = 0; i < 2; ++i) {
    run(textRecord(
        {{"commandpath", "/bin/sleep"}, {"argvlist", List{"60"}}, {"name", "sleepers"}, {"handler", "Sleep"}}));
  }
  run(textRecord({{"commandpath", "/bin/sleep"}, {"argvlist", List{"60"}}, {"name", "other"}, {"handler", "Other"}}));
  ASSERT_TRUE(pumpUntil([&] { return filedUnder("sleepers") == 2 && filedUnder("other") == 1; }));

  // The name is found in any case of the key.
  test::sendCommand(events_, FourCharCode("Cmd_"), FourCharCode("Quit"), textRecord({{"NAME", "sleepers"}}));
  EXPECT_EQ(delegate_->commands().commandTasksFor("sleepers"), nullptr);
  ASSERT_TRUE(waitForReports(2));
  for (const Report& report : reports_) {
    EXPECT_EQ(report.handler, "docommandresultsleep");
    EXPECT_EQ(report.status, ScriptValue::int32(128 + SIGTERM));
  }
  EXPECT_EQ(filedUnder("other"), 1U);

  // A name compares by content: the number 1 stops what is filed under 1.0.
  run(textRecord({{"commandpath", "/bin/sleep"},
                  {"argvlist", List{"60"}},
                  {"name", ScriptValue::real(1.0)},
                  {"handler", "Number"}}));
  ASSERT_TRUE(pumpUntil([&] { return filedUnder(ScriptValue::int32(1)) == 1; }));
  test::sendCommand(events_, FourCharCode("Cmd_"), FourCharCode("Quit"), ScriptValue::int32(1));
  ASSERT_TRUE(waitForReports(3));
  EXPECT_EQ(reports_[2].handler, "docommandresultnumber");

  // "*" stops the rest and empties the table.
  delegate_->handleAppleScriptResult(descriptorFromScriptValue(textRecord({{"terminatecommand", "*"}})));
  EXPECT_THAT(delegate_->commands().commandDicToTaskArrayDic(), IsEmpty());
  ASSERT_TRUE(waitForReports(4));
  EXPECT_EQ(reports_[3].handler, "docommandresultother");
  EXPECT_EQ(reports_[3].status, ScriptValue::int32(128 + SIGTERM));
}

TEST_F(CommandRunnerTest, RecordWithoutNameIsStoppedByTheIdenticalRecord) {
  const Record command = textRecord({{"CommandPath", "/bin/sleep"}, {"ArgvList", List{"60"}}, {"Handler", "Nap"}});
  test::sendCommand(events_, FourCharCode("Cmd_"), FourCharCode("Run_"), command);
  ASSERT_TRUE(pumpUntil([&] { return filedUnder(command) == 1; }));

  Record similar = command;
  similar.set("ArgvList", List{"61"});
  test::sendCommand(events_, FourCharCode("Cmd_"), FourCharCode("Quit"), similar);
  test::sendCommand(events_, FourCharCode("Cmd_"), FourCharCode("Quit"), ScriptValue("Nap"));
  EXPECT_EQ(filedUnder(command), 1U);

  test::sendCommand(events_, FourCharCode("Cmd_"), FourCharCode("Quit"), command);
  EXPECT_EQ(delegate_->commands().commandTasksFor(command), nullptr);
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(reports_[0].status, ScriptValue::int32(128 + SIGTERM));
  EXPECT_EQ(reports_[0].record, ScriptValue(command));
}

TEST_F(CommandRunnerTest, TerminationWithNothingRunningOnlyRemovesTheKey) {
  delegate_->commands().terminateCommand(ScriptValue("*"));
  delegate_->commands().terminateCommand(ScriptValue("nobody"));
  EXPECT_THAT(delegate_->commands().commandDicToTaskArrayDic(), IsEmpty());

  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(CommandRunnerTest, TableForgetsEveryNameWhoseProgramsHaveEnded) {
  // Many distinct names, some shared by two programs: each key goes with
  // its last program, and stopping a name that has ended is harmless.
  constexpr int kNames = 40;
  for (int i = 0; i < kNames; ++i) {
    const ScriptValue name = i % 2 == 0 ? ScriptValue("job " + std::to_string(i)) : ScriptValue::int32(i);
    for (int copy = 0; copy < (i % 3 == 2 ? 2 : 1); ++copy) {
      run(textRecord({{"commandpath", "/bin/echo"}, {"name", name}, {"handler", "Done"}}));
    }
  }
  // Every command without a name is filed under its whole record.
  run(textRecord({{"commandpath", "/bin/echo"}, {"argvlist", List{"unnamed"}}, {"handler", "Done"}}));
  const size_t expected = kNames + kNames / 3 + 1;
  ASSERT_TRUE(waitForReports(expected));
  EXPECT_THAT(reports_, SizeIs(expected));
  EXPECT_THAT(delegate_->commands().commandDicToTaskArrayDic(), IsEmpty());

  delegate_->commands().terminateCommand(ScriptValue("job 2"));
  delegate_->commands().terminateCommand(ScriptValue::real(3.0));
  delegate_->handleAppleScriptResult(descriptorFromScriptValue(textRecord({{"terminatecommand", "job 4"}})));
  EXPECT_THAT(delegate_->commands().commandDicToTaskArrayDic(), IsEmpty());
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(CommandRunnerTest, OutputThatIsNotUtf8IsReportedAsEmptyTextWithALogLine) {
  run(shellCommand("printf 'caf\\351\\n'; printf 'fine \\342\\202\\254' >&2", {{"handler", "Latin"}}));
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(reports_[0].out, ScriptValue(""));
  EXPECT_EQ(reports_[0].err, ScriptValue("fine \xE2\x82\xAC"));
  EXPECT_EQ(reports_[0].status, ScriptValue::int32(0));
  EXPECT_THAT(sim_.log.lines, ElementsAre("Command : 5 bytes of standard output of \"/bin/sh\" are not valid UTF-8; "
                                          "reported as empty text"));

  // In pieces, a bad piece is not reported; the end still is.
  reports_.clear();
  sim_.log.lines.clear();
  run(shellCommand("printf '\\377\\376'", {{"handler", "Bad"}, {"interval", ScriptValue::real(0.05)}}));
  ASSERT_TRUE(waitForFinalReport());
  ASSERT_THAT(reports_, SizeIs(1));
  EXPECT_EQ(reports_[0].out, ScriptValue(""));
  EXPECT_EQ(reports_[0].status, ScriptValue::int32(0));
  EXPECT_THAT(sim_.log.lines, ElementsAre(HasSubstr("2 bytes of standard output")));
}

TEST_F(CommandRunnerTest, CharacterSplitBetweenTwoWritesIsNotTakenForBadOutput) {
  // "é" is two bytes; the program writes them a while apart, so they are
  // likely to fall into different reads. However they fall, the text must
  // arrive whole.
  run(shellCommand("printf 'caf\\303'; sleep 0.2; printf '\\251!'",
                   {{"handler", "Split"}, {"interval", ScriptValue::real(0.02)}}));
  ASSERT_TRUE(waitForFinalReport());
  EXPECT_EQ(reportedOutput(), "caf\xC3\xA9!");
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(CommandRunnerTest, LargeOutputOnBothStreamsDoesNotStallTheProgram) {
  // One program writes both streams in turn, line by line: a reader that
  // drained one pipe to its end before the other would stall it for good.
  constexpr int kLines = 60000;
  const std::string script = "i=0; while [ $i -lt " + std::to_string(kLines) +
                             " ]; do echo \"out $i ........................................\"; "
                             "echo \"err $i ........................................\" >&2; i=$((i+1)); done";
  std::string expectedOut;
  std::string expectedErr;
  for (int i = 0; i < kLines; ++i) {
    expectedOut += "out " + std::to_string(i) + " ........................................\n";
    expectedErr += "err " + std::to_string(i) + " ........................................\n";
  }
  ASSERT_GT(expectedOut.size(), 3'000'000U);

  run(shellCommand(script, {{"handler", "Whole"}}));
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(reports_[0].status, ScriptValue::int32(0));
  ASSERT_TRUE(reports_[0].out.textIf() && reports_[0].err.textIf());
  EXPECT_EQ(reports_[0].out.textIf()->size(), expectedOut.size());
  EXPECT_TRUE(*reports_[0].out.textIf() == expectedOut);
  EXPECT_TRUE(*reports_[0].err.textIf() == expectedErr);

  // In pieces: standard output reported, standard error drained and dropped.
  reports_.clear();
  run(shellCommand(script, {{"handler", "Pieces"}, {"interval", ScriptValue::real(0.05)}}));
  ASSERT_TRUE(waitForFinalReport());
  EXPECT_EQ(reports_.back().status, ScriptValue::int32(0));
  const std::string pieces = reportedOutput();
  EXPECT_EQ(pieces.size(), expectedOut.size());
  EXPECT_TRUE(pieces == expectedOut);
}

TEST_F(CommandRunnerTest, ReportHoldsAtMostTheLimitOfEachStreamAndTellsTheRest) {
  // A small limit stands in for the real one. The rest of a stream is
  // dropped, one line says how much, and the report still comes at the end.
  constexpr size_t kLimit = 1000;
  const std::string twoByte = "\xC3\xA9";  // é
  std::string fiveHundredTwoByte;
  for (int i = 0; i < 500; ++i) {
    fiveHundredTwoByte += twoByte;
  }
  struct Case {
    const char* name;
    std::string script;
    std::optional<double> interval;
    std::string out;
    std::string err;
    std::vector<std::string> logLines;
  };
  const std::string tooLong = "Command : standard output of \"/bin/sh\" is longer than 1000 bytes; ";
  const Case cases[] = {
      {"whole, one stream over the limit",
       "head -c 5000 /dev/zero | tr '\\0' a; printf bbb >&2",
       std::nullopt,
       std::string(kLimit, 'a'),
       "bbb",
       {tooLong + "4000 bytes after it dropped"}},
      {"whole, both streams at the limit exactly",
       "head -c 1000 /dev/zero | tr '\\0' a; head -c 1000 /dev/zero | tr '\\0' b >&2",
       std::nullopt,
       std::string(kLimit, 'a'),
       std::string(kLimit, 'b'),
       {}},
      {"whole, the limit inside a character",
       "printf x; i=0; while [ $i -lt 600 ]; do printf '\\303\\251'; i=$((i+1)); done",
       std::nullopt,
       "x" + fiveHundredTwoByte.substr(0, 998),
       "",
       {tooLong + "202 bytes after it dropped"}},
      {"in pieces",
       "head -c 5000 /dev/zero | tr '\\0' a; head -c 5000 /dev/zero >&2",
       0.05,
       std::string(kLimit, 'a'),
       "",
       {tooLong + "4000 bytes after it dropped"}},
  };
  CommandRunner runner(sim_.runLoop, sim_.log, systemProcesses(), *delegate_, false, kLimit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    sim_.log.lines.clear();
    Record command = shellCommand(c.script, {{"handler", "Capped"}});
    if (c.interval) {
      command.set("interval", ScriptValue::real(*c.interval));
    }
    runner.doCommand(command);
    ASSERT_TRUE(waitForFinalReport());
    std::string err;
    for (const Report& report : reports_) {
      err += report.err.textIf() ? *report.err.textIf() : "<not text>";
    }
    EXPECT_TRUE(reportedOutput() == c.out) << reportedOutput().size() << " bytes";
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(reports_.back().status, ScriptValue::int32(0));
    EXPECT_EQ(sim_.log.lines, c.logLines);
  }
}

/// Valid UTF-8 that no text routine passes by chance: NUL bytes, characters
/// of two and three bytes, and a counter, so that no two stretches are alike
/// and a piece out of place shows.
std::string textWithNulBytes(size_t size, int seed) {
  std::string text;
  text.reserve(size + 32);
  for (int i = 0; text.size() < size; ++i) {
    text += std::to_string(seed) + ':' + std::to_string(i) + std::string(1, '\0') + "\xC3\xA9\xE2\x82\xAC\n";
  }
  text.resize(size - incompleteUtf8TailLength(std::string_view(text).substr(0, size)));
  return text;
}

/// Files of this process open in `folder` (temporary files of output among
/// them, unlinked as they are).
size_t openFilesIn(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    count += !error && target.starts_with(folder + "/") ? 1 : 0;
  }
  return count;
}

TEST_F(CommandRunnerTest, ReportsWaitingTogetherHoldNoMoreThanTheBudgetAndArriveWhole) {
  // The programs end while a handler runs, so every report waits for it and
  // holds its output at once, as a script starting many commands from
  // "run" makes them.
  constexpr int kPrograms = 16;
  constexpr size_t kBytes = 300'000;
  constexpr size_t kBudget = 64 * 1024;
  auto budget = std::make_shared<OutputBudget>(kBudget, dir_.path());
  CommandRunner runner(sim_.runLoop, sim_.log, systemProcesses(), *delegate_, false,
                       CommandRunner::kReportedOutputLimit, budget);
  std::vector<std::string> files;
  for (int i = 0; i < kPrograms; ++i) {
    files.push_back(dir_.path() + "/output" + std::to_string(i));
    test::writeFile(files.back(), textWithNulBytes(kBytes, i));
  }
  std::optional<size_t> heldWhileWaiting;
  size_t filesWhileWaiting = 0;
  bool allEnded = false;
  engine_.respond = [&](const FakeScriptEngine::Call& call) {
    if (call.handler.starts_with("docommandresult")) {
      Report report;
      if (auto list = listFromDescriptor(*call.parameters); list && list->size() == 6) {
        report = Report{call.handler, (*list)[0], (*list)[1], (*list)[2], (*list)[3]};
      }
      reports_.push_back(report);
      return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
    }
    for (int i = 0; i < kPrograms; ++i) {
      runner.doCommand(shellCommand("cat \"$1\"; printf '%s' \"$3\" >&2; : > \"$2\"",
                                    {{"handler", "Many"}, {"name", "many"}},
                                    {files[i], files[i] + ".written", "err " + std::to_string(i)}));
    }
    // A program's output outgrows its pipe, so it ends only once its thread
    // has been filed and reads it. When every program has ended and the
    // table is empty again, every thread has all of its output and waits
    // for the gate.
    allEnded = pumpUntil([&] {
      for (const std::string& file : files) {
        if (access((file + ".written").c_str(), F_OK) != 0) {
          return false;
        }
      }
      return runner.commandTasksFor(ScriptValue("many")) == nullptr;
    });
    heldWhileWaiting = budget->held();
    filesWhileWaiting = openFilesIn(dir_.path());
    return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
  };
  delegate_->doAppleScriptWithFunction("doRun", {});
  ASSERT_TRUE(allEnded);
  ASSERT_TRUE(heldWhileWaiting);
  EXPECT_GT(*heldWhileWaiting, 0U);
  EXPECT_LE(*heldWhileWaiting, kBudget);
  // One program's output fits in the budget at most; the others wait in
  // files.
  EXPECT_GE(filesWhileWaiting, kPrograms - 1U);
  ASSERT_TRUE(waitForReports(kPrograms));
  std::vector<bool> seen(kPrograms, false);
  for (const Report& report : reports_) {
    ASSERT_TRUE(report.record.recordIf());
    const List* argv = report.record.recordIf()->find("argvlist")->listIf();
    ASSERT_TRUE(argv && argv->size() == 6);
    const int i = std::stoi(argv->back().textIf()->substr(4));
    SCOPED_TRACE(i);
    EXPECT_FALSE(seen[i]);
    seen[i] = true;
    ASSERT_TRUE(report.out.textIf());
    const std::string expected = textWithNulBytes(kBytes, i);
    EXPECT_EQ(report.out.textIf()->size(), expected.size());
    EXPECT_TRUE(*report.out.textIf() == expected);
    EXPECT_EQ(report.err, ScriptValue("err " + std::to_string(i)));
    EXPECT_EQ(report.status, ScriptValue::int32(0));
  }
  EXPECT_EQ(budget->held(), 0U);
  EXPECT_EQ(openFilesIn(dir_.path()), 0U);
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(CommandRunnerTest, PiecesBeyondTheBudgetArriveInOrder) {
  // Three bursts, each far beyond the budget, some while a report is
  // delivered: every piece is read back from its file in turn, and a
  // character cut at the end of a piece starts the next.
  auto budget = std::make_shared<OutputBudget>(16 * 1024, dir_.path());
  CommandRunner runner(sim_.runLoop, sim_.log, systemProcesses(), *delegate_, false,
                       CommandRunner::kReportedOutputLimit, budget);
  std::string expected;
  List arguments;
  for (int burst = 0; burst < 3; ++burst) {
    const std::string file = dir_.path() + "/burst" + std::to_string(burst);
    test::writeFile(file, textWithNulBytes(200'000 + 1001 * burst, burst));
    expected += textWithNulBytes(200'000 + 1001 * burst, burst);
    arguments.emplace_back(file);
  }
  runner.doCommand(shellCommand("cat \"$1\"; sleep 0.1; cat \"$2\"; sleep 0.1; cat \"$3\"",
                                {{"handler", "Bursts"}, {"interval", ScriptValue::real(0.02)}}, arguments));
  ASSERT_TRUE(waitForFinalReport());
  ASSERT_GE(reports_.size(), 2U);
  for (size_t i = 0; i + 1 < reports_.size(); ++i) {
    EXPECT_TRUE(reports_[i].status.isMissing()) << i;
  }
  const std::string all = reportedOutput();
  EXPECT_EQ(all.size(), expected.size());
  EXPECT_TRUE(all == expected);
  EXPECT_EQ(budget->held(), 0U);
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(CommandRunnerTest, OutputBeyondTheBudgetIsReadAsTextToItsLastByte) {
  // Most of each output waits in a file and is read in stretches; a
  // character across any boundary is whole, and a bad byte anywhere, the
  // last one included, makes the stream empty text with its log line.
  auto budget = std::make_shared<OutputBudget>(16 * 1024, dir_.path());
  CommandRunner runner(sim_.runLoop, sim_.log, systemProcesses(), *delegate_, false,
                       CommandRunner::kReportedOutputLimit, budget);
  std::string characters;  // 7 bytes a round, so boundaries fall everywhere in a character
  while (characters.size() < 400'000) {
    characters += "a\xE2\x82\xAC\xC3\xA9" + std::string(1, '\0');
  }
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"characters across every boundary", characters, true},
      {"a bad byte far into the file", characters.substr(0, 200'000) + "\xFF" + characters.substr(200'000), false},
      {"a bad last byte", characters + "\xFF", false},
      {"a character cut short at the end", characters + "\xE2\x82", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    sim_.log.lines.clear();
    const std::string file = dir_.path() + "/output";
    test::writeFile(file, c.bytes);
    runner.doCommand(shellCommand("cat \"$1\"", {{"handler", "Text"}}, {file}));
    ASSERT_TRUE(waitForReports(1));
    ASSERT_TRUE(reports_[0].out.textIf());
    EXPECT_EQ(reports_[0].out.textIf()->size(), c.valid ? c.bytes.size() : 0);
    EXPECT_TRUE(*reports_[0].out.textIf() == (c.valid ? c.bytes : ""));
    if (c.valid) {
      EXPECT_THAT(sim_.log.lines, IsEmpty());
    } else {
      EXPECT_THAT(sim_.log.lines, ElementsAre("Command : " + std::to_string(c.bytes.size()) +
                                              " bytes of standard output of \"/bin/sh\" are not valid UTF-8; "
                                              "reported as empty text"));
    }
    EXPECT_EQ(budget->held(), 0U);
  }
}

TEST_F(CommandRunnerTest, OutputNoTemporaryFileTakesStaysInMemoryWithOneLogLine) {
  const std::string folder = dir_.path() + "/no-such-folder";
  auto budget = std::make_shared<OutputBudget>(8 * 1024, folder);
  CommandRunner runner(sim_.runLoop, sim_.log, systemProcesses(), *delegate_, false,
                       CommandRunner::kReportedOutputLimit, budget);
  const std::string file = dir_.path() + "/output";
  const std::string text = textWithNulBytes(500'000, 7);
  test::writeFile(file, text);
  for (int i = 0; i < 2; ++i) {
    runner.doCommand(shellCommand("cat \"$1\"", {{"handler", "Kept"}}, {file}));
    ASSERT_TRUE(waitForReports(i + 1));
    ASSERT_TRUE(reports_[i].out.textIf());
    EXPECT_TRUE(*reports_[i].out.textIf() == text);
  }
  // One line for the lasting problem, not one per program.
  EXPECT_THAT(sim_.log.lines, ElementsAre("Command : output of \"/bin/sh\" is held in memory, no temporary file takes "
                                          "it (no temporary file in " +
                                          folder + ": No such file or directory)"));
  EXPECT_EQ(budget->held(), 0U);
}

TEST_F(CommandRunnerTest, EndOfTheProgramIsReportedWhileAProgramItStartedHoldsThePipes) {
  // The background sleep keeps both pipes open long after the shell ended.
  run(shellCommand("sleep 1000 & echo $!", {{"handler", "Daemon"}}));
  ASSERT_TRUE(waitForReports(1));
  const std::string* out = reports_[0].out.textIf();
  ASSERT_NE(out, nullptr);
  const pid_t daemon = static_cast<pid_t>(std::stol(*out));
  kill(daemon, SIGKILL);
  EXPECT_EQ(reports_[0].status, ScriptValue::int32(0));
}

TEST_F(CommandRunnerTest, HandlerResultOfAReportIsInterpretedBeforeTheNextReport) {
  // Each report's result starts the next command; the runner waits for the
  // interpretation, so the chain runs in order.
  int started = 1;
  engine_.respond = [&](const FakeScriptEngine::Call& call) {
    reports_.push_back(Report{call.handler, {}, {}, {}, {}});
    if (started == 3) {
      return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
    }
    ++started;
    Record next = textRecord({{"commandpath", "/bin/echo"}, {"handler", "Chain" + std::to_string(started)}});
    return HandlerOutcome{descriptorFromScriptValue(textRecord({{"command", next}})), std::nullopt};
  };
  run(textRecord({{"commandpath", "/bin/echo"}, {"handler", "Chain1"}}));
  ASSERT_TRUE(waitForReports(3));
  EXPECT_EQ(reports_[0].handler, "docommandresultchain1");
  EXPECT_EQ(reports_[2].handler, "docommandresultchain3");
}

// The example of docs/SCRIPTING.md, with the real engine; /bin/echo stands in
// for uptime so the title is known.
constexpr const char* kUptimeExample = R"(
local function uptime()
  return { commandpath = "/usr/bin/uptime", argvlist = { "-p" }, handler = "Uptime", name = "uptime" }
end

function doRun()
  return { idlesec = 60, command = uptime() }
end

function doIdle()
  return { command = uptime() }
end

function doCommandResultUptime(out, err, status, command)
  if status ~= 0 then
    return { menubaritemtitle = "uptime: " .. err }
  end
  return { menubaritemtitle = (out:gsub("%s+$", "")) }
end
)";

class CommandRunnerLuaTest : public ::testing::Test, protected test::LuaHost {
 protected:
  bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatienceSeconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      sim.runLoop.waitForPosted(0.05);
    }
    return true;
  }

  std::string title() const { return sim.statusBar.item() ? sim.statusBar.item()->title() : "<no item>"; }
};

TEST_F(CommandRunnerLuaTest, CommandOutputBecomesTheStatusBarTitle) {
  std::string source = kUptimeExample;
  source.replace(source.find("/usr/bin/uptime"), 15, "/bin/echo");
  source.replace(source.find("\"-p\""), 4, "\"up 2 hours\"");
  writeMainScript(source);
  delegate.doAppleScriptWithFunction("doRun", {});
  ASSERT_TRUE(pumpUntil([&] { return title() == "up 2 hours"; })) << title();

  // Each idle call runs it again; a failure shows in the title.
  writeMainScript(std::string(kUptimeExample)
                      .replace(std::string(kUptimeExample).find("/usr/bin/uptime"), 15, "/nonexistent/uptime"));
  sim.runLoop.advance(60);
  ASSERT_TRUE(pumpUntil([&] { return title() == "uptime: no such file"; })) << title();
  EXPECT_THAT(sim.log.linesContaining("Command : cannot start \"/nonexistent/uptime\" : no such file"), SizeIs(1));
}

TEST_F(CommandRunnerLuaTest, OutputArrivesInTheScriptWholeAndEqual) {
  // The output is handed on from the reading thread's buffer to the
  // script's string by moving it: every byte must arrive, NUL bytes and
  // characters of several bytes included, and output that is not UTF-8
  // still arrives as empty text with its log line.
  struct Case {
    const char* name;
    int lines;
    std::string tail;
    bool valid;
  };
  const Case cases[] = {
      {"several megabytes with NUL bytes", 300000, "", true},
      {"more than the output held in memory", 1100000, "", true},
      {"not UTF-8 at its end", 1000, "\xFF", false},
  };
  for (const Case& c : cases) {
    std::string bytes;
    for (int i = 1; i <= c.lines; ++i) {
      bytes += std::to_string(i) + std::string(1, '\0') + "\xC3\xA9\n";
    }
    bytes += c.tail;
    const std::string path = dir.path() + "/output";
    test::writeFile(path, bytes);
    writeMainScript(R"(
local function lines(count)
  local parts = {}
  for i = 1, count do parts[i] = i .. "\0\xC3\xA9\n" end
  return table.concat(parts)
end
function doRun()
  return { menubaritemtitle = "waiting",
           command = { commandpath = "/bin/cat", argvlist = { ")" +
                    path + R"(" }, handler = "Cat" } }
end
function doCommandResultCat(out, err, status)
  local want = )" + (c.valid ? "lines(" + std::to_string(c.lines) + ")" : std::string("\"\"")) +
                    R"(
  return { menubaritemtitle = (out == want and "equal " or "different ") .. #out .. " " .. status }
end
)");
    sim.log.lines.clear();
    delegate.doAppleScriptWithFunction("doRun", {});
    const std::string expected = "equal " + std::to_string(c.valid ? bytes.size() : 0) + " 0";
    ASSERT_TRUE(pumpUntil([&] { return title() != "waiting" && title() != "<no item>"; })) << c.name;
    EXPECT_EQ(title(), expected) << c.name;
    EXPECT_THAT(sim.log.linesContaining("are not valid UTF-8"), SizeIs(c.valid ? 0 : 1)) << c.name;
  }
}

TEST(CommandRunnerLifetimeTest, ProgramOutlivesTheHostAndItsThreadTouchesNothingOfIt) {
  test::TempDir dir;
  const std::string marker = dir.path() + "/finished";
  const std::string flag = dir.path() + "/host-gone";
  {
    const std::string bundle = test::makeBundle(dir.path(), "Gone");
    test::writeFile(test::scriptPath(bundle), "-- main\n");
    sim::SimPlatform sim(bundle);
    FakeScriptEngine engine;
    ae::EventManager events;
    BrindleAppDelegate delegate(sim.view(), engine, events);
    delegate.awakeFromNib();
    // Waits until the host is gone, then writes a lot (into pipes nobody
    // reports any more) and leaves a mark.
    delegate.handleAppleScriptResult(descriptorFromScriptValue(
        textRecord({{"command", textRecord({{"commandpath", "/bin/sh"},
                                            {"argvlist", List{"-c",
                                                              "while [ ! -e \"$1\" ]; do sleep 0.01; done; "
                                                              "head -c 1000000 /dev/zero; echo done > \"$2\"",
                                                              "sh", flag, marker}},
                                            {"name", "survivor"},
                                            {"handler", "Never"}})}})));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!delegate.commands().commandTasksFor("survivor") ||
           delegate.commands().commandTasksFor("survivor")->empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      sim.runLoop.waitForPosted(0.05);
    }
  }
  test::writeFile(flag, "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (test::readFile(marker) != "done\n") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program was stopped with the host";
    usleep(10000);
  }
}

}  // namespace
}  // namespace quillet
