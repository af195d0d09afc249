/*
 * Checks HarkwellDefaults against real files: reading, saving, damaged contents, and where the
 * default path lies. The main fixture makes a temporary folder, but neither the plist nor the
 * subfolder it belongs in, so each test starts with no file and creates just the state it needs.
 * Messages from objects built by make() collect in logged_, which lets tests check how often a
 * problem is reported as well as which value is returned. The parameterised suite reuses that
 * fixture for one table of file contents, while the path tests stand apart because they alter
 * environment variables and put them back.
 */
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "Harkwell/HarkwellDefaults.h"

namespace quillet::harkwell {
namespace {

namespace fs = std::filesystem;

std::string plistWith(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Binary mode keeps the bytes as they are; a file that cannot be opened yields an empty string,
// not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class HarkwellDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* folder = g_dir_make_tmp("harkwell-defaults-XXXXXX", nullptr);
    ASSERT_NE(folder, nullptr);
    folder_ = folder;
    g_free(folder);
    path_ = folder_ + "/harkwell/org.quillet.Harkwell.plist";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The registered value is true, so a false answer can only have come from the file. The logger
  // holds a pointer to the fixture, so the returned object must not outlive the test.
  HarkwellDefaults make() {
    HarkwellDefaults defaults(path_, [this](const std::string& line) { logged_.push_back(line); });
    defaults.registerBool(kDontPrintSameNotificationKey, true);
    return defaults;
  }

  void writeDefaults(const std::string& text) {
    fs::create_directories(fs::path(path_).parent_path());
    writeFile(path_, text);
  }

  std::string folder_;
  std::string path_;
  std::vector<std::string> logged_;
};

TEST_F(HarkwellDefaultsTest, UsesTheRegisteredValueWhileThereIsNoFile) {
  HarkwellDefaults defaults = make();
  EXPECT_TRUE(defaults.boolForKey(kDontPrintSameNotificationKey));
  EXPECT_FALSE(defaults.boolForKey("notRegistered"));
  EXPECT_TRUE(logged_.empty());
  EXPECT_FALSE(fs::exists(path_)) << "registering must not write the file";
}

// The unrelated key is there to show that setBool merges into the existing dictionary and does not
// write a fresh one.
TEST_F(HarkwellDefaultsTest, SavesAtomicallyAndKeepsTheFilesOtherKeys) {
  writeDefaults(plistWith("<dict><key>other</key><string>kept</string></dict>"));
  HarkwellDefaults defaults = make();
  ASSERT_TRUE(defaults.setBool(kDontPrintSameNotificationKey, false));
  EXPECT_FALSE(defaults.boolForKey(kDontPrintSameNotificationKey));

  const std::string saved = readFile(path_);
  EXPECT_NE(saved.find("<key>dontPrintSameNotification</key>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<false/>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<string>kept</string>"), std::string::npos) << saved;
  // Nothing but the file itself is left in its folder: the temporary was renamed over it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"org.quillet.Harkwell.plist"});
  EXPECT_TRUE(logged_.empty());
}

// Two objects share one path, and the second stands for the other program. It registers nothing,
// since it only writes. Once the file is removed, the registered true answers again.
TEST_F(HarkwellDefaultsTest, ReadsAChangeMadeByAnotherProgramAtTheNextCall) {
  HarkwellDefaults defaults = make();
  EXPECT_TRUE(defaults.boolForKey(kDontPrintSameNotificationKey));
  HarkwellDefaults other(path_, [](const std::string&) {});
  ASSERT_TRUE(other.setBool(kDontPrintSameNotificationKey, false));
  EXPECT_FALSE(defaults.boolForKey(kDontPrintSameNotificationKey));
  ASSERT_TRUE(other.setBool(kDontPrintSameNotificationKey, true));
  EXPECT_TRUE(defaults.boolForKey(kDontPrintSameNotificationKey));
  fs::remove(path_);
  EXPECT_TRUE(defaults.boolForKey(kDontPrintSameNotificationKey));
}

// One row of the table: the label shown in failures, the whole file, the value expected with true
// registered, and whether exactly one message is expected.
struct FileCase {
  const char* what;
  std::string contents;
  bool expected;
  bool logs;
};
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.what; }

class HarkwellDefaultsFileTest : public HarkwellDefaultsTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(HarkwellDefaultsFileTest, ReadsTheValueOrFallsBackToTheRegisteredOne) {
  const FileCase& c = GetParam();
  writeDefaults(c.contents);
  HarkwellDefaults defaults = make();
  // Asking three times with the same object tells a problem logged once from one logged at each
  // call: a bad file must leave one message, not three.
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(defaults.boolForKey(kDontPrintSameNotificationKey), c.expected) << c.what;
  }
  EXPECT_EQ(logged_.size(), c.logs ? 1U : 0U) << c.what << ": a problem is reported once, not at every call";
}

