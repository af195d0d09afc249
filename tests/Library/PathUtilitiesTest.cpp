// The path functions: every documented example, the edge cases where the
// text rules are easy to get wrong (root, empty, trailing slashes, dot
// files), the home folder from $HOME and the password database, and the
// link-resolving functions on real link chains in a temporary folder.
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Library/PathUtilities.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

/// Sets $HOME for one test and puts the old value back.
class ScopedHome {
 public:
  // The old value is copied into old_ before anything changes, since the pointer from getenv may
  // dangle once setenv or unsetenv has run. A null home removes the variable, while "" leaves it
  // set but empty; the tests need both states.
  explicit ScopedHome(const char* home) {
    if (const char* old = std::getenv("HOME")) {
      old_ = old;
    }
    if (home) {
      setenv("HOME", home, 1);
    } else {
      unsetenv("HOME");
    }
  }
  // Objects in one scope are destroyed in reverse order, so nested ones unwind step by step: each
  // puts back what it found, and the outermost restores the value from before the test.
  ~ScopedHome() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  // Without a value when $HOME was not set, which differs from set but empty.
  std::optional<std::string> old_;
};

// The shared signature lets one loop call every function through a pointer. The name is kept
// beside it for the failure message, where a pointer would say nothing.
struct TextCase {
  const char* function;
  std::string (*apply)(std::string_view);
  const char* path;
  const char* expected;
};

TEST(PathUtilitiesTest, TextFunctionsFollowThePlatformRules) {
  using namespace paths;
  // Several rules meet in these rows. In "/tmp/a.tiff/" the trailing slash does not hide the
  // extension; in "/a.b/c" the dot belongs to a folder, so there is none; in "/tmp/.profile" the
  // dot starts the name. "a..tiff" loses one dot and the text after it, leaving "a.".
  const std::vector<TextCase> cases = {
      {"lastPathComponent", &lastPathComponent, "/tmp/a.tiff", "a.tiff"},
      {"lastPathComponent", &lastPathComponent, "/tmp/lock/", "lock"},
      {"lastPathComponent", &lastPathComponent, "/", "/"},
      {"lastPathComponent", &lastPathComponent, "", ""},
      {"lastPathComponent", &lastPathComponent, "///", "/"},
      {"lastPathComponent", &lastPathComponent, "a", "a"},
      {"lastPathComponent", &lastPathComponent, "lock//", "lock"},
      {"lastPathComponent", &lastPathComponent, "/tmp/.profile", ".profile"},

      {"pathExtension", &pathExtension, "/tmp/a.tiff", "tiff"},
      {"pathExtension", &pathExtension, "/tmp/", ""},
      {"pathExtension", &pathExtension, "/tmp/a", ""},
      {"pathExtension", &pathExtension, "/tmp/a.tar.gz", "gz"},
      {"pathExtension", &pathExtension, "/tmp/a.tiff/", "tiff"},
      {"pathExtension", &pathExtension, "/tmp/.profile", ""},
      {"pathExtension", &pathExtension, "/a.b/c", ""},
      {"pathExtension", &pathExtension, "", ""},
      {"pathExtension", &pathExtension, "/", ""},

      {"stringByDeletingLastPathComponent", &stringByDeletingLastPathComponent, "/tmp/a.tiff", "/tmp"},
      {"stringByDeletingLastPathComponent", &stringByDeletingLastPathComponent, "/tmp/lock/", "/tmp"},
      {"stringByDeletingLastPathComponent", &stringByDeletingLastPathComponent, "/tmp", "/"},
      {"stringByDeletingLastPathComponent", &stringByDeletingLastPathComponent, "/", "/"},
      {"stringByDeletingLastPathComponent", &stringByDeletingLastPathComponent, "a.tiff", ""},
      {"stringByDeletingLastPathComponent", &stringByDeletingLastPathComponent, "", ""},
      {"stringByDeletingLastPathComponent", &stringByDeletingLastPathComponent, "a/b", "a"},
      {"stringByDeletingLastPathComponent", &stringByDeletingLastPathComponent, "a/", ""},
      {"stringByDeletingLastPathComponent", &stringByDeletingLastPathComponent, "/a//b", "/a"},
      {"stringByDeletingLastPathComponent", &stringByDeletingLastPathComponent, "//", "/"},

      {"stringByDeletingPathExtension", &stringByDeletingPathExtension, "/tmp/a.tiff", "/tmp/a"},
      {"stringByDeletingPathExtension", &stringByDeletingPathExtension, "/tmp/", "/tmp"},
      {"stringByDeletingPathExtension", &stringByDeletingPathExtension, "a.bundle/", "a"},
      {"stringByDeletingPathExtension", &stringByDeletingPathExtension, ".tiff", ".tiff"},
      {"stringByDeletingPathExtension", &stringByDeletingPathExtension, "/", "/"},
      {"stringByDeletingPathExtension", &stringByDeletingPathExtension, "", ""},
      {"stringByDeletingPathExtension", &stringByDeletingPathExtension, "a..tiff", "a."},
      {"stringByDeletingPathExtension", &stringByDeletingPathExtension, "/tmp/.profile/", "/tmp/.profile"},
      {"stringByDeletingPathExtension", &stringByDeletingPathExtension, "/a.b/c", "/a.b/c"},
      {"stringByDeletingPathExtension", &stringByDeletingPathExtension, "a.tar.gz", "a.tar"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.apply(c.path), c.expected) << c.function << "(\"" << c.path << "\")";
  }
}

