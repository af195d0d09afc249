// Named sounds: the bundle's resources, then the freedesktop theme (and
// what it inherits) in the user's data folder and the system's, the alert
// names' table, the shorter names of a theme sound.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Sound.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

class SoundLookupTest : public ::testing::Test {
 protected:
  SoundLookupTest() {
    const std::string& d = dir_.path();
    resources_ = d + "/App.app/Contents/Resources";
    paths_ = SoundSearchPaths{d + "/home", {d + "/local", d + "/system"}};
    // The system's theme inherits "extra"; the user's theme has its own
    // "bell" in a folder of its own.
    test::writeFile(
        d + "/system/sounds/freedesktop/index.theme",
        "[Sound Theme]\nName=Default\nInherits=extra\nDirectories=stereo\n\n[stereo]\nOutputProfile=stereo\n");
    test::writeFile(d + "/system/sounds/freedesktop/stereo/bell.oga", "x");
    test::writeFile(d + "/system/sounds/freedesktop/stereo/dialog-error.oga", "x");
    test::writeFile(d + "/system/sounds/freedesktop/stereo/message.ogg", "x");
    test::writeFile(d + "/system/sounds/freedesktop/stereo/message.wav", "x");
    test::writeFile(d + "/system/sounds/extra/index.theme", "[Sound Theme]\nDirectories=mono\nInherits=freedesktop\n");
    test::writeFile(d + "/system/sounds/extra/mono/kazoo.wav", "x");
    test::writeFile(d + "/home/sounds/freedesktop/index.theme", "[Sound Theme]\nDirectories=mine\n");
    test::writeFile(d + "/home/sounds/freedesktop/mine/bell.wav", "x");
    test::writeFile(d + "/local/sounds/loose.oga", "x");
    test::writeFile(resources_ + "/Ping.aiff", "x");
    test::writeFile(resources_ + "/bell.txt", "x");
  }

  test::TempDir dir_;
  std::string resources_;
  SoundSearchPaths paths_;
};

TEST_F(SoundLookupTest, NamesAreFoundInTheirOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> found;  // relative to the test folder
  };
  const Case cases[] = {
      {"Ping", "/App.app/Contents/Resources/Ping.aiff"},                         // the bundle before the table
      {"bell", "/home/sounds/freedesktop/mine/bell.wav"},                        // the user's theme before the system's
      {"Basso", "/system/sounds/freedesktop/stereo/dialog-error.oga"},           // an alert name
      {"basso", std::nullopt},                                                   // alert names are exact
      {"message", "/system/sounds/freedesktop/stereo/message.ogg"},              // .oga, .ogg, .wav in that order
      {"message-new-instant", "/system/sounds/freedesktop/stereo/message.ogg"},  // a shorter name
      {"kazoo", "/system/sounds/extra/mono/kazoo.wav"},                          // an inherited theme
      {"loose", "/local/sounds/loose.oga"},                                      // outside any theme
      {"Hero", std::nullopt},                                                    // an alert name whose sound is absent
      {"nothing", std::nullopt},
      {"", std::nullopt},
      {"stereo/bell", std::nullopt},
      {"..", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string> expected;
    if (c.found) {
      expected = dir_.path() + *c.found;
    }
    EXPECT_EQ(findNamedSound(c.name, resources_, paths_), expected) << c.name;
  }
}

TEST_F(SoundLookupTest, EveryAlertNameHasAThemeSound) {
  const char* alerts[] = {"Basso", "Blow", "Bottle", "Frog", "Funk",   "Glass",     "Hero",
                          "Morse", "Ping", "Pop",    "Purr", "Sosumi", "Submarine", "Tink"};
  for (const char* alert : alerts) {
    auto theme = themeNameForAlert(alert);
    ASSERT_TRUE(theme.has_value()) << alert;
    // Each one is a sound the freedesktop theme ships.
    EXPECT_TRUE(findNamedSound(*theme, "", SoundSearchPaths{"", {"/usr/share"}}).has_value()) << alert;
  }
  EXPECT_FALSE(themeNameForAlert("Beep").has_value());
}

TEST(SoundSearchPathsTest, TheEnvironmentGivesTheFoldersAndTheirDefaults) {
  test::ScopedEnvironment env;
  env.set("HOME", "/home/u");
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("XDG_DATA_DIRS", std::nullopt);
  SoundSearchPaths paths = SoundSearchPaths::fromEnvironment();
  EXPECT_EQ(paths.dataHome, "/home/u/.local/share");
  EXPECT_EQ(paths.dataDirs, (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
  env.set("XDG_DATA_HOME", "/data");
  env.set("XDG_DATA_DIRS", "/a:relative::/b");
  paths = SoundSearchPaths::fromEnvironment();
  EXPECT_EQ(paths.dataHome, "/data");
  EXPECT_EQ(paths.dataDirs, (std::vector<std::string>{"/a", "/b"}));
}

}  // namespace
}  // namespace quillet
