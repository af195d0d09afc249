// Every test process gets a home, XDG folders and a runtime folder of its own, made before main runs (the
// desktop tests start a window manager and GTK before any test) and removed when the process ends. Tests
// run in parallel, beside other builds of the project on the same machine: none of them may read or write
// the real user's folders, nor another test's.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace quillet::test {

namespace {

class PrivateFolders {
 public:
  PrivateFolders() {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "quillet-folders-XXXXXX").string();
    if (error || mkdtemp(pattern.data()) == nullptr) {
      fail("cannot make a private folder under " + pattern);
    }
    root_ = pattern;
    const std::string home = root_ + "/home";
    make(home);
    make(home + "/.config");
    make(home + "/.local");
    make(home + "/.local/share");
    make(home + "/.cache");
    make(root_ + "/runtime");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
  }

  // Runs after every other static object of the process is gone (see the priority below), so the private
  // X server, bus and window manager of the desktop tests have ended and write nothing here any more.
  ~PrivateFolders() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  PrivateFolders(const PrivateFolders&) = delete;
  PrivateFolders& operator=(const PrivateFolders&) = delete;

 private:
  // Running the tests with the real folders is what this must prevent: stop instead.
  [[noreturn]] static void fail(const std::string& what) {
    std::fprintf(stderr, "test folders: %s: %s\n", what.c_str(), std::strerror(errno));
    std::_Exit(1);
  }

  void make(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0) {
      fail("cannot make " + path);
    }
  }

  std::string root_;
};

// Made before any other static object of the test program, so nothing reads the variables first, and
// destroyed after all of them.
__attribute__((init_priority(101))) PrivateFolders gPrivateFolders;

}  // namespace

}  // namespace quillet::test
