/*
 * Tests how login items are kept as desktop entries in the autostart folder, using real files
 * below a temporary XDG_CONFIG_HOME. Most tests add, look up or remove a bundle through
 * XdgLoginItems and then read the folder independently with GLib's key file parser, so a mistake
 * shared by the class's own writer and reader still shows. One parameterized group goes further
 * and lets GLib launch the written Exec line, with a small script in place of the host that
 * records its arguments. The last groups check the quoting and parsing of Exec as plain string
 * functions. The environment variable decides the folder at each call, so it has to be set before
 * the call that should see it.
 */
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gio/gio.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/posix/XdgLoginItems.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

using ScopedEnv = test::ScopedEnvironment;

// The keys of a desktop entry's main group, unescaped as readers see them.
std::map<std::string, std::string> readEntry(const std::string& path) {
  // A file that cannot be loaded or lacks the group gives an empty map, and the at() calls in the
  // tests then throw and fail the test.
  std::map<std::string, std::string> keys;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar** names = g_key_file_get_keys(file, "Desktop Entry", nullptr, nullptr);
    for (gchar** name = names; name && *name; ++name) {
      // GLib undoes the key file escapes here, so "\n" in the file becomes a real newline. The
      // quoting inside Exec is a second layer, which stays in the value for parseExec() to undo.
      if (gchar* value = g_key_file_get_string(file, "Desktop Entry", *name, nullptr)) {
        keys[*name] = value;
        g_free(value);
      }
    }
    g_strfreev(names);
  }
  g_key_file_free(file);
  return keys;
}

// Stores the value as raw text without escaping, which suits the plain "true" and "false" it is
// used for. The rest of the entry, comments included, is kept.
void setEntryKey(const std::string& path, const std::string& key, const std::string& value) {
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) << path;
  g_key_file_set_value(file, "Desktop Entry", key.c_str(), value.c_str());
  ASSERT_TRUE(g_key_file_save_to_file(file, path.c_str(), nullptr));
  g_key_file_free(file);
}

// Each test gets a fresh folder tree and an XdgLoginItems for it. The config folder is not created
// up front, so tests can also see what happens while it is missing.
class XdgLoginItemsTest : public testing::Test {
 protected:
  std::string configHome() const { return temp_.path() + "/config"; }
  std::string autostart() const { return configHome() + "/autostart"; }

