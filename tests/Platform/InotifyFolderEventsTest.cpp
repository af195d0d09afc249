// Folder changes from inotify in a temporary tree, on the GLib main loop:
// nested creation, renaming and removal arrive as one batch of folders,
// each once, in the order of their first change.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/glib/GlibRunLoop.h"
#include "Platform/posix/InotifyFolderEvents.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Seconds over which changes are gathered into a batch. It must stay well above the short pumps
// between the steps of a test, and the waits for a batch add 0.3 s to it as a margin.
constexpr double kBatch = 0.4;

// The tree root/a/b exists before any watch begins. dir_ must stay declared before root_, whose
// initializer reads its path. The events objects are locals of the tests, so they are gone before
// the loop and the log they were given.
class InotifyFolderEventsTest : public ::testing::Test {
 protected:
  InotifyFolderEventsTest() : root_(dir_.path() + "/root") {
    mkdir(root_.c_str(), 0700);
    mkdir((root_ + "/a").c_str(), 0700);
    mkdir((root_ + "/a/b").c_str(), 0700);
  }

  /// Runs the main loop for `seconds`.
  void pump(double seconds) {
    loop_.addTimer(seconds, false, [this] { loop_.quit(); });
    loop_.run();
  }

  // The caller must keep the returned stream, since destroying it ends the watch. Each batch is
  // appended as its own entry, so a test can check both the number of batches and their contents.
  std::unique_ptr<FolderEventStream> watch(InotifyFolderEvents& events, const std::vector<std::string>& folders) {
    return events.watchFolders(folders, [this](std::vector<std::string> batch) { batches_.push_back(batch); });
  }

  test::TempDir dir_;
  std::string root_;
  GlibRunLoop loop_;
  sim::SimSystemLog log_;
  std::vector<std::vector<std::string>> batches_;
};

TEST_F(InotifyFolderEventsTest, NestedChangesArriveOnceAsOneBatchInOrderOfFirstChange) {
  InotifyFolderEvents events(loop_, log_, kBatch);
  const auto stream = watch(events, {root_});
  const std::string r = root_ + "/";

  test::writeFile(root_ + "/a/file1", "x");
  ASSERT_EQ(mkdir((root_ + "/a/b/c").c_str(), 0700), 0);
  pump(0.03);
  test::writeFile(root_ + "/a/b/c/f", "y");
  pump(0.03);
  ASSERT_EQ(std::rename((root_ + "/a/b/c").c_str(), (root_ + "/new").c_str()), 0);
  pump(0.03);
  ASSERT_EQ(unlink((root_ + "/new/f").c_str()), 0);
  pump(0.03);
  ASSERT_EQ(rmdir((root_ + "/new").c_str()), 0);
  // The four short pumps add up to 0.12 s, well under the 0.4 s of the batch, so everything so far
  // must still be held back.
  EXPECT_THAT(batches_, IsEmpty());

  pump(kBatch + 0.3);
  ASSERT_THAT(batches_, SizeIs(1));
  // file1 gives a/, creating c gives a/b/, and the new folder with its file gives a/b/c/. The
  // rename touches a/b/, which is already listed, and the root, which is new; removing f then
  // gives new/. Removing that folder touches the root again and adds nothing.
  EXPECT_THAT(batches_[0], ElementsAre(r + "a/", r + "a/b/", r + "a/b/c/", r, r + "new/"));

  // The watch goes on in the folders that stayed, and nothing came in between.
  test::writeFile(root_ + "/a/b/later", "z");
  pump(kBatch + 0.3);
  ASSERT_THAT(batches_, SizeIs(2));
  EXPECT_THAT(batches_[1], ElementsAre(r + "a/b/"));
  EXPECT_THAT(log_.lines, IsEmpty());
}

TEST_F(InotifyFolderEventsTest, AFolderThatArrivesWithContentsIsReportedAndWatched) {
  InotifyFolderEvents events(loop_, log_, kBatch);
  // The trailing slash is deliberate input: the reported paths below must still have a single
  // slash after the root.
  const auto stream = watch(events, {root_ + "/"});
  // Made outside and moved in whole: its contents changed unseen.
  const std::string outside = dir_.path() + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((outside + "/inner").c_str(), 0700), 0);
  test::writeFile(outside + "/inner/f", "x");
  // The move produces an event only for the folder it lands in, so moved/ and moved/inner/ can be
  // reported only if the arriving tree is walked.
  ASSERT_EQ(std::rename(outside.c_str(), (root_ + "/a/moved").c_str()), 0);
  pump(0.05);
  test::writeFile(root_ + "/a/moved/inner/g", "y");
  pump(kBatch + 0.3);
  ASSERT_THAT(batches_, SizeIs(1));
  const std::string r = root_ + "/";
  // The later write in inner falls into the same batch and does not list that folder twice.
  // Parents come before their children.
  EXPECT_THAT(batches_[0], ElementsAre(r + "a/", r + "a/moved/", r + "a/moved/inner/"));
}

