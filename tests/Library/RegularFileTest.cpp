// Whole reads of files the host did not make: only a regular file, within
// its limit, and never a wait on a FIFO or an endless device.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Library/PropertyList.h"
#include "Library/RegularFile.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

// Every row uses the same path and the same limit of 16 bytes: a file of 16 is read whole, one of
// 17 gives no data and TooLarge, and an empty file gives an empty string, which is distinct from
// no data.
TEST(RegularFileTest, ReadsOnlyARegularFileWithinItsLimit) {
  test::TempDir dir;
  const std::string at = dir.path() + "/file";
  const struct {
    const char* name;
    std::function<void()> make;
    std::optional<std::string> data;
    FileReadProblem problem;
  } cases[] = {
      {"at the limit", [&] { test::writeFile(at, std::string(16, 'x')); }, std::string(16, 'x'), FileReadProblem::Ok},
      {"empty", [&] { test::writeFile(at, ""); }, std::string(), FileReadProblem::Ok},
      {"over the limit", [&] { test::writeFile(at, std::string(17, 'x')); }, std::nullopt, FileReadProblem::TooLarge},
      {"missing", [] {}, std::nullopt, FileReadProblem::Missing},
      {"a FIFO without a writer", [&] { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, std::nullopt,
       FileReadProblem::NotRegular},
      {"a link to a device without end", [&] { ASSERT_EQ(symlink("/dev/zero", at.c_str()), 0); }, std::nullopt,
       FileReadProblem::NotRegular},
      {"a folder", [&] { std::filesystem::create_directory(at); }, std::nullopt, FileReadProblem::NotRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the row before left, or mkfifo and symlink would fail on an existing name and
    // the missing row would find a file. For the link this removes the link itself, not the
    // device.
    std::filesystem::remove_all(at);
    c.make();
    // Starts at a value that no row expects, so a row passes only when the read sets the problem
    // itself, Ok included.
    FileReadProblem problem = FileReadProblem::Unreadable;
    EXPECT_EQ(readRegularFile(at, 16, &problem), c.data);
    EXPECT_EQ(problem, c.problem);
  }
  EXPECT_EQ(describeFileReadProblem(FileReadProblem::TooLarge, 16), "larger than 16 bytes");
  EXPECT_EQ(describeFileReadProblem(FileReadProblem::TooLarge, std::size_t{256} * 1024 * 1024), "larger than 256 MB");
}

TEST(RegularFileTest, APropertyListFileThatIsAFifoIsNoPropertyList) {
  test::TempDir dir;
  const std::string at = dir.path() + "/Info.plist";
  // With no writer, a plain blocking open for reading would hang here, so returning at all is part
  // of what is tested.
  ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
  EXPECT_EQ(propertyListFromFile(at), std::nullopt);
}

}  // namespace
}  // namespace quillet