const std::string kKey = "<key>dontPrintSameNotification</key>";

// An absent key falls back to true silently, whereas a value or file that cannot be understood
// falls back and logs. The cut at 60 characters falls right after the opening plist tag, so
// neither dictionary nor closing tag remains. The binary row passes its length, 18, because the
// text holds a zero byte that would otherwise end the string early.
INSTANTIATE_TEST_SUITE_P(
    Files, HarkwellDefaultsFileTest,
    ::testing::Values(
        FileCase{"false", plistWith("<dict>" + kKey + "<false/></dict>"), false, false},
        FileCase{"true", plistWith("<dict>" + kKey + "<true/></dict>"), true, false},
        FileCase{"integer 0", plistWith("<dict>" + kKey + "<integer>0</integer></dict>"), false, false},
        FileCase{"integer 2", plistWith("<dict>" + kKey + "<integer>2</integer></dict>"), true, false},
        FileCase{"text NO", plistWith("<dict>" + kKey + "<string>NO</string></dict>"), false, false},
        FileCase{"text false", plistWith("<dict>" + kKey + "<string>False</string></dict>"), false, false},
        FileCase{"key absent", plistWith("<dict><key>x</key><false/></dict>"), true, false},
        FileCase{"text of no meaning", plistWith("<dict>" + kKey + "<string>maybe</string></dict>"), true, true},
        FileCase{"a date", plistWith("<dict>" + kKey + "<date>2020-01-01T00:00:00Z</date></dict>"), true, true},
        FileCase{"not a dictionary", plistWith("<array><false/></array>"), true, true},
        FileCase{"not a property list", "this is not a property list {", true, true},
        FileCase{"cut short", plistWith("<dict>" + kKey).substr(0, 60), true, true},
        FileCase{"binary garbage", std::string("bplist00\xff\x00\x13garbage", 18), true, true},
        FileCase{"empty", "", true, true}));

TEST_F(HarkwellDefaultsTest, AnUnreadableFileIsReportedAndTheDefaultUsed) {
  fs::create_directories(path_);  // a folder where the file should be
  HarkwellDefaults defaults = make();
  EXPECT_TRUE(defaults.boolForKey(kDontPrintSameNotificationKey));
  EXPECT_TRUE(defaults.boolForKey(kDontPrintSameNotificationKey));
  ASSERT_EQ(logged_.size(), 1U);
  EXPECT_NE(logged_[0].find(path_), std::string::npos) << logged_[0];
}

// The old bytes must survive under the added suffix, so a save never destroys a file that could
// not be parsed.
TEST_F(HarkwellDefaultsTest, SavingOverADamagedFileMovesItAside) {
  writeDefaults("damaged contents");
  HarkwellDefaults defaults = make();
  ASSERT_TRUE(defaults.setBool(kDontPrintSameNotificationKey, false));
  EXPECT_FALSE(defaults.boolForKey(kDontPrintSameNotificationKey));
  EXPECT_EQ(readFile(path_ + ".damaged"), "damaged contents");
  EXPECT_FALSE(logged_.empty());
}

TEST_F(HarkwellDefaultsTest, AFailedSaveIsReportedAndChangesNothing) {
  // A regular file takes the name of the folder that path_ needs, so the folder cannot be created
  // and the save has to fail.
  writeFile(folder_ + "/harkwell", "a file where the folder should be");
  HarkwellDefaults defaults = make();
  EXPECT_FALSE(defaults.setBool(kDontPrintSameNotificationKey, false));
  EXPECT_TRUE(defaults.boolForKey(kDontPrintSameNotificationKey));
  EXPECT_FALSE(logged_.empty());
}

// The value saved equals the registered one, yet it must still be written out.
TEST_F(HarkwellDefaultsTest, CreatesTheFolderWhenSaving) {
  HarkwellDefaults defaults = make();
  ASSERT_TRUE(defaults.setBool(kDontPrintSameNotificationKey, true));
  EXPECT_TRUE(fs::is_regular_file(path_));
}

class DefaultPathTest : public ::testing::Test {
 protected:
  // An unset variable is remembered as nullopt, apart from an empty one, so that TearDown can
  // unset it again. The environment belongs to the whole process, and later tests would otherwise
  // see the changed paths.
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DefaultPathTest, LivesInTheUsersConfigurationFolder) {
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  EXPECT_EQ(HarkwellDefaults::defaultPath(), "/elsewhere/config/harkwell/org.quillet.Harkwell.plist");
  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(HarkwellDefaults::defaultPath(), "/home/someone/.config/harkwell/org.quillet.Harkwell.plist");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(HarkwellDefaults::defaultPath(), "/home/someone/.config/harkwell/org.quillet.Harkwell.plist");
}

}  // namespace
}  // namespace quillet::harkwell