TEST(PathUtilitiesTest, AbsolutePathsBeginWithASlashOrATilde) {
  for (const char* path : {"/", "/x", "~", "~/x", "~root/x"}) {
    EXPECT_TRUE(paths::isAbsolutePath(path)) << path;
  }
  for (const char* path : {"", "x", "./x", "../x", "x/~"}) {
    EXPECT_FALSE(paths::isAbsolutePath(path)) << path;
  }
}

// Shared by two tests. An expected value of nullopt stands for a refused extension, which is not
// the same as an empty text.
struct JoinCase {
  const char* path;
  const char* component;
  std::optional<std::string> expected;
};

TEST(PathUtilitiesTest, AppendingAComponentUsesExactlyOneSlash) {
  // Slashes are tidied inside the path as well as at the joint: "/tmp//x/" with "a" gives
  // "/tmp/x/a". An empty path adds no slash, so the result stays relative.
  const std::vector<JoinCase> cases = {
      {"/tmp", "a.tiff", "/tmp/a.tiff"},
      {"/tmp/", "a.tiff", "/tmp/a.tiff"},
      {"", "a.tiff", "a.tiff"},
      {"/", "a", "/a"},
      {"/tmp", "/a/", "/tmp/a"},
      {"/tmp//x/", "a", "/tmp/x/a"},
      {"/tmp/", "", "/tmp"},
      {"", "", ""},
      {"a", "b/c", "a/b/c"},
      {"~", "x", "~/x"},
  };
  for (const JoinCase& c : cases) {
    // Every row of this table must hold an expected text, because the optional is dereferenced
    // without a check.
    EXPECT_EQ(paths::stringByAppendingPathComponent(c.path, c.component), *c.expected)
        << "\"" << c.path << "\" + \"" << c.component << "\"";
  }
  EXPECT_THAT(paths::stringsByAppendingPaths("/tmp/", {"a", "/b", ""}), ElementsAre("/tmp/a", "/tmp/b", "/tmp"));
  EXPECT_THAT(paths::stringsByAppendingPaths("/tmp", {}), ElementsAre());
}

