/*
 * Checks how an application name is resolved to its desktop entry, how an entry's icon is read,
 * which base folders the XDG variables yield and when a folder watch reports a change. The lookup
 * tests build a small tree under a temporary folder and point HOME and the XDG variables at it, so
 * the outcome depends on the fixture and not on what the machine has installed. Tables of cases
 * drive the matching, icon and watch checks, each case running on a fresh fixture. Separate tests
 * cover behaviour that shows only over several calls, such as a changed environment or a rewritten
 * entry.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/posix/DesktopEntries.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

using test::ScopedEnvironment;

// The body follows the group header directly, so it must hold whole key lines, each with its own
// newline. Entries of another type or without the group have to be spelled out instead.
std::string entry(const std::string& body) { return "[Desktop Entry]\nType=Application\n" + body; }

class DesktopEntriesTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path() + "/home";
    dataHome_ = home_ + "/share";
    sys1_ = temp_.path() + "/sys1";
    sys2_ = temp_.path() + "/sys2";
    // Only the home folder is made here. The data folders stay missing until a test writes into
    // them, so test::writeFile has to create parent folders.
    std::filesystem::create_directories(home_);
    env_.set("HOME", home_);
    env_.set("XDG_DATA_HOME", dataHome_);
    // The order carries meaning: sys1_ comes first, so its entry wins when both folders hold an
    // equally good match.
    env_.set("XDG_DATA_DIRS", sys1_ + ":" + sys2_);
  }

  // Returns the full path, which is the form desktopEntryPathForApplication answers with, so a
  // test can compare the two directly.
  std::string write(const std::string& base, const std::string& relative, const std::string& contents) {
    std::string path = base + "/applications/" + relative;
    test::writeFile(path, contents);
    return path;
  }

  // Declared before env_ and therefore destroyed after it, so the folder object outlives the one
  // holding the variables that point into it.
  test::TempDir temp_;
  ScopedEnvironment env_;
  std::string home_, dataHome_, sys1_, sys2_;
};

struct MatchCase {
  const char* name;
  const char* query;
  // "<folder>/<path under applications>", "" for no match
  const char* expected;
};

class DesktopEntryMatchTest : public DesktopEntriesTest, public testing::WithParamInterface<MatchCase> {
 protected:
  // The base SetUp must run first, because it fills in the folder paths that each write below
  // uses.
  void SetUp() override {
    DesktopEntriesTest::SetUp();
    write(sys1_, "org.example.Editor.desktop", entry("Name=Text Editor\nExec=gedit %U\n"));
    // The id comes from the path below applications with the slash turned into a dash, here
    // "kde4-konsole". The query "kde4/konsole" must find nothing.
    write(sys1_, "kde4/konsole.desktop", entry("Name=Konsole\nExec=konsole\n"));
    // Two cases rest on this entry. "rechner" must hit the German name although no locale is set
    // here, and "gnome-calculator" must be taken as the program, which means skipping env and the
    // LANG=C assignment.
    write(sys2_, "calc.desktop", entry("Name=Calculator\nName[de]=Rechner\nExec=env LANG=C gnome-calculator --x\n"));
    // The id beats the Name: "viewer" is both photos' Name and viewer's id.
    write(sys1_, "photos.desktop", entry("Name=Viewer\nExec=photos\n"));
    write(sys2_, "viewer.desktop", entry("Name=Image Viewer\nExec=eog\n"));
    // The Name beats the program, even from a later folder.
    write(sys1_, "aplayer.desktop", entry("Name=Audio\nExec=/usr/bin/player\n"));
    // The query "player" is the base name of the program in sys1's aplayer.desktop and, ignoring
    // case, the Name here. Going folder by folder and trying every kind of match in each would
    // wrongly stop at sys1.
    write(sys2_, "zplayer.desktop", entry("Name=Player\nExec=zplay\n"));
    // A user's Hidden entry removes the system entry of the same id.
    write(dataHome_, "secret.desktop", entry("Name=Secret\nHidden=true\n"));
    // Id, Name and program are all "secret", so the lookup finds nothing only if the hidden user
    // entry takes this one out of every kind of match.
    write(sys1_, "secret.desktop", entry("Name=Secret\nExec=secret\n"));
    // A user's entry replaces the system entry of the same id.
    write(dataHome_, "mail.desktop", entry("Name=My Mail\nExec=mymail\n"));
    write(sys1_, "mail.desktop", entry("Name=Mail\nExec=mail\n"));
    // The quotes keep the space inside the program's path. Splitting at the first blank would give
    // "/opt/my", while the right base name is "toolbox".
    write(sys1_, "tools.desktop", entry("Name=Tools\nExec=\"/opt/my tools/toolbox\" --run %f\n"));
    write(sys1_, "background.desktop", entry("Name=Background Tool\nNoDisplay=true\nExec=bgtool\n"));
    // Written without entry(), which would fix the type to Application. The Name matches the query
    // "web link", so only the type can rule it out.
    write(sys1_, "weblink.desktop", "[Desktop Entry]\nType=Link\nName=Web Link\nURL=http://example.com\n");
    // The length is given by hand and equals the 8 bytes of the literal. Keep the two in step when
    // editing, since a larger count could read past the end of the array.
    write(sys1_, "broken.desktop", std::string("\x01\x02[[[\xff\n=", 8));
    write(sys1_, "nogroup.desktop", "[Something]\nName=No Group\n");
    write(sys1_, "unicode.desktop", entry("Name=Éditeur Straße\nExec=editeur\n"));
    std::filesystem::create_directories(sys1_ + "/applications/folder.desktop");
    // Opening a pipe for reading normally blocks until a writer appears, so a lookup that opened
    // it like a regular file would hang every case of this fixture. The assertion is fatal, so a
    // failure here skips the test body.
    ASSERT_EQ(mkfifo((sys1_ + "/applications/fifo.desktop").c_str(), 0600), 0);
  }

  // Turns the short form of the table into a real path: "sys1/kde4/konsole.desktop" splits at the
  // first slash into "sys1" and "kde4/konsole.desktop". Any folder name other than home or sys1 is
  // taken as sys2, so a misspelt one goes unnoticed until the comparison fails.
  std::string resolve(const std::string& expected) const {
    if (expected.empty()) {
      return {};
    }
    std::string folder = expected.substr(0, expected.find('/'));
    std::string rest = expected.substr(expected.find('/') + 1);
    std::string base = folder == "home" ? dataHome_ : folder == "sys1" ? sys1_ : sys2_;
    return base + "/applications/" + rest;
  }
};

TEST_P(DesktopEntryMatchTest, FindsTheEntryInMatchOrder) {
  const MatchCase& c = GetParam();
  std::optional<std::string> found = desktopEntryPathForApplication(c.query);
  // No match becomes an empty string on both sides, which lets one comparison serve the positive
  // and negative cases.
  EXPECT_EQ(found.value_or(""), resolve(c.expected));
}

// The first field becomes part of the test's name, so it must be unique and made of letters and
// digits. Ids and names ignore case but programs do not: "ORG.EXAMPLE.EDITOR" matches while
// "GEDIT" does not. "ÉDITEUR STRASSE" has to find "Éditeur Straße", which takes full Unicode case
// folding, where ß equals ss, and not just lowering ASCII letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopEntryMatchTest,
    testing::Values(
        MatchCase{"IdIgnoringCase", "ORG.EXAMPLE.EDITOR", "sys1/org.example.Editor.desktop"},
        MatchCase{"IdOfSubfolderEntry", "kde4-konsole", "sys1/kde4/konsole.desktop"},
        MatchCase{"SubfolderFileNameIsNoId", "kde4/konsole", ""},
        MatchCase{"NameIgnoringCase", "text editor", "sys1/org.example.Editor.desktop"},
        MatchCase{"NameOfSubfolderEntry", "konsole", "sys1/kde4/konsole.desktop"},
        MatchCase{"LocalizedName", "rechner", "sys2/calc.desktop"},
        MatchCase{"UnicodeNameIgnoringCase", "ÉDITEUR STRASSE", "sys1/unicode.desktop"},
        MatchCase{"ExecProgram", "gedit", "sys1/org.example.Editor.desktop"},
        MatchCase{"ExecAfterEnv", "gnome-calculator", "sys2/calc.desktop"},
        MatchCase{"ExecIsCaseSensitive", "GEDIT", ""}, MatchCase{"IdBeforeName", "viewer", "sys2/viewer.desktop"},
        MatchCase{"NameBeforeExec", "player", "sys2/zplayer.desktop"},
        MatchCase{"ExecByBaseName", "toolbox", "sys1/tools.desktop"}, MatchCase{"HiddenRemovesSameId", "secret", ""},
        MatchCase{"UserEntryReplacesSystem", "mail", "home/mail.desktop"},
        MatchCase{"ReplacedSystemNameIsGone", "mymail", "home/mail.desktop"},
        MatchCase{"NoDisplayStillMatches", "background tool", "sys1/background.desktop"},
        MatchCase{"LinkEntryIsNoApplication", "web link", ""}, MatchCase{"BrokenFileIsSkipped", "broken", ""},
        MatchCase{"FileWithoutGroupIsSkipped", "no group", ""}, MatchCase{"FolderIsSkipped", "folder", ""},
        MatchCase{"FifoIsSkipped", "fifo", ""}, MatchCase{"Unknown", "nothing-like-this", ""},
        MatchCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<MatchCase>& p) { return std::string(p.param.name); });

TEST_F(DesktopEntriesTest, AbsolutePathToAnEntryIsAnsweredAsItIs) {
  // This folder is in none of the configured data folders, so the answer can come only from the
  // path itself.
  std::string path = temp_.path() + "/elsewhere/tool.desktop";
  test::writeFile(path, entry("Name=Tool\n"));
  EXPECT_EQ(desktopEntryPathForApplication(path).value_or(""), path);
  EXPECT_FALSE(desktopEntryPathForApplication(temp_.path() + "/elsewhere/missing.desktop"));
  // An existing file is not enough: this one has neither the .desktop ending nor an entry's
  // contents.
  test::writeFile(temp_.path() + "/elsewhere/tool", "#!/bin/sh\n");
  EXPECT_FALSE(desktopEntryPathForApplication(temp_.path() + "/elsewhere/tool"));
}

TEST_F(DesktopEntriesTest, ReadsTheEnvironmentAtEachCall) {
  write(sys1_, "one.desktop", entry("Name=Tool\n"));
  write(sys2_, "two.desktop", entry("Name=Tool\n"));
  EXPECT_EQ(desktopEntryPathForApplication("tool").value_or(""), sys1_ + "/applications/one.desktop");
  // Both entries share the name, so the answer moves to two.desktop only if the shortened list is
  // read again.
  env_.set("XDG_DATA_DIRS", sys2_);
  EXPECT_EQ(desktopEntryPathForApplication("tool").value_or(""), sys2_ + "/applications/two.desktop");
  // Without XDG_DATA_HOME the user's entries are under $HOME/.local/share.
  env_.set("XDG_DATA_HOME", std::nullopt);
  // two.desktop still matches at this point, so the expected path also shows that the user's
  // folder is searched before the system ones.
  test::writeFile(home_ + "/.local/share/applications/mine.desktop", entry("Name=Tool\n"));
  EXPECT_EQ(desktopEntryPathForApplication("tool").value_or(""), home_ + "/.local/share/applications/mine.desktop");
}

TEST_F(DesktopEntriesTest, SeesAnEntryChangedSinceTheLastCall) {
  std::string path = write(sys1_, "changing.desktop", entry("Name=Before\n"));
  EXPECT_EQ(desktopEntryPathForApplication("before").value_or(""), path);
  // The path stays the same while the contents change, so a cache that notices only added or
  // removed files would still answer "before".
  test::writeFile(path, entry("Name=After the change\n"));
  EXPECT_FALSE(desktopEntryPathForApplication("before"));
  EXPECT_EQ(desktopEntryPathForApplication("after the change").value_or(""), path);
  std::filesystem::remove(path);
  EXPECT_FALSE(desktopEntryPathForApplication("after the change"));
}

struct IconCase {
  const char* name;
  const char* contents;
  // Compared as an optional, so an empty Icon value must give nullopt and not an empty string.
  std::optional<std::string> expected;
};

class DesktopEntryIconTest : public DesktopEntriesTest, public testing::WithParamInterface<IconCase> {};

TEST_P(DesktopEntryIconTest, ReadsTheIconKey) {
  std::string path = temp_.path() + "/entry.desktop";
  test::writeFile(path, GetParam().contents);
  EXPECT_EQ(desktopEntryIcon(path), GetParam().expected);
}

// The contents are whole files, and some lack Type or Name, since the icon is read without them.
// In the last case the space after the third escape matters: without it the "b" of "binary" would
// be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopEntryIconTest,
    testing::Values(IconCase{"Name", "[Desktop Entry]\nName=A\nIcon=org.example.App\n", "org.example.App"},
                    IconCase{"Path", "[Desktop Entry]\nIcon=/opt/app/icon.png\n", "/opt/app/icon.png"},
                    IconCase{"Trimmed", "[Desktop Entry]\nIcon=  spaced  \n", "spaced"},
                    IconCase{"Missing", "[Desktop Entry]\nName=A\n", std::nullopt},
                    IconCase{"Empty", "[Desktop Entry]\nIcon=\n", std::nullopt},
                    IconCase{"OtherGroupOnly", "[Other]\nIcon=x\n", std::nullopt},
                    IconCase{"NotAKeyFile", "\x01\x02\x03 binary", std::nullopt}),
    [](const testing::TestParamInfo<IconCase>& p) { return std::string(p.param.name); });

TEST_F(DesktopEntriesTest, IconOfSomethingThatIsNoFileIsNone) {
  EXPECT_FALSE(desktopEntryIcon(temp_.path() + "/missing.desktop"));
  // A folder can often be opened like a file and fails only when read, so it is tried apart from
  // the missing path.
  EXPECT_FALSE(desktopEntryIcon(temp_.path()));
  std::string fifo = temp_.path() + "/pipe.desktop";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(desktopEntryIcon(fifo));  // must not wait for a writer
}

TEST_F(DesktopEntriesTest, BaseFoldersIgnoreRelativeValues) {
  // Of the four parts, the relative one, the empty one between the colons and the repeated sys1_
  // drop out, which leaves a single folder.
  env_.set("XDG_DATA_DIRS", "relative/dir:" + sys1_ + "::" + sys1_);
  EXPECT_EQ(xdgDataDirs(), std::vector<std::string>{sys1_});
  env_.set("XDG_DATA_DIRS", "only/relative");
  // With no usable part left, the result is the same as for an unset variable. The extra
  // parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(xdgDataDirs(), (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
  env_.set("XDG_DATA_HOME", "relative");
  EXPECT_EQ(xdgDataHome(), home_ + "/.local/share");
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(xdgConfigHome(), home_ + "/.config");
}

// What a folder watch reports: each case prepares the tree, watches some
// folders, makes one change, and says whether it counts.
struct WatchCase {
  const char* name;
  /// Folders (and ".desktop" files) made before the watch, under the test
  /// folder.
  std::vector<std::string> made;
  /// Folders watched, under the test folder.
  std::vector<std::string> watched;
  // Takes the root as an argument because the table is built before any test has its temporary
  // folder.
  std::function<void(const std::string& root)> change;
  bool reported;
};

class FolderChangeWatchTest : public testing::TestWithParam<WatchCase> {
 protected:
  test::TempDir temp_;
};

TEST_P(FolderChangeWatchTest, ReportsTheChangesOfTheWatchedFoldersOnly) {
  const WatchCase& testCase = GetParam();
  const std::string root = temp_.path();
  // Made in the listed order, so a folder should come before the files in it.
  for (const std::string& path : testCase.made) {
    if (path.ends_with(".desktop")) {
      test::writeFile(root + "/" + path, "x");
    } else {
      std::filesystem::create_directories(root + "/" + path);
    }
  }
  std::vector<std::string> watched;
  for (const std::string& folder : testCase.watched) {
    watched.push_back(root + "/" + folder);
  }
  FolderChangeWatch watch;
  ASSERT_GE(watch.fd(), 0);
  ASSERT_TRUE(watch.watch(watched));
  // Sets the baseline: what was made before watch() must not count, or the next check could pass
  // for the wrong reason.
  EXPECT_FALSE(watch.changed()) << "a change before any";
  testCase.change(root);
  // Asked right after the change with no waiting, so the change has to be visible to changed() at
  // once.
  EXPECT_EQ(watch.changed(), testCase.reported);
  // Told once: nothing more happened since.
  EXPECT_FALSE(watch.changed());
}

// Watching is not recursive, so an entry written in apps/kde is missed when only apps is watched.
// A watched folder may be missing: with "share/apps" watched and nothing made, creating "share"
// already counts. Another file appearing in "share" does not, so events in a parent have to be
// filtered by name.
INSTANTIATE_TEST_SUITE_P(
    Changes, FolderChangeWatchTest,
    testing::Values(WatchCase{"AnEntryWritten",
                              {"apps"},
                              {"apps"},
                              [](const std::string& root) { test::writeFile(root + "/apps/a.desktop", "x"); },
                              true},
                    WatchCase{"AnEntryRemoved",
                              {"apps", "apps/old.desktop"},
                              {"apps"},
                              [](const std::string& root) { std::filesystem::remove(root + "/apps/old.desktop"); },
                              true},
                    WatchCase{"AFolderMadeInside",
                              {"apps"},
                              {"apps"},
                              [](const std::string& root) { std::filesystem::create_directory(root + "/apps/kde"); },
                              true},
                    WatchCase{"BelowAWatchedFolderIsNotSeen",
                              {"apps/kde"},
                              {"apps"},
                              [](const std::string& root) { test::writeFile(root + "/apps/kde/a.desktop", "x"); },
                              false},
                    WatchCase{"TheWatchedFolderRemoved",
                              {"apps"},
                              {"apps"},
                              [](const std::string& root) { std::filesystem::remove(root + "/apps"); },
                              true},
                    WatchCase{"AMissingFolderMade",
                              {"share"},
                              {"share/apps"},
                              [](const std::string& root) { std::filesystem::create_directory(root + "/share/apps"); },
                              true},
                    WatchCase{"AMissingFoldersParentMade",
                              {},
                              {"share/apps"},
                              [](const std::string& root) { std::filesystem::create_directory(root + "/share"); },
                              true},
                    WatchCase{"ASiblingOfAMissingFolderIsNotSeen",
                              {"share"},
                              {"share/apps"},
                              [](const std::string& root) { test::writeFile(root + "/share/recently-used.xbel", "x"); },
                              false}),
    [](const testing::TestParamInfo<WatchCase>& testCase) { return std::string(testCase.param.name); });

TEST(FolderChangeWatch, ANewWatchForgetsTheOldFolders) {
  test::TempDir temp;
  std::filesystem::create_directories(temp.path() + "/old");
  std::filesystem::create_directories(temp.path() + "/new");
  FolderChangeWatch watch;
  ASSERT_TRUE(watch.watch({temp.path() + "/old"}));
  // changed() is deliberately not called after this write, so the event is still pending when the
  // folders are replaced.
  test::writeFile(temp.path() + "/old/queued.desktop", "x");
  ASSERT_TRUE(watch.watch({temp.path() + "/new"}));
  EXPECT_FALSE(watch.changed()) << "a change queued for the old watch counted";
  test::writeFile(temp.path() + "/old/later.desktop", "x");
  EXPECT_FALSE(watch.changed());
  // Shows that the second watch really works. Without it, a watch that had gone deaf would pass
  // the checks above.
  test::writeFile(temp.path() + "/new/a.desktop", "x");
  EXPECT_TRUE(watch.changed());
}

}  // namespace
}  // namespace quillet
