// Output gathered from real programs within a memory budget shared by all of
// them: what goes beyond it waits in unlinked temporary files and must come
// back whole and in order when it is taken, and a temporary file that cannot
// be had keeps the output in memory and says so once.
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/posix/Subprocess.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

/// Bytes no text decoder would pass unchanged: NUL bytes, bytes that are
/// never UTF-8, a character of several bytes, and a counter, so that no two
/// stretches are alike and a piece out of place shows.
std::string awkwardBytes(std::size_t size, int seed) {
  std::string bytes;
  bytes.reserve(size + 32);
  for (int i = 0; bytes.size() < size; ++i) {
    bytes += std::to_string(seed) + ':' + std::to_string(i);
    bytes += std::string(1, '\0') + "\xFF\xFE" + "\xC3\xA9" + '\n';
  }
  bytes.resize(size);
  return bytes;
}

class SubprocessOutputTest : public ::testing::Test {
 protected:
  /// A program that prints the file `out` on standard output, then the file
  /// `err` on standard error.
  std::unique_ptr<Subprocess> startPrinting(const std::string& out, const std::string& err,
                                            const std::shared_ptr<OutputBudget>& budget) {
    ProcessLaunch launch;
    launch.path = "/bin/sh";
    launch.arguments = {"-c", "cat \"$1\"; cat \"$2\" >&2", "sh", out, err};
    launch.nullInput = true;
    launch.outputBudget = budget;
    std::string reason;
    std::unique_ptr<Subprocess> process = Subprocess::start(launch, reason);
    EXPECT_TRUE(process) << reason;
    return process;
  }

  /// Files with the bytes for standard output and standard error.
  std::pair<std::string, std::string> files(const std::string& out, const std::string& err) {
    const std::string name = dir.path() + "/printed" + std::to_string(++files_);
    test::writeFile(name + ".out", out);
    test::writeFile(name + ".err", err);
    return {name + ".out", name + ".err"};
  }

  static void runToEnd(Process& process) {
    while (!process.finished()) {
      process.wait(-1);
    }
  }

  /// Everything taken from a stream, read back.
  static std::string readAll(std::unique_ptr<GatheredOutput> taken, const std::string& prefix = {}) {
    std::string bytes = prefix;
    std::string problem;
    EXPECT_TRUE(taken->moveInto(bytes, problem)) << problem;
    EXPECT_EQ(taken->size(), 0U);
    return bytes;
  }

  test::TempDir dir;

 private:
  int files_ = 0;
};

