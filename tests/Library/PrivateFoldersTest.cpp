// The folders every test process runs with (tests/support/PrivateFolders.cpp): its own, under the
// temporary folder, never the user's.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace quillet::test {
namespace {

bool isUnder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::string relative = path.lexically_relative(folder).string();
  return !relative.empty() && relative != "." && relative.rfind("..", 0) != 0;
}

TEST(PrivateFoldersTest, HomeAndXdgFoldersArePrivateToThisProcess) {
  const std::filesystem::path temporary = std::filesystem::canonical(std::filesystem::temp_directory_path());
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  const std::filesystem::path realHome = std::filesystem::weakly_canonical(user->pw_dir);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);

  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    SCOPED_TRACE(name);
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr);
    const std::filesystem::path folder = std::filesystem::canonical(value);
    EXPECT_TRUE(isUnder(folder, temporary)) << folder;
    EXPECT_NE(folder, realHome);
    if (!isUnder(temporary, realHome)) {
      EXPECT_FALSE(isUnder(folder, realHome)) << folder;
    }
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, getuid());
  }
  // The XDG folders sit where a program that falls back on $HOME looks, so a test that unsets one stays
  // inside the private home.
  EXPECT_EQ(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")), std::filesystem::path(home) / ".config");
  EXPECT_EQ(std::filesystem::path(std::getenv("XDG_DATA_HOME")), std::filesystem::path(home) / ".local/share");
  EXPECT_EQ(std::filesystem::path(std::getenv("XDG_CACHE_HOME")), std::filesystem::path(home) / ".cache");
}

}  // namespace
}  // namespace quillet::test
