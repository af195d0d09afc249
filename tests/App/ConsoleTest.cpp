// The example utility driven end to end through the headless console: the
// quillet executable runs a copy of examples/Hello.app as a child process,
// gets its commands on a pipe to its standard input and answers on a pipe
// from its standard output.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: a step takes milliseconds, but a loaded machine or a sanitizer
// build may be slow.
constexpr double kTimeout = 20;

int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point deadlineAfter(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

/// The executable with its standard input, output and error on pipes; the
/// output is read line by line, in order.
class ConsoleSession {
 public:
  ConsoleSession(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment) {
    // Writing a command after the child has gone must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = test::spawnProgram(program, arguments, environment, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid_ < 0) {
      close(in[1]);
      close(out[0]);
      close(err[0]);
      return;
    }
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
  }

  ~ConsoleSession() {
    if (pid_ > 0 && !exit_) {
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    for (int fd : {input_, output_, errors_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }

  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  bool started() const { return pid_ > 0; }

  /// Types `commands` (one or more lines; the last line end is added).
  void send(const std::string& commands) {
    const std::string bytes = commands + "\n";
    size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = write(input_, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      ASSERT_GT(n, 0) << "the host no longer reads its commands";
      written += static_cast<size_t>(n);
    }
  }

  void closeInput() {
    close(input_);
    input_ = -1;
  }

  /// Stops reading the host's output: its writes fail from then on.
  void closeOutput() {
    close(output_);
    output_ = -1;
  }

  /// The next output line after the last one found that `match` accepts;
  /// none when none comes within the time-out.
  std::optional<std::string> next(const std::function<bool(const std::string&)>& match) {
    const auto deadline = deadlineAfter(kTimeout);
    for (;;) {
      for (; cursor_ < lines_.size(); ++cursor_) {
        if (match(lines_[cursor_])) {
          return lines_[cursor_++];
        }
      }
      if (!readSome(millisecondsUntil(deadline)) || millisecondsUntil(deadline) == 0) {
        // What arrived in the last read still counts.
        for (; cursor_ < lines_.size(); ++cursor_) {
          if (match(lines_[cursor_])) {
            return lines_[cursor_++];
          }
        }
        return std::nullopt;
      }
    }
  }

  /// The next line equal to `line`.
  bool expect(const std::string& line) {
    return next([&line](const std::string& candidate) { return candidate == line; }).has_value();
  }

  /// The next line that matches the regular expression as a whole.
  std::optional<std::string> expectMatching(const std::string& pattern) {
    const std::regex expression(pattern);
    return next([&expression](const std::string& candidate) { return std::regex_match(candidate, expression); });
  }

  /// The lines of the menu printed next: from its "menu: shown" header to
  /// its "menu: end", both left out.
  std::vector<std::string> nextMenu() {
    std::vector<std::string> menu;
    if (!next([](const std::string& line) { return line.starts_with("menu: shown"); })) {
      return menu;
    }
    while (std::optional<std::string> line = next([](const std::string&) { return true; })) {
      if (*line == "menu: end") {
        break;
      }
      menu.push_back(*line);
    }
    return menu;
  }

  /// Whether the child is still running (it has not been reaped).
  bool running() {
    if (exit_) {
      return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_ = statusOf(status);
      return false;
    }
    return true;
  }

  std::optional<ExitStatus> waitForExit() {
    const auto deadline = deadlineAfter(kTimeout);
    while (running()) {
      if (millisecondsUntil(deadline) == 0) {
        kill(pid_, SIGKILL);
        return std::nullopt;
      }
      if (!readSome(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    while (readSome(0)) {
    }
    return exit_;
  }

  void signal(int signalNumber) { kill(pid_, signalNumber); }

  /// Everything seen so far on stdout and stderr, for failure messages.
  std::string transcript() const {
    std::string all;
    for (const std::string& line : lines_) {
      all += line + "\n";
    }
    return all + partial_ + "\n--- stderr:\n" + errorText_;
  }

 private:
  static ExitStatus statusOf(int status) {
    ExitStatus result;
    if (WIFEXITED(status)) {
      result.exited = true;
      result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signalNumber = WTERMSIG(status);
    }
    return result;
  }

  /// Reads what either pipe holds, waiting at most `timeoutMs`; false once
  /// the output has ended (or is no longer read).
  bool readSome(int timeoutMs) {
    pollfd fds[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
    if (output_ < 0) {
      return false;
    }
    if (poll(fds, 2, timeoutMs) <= 0) {
      return true;
    }
    char buffer[4096];
    if (errors_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t got = read(errors_, buffer, sizeof buffer);
      if (got > 0) {
        errorText_.append(buffer, static_cast<size_t>(got));
      } else if (got == 0) {
        close(errors_);
        errors_ = -1;
      }
    }
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) {
      return true;
    }
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got < 0) {
      return errno == EINTR || errno == EAGAIN;
    }
    if (got == 0) {
      return false;
    }
    partial_.append(buffer, static_cast<size_t>(got));
    size_t end = 0;
    while ((end = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::optional<ExitStatus> exit_;
  std::vector<std::string> lines_;
  size_t cursor_ = 0;
  std::string partial_;
  std::string errorText_;
};

class ConsoleEndToEndTest : public ::testing::Test {
 protected:
  ConsoleEndToEndTest() {
    bundle_ = temp_.path() + "/Hello.app";
    fs::copy(std::string(QUILLET_SOURCE_DIR) + "/examples/Hello.app", bundle_, fs::copy_options::recursive);
  }

  std::unique_ptr<ConsoleSession> start() {
    auto session = std::make_unique<ConsoleSession>(QUILLET_EXECUTABLE, std::vector<std::string>{bundle_},
                                                    std::map<std::string, std::string>{
                                                        {"XDG_CONFIG_HOME", configHome()},
                                                        {"HOME", temp_.path() + "/home"},
                                                    });
    EXPECT_TRUE(session->started());
    return session;
  }

  std::string configHome() const { return temp_.path() + "/config"; }

  /// The autostart entries that start this copy of the example.
  std::vector<std::string> autostartEntries() const {
    std::vector<std::string> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(configHome() + "/autostart", error)) {
      if (readFile(entry.path().string()).find(bundle_) != std::string::npos) {
        entries.push_back(entry.path().string());
      }
    }
    return entries;
  }

  TempDir temp_;
  std::string bundle_;
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) {
    all += line + "\n";
  }
  return all;
}

TEST_F(ConsoleEndToEndTest, TheExampleIsDrivenThroughItsMenusAndOutlivesItsInput) {
  auto host = start();

  // Launch: the item is made and filled, then the console reads.
  ASSERT_TRUE(host->expect("handler: doInit()")) << host->transcript();
  EXPECT_TRUE(host->expect("item: created, length variable")) << host->transcript();
  EXPECT_TRUE(host->expectMatching(R"(item: title "\d\d:\d\d")")) << host->transcript();
  EXPECT_TRUE(host->expect("item: tooltip \"Hello clock, launched 1 time\"")) << host->transcript();
  EXPECT_TRUE(host->expect("item: image \"" + bundle_ + "/Contents/Resources/clock.png\" 16x16")) << host->transcript();
  EXPECT_TRUE(host->expect("item: menu 12 items")) << host->transcript();
  ASSERT_TRUE(host->expect("console: ready; type \"help\" for the commands")) << host->transcript();

  // A click opens the menu, with the host's own items after the script's.
  host->send("click");
  std::vector<std::string> menu = host->nextMenu();
  ASSERT_EQ(menu.size(), 18U) << joined(menu) << host->transcript();
  EXPECT_TRUE(menu[0].starts_with("menu: 1 \"")) << menu[0];
  EXPECT_TRUE(menu[0].ends_with("\" disabled styled")) << menu[0];
  EXPECT_EQ(menu[1], "menu: 2 \"Zone\" submenu (6 items)");
  EXPECT_EQ(menu[2], "menu:   2.1 [x] \"Local time\" tag 1");
  EXPECT_EQ(menu[3], "menu:   2.2 \"UTC\" tag 2");
  EXPECT_TRUE(contains(menu, "menu: 3 \"Show seconds\"")) << joined(menu);
  EXPECT_TRUE(contains(menu, "menu: 8 \"Launch Automatically On Login\"")) << joined(menu);
  EXPECT_TRUE(contains(menu, "menu: 10 \"MADE BY Quillet 0.8.0\" disabled")) << joined(menu);
  EXPECT_EQ(menu.back(), "menu: 12 \"Quit\"");

  // A zone is chosen by its path in the submenu, and the handler gets its
  // title and tag.
  host->send("2.2");
  EXPECT_TRUE(host->expect("menu: chose 2.2 \"UTC\"")) << host->transcript();
  EXPECT_TRUE(host->expect("menu: closed")) << host->transcript();
  EXPECT_TRUE(host->expect("handler: doselectmenuitem(\"UTC\", 2)")) << host->transcript();
  EXPECT_TRUE(host->expectMatching(R"(item: title "UTC \d\d:\d\d")")) << host->transcript();

  host->send("menu");
  menu = host->nextMenu();
  EXPECT_TRUE(contains(menu, "menu:   2.1 \"Local time\" tag 1")) << joined(menu);
  EXPECT_TRUE(contains(menu, "menu:   2.2 [x] \"UTC\" tag 2")) << joined(menu);

  // The host's login item makes an autostart entry for this bundle and is
  // checked from then on.
  host->send("8\necho chose the login item");
  ASSERT_TRUE(host->expect("console: chose the login item")) << host->transcript();
  EXPECT_EQ(autostartEntries().size(), 1U) << host->transcript();
  host->send("menu");
  menu = host->nextMenu();
  EXPECT_TRUE(contains(menu, "menu: 8 [x] \"Launch Automatically On Login\"")) << joined(menu);
  host->send("close");
  EXPECT_TRUE(host->expect("menu: closed")) << host->transcript();

  // A right click asks for a context menu, shown at the pointer.
  host->send("mouse 300 200\nrightclick");
  EXPECT_TRUE(host->expect("mouse: (300, 200)")) << host->transcript();
  EXPECT_TRUE(host->expect("handler: dorightclickmenubaritem()")) << host->transcript();
  ASSERT_TRUE(host->expect("menu: shown context menu at (300, 200), 5 items")) << host->transcript();
  host->send("2");
  EXPECT_TRUE(host->expect("menu: chose 2 \"Local time\"")) << host->transcript();
  EXPECT_TRUE(host->expect("handler: doselectmenuitem(\"Local time\", 1)")) << host->transcript();
  EXPECT_TRUE(host->expectMatching(R"(item: title "\d\d:\d\d")")) << host->transcript();

  host->send("2\nbogus");
  EXPECT_TRUE(host->expect("error: no menu is shown; open the item's menu with \"menu\"")) << host->transcript();
  EXPECT_TRUE(host->expect("error: unknown command \"bogus\"; type \"help\" for the commands")) << host->transcript();

  // End of input ends the reading, not the utility: it still answers a
  // termination request with its whole quit sequence.
  host->closeInput();
  ASSERT_TRUE(host->expect("console: end of input; the utility runs on (Ctrl-C ends it)")) << host->transcript();
  EXPECT_TRUE(host->running());
  host->signal(SIGTERM);
  EXPECT_EQ(describe(host->waitForExit()), "exit 0") << host->transcript();
  EXPECT_TRUE(host->expect("handler: doquit()")) << host->transcript();
  // The chosen zone was written back with the script.
  const std::string script = readFile(scriptPath(bundle_));
  EXPECT_NE(script.find("zone = 1,"), std::string::npos) << script;
}

TEST_F(ConsoleEndToEndTest, TheQuitItemEndsTheRunAndTheRestOfTheInputIsDropped) {
  auto host = start();
  ASSERT_TRUE(host->expect("console: ready; type \"help\" for the commands")) << host->transcript();

  host->send("menu\n2.6\nmenu\n12\nitem");
  EXPECT_TRUE(host->expect("handler: doselectmenuitem(\"UTC+9\", 6)")) << host->transcript();
  EXPECT_TRUE(host->expect("menu: chose 12 \"Quit\"")) << host->transcript();
  EXPECT_TRUE(host->expect("handler: doquit()")) << host->transcript();
  EXPECT_EQ(describe(host->waitForExit()), "exit 0") << host->transcript();

  EXPECT_FALSE(host->next([](const std::string& line) { return line.starts_with("item: title"); }))
      << "the command after the choice of Quit ran:\n"
      << host->transcript();
  EXPECT_NE(readFile(scriptPath(bundle_)).find("zone = 6,"), std::string::npos);
}

TEST_F(ConsoleEndToEndTest, TheExamplesHotKeyPopsUpItsMenu) {
  auto host = start();
  ASSERT_TRUE(host->expect("console: ready; type \"help\" for the commands")) << host->transcript();

  host->send("key cmd+opt+m\nkey cmd+m\nkey cmd+opt+nokey");
  EXPECT_TRUE(host->expect("console: pressing the hot key \"menu\"")) << host->transcript();
  EXPECT_TRUE(host->expect("handler: doHotKeymenu()")) << host->transcript();
  EXPECT_TRUE(host->next([](const std::string& line) { return line.starts_with("menu: shown pop-up menu"); }))
      << host->transcript();
  EXPECT_TRUE(host->expect("error: no hot key is registered for \"cmd+m\"")) << host->transcript();
  EXPECT_TRUE(host->expect("error: no key is named \"nokey\"")) << host->transcript();
}

TEST_F(ConsoleEndToEndTest, AProgramTheScriptStartsReadsNothingOfTheConsole) {
  writeFile(scriptPath(bundle_), R"(
function doInit() return {} end
function doRun()
  return { command = { commandpath = "/bin/sh", currentdirectory = "/", argvlist = { "-c", "read line; echo \"read:$line\"" },
                       handler = "Read" } }
end
function doCommandResultRead(out) return { menubaritemtitle = "got " .. (out:gsub("%s+$", "")) } end
)");
  auto host = start();
  ASSERT_TRUE(host->expect("console: ready; type \"help\" for the commands")) << host->transcript();
  // The program met the end of its input at once: no console line was needed.
  EXPECT_TRUE(host->expect("item: title \"got read:\"")) << host->transcript();
  host->send("quit\n");
  EXPECT_TRUE(host->expect("handler: doquit()")) << host->transcript();
  EXPECT_EQ(describe(host->waitForExit()), "exit 0") << host->transcript();
}

TEST_F(ConsoleEndToEndTest, APipedSessionWaitsForALineAndSeesScriptErrors) {
  writeFile(scriptPath(bundle_), R"(
function doInit() return { menubaritemtitle = "start" } end
function doclickmenubaritem()
  return { command = { commandpath = "/bin/sh", currentdirectory = "/", argvlist = { "-c", "sleep 0.3; echo late" },
                       handler = "Late" } }
end
function doCommandResultLate(out) return { menubaritemtitle = "got " .. (out:gsub("%s+$", "")) } end
function dorightclickmenubaritem() error("no luck here") end
)");
  auto host = start();
  // Piped in one go: the wait holds the commands after it until the
  // program's report has been printed.
  host->send(
      "click\nwait doCommandResultLate --timeout 20\nitem\nsleep 0.1\nrightclick\n"
      "wait never printed --timeout 0.1\necho done");
  ASSERT_TRUE(host->expect("console: ready; type \"help\" for the commands")) << host->transcript();
  EXPECT_TRUE(host->expectMatching(R"(handler: doCommandResultLate\(.*)")) << host->transcript();
  EXPECT_TRUE(host->expect("item: title \"got late\"")) << host->transcript();
  // The item command ran after the report: it shows the new title.
  EXPECT_TRUE(host->expect("item: title \"got late\"")) << host->transcript();
  EXPECT_TRUE(host->expect("handler: dorightclickmenubaritem()")) << host->transcript();
  EXPECT_TRUE(host->expectMatching(R"(error: handler dorightclickmenubaritem failed: ".*no luck here")"))
      << host->transcript();
  EXPECT_TRUE(host->expect("error: no line holding \"never printed\" came within 0.1 seconds; going on"))
      << host->transcript();
  EXPECT_TRUE(host->expect("console: done")) << host->transcript();
  host->send("quit");
  EXPECT_EQ(describe(host->waitForExit()), "exit 0") << host->transcript();
  // The log line on standard error is as it always was.
  EXPECT_NE(host->transcript().find("Hanlder 'dorightclickmenubaritem' : "), std::string::npos) << host->transcript();
}

TEST_F(ConsoleEndToEndTest, AReaderThatGoesAwayDoesNotEndTheHost) {
  auto host = start();
  ASSERT_TRUE(host->expect("console: ready; type \"help\" for the commands")) << host->transcript();

  host->closeOutput();
  host->send("help\nclick\n2.3\nquit");

  EXPECT_EQ(describe(host->waitForExit()), "exit 0");
  // The quit sequence ran in full: the choice made blind was saved.
  EXPECT_NE(readFile(scriptPath(bundle_)).find("zone = 3,"), std::string::npos);
}

}  // namespace
}  // namespace quillet::test