TEST_F(InotifyFolderEventsTest, BadFoldersAreLeftOutWithALogLineAndTheOthersWatched) {
  const std::string file = dir_.path() + "/file";
  test::writeFile(file, "x");
  const std::string loop = dir_.path() + "/loop";
  // A link to itself can never be resolved, which yields the "Too many levels of symbolic links"
  // error expected below.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  // A link inside the tree is not followed: its target's changes do not count.
  ASSERT_EQ(symlink(dir_.path().c_str(), (root_ + "/a/up").c_str()), 0);

  InotifyFolderEvents events(loop_, log_, kBatch);
  // One call mixes the bad folders with a good one, and the log lines must follow the order of
  // this list. The empty string counts as a path that is not absolute.
  const auto stream = watch(events, {"relative/folder", "", dir_.path() + "/missing", file, loop, root_});
  EXPECT_THAT(log_.lines,
              ElementsAre("Folder events: not an absolute path, not watched: relative/folder",
                          "Folder events: not an absolute path, not watched: ",
                          "Folder events: cannot watch " + dir_.path() + "/missing: No such file or directory",
                          "Folder events: not a folder, not watched: " + file,
                          "Folder events: cannot watch " + loop + ": Too many levels of symbolic links"));
  // This folder is the target of the link a/up, so following the link would add an entry to the
  // batch.
  test::writeFile(dir_.path() + "/beside", "x");
  test::writeFile(root_ + "/a/b/f", "x");
  pump(kBatch + 0.3);
  EXPECT_THAT(batches_, ElementsAre(ElementsAre(root_ + "/a/b/")));
}

TEST_F(InotifyFolderEventsTest, BeyondTheFolderLimitItLogsOnceAndWatchesThePart) {
  for (const char* name : {"/c", "/d", "/e"}) {
    ASSERT_EQ(mkdir((root_ + name).c_str(), 0700), 0);
  }
  // The limit of 2 is below the six folders of the tree: the root, a, a/b, c, d and e. The log
  // line is expected as soon as the watch is set up, before the loop runs.
  InotifyFolderEvents events(loop_, log_, kBatch, 2);
  const auto stream = watch(events, {root_});
  ASSERT_THAT(log_.lines, SizeIs(1));
  EXPECT_THAT(log_.lines[0], ::testing::StartsWith("Folder events: more than 2 folders"));
  // The top folder is watched first.
  test::writeFile(root_ + "/top", "x");
  pump(kBatch + 0.3);
  ASSERT_THAT(batches_, SizeIs(1));
  // Only the first entry is checked, so the test does not depend on which other folder fitted
  // within the limit.
  EXPECT_EQ(batches_[0].front(), root_ + "/");
  EXPECT_THAT(log_.lines, SizeIs(1));
}

TEST_F(InotifyFolderEventsTest, NoBatchArrivesAfterTheStreamEnds) {
  InotifyFolderEvents events(loop_, log_, kBatch);
  auto stream = watch(events, {root_});
  test::writeFile(root_ + "/a/f", "x");
  // Long enough for the first change to be read but not for its batch to be delivered, so the
  // reset has to drop a pending batch as well as stop later ones.
  pump(0.05);
  stream.reset();
  test::writeFile(root_ + "/a/g", "x");
  pump(kBatch + 0.3);
  EXPECT_THAT(batches_, IsEmpty());
}

TEST_F(InotifyFolderEventsTest, TheHandlerMayEndItsOwnStream) {
  InotifyFolderEvents events(loop_, log_, kBatch);
  std::unique_ptr<FolderEventStream> stream;
  // The handler needs the stream itself, so the variable is declared first and captured by
  // reference. It stores the batch before the reset, because ending the stream may destroy this
  // handler together with its captures.
  stream = events.watchFolders({root_}, [&](std::vector<std::string> batch) {
    batches_.push_back(std::move(batch));
    stream.reset();
  });
  test::writeFile(root_ + "/f", "x");
  pump(kBatch + 0.3);
  // A change after the handler has ended the stream must not produce a second batch.
  test::writeFile(root_ + "/g", "x");
  pump(kBatch + 0.3);
  EXPECT_THAT(batches_, SizeIs(1));
  EXPECT_FALSE(stream);
}

}  // namespace
}  // namespace quillet
