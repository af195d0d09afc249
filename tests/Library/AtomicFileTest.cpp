/*
 * Runs writeFileAtomically and removeStaleTemporaries against real files in a scratch folder that
 * is made before each test and deleted after it. A typical test lays out files, links or
 * permissions, makes one write, and then checks the result, the contents read back and the names
 * left in the folder. The listing matters on failure as much as on success, because a leftover
 * temporary file would show up there. The second fixture builds on the first and fills a folder
 * with leftovers and look-alikes, to show exactly which names the clean-up may remove.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Library/AtomicFile.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the pattern has to be a modifiable string and
    // holds the real folder name only after the call.
    std::string pattern = (fs::temp_directory_path() / "quillet-atomic-XXXXXX").string();
    // A fatal failure here skips the test body, and dir_ stays empty because it is set only on the
    // next line.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    // A test may leave a folder without write permission behind.
    std::error_code ec;
    // The iterator enters a folder only when it advances, so rights added in the loop body come in
    // time for the descent. With an empty dir_ the error code is set and the loop does not run.
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
      // is_directory follows links, so without the symlink check the permissions of a folder
      // outside the scratch area could be changed.
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    // The error code is ignored on purpose of the call form: a clean-up that fails neither throws
    // nor fails the test.
    fs::remove_all(dir_, ec);
  }

  // Takes nested names such as "real/main.scpt" too, but creates none of the folders in them.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Binary mode keeps each byte as stored. A file that cannot be opened reads as an empty string,
  // so callers check the write's result first.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Truncates an existing file. The stream is a temporary and closes at the end of the statement,
  // so the data is in the file before the next call looks at it.
  static void write(const std::string& file, const std::string& data) { std::ofstream(file, std::ios::binary) << data; }

  static mode_t modeOf(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    // The mask drops the file type and keeps the permission bits along with set-user-ID,
    // set-group-ID and sticky. stat follows links, so a link would report its target's mode.
    return st.st_mode & 07777;
  }

  static bool isSymlink(const std::string& file) {
    struct stat st {};
    // lstat looks at the name itself, where stat would describe the target. A missing name answers
    // false.
    return lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  /// The names in a folder, so that a stray temporary file shows up.
  static std::set<std::string> namesIn(const fs::path& folder) {
    // A set makes the comparison independent of the order in which the folder lists its entries.
    // Sub-folders appear by name but are not entered.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

TEST_F(AtomicFileTest, WritesANewFile) {
  // The length is given because the text holds a NUL: without it the string would stop after 17 of
  // its 25 bytes.
  std::string data("line one\nline two\0binary\xff", 25);
  ASSERT_TRUE(writeFileAtomically(path("new.scpt"), data));
  EXPECT_EQ(read(path("new.scpt")), data);
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"new.scpt"}));
}

TEST_F(AtomicFileTest, WritesEmptyAndLargeContents) {
  ASSERT_TRUE(writeFileAtomically(path("empty"), ""));
  EXPECT_EQ(read(path("empty")), "");
  // 3,145,735 bytes: the extra 7 leave a partial last block, whatever power of two above one a
  // copy loop might work in.
  std::string large(3 * 1024 * 1024 + 7, 'q');
  ASSERT_TRUE(writeFileAtomically(path("large"), large));
  EXPECT_EQ(read(path("large")), large);
}

TEST_F(AtomicFileTest, ReplacesAndKeepsPermissionBits) {
  // 0444 is the telling one: renaming over a file needs write permission on the folder, not on the
  // file, so a read-only file is still replaced.
  for (mode_t mode : {mode_t{0600}, mode_t{0755}, mode_t{0444}, mode_t{0640}}) {
    std::string file = path("perm" + std::to_string(mode));
    // Must come before chmod, since an ordinary user could not write to the file once it is 0444.
    // The longer old text would leave a visible tail if it were overwritten without truncation.
    write(file, "old contents that are longer than the new ones");
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(writeFileAtomically(file, "new")) << std::oct << mode;
    EXPECT_EQ(read(file), "new");
    EXPECT_EQ(modeOf(file), mode) << std::oct << mode;
  }
}

TEST_F(AtomicFileTest, ReplacesTheFileRatherThanWritingIntoIt) {
  // A hard link to the old file still sees the old contents: the new data went
  // to a new file that was renamed into place.
  write(path("main.scpt"), "old");
  ASSERT_EQ(link(path("main.scpt").c_str(), path("snapshot").c_str()), 0);
  ASSERT_TRUE(writeFileAtomically(path("main.scpt"), "new"));
  EXPECT_EQ(read(path("main.scpt")), "new");
  EXPECT_EQ(read(path("snapshot")), "old");
}

TEST_F(AtomicFileTest, ThroughASymlinkReplacesTheTargetAndKeepsTheLink) {
  fs::create_directory(dir_ / "real");
  write(path("real/main.scpt"), "old");
  // An unusual mode on the target shows that the new file takes its bits from there and not from
  // the link.
  ASSERT_EQ(chmod(path("real/main.scpt").c_str(), 0640), 0);
  ASSERT_EQ(symlink(path("real/main.scpt").c_str(), path("link.scpt").c_str()), 0);

  ASSERT_TRUE(writeFileAtomically(path("link.scpt"), "new"));

  // Renaming onto the link's own name would replace the link with a file, so the path has to be
  // resolved first.
  EXPECT_TRUE(isSymlink(path("link.scpt")));
  EXPECT_EQ(fs::read_symlink(path("link.scpt")).string(), path("real/main.scpt"));
  EXPECT_EQ(read(path("real/main.scpt")), "new");
  EXPECT_EQ(modeOf(path("real/main.scpt")), mode_t{0640});
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"real", "link.scpt"}));
  EXPECT_EQ(namesIn(dir_ / "real"), (std::set<std::string>{"main.scpt"}));
}

TEST_F(AtomicFileTest, ARelativeSymlinkIsResolvedFromItsOwnFolder) {
  // The link lives in a sub-folder and names its target relative to that
  // folder, not to the working directory.
  fs::create_directories(dir_ / "bundle" / "Scripts");
  fs::create_directory(dir_ / "store");
  write(path("store/main.scpt"), "old");
  // Two steps up from bundle/Scripts is the scratch folder, and store/main.scpt follows from
  // there.
  ASSERT_EQ(symlink("../../store/main.scpt", path("bundle/Scripts/main.scpt").c_str()), 0);

  ASSERT_TRUE(writeFileAtomically(path("bundle/Scripts/main.scpt"), "new"));

  EXPECT_TRUE(isSymlink(path("bundle/Scripts/main.scpt")));
  EXPECT_EQ(fs::read_symlink(path("bundle/Scripts/main.scpt")).string(), "../../store/main.scpt");
  EXPECT_EQ(read(path("store/main.scpt")), "new");
  EXPECT_EQ(namesIn(dir_ / "store"), (std::set<std::string>{"main.scpt"}));
  EXPECT_EQ(namesIn(dir_ / "bundle" / "Scripts"), (std::set<std::string>{"main.scpt"}));
}

TEST_F(AtomicFileTest, FollowsAChainOfLinks) {
  write(path("target"), "old");
  // One link is relative and the other absolute, so each step of the chain is resolved by its own
  // rule.
  ASSERT_EQ(symlink("target", path("second").c_str()), 0);
  ASSERT_EQ(symlink(path("second").c_str(), path("first").c_str()), 0);
  ASSERT_TRUE(writeFileAtomically(path("first"), "new"));
  EXPECT_TRUE(isSymlink(path("first")));
  EXPECT_TRUE(isSymlink(path("second")));
  EXPECT_EQ(read(path("target")), "new");
}

TEST_F(AtomicFileTest, ADanglingLinkGetsItsTargetCreated) {
  ASSERT_EQ(symlink("created", path("dangling").c_str()), 0);
  ASSERT_TRUE(writeFileAtomically(path("dangling"), "data"));
  EXPECT_TRUE(isSymlink(path("dangling")));
  EXPECT_EQ(read(path("created")), "data");
}

TEST_F(AtomicFileTest, ALongFileNameStillWrites) {
  // A temporary named like the ones further down, a dot, the name, a dot and six characters, would
  // take 258 bytes, above the usual limit of 255 for one name. The name therefore has to be
  // shortened for the temporary.
  std::string name(250, 'n');
  ASSERT_TRUE(writeFileAtomically(path(name), "data"));
  EXPECT_EQ(read(path(name)), "data");
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{name}));
}

TEST_F(AtomicFileTest, MissingFolderFails) {
  EXPECT_FALSE(writeFileAtomically(path("absent/main.scpt"), "data"));
  // The writer does not create missing parent folders.
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
  EXPECT_TRUE(namesIn(dir_).empty());
}

TEST_F(AtomicFileTest, AFileInPlaceOfTheFolderFails) {
  write(path("plain"), "not a folder");
  EXPECT_FALSE(writeFileAtomically(path("plain/main.scpt"), "data"));
  EXPECT_EQ(read(path("plain")), "not a folder");
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"plain"}));
}

TEST_F(AtomicFileTest, AFolderInPlaceOfTheFileFailsAndLeavesNothing) {
  fs::create_directory(dir_ / "main.scpt");
  write(path("main.scpt/inside"), "kept");
  EXPECT_FALSE(writeFileAtomically(path("main.scpt"), "data"));
  EXPECT_EQ(read(path("main.scpt/inside")), "kept");
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"main.scpt"}));
}

TEST_F(AtomicFileTest, ReadOnlyFolderFailsAndKeepsTheOldFile) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permission bits do not bind the super-user";
  }
  fs::create_directory(dir_ / "locked");
  write(path("locked/main.scpt"), "old");
  // 0555 still allows listing and reading, which the checks below need, but no new file can be
  // made inside. TearDown gives the write bit back.
  ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
  EXPECT_FALSE(writeFileAtomically(path("locked/main.scpt"), "new"));
  EXPECT_EQ(read(path("locked/main.scpt")), "old");
  EXPECT_EQ(namesIn(dir_ / "locked"), (std::set<std::string>{"main.scpt"}));
}

TEST_F(AtomicFileTest, ATargetThatIsNoRegularFileIsNeverReplaced) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", path("to-fifo").c_str()), 0);
  for (const char* name : {"fifo", "to-fifo"}) {
    SCOPED_TRACE(name);
    // A rename would happily replace a FIFO, and opening one for writing can block until a reader
    // comes, so the refusal has to rest on the file type.
    EXPECT_FALSE(writeFileAtomically(path(name), "data"));
    struct stat st {};
    ASSERT_EQ(lstat(path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"fifo", "to-fifo"}));
  }
}

/// A folder holding what an interrupted write of main.scpt leaves, and
/// neighbours that only look like it.
class StaleTemporariesTest : public AtomicFileTest {
 protected:
  /// Lays out the folder; answers the names that must stay.
  std::set<std::string> layOut(const fs::path& folder) {
    fs::create_directories(folder);
    auto at = [&](const std::string& name) { return (folder / name).string(); };
    write(at("main.scpt"), "current");
    // The exact pattern is a dot, the file's name, a dot and six letters or digits. These three
    // match it and are left out of the returned set.
    for (const char* stale : {".main.scpt.AbC123", ".main.scpt.000000", ".main.scpt.zzzzzz"}) {
      write(at(stale), "half written");
    }
    std::set<std::string> kept{"main.scpt"};
    // Each name misses the pattern in one way: five or seven characters, a hyphen, no suffix, no
    // leading dot, an X for the second dot, another file's name, or a trailing tilde.
    for (const char* other : {".main.scpt.notes", ".main.scpt.ab-123", ".main.scpt.ABCDEFG", ".main.scpt.",
                              "main.scpt.AbC123", ".main.scptXAbC123", ".other.scpt.AbC123", ".main.scpt.AbC123~"}) {
      write(at(other), "someone else's");
      kept.insert(other);
    }
    // From here on the names do fit the pattern, so only the kind of entry, or its owner, can save
    // them.
    fs::create_directory(folder / ".main.scpt.Dir123");
    write(at(".main.scpt.Dir123/inside"), "kept");
    kept.insert(".main.scpt.Dir123");
    write(path("elsewhere"), "kept");
    // The link leads to a regular file, so a check that followed it would wrongly count it as one.
    // EXPECT is used because ASSERT macros cannot return from a function that has a result.
    EXPECT_EQ(symlink(path("elsewhere").c_str(), at(".main.scpt.Lnk123").c_str()), 0);
    kept.insert(".main.scpt.Lnk123");
    EXPECT_EQ(mkfifo(at(".main.scpt.Fif123").c_str(), 0600), 0);
    kept.insert(".main.scpt.Fif123");
    // Giving a file to another user takes root, so the returned set has this extra name only in
    // such a run.
    if (geteuid() == 0) {
      // Another user's file of the same pattern is theirs to remove.
      write(at(".main.scpt.Usr123"), "theirs");
      EXPECT_EQ(chown(at(".main.scpt.Usr123").c_str(), 65534, 65534), 0);
      kept.insert(".main.scpt.Usr123");
    }
    return kept;
  }
};

TEST_F(StaleTemporariesTest, OnlyThisUsersRegularFilesOfTheExactPatternAreRemoved) {
  const std::set<std::string> kept = layOut(dir_ / "scripts");
  EXPECT_EQ(removeStaleTemporaries(path("scripts/main.scpt")), 3U);
  EXPECT_EQ(namesIn(dir_ / "scripts"), kept);
  EXPECT_EQ(read(path("scripts/main.scpt")), "current");
  EXPECT_EQ(read(path("elsewhere")), "kept");
  EXPECT_EQ(read(path("scripts/.main.scpt.Dir123/inside")), "kept");
  // The second pass finds nothing left to remove, and a missing folder counts as 0 instead of an
  // error.
  EXPECT_EQ(removeStaleTemporaries(path("scripts/main.scpt")), 0U);
  EXPECT_EQ(removeStaleTemporaries(path("absent/main.scpt")), 0U);
}

TEST_F(StaleTemporariesTest, ASuccessfulWriteRemovesThemInItsTargetsFolder) {
  // Through a link the temporaries are where the target is.
  const std::set<std::string> kept = layOut(dir_ / "real");
  ASSERT_EQ(symlink("real/main.scpt", path("main.scpt").c_str()), 0);
  ASSERT_TRUE(writeFileAtomically(path("main.scpt"), "new"));
  // The replaced main.scpt is itself in the kept set, so equality shows that the three leftovers
  // and the write's own temporary are all gone.
  EXPECT_EQ(namesIn(dir_ / "real"), kept);
  EXPECT_EQ(read(path("real/main.scpt")), "new");
}

}  // namespace
}  // namespace quillet