  /// Every name in the autostart folder, temporary files included.
  std::set<std::string> entryNames() const {
    // With the error code overload a missing or unreadable folder yields an empty set instead of
    // an exception.
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(autostart(), error)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::string entryPath(const std::string& bundle) const {
    return autostart() + "/" + XdgLoginItems::entryFileName(bundle);
  }

  std::string bundle(const std::string& name, const std::string& folder = "Apps") const {
    return test::makeBundle(temp_.path() + "/" + folder, name);
  }

  // Declared first because the members below build their paths from it. Destruction runs the other
  // way, so the environment is restored before the folder goes away.
  test::TempDir temp_;
  ScopedEnv configEnv_{"XDG_CONFIG_HOME", temp_.path() + "/config"};
  // The host lives in a folder whose name needs quoting in Exec too.
  std::string host_ = temp_.path() + "/Host Folder/quil'let host";
  // No file exists at the host's path in most tests; adding an entry does not depend on it.
  XdgLoginItems items_{host_};
};

// Covers the life of one entry, including the calls that have nothing to do: removing an absent
// item and adding a present one both report success.
TEST_F(XdgLoginItemsTest, AddContainsRemoveRoundTrip) {
  const std::string clock = bundle("Clock");
  EXPECT_FALSE(items_.contains(clock));
  EXPECT_TRUE(items_.remove(clock)) << "nothing to remove is no failure";
  EXPECT_FALSE(fs::exists(autostart())) << "looking must not create the folder";

  ASSERT_TRUE(items_.add(clock, "Clock"));
  EXPECT_TRUE(items_.contains(clock));
  EXPECT_EQ(entryNames(), std::set<std::string>{XdgLoginItems::entryFileName(clock)});
  struct stat st {};
  ASSERT_EQ(stat(autostart().c_str(), &st), 0);
  // The mask drops the file type bits. The folder was created by add(), which must leave it open
  // to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto keys = readEntry(entryPath(clock));
  EXPECT_EQ(keys.at("Type"), "Application");
  EXPECT_EQ(keys.at("Name"), "Clock");
  EXPECT_FALSE(keys.at("Comment").empty());
  // The bundle is stored twice: here as the bare path and in Exec in quoted form next to the host.
  EXPECT_EQ(keys.at("X-Quillet-Bundle"), clock);
  EXPECT_EQ(keys.at("X-GNOME-Autostart-enabled"), "true");
  EXPECT_EQ(keys.count("Hidden"), 0u);
  EXPECT_EQ(XdgLoginItems::parseExec(keys.at("Exec")), (std::vector<std::string>{host_, clock}));

  // Adding again changes nothing.
  const std::string before = test::readFile(entryPath(clock));
  // The new name is ignored because an enabled entry already exists, so the file must stay the
  // same byte for byte.
  EXPECT_TRUE(items_.add(clock, "Another name"));
  EXPECT_EQ(entryNames().size(), 1u);
  EXPECT_EQ(test::readFile(entryPath(clock)), before);

  EXPECT_TRUE(items_.remove(clock));
  EXPECT_FALSE(items_.contains(clock));
  EXPECT_TRUE(entryNames().empty());
  EXPECT_TRUE(items_.remove(clock));
}

// Both bundles are called Clock.app, so the entry name needs a part that depends on the whole
// path. Without it the second add() would land on the first one's file.
TEST_F(XdgLoginItemsTest, BundlesOfOneNameInDifferentFoldersStayApart) {
  const std::string first = bundle("Clock", "one");
  const std::string second = bundle("Clock", "two");
  const std::string firstName = XdgLoginItems::entryFileName(first);
  EXPECT_NE(firstName, XdgLoginItems::entryFileName(second));
  EXPECT_TRUE(firstName.starts_with("quillet-Clock.app-")) << firstName;
  EXPECT_TRUE(firstName.ends_with(".desktop")) << firstName;

  ASSERT_TRUE(items_.add(first, "Clock"));
  EXPECT_FALSE(items_.contains(second));
  ASSERT_TRUE(items_.add(second, "Clock"));
  EXPECT_EQ(entryNames().size(), 2u);
  EXPECT_TRUE(items_.remove(first));
  EXPECT_FALSE(items_.contains(first));
  EXPECT_TRUE(items_.contains(second));
}

TEST_F(XdgLoginItemsTest, FileNameIsSafeForAnyBundleName) {
  const std::string name = XdgLoginItems::entryFileName(bundle("We;ird \"N\xC3\xA4me\" $x"));
  // Cuts off the prefix "quillet-" and the suffix ".desktop", each 8 characters long, so only the
  // part made from the bundle's path is checked.
  const std::string middle = name.substr(8, name.size() - 8 - 8);
  EXPECT_EQ(middle.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"),
            std::string::npos)
      << name;
  // The root has no last component to build a name from, yet a file name must still come out.
  EXPECT_FALSE(XdgLoginItems::entryFileName("/").empty());
}

// The entry is added with a trailing slash and looked up in other spellings, so stored and queried
// paths must be brought to one form before they are compared.
TEST_F(XdgLoginItemsTest, PathFormsOfOneBundleMatch) {
  const std::string clock = bundle("Clock");
  const std::string link = temp_.path() + "/Link.app";
  fs::create_symlink(clock, link);
  ASSERT_TRUE(items_.add(clock + "/", "Clock"));
  EXPECT_TRUE(items_.contains(clock));
  EXPECT_TRUE(items_.contains(clock + "//"));
  // This test never creates Apps/Other, so the dots have to be folded even where a folder on the
  // way is missing.
  EXPECT_TRUE(items_.contains(temp_.path() + "/Apps/./Other/../Clock.app"));
  EXPECT_TRUE(items_.contains(link)) << "a symbolic link names the same bundle";
  // The extension is part of the bundle's identity; a similar path without it is a different item.
  EXPECT_FALSE(items_.contains(temp_.path() + "/Apps/Clock"));

  // A bundle that is not there (a moved volume) still has its entry.
  const std::string gone = temp_.path() + "/gone/Thing.app";
  // Nothing exists below this path, so links cannot be resolved, but the trailing slash must still
  // not matter.
  ASSERT_TRUE(items_.add(gone + "/", "Thing"));
  EXPECT_TRUE(items_.contains(gone));
  EXPECT_TRUE(items_.remove(gone + "/"));
  EXPECT_FALSE(items_.contains(gone));
  EXPECT_TRUE(items_.contains(clock));
}

// Writes "$1" to a file and exits, to see what a desktop launcher gives the host. The count of
// arguments comes last, renamed into place whole, so that its file appearing means both are written.
void writeRecordingHost(const std::string& host, const std::string& output) {
  // printf with '%s' writes the argument unchanged, where echo could alter backslashes. The output
  // path stands in single quotes in the script, so it must not contain one itself.
  test::writeFile(host, "#!/bin/sh\nprintf '%s' \"$1\" > '" + output + "'\nprintf '%s' \"$#\" > '" + output +
                            ".count.part' && mv '" + output + ".count.part' '" + output + ".count'\n");
  // The launcher can only start the script if it is executable.
  fs::permissions(host, fs::perms::owner_all);
}

// The file's contents once it appears; none when it does not in reasonable time.
std::optional<std::string> waitForFile(const std::string& path) {
  // Up to 1000 rounds of 10 ms, so about ten seconds. It looks for the count file because the
  // shell creates the other one empty before printf fills it, and a reader could come too early.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path + ".count")) {
      return test::readFile(path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Runs on the same fixture, with the bundle's name as the parameter.
class XdgLoginItemsExec : public XdgLoginItemsTest, public testing::WithParamInterface<std::string> {};

TEST_P(XdgLoginItemsExec, BundlePathRoundTripsThroughExec) {
  // The folder's name has spaces, so even the case "Plain" needs quoting in Exec.
  const std::string path = bundle(GetParam(), "dir with space");
  ASSERT_TRUE(items_.add(path, "Name"));
  EXPECT_TRUE(items_.contains(path));
  const std::string exec = readEntry(entryPath(path)).at("Exec");
  // First the class reads back its own line; the launch below then checks the same text with a
  // parser that is not ours.
  EXPECT_EQ(XdgLoginItems::parseExec(exec), (std::vector<std::string>{host_, path})) << exec;

  // GLib's own launcher must start the host with exactly this one argument.
  const std::string output = temp_.path() + "/argument";
  writeRecordingHost(host_, output);
  GError* error = nullptr;
  // GLib treats the line as a desktop entry's Exec: it expands field codes and splits the quoted
  // arguments. A name like "100%" therefore arrives intact only if its percent sign was doubled.
  GAppInfo* app = g_app_info_create_from_commandline(exec.c_str(), "Name", G_APP_INFO_CREATE_NONE, &error);
  ASSERT_NE(app, nullptr) << error->message;
  const bool launched = g_app_info_launch(app, nullptr, nullptr, &error);
  // Released before the assertion, which leaves the function on failure.
  g_object_unref(app);
  ASSERT_TRUE(launched) << error->message;
  // A file that never appears gives an empty optional, which is unequal to any path, so a launch
  // without effect fails here.
  EXPECT_EQ(waitForFile(output), path) << exec;
  // The script records only its first argument, so a stray second one would show in nothing but
  // the count.
  EXPECT_EQ(test::readFile(output + ".count"), "1") << exec;

  EXPECT_TRUE(items_.remove(path));
  EXPECT_TRUE(entryNames().empty());
}

// Each name holds something that one of the layers could take for its own syntax: "$HOME" and the
// backticks for a shell, "%f %U" for field codes, the backslash for both kinds of escaping, and
// the newline for the line-based key file.
INSTANTIATE_TEST_SUITE_P(Names, XdgLoginItemsExec,
                         testing::Values("Plain", "With Space", "Quote\"d", "It's", "$HOME", "100%", "%f %U",
                                         "back\\slash", "tick`ls`", "semi;amp&pipe|", "glob*?[]",
                                         "\xC3\x9Cn\xC3\xAF \xE2\x98\xBA", "tab\tand\nnewline", " lead and trail ",
                                         "~tilde#hash(paren)"));

// An entry without X-Quillet-Bundle counts when its command is the host followed by the bundle.
// The trailing %U is a field code, not an argument, and must not spoil the match. The file's own
// name plays no part, so add() leaves it alone and remove() deletes it.
TEST_F(XdgLoginItemsTest, EntryWithoutOurKeyIsFoundByExec) {
  const std::string clock = bundle("Clock $1");
  test::writeFile(autostart() + "/old-clock.desktop",
                  "[Desktop Entry]\nType=Application\nName=Clock\nExec=" + XdgLoginItems::quoteExecArgument(host_) +
                      " " + XdgLoginItems::quoteExecArgument(clock) + " %U\n");
  EXPECT_TRUE(items_.contains(clock));
  EXPECT_TRUE(items_.add(clock, "Clock")) << "already there";
  EXPECT_EQ(entryNames(), std::set<std::string>{"old-clock.desktop"});
  EXPECT_TRUE(items_.remove(clock));
  EXPECT_TRUE(entryNames().empty());
}

// One way to switch an entry off while its file stays in place.
struct DisablingKey {
  std::string key;
  std::string value;
};

// Found by GoogleTest through the argument's type; failures then show key=value instead of the
// bytes of the struct.
void PrintTo(const DisablingKey& k, std::ostream* out) { *out << k.key << "=" << k.value; }

class XdgLoginItemsDisabled : public XdgLoginItemsTest, public testing::WithParamInterface<DisablingKey> {};

TEST_P(XdgLoginItemsDisabled, CountsAsAbsentAndAddEnablesIt) {
  const std::string clock = bundle("Clock");
  ASSERT_TRUE(items_.add(clock, "Clock"));
  // Hidden is new to the entry, while the GNOME key replaces the "true" that add() wrote.
  setEntryKey(entryPath(clock), GetParam().key, GetParam().value);
  EXPECT_FALSE(items_.contains(clock));

  ASSERT_TRUE(items_.add(clock, "Clock"));
  EXPECT_TRUE(items_.contains(clock));
  // The same file rewritten, no second entry and no temporary file left.
  EXPECT_EQ(entryNames(), std::set<std::string>{XdgLoginItems::entryFileName(clock)});
  const auto keys = readEntry(entryPath(clock));
  // Accepts a Hidden key that is gone as well as one with another value; only "true" would keep
  // the entry off.
  EXPECT_NE(keys.count("Hidden") ? keys.at("Hidden") : "", "true");
  EXPECT_EQ(keys.at("X-GNOME-Autostart-enabled"), "true");
}

// Joins two conditions: the entry can be found only by its Exec line, and it is disabled. add()
// must enable it under its old name, since a second file would leave two entries for one bundle.
// The path is written without quotes, so the bare form must match too.
TEST_P(XdgLoginItemsDisabled, AnOldDisabledEntryIsReusedNotDoubled) {
  const std::string clock = bundle("Clock");
  test::writeFile(autostart() + "/clock.desktop",
                  "[Desktop Entry]\nType=Application\nName=Clock\nExec=" + XdgLoginItems::quoteExecArgument(host_) +
                      " " + clock + "\n" + GetParam().key + "=" + GetParam().value + "\n");
  EXPECT_FALSE(items_.contains(clock));
  ASSERT_TRUE(items_.add(clock, "Clock"));
  EXPECT_TRUE(items_.contains(clock));
  EXPECT_EQ(entryNames(), std::set<std::string>{"clock.desktop"});
}

INSTANTIATE_TEST_SUITE_P(Keys, XdgLoginItemsDisabled,
                         testing::Values(DisablingKey{"Hidden", "true"},
                                         DisablingKey{"X-GNOME-Autostart-enabled", "false"}));

TEST_F(XdgLoginItemsTest, RemoveLeavesOtherEntriesAlone) {
  const std::string clock = bundle("Clock");
  const std::string other = bundle("Other");
  ASSERT_TRUE(items_.add(other, "Other"));
  const std::string otherEntry = XdgLoginItems::entryFileName(other);
  // Near misses that must survive. Two carry the right key in the wrong place: notes.txt lacks the
  // .desktop ending and other-group.desktop has it outside the main group. One cannot be parsed at
  // all, which must not stop the search through the others.
  const std::map<std::string, std::string> foreign = {
      {"editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=/usr/bin/editor --daemon\n"},
      // Another program handed the same path is not the host starting the bundle.
      {"opener.desktop", "[Desktop Entry]\nType=Application\nName=Opener\nExec=xdg-open " + clock + "\n"},
      {"notes.txt", "[Desktop Entry]\nX-Quillet-Bundle=" + clock + "\n"},
      {"broken.desktop", "this is not a key file \xFF\n[[[\n"},
      {"other-group.desktop", "[Something Else]\nX-Quillet-Bundle=" + clock + "\n"},
      // Our key names the bundle, whatever Exec says.
      {"moved.desktop", "[Desktop Entry]\nX-Quillet-Bundle=/Volumes/Old/Clock.app\nExec=" +
                            XdgLoginItems::quoteExecArgument(host_) + " " + clock + "\n"},
  };
  for (const auto& [name, contents] : foreign) {
    test::writeFile(autostart() + "/" + name, contents);
  }
  // With all of these in place the bundle still counts as absent, so the add() below has to write
  // an entry of its own.
  EXPECT_FALSE(items_.contains(clock));
  ASSERT_TRUE(items_.add(clock, "Clock"));
  // A copy that a user made under another name also starts the bundle.
  test::writeFile(autostart() + "/copy.desktop", test::readFile(entryPath(clock)));

  // Two files go in one call, the entry and its copy. Stopping at the first match would leave a
  // file that still starts the bundle at login.
  EXPECT_TRUE(items_.remove(clock));
  EXPECT_FALSE(items_.contains(clock));
  std::set<std::string> expected = {otherEntry};
  for (const auto& [name, contents] : foreign) {
    expected.insert(name);
    // Compares contents as well as names, so rewriting a foreign file counts as a failure too.
    EXPECT_EQ(test::readFile(autostart() + "/" + name), contents) << name;
  }
  EXPECT_EQ(entryNames(), expected);
  EXPECT_TRUE(items_.contains(other));
}

// Separates two failures: a folder that can be read but not written, and one that cannot be read
// at all.
TEST_F(XdgLoginItemsTest, FolderThatCannotBeWrittenFailsAdd) {
  const std::string clock = bundle("Clock");
  fs::create_directories(autostart());
  fs::permissions(autostart(), fs::perms::owner_read | fs::perms::owner_exec);
  // A user such as root passes permission checks regardless of the mode, so the refusal cannot be
  // provoked. The mode is put back before the test is skipped.
  if (access(autostart().c_str(), W_OK) == 0) {
    fs::permissions(autostart(), fs::perms::owner_all);
    GTEST_SKIP() << "this user can write anywhere";
  }
  EXPECT_FALSE(items_.add(clock, "Clock"));
  // Also shows that a failed add() leaves no temporary file behind.
  EXPECT_TRUE(entryNames().empty());

  // Without read access nobody can tell whether an entry exists. contains() answers false, but
  // remove() must not claim success, unlike for a folder that does not exist.
  fs::permissions(autostart(), fs::perms::none);
  EXPECT_FALSE(items_.contains(clock));
  EXPECT_FALSE(items_.remove(clock));
  // Gives back the access that the temporary folder's cleanup needs.
  fs::permissions(autostart(), fs::perms::owner_all);
}

TEST_F(XdgLoginItemsTest, ConfigHomeThatIsAFileCannotHoldEntries) {
  const std::string clock = bundle("Clock");
  test::writeFile(temp_.path() + "/plain-file", "x");
  // A folder below a plain file can neither exist nor be created, so add() fails, while remove()
  // has nothing left to do and succeeds.
  configEnv_.set("XDG_CONFIG_HOME", temp_.path() + "/plain-file");
  EXPECT_FALSE(items_.add(clock, "Clock"));
  EXPECT_FALSE(items_.contains(clock));
  EXPECT_TRUE(items_.remove(clock)) << "no such folder, so nothing starts the bundle";
}

TEST_F(XdgLoginItemsTest, AutostartFolderFollowsTheEnvironmentAtEveryCall) {
  // HOME is redirected first, so the fallback to ~/.config stays inside the temporary folder
  // instead of reaching the user's own login items.
  ScopedEnv home("HOME", temp_.path() + "/home");
  EXPECT_EQ(XdgLoginItems::autostartFolder(), autostart());
  configEnv_.set("XDG_CONFIG_HOME", temp_.path() + "/elsewhere/");
  // The trailing slash of the variable must not lead to a double one in the result.
  EXPECT_EQ(XdgLoginItems::autostartFolder(), temp_.path() + "/elsewhere/autostart");
  // Without a value the variable is unset, and the folder falls back to .config below HOME.
  configEnv_.set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(XdgLoginItems::autostartFolder(), temp_.path() + "/home/.config/autostart");
  configEnv_.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(XdgLoginItems::autostartFolder(), temp_.path() + "/home/.config/autostart");
  // A relative path would depend on the current directory, so it is passed over and the same
  // fallback applies.
  configEnv_.set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(XdgLoginItems::autostartFolder(), temp_.path() + "/home/.config/autostart");

  const std::string clock = bundle("Clock");
  ASSERT_TRUE(items_.add(clock, "Clock"));
  EXPECT_TRUE(fs::exists(temp_.path() + "/home/.config/autostart/" + XdgLoginItems::entryFileName(clock)));
  // The same object wrote the entry below HOME and now looks in the other folder, where it finds
  // nothing. An object that remembered its folder would still answer true.
  configEnv_.set("XDG_CONFIG_HOME", configHome());
  EXPECT_FALSE(items_.contains(clock));
}

TEST_F(XdgLoginItemsTest, NamesAndRefusals) {
  const std::string clock = bundle("Clock");
  ASSERT_TRUE(items_.add(clock, ""));
  EXPECT_EQ(readEntry(entryPath(clock)).at("Name"), "Clock.app");
  // Needed before the next add(), which would otherwise find the entry in place and keep its old
  // name.
  ASSERT_TRUE(items_.remove(clock));

  ASSERT_TRUE(items_.add(clock, "Two\nlines"));
  // A key file holds one value per line, so the newline has to be escaped on writing; read raw,
  // the name would end after "Two".
  EXPECT_EQ(readEntry(entryPath(clock)).at("Name"), "Two\nlines");

  XdgLoginItems noHost("");
  EXPECT_FALSE(noHost.add(bundle("Other"), "Other"));
  // Desktop entries hold UTF-8 only; such a path could not be read back.
  EXPECT_FALSE(items_.add(temp_.path() + "/bad\xFFname.app", "Bad"));
  EXPECT_FALSE(items_.add("", "Empty"));
  EXPECT_FALSE(items_.contains(""));
}

// An argument and its form within Exec, before the key file adds its own escapes.
struct QuoteCase {
  std::string argument;
  std::string quoted;
};

// Keeps the test's description to the argument alone.
void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.argument; }

class XdgExecQuoting : public testing::TestWithParam<QuoteCase> {};

// The quoted text follows "prog ", so parsing must return exactly two arguments. Quoting that
// breaks apart at a space would give three.
TEST_P(XdgExecQuoting, QuotesAndParsesBack) {
  EXPECT_EQ(XdgLoginItems::quoteExecArgument(GetParam().argument), GetParam().quoted);
  EXPECT_EQ(XdgLoginItems::parseExec("prog " + GetParam().quoted),
            (std::vector<std::string>{"prog", GetParam().argument}));
}

// Percent signs are doubled whether or not quotes are needed: "50%" becomes 50%% bare, and "50%
// off" gets quotes too because of its space. Inside quotes a backslash goes before the double
// quote, dollar, backtick and backslash, whereas the apostrophe in "it's" calls for quotes but no
// backslash.
INSTANTIATE_TEST_SUITE_P(Arguments, XdgExecQuoting,
                         testing::Values(QuoteCase{"/usr/bin/quillet", "/usr/bin/quillet"},
                                         QuoteCase{"/a b", "\"/a b\""}, QuoteCase{"", "\"\""},
                                         QuoteCase{"a\"b", "\"a\\\"b\""}, QuoteCase{"$x", "\"\\$x\""},
                                         QuoteCase{"`x`", "\"\\`x\\`\""}, QuoteCase{"a\\b", "\"a\\\\b\""},
                                         QuoteCase{"50%", "50%%"}, QuoteCase{"50% off", "\"50%% off\""},
                                         QuoteCase{"it's", "\"it's\""}, QuoteCase{"a=b,c", "a=b,c"}));

TEST(XdgExecParsing, FieldCodesAndBadQuoting) {
  // The field codes %U and %f vanish without leaving empty arguments behind, while %% inside an
  // argument becomes a single percent sign.
  EXPECT_EQ(XdgLoginItems::parseExec("prog %U --x=%% %f"), (std::vector<std::string>{"prog", "--x=%"}));
  // A quote that never closes discards the whole line, even the program before it. The lone
  // percent sign two lines below costs only itself.
  EXPECT_EQ(XdgLoginItems::parseExec("prog \"unterminated"), std::vector<std::string>{});
  EXPECT_EQ(XdgLoginItems::parseExec(""), std::vector<std::string>{});
  EXPECT_EQ(XdgLoginItems::parseExec("prog %"), std::vector<std::string>{"prog"});
}

}  // namespace
}  // namespace quillet