TEST(PathUtilitiesTest, AppendingAnExtensionGoesOnTheLastComponent) {
  // An extension is added behind an existing one, not put in its place, and it lands on a name
  // even when slashes follow: "a//b//" with "c" gives "a/b.c". One that holds a slash is refused,
  // since it would add a component.
  const std::vector<JoinCase> cases = {
      {"/tmp/a.old", "tiff", "/tmp/a.old.tiff"},
      {"/tmp/", "tiff", "/tmp.tiff"},
      {"a", "tiff", "a.tiff"},
      {"/tmp/a.", "tiff", "/tmp/a..tiff"},
      {".profile", "bak", ".profile.bak"},
      {"a//b//", "c", "a/b.c"},
      // Paths that cannot take one.
      {"", "tiff", std::nullopt},
      {"/", "tiff", std::nullopt},
      {"///", "tiff", std::nullopt},
      {"a", "", std::nullopt},
      {"a", "b/c", std::nullopt},
      {"a", "/c", std::nullopt},
  };
  for (const JoinCase& c : cases) {
    // Compares optionals, so a refusal has to be nullopt; an empty text or the unchanged path
    // would fail.
    EXPECT_EQ(paths::stringByAppendingPathExtension(c.path, c.component), c.expected)
        << "\"" << c.path << "\" + \"" << c.component << "\"";
  }
}

// --- Home folders

std::string passwordHome(const char* user) {
  // The entry lives in storage that a later getpwnam or getpwuid may overwrite, so the folder is
  // copied into the returned string. An unknown user, or one without a folder, gives an empty text
  // that the caller must check for.
  const struct passwd* entry = getpwnam(user);
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(PathUtilitiesTest, TildeExpandsToTheHomeFolderFromHome) {
  ScopedHome home("/Users/me");
  // The home folder replaces the tilde and a trailing slash is dropped, but inner slashes stay:
  // "~//a" gives "/Users/me//a".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"~/a", "/Users/me/a"},
      {"~", "/Users/me"},
      {"~/", "/Users/me"},
      {"~/a/b/", "/Users/me/a/b"},
      {"~//a", "/Users/me//a"},
      // Only a leading tilde counts, and other paths are left exactly alone.
      {"/a/~", "/a/~"},
      {"a~", "a~"},
      {"/tmp/", "/tmp/"},
      {"", ""},
      {"~no-such-user-of-quillet/a", "~no-such-user-of-quillet/a"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(paths::stringByExpandingTildeInPath(path), expected) << path;
  }
}

TEST(PathUtilitiesTest, TildeExpansionCopesWithOddHomeFolders) {
  {
    ScopedHome home("/Users/me/");
    EXPECT_EQ(paths::stringByExpandingTildeInPath("~/a"), "/Users/me/a");
  }
  {
    // Here the slash is the whole folder: "~" has to give "/" and not an empty text, while "~/a"
    // must not become "//a".
    ScopedHome home("/");
    EXPECT_EQ(paths::stringByExpandingTildeInPath("~/a"), "/a");
    EXPECT_EQ(paths::stringByExpandingTildeInPath("~"), "/");
  }
  {
    // No $HOME (or an empty one): the password database's entry for this user.
    const struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string expected = std::string(entry->pw_dir) + "/a";
    ScopedHome unset(nullptr);
    EXPECT_EQ(paths::homeDirectory(), entry->pw_dir);
    EXPECT_EQ(paths::stringByExpandingTildeInPath("~/a"), expected);
    // Created while `unset` is still alive, so it finds no variable and removes it again at the
    // end of the block; `unset` then restores the earlier value.
    ScopedHome empty("");
    EXPECT_EQ(paths::stringByExpandingTildeInPath("~/a"), expected);
  }
}

TEST(PathUtilitiesTest, TildeUserExpandsThroughThePasswordDatabase) {
  ScopedHome home("/Users/me");  // must not be used for another user
  const std::string rootHome = passwordHome("root");
  ASSERT_FALSE(rootHome.empty());
  EXPECT_EQ(paths::homeDirectoryForUser("root"), rootHome);
  EXPECT_EQ(paths::stringByExpandingTildeInPath("~root"), rootHome);
  EXPECT_EQ(paths::stringByExpandingTildeInPath("~root/x/y/"), rootHome + "/x/y");
  EXPECT_EQ(paths::homeDirectoryForUser("no-such-user-of-quillet"), std::nullopt);
  EXPECT_EQ(paths::homeDirectoryForUser(""), std::nullopt);
}

TEST(PathUtilitiesTest, AbbreviatingReplacesOnlyAWholeHomeFolder) {
  ScopedHome home("/Users/me");
  // A match has to end at a slash or at the end of the path: "/Users/meg/a" begins with the
  // characters of "/Users/me", but "g" follows, so it is left alone.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/Users/me/a", "~/a"},
      {"/Users/me", "~"},
      {"/Users/me/", "~"},
      {"/Users/me/a/", "~/a"},
      {"/Users/meg/a", "/Users/meg/a"},
      {"/Users", "/Users"},
      {"a/Users/me", "a/Users/me"},
      {"", ""},
      {"~/a", "~/a"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(paths::stringByAbbreviatingWithTildeInPath(path), expected) << path;
  }
  // With "/" as the home folder every absolute path lies inside it, and plain prefix matching
  // would shorten "/a". Such a home is not abbreviated.
  ScopedHome root("/");
  EXPECT_EQ(paths::stringByAbbreviatingWithTildeInPath("/a"), "/a");
}

// --- The file system

/// A folder with a file, a folder, links to both, a chain of links, a
/// dangling link and a loop.
class PathFileSystemTest : public ::testing::Test {
 protected:
  PathFileSystemTest() {
    char resolved[PATH_MAX];
    // The temporary folder may itself sit behind a link; the functions
    // resolve that too, so the expectations start from the real path.
    root_ = realpath(dir_.path().c_str(), resolved) ? std::string(resolved) : dir_.path();
    mkdir((root_ + "/real").c_str(), 0755);
    mkdir((root_ + "/real/sub").c_str(), 0755);
    test::writeFile(root_ + "/real/sub/file.txt", "x");
    // symlink stores its target as text without looking it up, which is what allows the dangling
    // link and the loop, whose other half does not exist yet. A relative target counts from the
    // folder that holds the link, here root_.
    link("real/sub", "/link");         // relative target
    link(root_ + "/real", "/chain2");  // absolute target
    link("chain2", "/chain1");         // chain1 -> chain2 -> real
    link("real/sub/file.txt", "/filelink");
    link("nowhere", "/dangling");
    link("loop2", "/loop1");
    link("loop1", "/loop2");
  }
  // Takes the target first, as symlink does; the name starts with a slash and is put behind root_.
  // ASSERT macros need a function returning void, and a failed one leaves this helper but not the
  // constructor that called it.
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (root_ + name).c_str()), 0) << name;
  }
  std::string at(const std::string& relative) const { return root_ + relative; }

  test::TempDir dir_;
  // The folder of dir_ with its links resolved, if realpath succeeded, so that results of the
  // resolving functions can be compared with it as text.
  std::string root_;
};