TEST_F(SubprocessOutputTest, OutputBeyondTheBudgetComesBackWholeAndInOrder) {
  struct Case {
    const char* name;
    std::size_t budget;
    std::size_t outSize;
    std::size_t errSize;
    /// What the taking string holds already (a piece's held character).
    std::string prefix;
    /// Standard output is held in memory to its end.
    bool allInMemory;
  };
  const Case cases[] = {
      {"within the budget", 1024 * 1024, 100'000, 10'000, "", true},
      {"beyond it from the first byte", 0, 300'000, 70'000, "", false},
      {"beyond it midway, both streams", 64 * 1024, 1'500'000, 400'000, "", false},
      {"beyond it, taken after other bytes", 16 * 1024, 200'000, 0, "\xC3", false},
      {"nothing written", 0, 0, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto budget = std::make_shared<OutputBudget>(c.budget, dir.path());
    const std::string out = awkwardBytes(c.outSize, 1);
    const std::string err = awkwardBytes(c.errSize, 2);
    const auto [outFile, errFile] = files(out, err);
    std::unique_ptr<Subprocess> process = startPrinting(outFile, errFile, budget);
    ASSERT_TRUE(process);
    runToEnd(*process);
    EXPECT_EQ(process->exitStatus(), 0);
    EXPECT_EQ(process->pendingOutputBytes(), out.size());
    EXPECT_EQ(process->pendingErrorBytes(), err.size());
    EXPECT_EQ(process->output().size() == out.size(), c.allInMemory);
    EXPECT_LE(budget->held(), c.budget);
    EXPECT_EQ(budget->held(), process->output().size() + process->error().size());

    std::unique_ptr<GatheredOutput> takenOut = process->takeOutput();
    std::unique_ptr<GatheredOutput> takenErr = process->takeError();
    EXPECT_EQ(process->pendingOutputBytes(), 0U);
    EXPECT_EQ(takenOut->size(), out.size());
    process.reset();  // what was taken outlives the process
    const std::string gotOut = readAll(std::move(takenOut), c.prefix);
    EXPECT_EQ(gotOut.size(), c.prefix.size() + out.size());
    EXPECT_TRUE(gotOut == c.prefix + out);
    EXPECT_TRUE(readAll(std::move(takenErr)) == err);
    EXPECT_EQ(budget->held(), 0U);  // moved out, no longer counted
  }
}

TEST_F(SubprocessOutputTest, OutputTakenAndDroppedUnreadLetsGoOfItsBudget) {
  auto budget = std::make_shared<OutputBudget>(64 * 1024, dir.path());
  const auto [outFile, errFile] = files(awkwardBytes(500'000, 3), "");
  std::unique_ptr<Subprocess> process = startPrinting(outFile, errFile, budget);
  ASSERT_TRUE(process);
  runToEnd(*process);
  EXPECT_GT(budget->held(), 0U);
  process->takeOutput().reset();
  EXPECT_EQ(budget->held(), 0U);

  // Nor does output never taken stay counted once its process goes.
  process = startPrinting(outFile, errFile, budget);
  runToEnd(*process);
  EXPECT_GT(budget->held(), 0U);
  process.reset();
  EXPECT_EQ(budget->held(), 0U);
}

TEST_F(SubprocessOutputTest, ManyProgramsAtOnceShareOneBudget) {
  // Each program alone is beyond the budget, so most of what they write
  // waits in files; all of it is held until the end, as reports waiting
  // for their turn hold it.
  constexpr int kPrograms = 24;
  constexpr std::size_t kBytes = 300'000;
  constexpr std::size_t kBudget = 256 * 1024;
  auto budget = std::make_shared<OutputBudget>(kBudget, dir.path());
  std::vector<std::string> expected;
  std::vector<std::unique_ptr<Subprocess>> processes;
  for (int i = 0; i < kPrograms; ++i) {
    expected.push_back(awkwardBytes(kBytes, 100 + i));
    const auto [outFile, errFile] = files(expected.back(), awkwardBytes(kBytes / 10, 200 + i));
    processes.push_back(startPrinting(outFile, errFile, budget));
    ASSERT_TRUE(processes.back());
  }
  std::vector<std::thread> readers;
  for (auto& process : processes) {
    readers.emplace_back([&process] { runToEnd(*process); });
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_LE(budget->held(), kBudget);
  std::size_t inMemory = 0;
  for (int i = 0; i < kPrograms; ++i) {
    inMemory += processes[i]->output().size() + processes[i]->error().size();
    EXPECT_EQ(processes[i]->pendingOutputBytes(), kBytes);
  }
  EXPECT_EQ(budget->held(), inMemory);
  for (int i = 0; i < kPrograms; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(readAll(processes[i]->takeOutput()) == expected[i]);
    EXPECT_TRUE(readAll(processes[i]->takeError()) == awkwardBytes(kBytes / 10, 200 + i));
    EXPECT_THAT(processes[i]->takeSpillProblem(), IsEmpty());
  }
  EXPECT_EQ(budget->held(), 0U);
}

TEST_F(SubprocessOutputTest, FolderThatTakesNoFileKeepsTheOutputInMemoryAndSaysSoOnce) {
  const std::string plainFile = dir.path() + "/a-file";
  test::writeFile(plainFile, "");
  const std::string readOnly = dir.path() + "/read-only";
  ASSERT_EQ(mkdir(readOnly.c_str(), 0500), 0);
  struct Case {
    const char* name;
    std::string folder;
  };
  std::vector<Case> cases = {
      {"no such folder", dir.path() + "/missing"},
      {"a file, not a folder", plainFile + "/below"},
  };
  if (access(readOnly.c_str(), W_OK) != 0) {  // the superuser writes it all the same
    cases.push_back({"a folder that cannot be written", readOnly});
  }
  const std::string out = awkwardBytes(200'000, 4);
  const std::string err = awkwardBytes(50'000, 5);
  const auto [outFile, errFile] = files(out, err);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto budget = std::make_shared<OutputBudget>(8 * 1024, c.folder);
    for (int program = 0; program < 2; ++program) {
      std::unique_ptr<Subprocess> process = startPrinting(outFile, errFile, budget);
      ASSERT_TRUE(process);
      runToEnd(*process);
      EXPECT_EQ(process->output().size(), out.size());  // all of it in memory
      EXPECT_EQ(budget->held(), out.size() + err.size());
      const std::string problem = process->takeSpillProblem();
      if (program == 0) {
        EXPECT_THAT(problem, HasSubstr("no temporary file in " + c.folder));
      } else {
        EXPECT_THAT(problem, IsEmpty());  // told once for the lasting problem
      }
      EXPECT_THAT(process->takeSpillProblem(), IsEmpty());
      EXPECT_TRUE(readAll(process->takeOutput()) == out);
      EXPECT_TRUE(readAll(process->takeError()) == err);
      EXPECT_EQ(budget->held(), 0U);
    }
  }
}

TEST_F(SubprocessOutputTest, FileThatFillsUpMidwayGivesWayToMemoryWithNothingLost) {
  // A file size limit stands in for a full disk: the file takes the first
  // bytes, then refuses; those come back into memory ahead of the rest.
  const std::string out = awkwardBytes(1'000'000, 6);
  const auto [outFile, errFile] = files(out, "");
  constexpr rlim_t kFileLimit = 100 * 1024;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedAction {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &savedAction), 0);
  rlimit limited = saved;
  limited.rlim_cur = kFileLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  auto budget = std::make_shared<OutputBudget>(16 * 1024, dir.path());
  std::unique_ptr<Subprocess> process = startPrinting(outFile, errFile, budget);
  if (process) {
    runToEnd(*process);
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &savedAction, nullptr);
  ASSERT_TRUE(process);

  EXPECT_THAT(process->takeSpillProblem(), HasSubstr("writing a temporary file"));
  EXPECT_EQ(process->output().size(), out.size());
  EXPECT_TRUE(readAll(process->takeOutput()) == out);
  EXPECT_EQ(budget->held(), 0U);
}

}  // namespace
}  // namespace quillet
