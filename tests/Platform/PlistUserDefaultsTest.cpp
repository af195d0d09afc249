// The user defaults file: what one run writes, the next run reads back
// exactly, and files of the XML form written by earlier versions still read.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Library/PropertyList.h"
#include "Library/TextForm.h"
#include "Platform/posix/PlistUserDefaults.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

using ::testing::IsEmpty;

class PlistUserDefaultsTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path() + "/quillet/org.example.defaults.plist"; }

  PlistUserDefaults open() {
    return PlistUserDefaults("org.example.defaults", path(),
                             [this](std::string_view line) { log_.emplace_back(line); });
  }

  test::TempDir dir_;
  std::vector<std::string> log_;
};

struct StoredTextCase {
  const char* name;
  std::string text;
};

void PrintTo(const StoredTextCase& c, std::ostream* out) { *out << c.name; }

class PlistUserDefaultsTextTest : public PlistUserDefaultsTest, public ::testing::WithParamInterface<StoredTextCase> {};

TEST_P(PlistUserDefaultsTextTest, ComesBackFromTheFileByteForByte) {
  const std::string& text = GetParam().text;
  const ScriptValue stored(Record{{std::string("value"), text}, {text, List{text, ScriptValue::int32(7)}}});
  {
    PlistUserDefaults first = open();
    first.setObject("Dict", stored);
    ASSERT_TRUE(first.synchronize());
  }
  // A binary property list, which other tools read, whatever the texts hold.
  EXPECT_EQ(test::readFile(path()).substr(0, 8), "bplist00");

  PlistUserDefaults second = open();
  std::optional<ScriptValue> back = second.objectForKey("Dict");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, stored) << textForm(*back);
  EXPECT_THAT(log_, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Texts, PlistUserDefaultsTextTest,
                         ::testing::Values(StoredTextCase{"Plain", "plain"},
                                           StoredTextCase{"Unicode",
                                                          "Gr\xC3\xBC\xC3\x9F"
                                                          "e \xF0\x9F\x8E\x89"},
                                           StoredTextCase{"ControlCharacters", "bell\x07 esc\x1B[0m\x01\x1F\x7F"},
                                           StoredTextCase{"InvalidBytes", "caf\xE9 \xFF\xFE"},
                                           StoredTextCase{"Nul", std::string("a\0b", 3)},
                                           StoredTextCase{"Everything", std::string("\0\x01\xC3\xA9\xFF", 5)}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(PlistUserDefaultsTest, AnXmlFileOfEarlierVersionsIsReadAndWrittenBackAsBinary) {
  // What earlier versions wrote: XML, with control characters and bytes that
  // are not UTF-8 as they are.
  const ScriptValue stored(Record{
      {std::string("Dict"), Record{{std::string("d"), Record{{std::string("ctl\x01"), "bell\x07"},
                                                             {std::string("bytes"), "caf\xE9"},
                                                             {std::string("n"), ScriptValue::int64(5000000000LL)}}}}},
      {std::string("Other"), List{ScriptValue::boolean(true), ScriptValue::real(0.5)}}});
  std::optional<std::string> xml = xmlDataFromPropertyList(stored);
  ASSERT_TRUE(xml.has_value());
  std::filesystem::create_directories(dir_.path() + "/quillet");
  test::writeFile(path(), *xml);

  {
    PlistUserDefaults first = open();
    EXPECT_EQ(first.objectForKey("Dict"), std::optional<ScriptValue>(*stored.recordIf()->find("Dict")));
    EXPECT_EQ(first.objectForKey("Other"), std::optional<ScriptValue>(*stored.recordIf()->find("Other")));
    ASSERT_TRUE(first.synchronize());
  }
  EXPECT_EQ(test::readFile(path()).substr(0, 8), "bplist00");
  EXPECT_EQ(propertyListFromFile(path()), std::optional<ScriptValue>(stored));
  EXPECT_THAT(log_, IsEmpty());
  // Written by rename: nothing else is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/quillet")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::ElementsAre("org.example.defaults.plist"));
}

/// A file in place of the defaults that cannot be read as a whole.
struct UnreadableFileCase {
  const char* name;
  /// Puts it at the path.
  std::function<void(const std::string& path)> make;
  std::string reason;
};

void PrintTo(const UnreadableFileCase& c, std::ostream* out) { *out << c.name; }

class PlistUserDefaultsUnreadableTest : public PlistUserDefaultsTest,
                                        public ::testing::WithParamInterface<UnreadableFileCase> {};

TEST_P(PlistUserDefaultsUnreadableTest, IsMovedAsideWithOneLineAndTheNextSaveKeepsIt) {
  constexpr size_t kMaxBytes = 4096;
  const UnreadableFileCase& c = GetParam();
  const std::string folder = dir_.path() + "/quillet";
  std::filesystem::create_directories(folder);
  c.make(path());
  struct stat before {};
  ASSERT_EQ(lstat(path().c_str(), &before), 0);

  // Starts at once (a FIFO without a writer, a device without end), empty.
  PlistUserDefaults defaults(
      "org.example.defaults", path(), [this](std::string_view line) { log_.emplace_back(line); }, kMaxBytes);
  EXPECT_EQ(defaults.objectForKey("Dict"), std::nullopt);
  ASSERT_THAT(log_,
              ::testing::ElementsAre(::testing::AllOf(
                  ::testing::HasSubstr(path() + " are " + c.reason + "; moved them to " + path() + ".unreadable-"),
                  ::testing::EndsWith(" and starting empty"))));

  // What was there is kept under the new name, as it was.
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    aside.push_back(entry.path().string());
  }
  ASSERT_THAT(aside, ::testing::SizeIs(1));
  struct stat after {};
  ASSERT_EQ(lstat(aside[0].c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);

  // A save writes a new file of its own and leaves the old one alone.
  log_.clear();
  const ScriptValue stored(Record{{std::string("d"), Record{{std::string("v"), "saved"}}}});
  defaults.setObject("Dict", stored);
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_THAT(log_, IsEmpty());
  EXPECT_EQ(PlistUserDefaults("org.example.defaults", path(), nullptr).objectForKey("Dict"),
            std::optional<ScriptValue>(stored));
  ASSERT_EQ(lstat(aside[0].c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlistUserDefaultsUnreadableTest,
    ::testing::Values(UnreadableFileCase{"LinkToDevZero",
                                         [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
                                         "not a regular file"},
                      UnreadableFileCase{"LinkToDevUrandom",
                                         [](const std::string& p) { ASSERT_EQ(symlink("/dev/urandom", p.c_str()), 0); },
                                         "not a regular file"},
                      UnreadableFileCase{"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
                                         "not a regular file"},
                      UnreadableFileCase{"Folder",
                                         [](const std::string& p) {
                                           std::filesystem::create_directory(p);
                                           test::writeFile(p + "/inside", "kept");
                                         },
                                         "not a regular file"},
                      UnreadableFileCase{"TooLarge",
                                         [](const std::string& p) { test::writeFile(p, std::string(4097, 'x')); },
                                         "larger than 4096 bytes"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(PlistUserDefaultsTest, AStoreTooLargeToBeReadBackIsNotWritten) {
  PlistUserDefaults defaults(
      "org.example.defaults", path(), [this](std::string_view line) { log_.emplace_back(line); }, 1024);
  defaults.setObject("Dict", ScriptValue("small"));
  ASSERT_TRUE(defaults.synchronize());
  const std::string small = test::readFile(path());
  defaults.setObject("Dict", ScriptValue(std::string(2000, 'x')));
  EXPECT_FALSE(defaults.synchronize());
  EXPECT_THAT(log_, ::testing::ElementsAre(::testing::HasSubstr("not saved")));
  EXPECT_EQ(test::readFile(path()), small);
}

TEST_F(PlistUserDefaultsTest, TemporariesOfAnInterruptedSaveAreRemovedAtTheStart) {
  const std::string folder = dir_.path() + "/quillet";
  std::filesystem::create_directories(folder);
  test::writeFile(folder + "/.org.example.defaults.plist.x1Y2z3", "half written");
  test::writeFile(folder + "/.org.example.defaults.plist.notes", "kept");
  PlistUserDefaults defaults = open();
  EXPECT_FALSE(std::filesystem::exists(folder + "/.org.example.defaults.plist.x1Y2z3"));
  EXPECT_EQ(test::readFile(folder + "/.org.example.defaults.plist.notes"), "kept");
  EXPECT_THAT(log_, IsEmpty());
}

}  // namespace
}  // namespace quillet
