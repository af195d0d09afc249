// The watch on one file of a folder: what it reports, what it leaves out,
// and when it gives up.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Platform/FileChanges.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

// Watches one real file inside a temporary folder, changes the folder through the filesystem and
// asks the watch what it saw. The fixture writes the file before it opens the watch, so that first
// write is not reported. takeChange() uses up what it reports: a second call with no change in
// between answers false. Opening a watch can answer null, so the tests check the pointer before
// they use it.
class FileChangesTest : public ::testing::Test {
 protected:
  FileChangesTest() : folder(dir.path() + "/Scripts"), file(folder + "/main.scpt") {
    std::filesystem::create_directory(folder);
    test::writeFile(file, "-- first\n");
    watch = watchFileChanges(file);
  }

  // The order of these members matters: folder is built from dir and file from folder, and the
  // watch, declared last, is destroyed before the directory it looks at.
  test::TempDir dir;
  std::string folder;
  std::string file;
  std::unique_ptr<FileChangeWatch> watch;
};

TEST_F(FileChangesTest, ReportsEachChangeOfTheFileOnce) {
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(watch->takeChange());
  test::writeFile(file, "-- second\n");
  EXPECT_TRUE(watch->takeChange());
  EXPECT_FALSE(watch->takeChange());
  // Saving by replacement: the new text is written under another name and renamed over the file,
  // and the two steps together count as one change.
  test::writeFile(folder + "/main.scpt.new", "-- third\n");
  std::filesystem::rename(folder + "/main.scpt.new", file);
  EXPECT_TRUE(watch->takeChange());
  std::filesystem::remove(file);
  EXPECT_TRUE(watch->takeChange());
  test::writeFile(file, "-- back\n");
  EXPECT_TRUE(watch->takeChange());
  EXPECT_FALSE(watch->isLost());
}

TEST_F(FileChangesTest, OtherEntriesOfTheFolderAndNamesThatStartAlikeAreLeftOut) {
  ASSERT_NE(watch, nullptr);
  test::writeFile(folder + "/init.scpt", "-- other\n");
  test::writeFile(folder + "/main.scpt~", "-- backup\n");
  // One name is a character longer than main.scpt and one a character shorter, so a comparison by
  // prefix in either direction would fail here.
  test::writeFile(folder + "/main.scp", "-- shorter\n");
  std::filesystem::remove(folder + "/init.scpt");
  EXPECT_FALSE(watch->takeChange());
}

TEST_F(FileChangesTest, ManyEventsAtOnceAreAllCollected) {
  ASSERT_NE(watch, nullptr);
  // More than one read's worth of events about other files, then the file.
  for (int i = 0; i < 300; ++i) {
    test::writeFile(folder + "/other-file-with-a-long-name-" + std::to_string(i), "x");
  }
  test::writeFile(file, "-- changed last\n");
  EXPECT_TRUE(watch->takeChange());
  EXPECT_FALSE(watch->takeChange());
}

TEST_F(FileChangesTest, ARemovedFolderLosesTheWatch) {
  ASSERT_NE(watch, nullptr);
  // The folder is moved, not deleted: the file still exists, but no longer under the watched path.
  std::filesystem::rename(folder, dir.path() + "/Moved");
  EXPECT_TRUE(watch->takeChange());
  EXPECT_TRUE(watch->isLost());
}

TEST_F(FileChangesTest, NoWatchWhereChangesCannotBeSeen) {
  std::filesystem::create_symlink(file, folder + "/link.scpt");
  EXPECT_EQ(watchFileChanges(folder + "/link.scpt"), nullptr);
  EXPECT_EQ(watchFileChanges(dir.path() + "/no-such-folder/main.scpt"), nullptr);
  EXPECT_EQ(watchFileChanges("main.scpt"), nullptr);
}

}  // namespace
}  // namespace quillet