TEST_F(PathFileSystemTest, ExistsAndIsDirectoryFollowLinks) {
  struct Case {
    std::string path;
    bool exists;
    bool directory;
  };
  // Both answers describe what a link leads to: "/dangling" is there as a link but counts as
  // missing, and a loop gives false instead of running on.
  const std::vector<Case> cases = {
      {at("/real"), true, true},
      {at("/real/sub/file.txt"), true, false},
      {at("/link"), true, true},
      {at("/chain1/sub"), true, true},
      {at("/filelink"), true, false},
      {at("/dangling"), false, false},
      {at("/loop1"), false, false},
      {at("/missing"), false, false},
      {at("/real/sub/file.txt/x"), false, false},
      {at("/real/"), true, true},
      {"", false, false},
      {"/", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths::fileExists(c.path), c.exists) << c.path;
    EXPECT_EQ(paths::isDirectory(c.path), c.directory) << c.path;
  }
}

TEST_F(PathFileSystemTest, APathHoldingANulNamesNoFile) {
  ScopedHome home(root_.c_str());
  using namespace std::string_literals;
  // Each would name an existing file or folder if cut at its NUL.
  const std::vector<std::string> cases = {
      "/tmp\0/no/such"s,     at("/real") + "\0/no/such"s,
      at("/link\0"s),        at("/real/sub/file.txt\0.bak"s),
      "~root\0evil/x"s,      "~\0/real"s,
      "~/real\0"s,           at("/link/..\0/x"s),
      at("/chain1\0/../x"s), "\0"s,
  };
  // The s suffix keeps the full length: "/tmp\0/no/such"s holds 13 characters, of which a C string
  // would show the first 4. The text functions must hand back all 13, and comparing std::string
  // with std::string checks them all.
  for (const std::string& path : cases) {
    EXPECT_FALSE(paths::fileExists(path)) << path;
    EXPECT_FALSE(paths::isDirectory(path)) << path;
    EXPECT_EQ(paths::stringByExpandingTildeInPath(path), path) << path;
    EXPECT_EQ(paths::stringByResolvingSymlinksInPath(path), path) << path;
    EXPECT_EQ(paths::stringByStandardizingPath(path), path) << path;
  }
}

TEST_F(PathFileSystemTest, ExistsDoesNotExpandTheTilde) {
  ScopedHome home(root_.c_str());
  // Shows that the folder is there, so the two refusals below come from the tilde being taken as
  // an ordinary character.
  EXPECT_TRUE(paths::fileExists(root_ + "/real"));
  EXPECT_FALSE(paths::fileExists("~/real"));
  EXPECT_FALSE(paths::isDirectory("~/real"));
}

TEST_F(PathFileSystemTest, ResolvingFollowsEveryLink) {
  ScopedHome home(root_.c_str());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {at("/link/file.txt"), at("/real/sub/file.txt")},
      {at("/chain1/sub/"), at("/real/sub")},
      {at("/filelink"), at("/real/sub/file.txt")},
      // ".." leaves the link's target, not the link.
      {at("/link/../x"), at("/real/x")},
      {at("/./real//sub/./file.txt"), at("/real/sub/file.txt")},
      // What does not exist is kept as written after the part that does.
      {at("/link/missing/more/"), at("/real/sub/missing/more")},
      {at("/dangling"), at("/nowhere")},
      {"~/chain1", at("/real")},
      {"/", "/"},
      {"/..", "/"},
      // Relative paths only lose their tilde.
      {"a/../b/", "a/../b/"},
      {"link", "link"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(paths::stringByResolvingSymlinksInPath(path), expected) << path;
  }
}

TEST_F(PathFileSystemTest, ALinkLoopEndsResolving) {
  // Which of the two links remains in the result is left open, as both start with "/loop". What
  // counts is that the call returns, with a path below the test folder.
  EXPECT_THAT(paths::stringByResolvingSymlinksInPath(at("/loop1/x")), StartsWith(root_ + "/loop"));
  EXPECT_THAT(paths::stringByStandardizingPath(at("/loop1/../x")), StartsWith(root_));
}

TEST_F(PathFileSystemTest, StandardizingResolvesDotDotAgainstTheRealParent) {
  ScopedHome home(root_.c_str());
  // Unlike resolving, this keeps a link unless ".." has to leave it: "/link/file.txt" is unchanged
  // here but resolves to "/real/sub/file.txt". Where nothing exists, ".." removes the name before
  // it as text, so "/no-such-quillet/a/../b" gives "/no-such-quillet/b".
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The parent of link is real/sub's parent, real — not the folder that holds link.
      {at("/link/../x"), at("/real/x")},
      {at("/chain1/sub/../sub/file.txt"), at("/real/sub/file.txt")},
      // Without "..", links stay as they are.
      {at("/link/file.txt"), at("/link/file.txt")},
      {at("/real//./sub/"), at("/real/sub")},
      {"~/./link//", at("/link")},
      {"~", root_},
      {"/no-such-quillet/a/../b", "/no-such-quillet/b"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"//", "/"},
      {"/./", "/"},
      // Relative paths keep ".." and a leading ".".
      {"a/../b", "a/../b"},
      {"a//./b/", "a/b"},
      {"./a", "./a"},
      {"./", "."},
      {"a/.", "a"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(paths::stringByStandardizingPath(path), expected) << path;
  }
}

}  // namespace
}  // namespace quillet
