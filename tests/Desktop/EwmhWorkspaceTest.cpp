// The running applications against the private X server and openbox: test
// windows of other processes (desktop_test_window) matched to desktop
// entries the tests write, windows of raw X clients with odd properties,
// and Quillet hosts without a window found among the processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>

// GoogleTest goes before Xlib, whose None and Bool macros it would not survive.
#include <algorithm>
#include <filesystem>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Platform/desktop/EwmhWorkspace.h"
#include "Platform/desktop/XConnection.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/Desktop/DesktopSession.h"
#include "tests/Desktop/TestWindow.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillet::desktop {
namespace {

namespace fs = std::filesystem;
using quillet::test::pumpUntil;
using quillet::test::ScopedEnvironment;
using quillet::test::TempDir;
using quillet::test::TestWindow;
using quillet::test::writeFile;

// Checks what EwmhWorkspace reports about running applications, with real windows and processes as
// its input. The base fixture points the XDG data folders at a temporary folder, where tests write
// desktop entries, and builds one workspace on first use that keeps its state between calls.
// Derived fixtures add a second X connection for hand-made windows, and save and restore the root
// window's _NET_ACTIVE_WINDOW around tests that overwrite it. Changes made by another process are
// awaited with pumpUntil(), while a desktop entry written or removed by the test must show at the
// very next call.
constexpr auto kWait = std::chrono::seconds(10);

// Defined ahead of the entry constants below, which build their Exec and TryExec lines from it.
// Within one source file such objects are initialised in the order of their definitions, so moving
// it below them would break those entries.
const std::string kWindowProgram = std::string(QUILLET_TEST_PROGRAM_DIR) + "/desktop_test_window";

// `extra` goes in as it is, after the Exec line, so it has to consist of whole lines that each end
// in a newline, such as "TryExec=/bin/sh\n".
std::string entryText(const std::string& name, const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

// Gives each test its own data folders and a workspace that describes this process by self_.
// Without a window manager the tests are skipped, since nothing would publish the list of windows
// they wait for.
class EwmhWorkspaceTest : public quillet::test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // The skip raised in the base class ends only its own SetUp(), so it is checked again here,
    // and derived fixtures do the same after calling this one.
    if (IsSkipped()) {
      return;
    }
    if (!quillet::test::desktopSession().windowManager) {
      GTEST_SKIP() << "no window manager runs: no window lists the applications";
    }
    fs::create_directories(applications());
    // Only "system" is made, not "system/applications". The AMissingSystemFolder case depends on
    // that folder not being there when the workspace first looks.
    fs::create_directories(temp_.path() + "/system");
    // Both variables are replaced, so that entries installed on the machine cannot match a test
    // window by chance.
    environment_.set("XDG_DATA_HOME", temp_.path() + "/data");
    environment_.set("XDG_DATA_DIRS", temp_.path() + "/system");
    self_.localizedName = "Workspace Test";
    self_.bundleIdentifier = "org.quillet.test.workspace";
    self_.processIdentifier = static_cast<int32_t>(getpid());
    self_.bundlePath = temp_.path() + "/Workspace Test.app";
    connection_ = XConnection::open();
    ASSERT_NE(connection_, nullptr);
    xdisplay_ = connection_->display();
  }

  std::string applications() const { return temp_.path() + "/data/applications"; }

  // Built at the first call, so a test can write entries and start windows before the workspace
  // exists. Later calls return the same object, which is what lets the tests see whether an answer
  // it has kept goes stale.
  EwmhWorkspace& workspace() {
    if (!workspace_) {
      workspace_ = std::make_unique<EwmhWorkspace>(connection_.get(), log_, self_, QUILLET_EXECUTABLE);
    }
    return *workspace_;
  }

  // Asks for a new list at each call and copies the entry out, since the list is gone when the
  // loop ends.
  std::optional<RunningApplication> entryOf(pid_t pid) {
    for (const RunningApplication& application : workspace().runningApplications()) {
      if (application.processIdentifier == pid) {
        return application;
      }
    }
    return std::nullopt;
  }

  /// Waits until the window manager lists the process's window.
  std::optional<RunningApplication> waitForEntry(pid_t pid) {
    std::optional<RunningApplication> found;
    // `found` takes the answer of each attempt, so a timeout returns nullopt and callers assert on
    // the result.
    pumpUntil([&] { return (found = entryOf(pid)).has_value(); }, kWait);
    return found;
  }

  // Members are destroyed from the last to the first: the workspace goes before the connection,
  // the log and the description it was given.
  TempDir temp_;
  ScopedEnvironment environment_;
  sim::SimSystemLog log_;
  RunningApplication self_;
  std::unique_ptr<XConnection> connection_;
  Display* xdisplay_ = nullptr;
  std::unique_ptr<EwmhWorkspace> workspace_;
};

// One window and the entries it may be matched to. The cases fill it in by position, so the order
// of the fields matters.
struct MatchCase {
  const char* name;
  /// File name under applications/ and contents.
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<std::string> windowArguments;
  /// The entry the window is matched to (its file name), or none.
  std::optional<std::string> entryFile;
  // The expected name, which is the window's class where no entry matches. The expected identifier
  // is the entry's desktop id without ".desktop", and is absent where no entry matches.
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
};

class EwmhWorkspaceMatch : public EwmhWorkspaceTest, public ::testing::WithParamInterface<MatchCase> {};

// GIO takes an entry for an application only when the program it starts
// exists, so the entries start programs that do.
const std::pair<std::string, std::string> kEditor{
    "org.quillet.TestEditor.desktop", entryText("Test Editor", "true %F", "StartupWMClass=QuilletEditorClass\n")};
// Has no StartupWMClass, so only its desktop id or its program can match it. In several cases it
// lies next to the right entry as one that must not be chosen.
const std::pair<std::string, std::string> kViewer{"org.quillet.Viewer.desktop", entryText("Viewer", "sh")};
// The test window is started without --flag, so a match shows that only the program in Exec counts
// and not its arguments.
const std::pair<std::string, std::string> kByProgram{"by-program.desktop",
                                                     entryText("By Program", kWindowProgram + " --flag")};
// Exec starts env and sh here, so TryExec is the only line that leads to the window's program.
const std::pair<std::string, std::string> kByTryExec{
    "by-tryexec.desktop", entryText("By TryExec", "env QUIET=1 sh", "TryExec=" + kWindowProgram + "\n")};
// Names the window's own program, so it would match if Hidden=true were not respected.
const std::pair<std::string, std::string> kHiddenByProgram{"hidden.desktop",
                                                           entryText("Hidden", kWindowProgram, "Hidden=true\n")};
// Its StartupWMClass equals the class of the window in its case, which leaves the missing program
// as the only reason to pass it over.
const std::pair<std::string, std::string> kMissingProgram{
    "missing.desktop", entryText("Missing", "/nonexistent/program", "StartupWMClass=QuilletMissing\n")};
// Lies in a subfolder, which becomes part of the desktop id: sub/localized.desktop is
// "sub-localized". The expected name is the plain Name, not the German one.
const std::pair<std::string, std::string> kLocalized{
    "sub/localized.desktop",
    entryText("Plain Name", "true", "Name[de]=Deutscher Name\nStartupWMClass=QuilletLocalized\n")};

TEST_P(EwmhWorkspaceMatch, WindowOfAnotherProcessIsNamedByItsDesktopEntry) {
  const MatchCase& match = GetParam();
  for (const auto& [file, contents] : match.entries) {
    // Needed for sub/localized.desktop, whose folder does not exist yet. For the other entries the
    // parent is the applications folder, and the call changes nothing.
    fs::create_directories(fs::path(applications() + "/" + file).parent_path());
    writeFile(applications() + "/" + file, contents);
  }
  TestWindow window(match.windowArguments);
  // Windows without a usable process are listed with pid 0, so waiting for a pid of 0 could find
  // an unrelated application.
  ASSERT_GT(window.pid(), 0);
  ASSERT_TRUE(window.waitReady());
  const std::optional<RunningApplication> entry = waitForEntry(window.pid());
  ASSERT_TRUE(entry) << "the window's process is not listed";
  EXPECT_EQ(entry->localizedName, match.localizedName);
  EXPECT_EQ(entry->bundleIdentifier, match.bundleIdentifier);
  // The path tells the two outcomes apart: a match reports the desktop file, no match reports the
  // program. The program's path is made canonical before it is compared, so symbolic links in the
  // build folder do not matter.
  if (match.entryFile) {
    EXPECT_EQ(entry->bundlePath, applications() + "/" + *match.entryFile);
  } else {
    // Without an entry the program itself stands for the application.
    EXPECT_EQ(entry->bundlePath, fs::canonical(kWindowProgram).string());
  }
}

// Where two entries could match, the case fixes which one wins. With class QuilletEditorClass and
// application id org.quillet.Viewer, the first would lead to Test Editor by its StartupWMClass,
// but Viewer is expected, so the id goes before the class. The names become part of the test
// names, where GoogleTest allows only letters, digits and underscores and no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Entries, EwmhWorkspaceMatch,
    ::testing::Values(MatchCase{"StartupWMClassMatchesTheClass",
                                {kEditor, kViewer},
                                {"--class", "QuilletEditorClass", "--instance", "editor"},
                                kEditor.first,
                                "Test Editor",
                                "org.quillet.TestEditor"},
                      MatchCase{"StartupWMClassMatchesTheInstanceIgnoringCase",
                                {kEditor},
                                {"--class", "Unrelated", "--instance", "quilleteditorclass"},
                                kEditor.first,
                                "Test Editor",
                                "org.quillet.TestEditor"},
                      MatchCase{"ApplicationIdIsTheDesktopId",
                                {kEditor, kViewer},
                                {"--class", "QuilletEditorClass", "--app-id", "org.quillet.Viewer"},
                                kViewer.first,
                                "Viewer",
                                "org.quillet.Viewer"},
                      MatchCase{"ClassIsTheDesktopIdIgnoringCase",
                                {kViewer},
                                {"--class", "ORG.Quillet.viewer"},
                                kViewer.first,
                                "Viewer",
                                "org.quillet.Viewer"},
                      MatchCase{"ExecutableIsTheProgramOfExec",
                                {kViewer, kByProgram},
                                {"--class", "NoEntryHasThis"},
                                kByProgram.first,
                                "By Program",
                                "by-program"},
                      MatchCase{"ExecutableIsTheProgramOfTryExec",
                                {kByTryExec},
                                {"--class", "NoEntryHasThis"},
                                kByTryExec.first,
                                "By TryExec",
                                "by-tryexec"},
                      MatchCase{"EntryInASubfolderHasAPrefixedId",
                                {kLocalized},
                                {"--class", "QuilletLocalized"},
                                kLocalized.first,
                                "Plain Name",
                                "sub-localized"},
                      MatchCase{"HiddenEntryIsNoMatch",
                                {kHiddenByProgram},
                                {"--class", "QuilletNoEntry"},
                                std::nullopt,
                                "QuilletNoEntry",
                                std::nullopt},
                      MatchCase{"EntryWhoseProgramIsMissingIsNoMatch",
                                {kMissingProgram},
                                {"--class", "QuilletMissing"},
                                std::nullopt,
                                "QuilletMissing",
                                std::nullopt},
                      MatchCase{"WithoutAnEntryTheClassAndTheExecutable",
                                {kViewer},
                                {"--class", "QuilletNoEntry", "--instance", "noentry"},
                                std::nullopt,
                                "QuilletNoEntry",
                                std::nullopt}),
    [](const ::testing::TestParamInfo<MatchCase>& testCase) { return std::string(testCase.param.name); });

::Window activeWindow(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ::Window window = None;
  // An unset property also gives Success, but with format 0 and no items, so None is returned
  // unless exactly one 32-bit item came back. Xlib stores such an item in an unsigned long
  // whatever the size of long.
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    window = static_cast<::Window>(reinterpret_cast<unsigned long*>(data)[0]);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return window;
}

// Lets tests check that one application at most is marked active, which looking at the expected
// one alone would not show.
std::size_t activeCount(const std::vector<RunningApplication>& applications) {
  return static_cast<std::size_t>(
      std::count_if(applications.begin(), applications.end(), [](const RunningApplication& a) { return a.active; }));
}

TEST_F(EwmhWorkspaceTest, TheFocusedWindowsProcessIsTheOneActiveApplication) {
  writeFile(applications() + "/" + kEditor.first, kEditor.second);
  TestWindow window({"--class", "QuilletEditorClass"});
  ASSERT_TRUE(window.waitReady());
  ASSERT_TRUE(waitForEntry(window.pid()));
  // Openbox focuses a new window; the test does not depend on when.
  std::vector<RunningApplication> applications;
  const bool active = pumpUntil(
      [&] {
        // Assigned to the outer variable, so the checks after the wait look at the very list in
        // which the window was active and not at a later one.
        applications = workspace().runningApplications();
        const auto it = std::find_if(applications.begin(), applications.end(),
                                     [&](const RunningApplication& a) { return a.processIdentifier == window.pid(); });
        return it != applications.end() && it->active;
      },
      kWait);
  ASSERT_TRUE(active) << "the new window never became the active one";
  EXPECT_EQ(activeCount(applications), 1u);
  EXPECT_FALSE(workspace().currentApplication().active);
  // The short way to the active application answers the same entry as the list.
  const auto listed =
      std::find_if(applications.begin(), applications.end(), [](const RunningApplication& a) { return a.active; });
  const std::optional<RunningApplication> fast = workspace().activeApplication();
  ASSERT_TRUE(fast.has_value());
  // `listed` points to a real element here: the wait ended on this same list, with an active entry
  // in it.
  EXPECT_EQ(fast->processIdentifier, listed->processIdentifier);
  EXPECT_EQ(fast->localizedName, listed->localizedName);
  EXPECT_EQ(fast->bundleIdentifier, listed->bundleIdentifier);
  EXPECT_EQ(fast->bundlePath, listed->bundlePath);
  EXPECT_TRUE(fast->active);
}

TEST_F(EwmhWorkspaceTest, AnEntryInstalledLaterNamesTheWindowAtTheNextCall) {
  TestWindow window({"--class", "QuilletLateEntry"});
  ASSERT_TRUE(window.waitReady());
  const std::optional<RunningApplication> before = waitForEntry(window.pid());
  ASSERT_TRUE(before);
  EXPECT_EQ(before->localizedName, "QuilletLateEntry");
  writeFile(applications() + "/late.desktop", entryText("Late Entry", "true", "StartupWMClass=QuilletLateEntry\n"));
  // Asked once and not awaited. The workspace has already answered without this entry, so it has
  // to notice the new file within this call.
  const std::optional<RunningApplication> after = entryOf(window.pid());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->localizedName, "Late Entry");
  EXPECT_EQ(after->bundleIdentifier, "late");
}

TEST_F(EwmhWorkspaceTest, AWindowThatWentAwayIsGoneAtTheNextCall) {
  // Held by pointer so that the window can be ended in the middle of the test. The pid is copied
  // out beforehand, because it is needed after the object is gone.
  auto window = std::make_unique<TestWindow>(std::vector<std::string>{"--class", "QuilletGoing"});
  ASSERT_TRUE(window->waitReady());
  const pid_t pid = window->pid();
  ASSERT_TRUE(waitForEntry(pid));
  window.reset();
  // Awaited, because the window manager drops the window from its list some time after the process
  // has let go of it.
  EXPECT_TRUE(pumpUntil([&] { return !entryOf(pid); }, kWait));
}

TEST_F(EwmhWorkspaceTest, ThisHostIsListedOnceAndActiveWithItsOwnWindow) {
  std::vector<RunningApplication> applications = workspace().runningApplications();
  // Exactly one entry, although this process has not opened a window yet.
  ASSERT_EQ(std::count_if(applications.begin(), applications.end(),
                          [](const RunningApplication& a) { return a.processIdentifier == getpid(); }),
            1);
  RunningApplication expected = self_;
  EXPECT_EQ(workspace().currentApplication().bundlePath, expected.bundlePath);

  // A window of the host itself: the host is described as itself, not by
  // the test program's executable.
  GtkWidget* own = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(own), "own window");
  gtk_widget_show_all(own);
  gtk_window_present(GTK_WINDOW(own));
  // A timeout is kept in `active` and asserted only after the widget is destroyed, since a failing
  // ASSERT returns at once and would leave the window open for later tests.
  const bool active = pumpUntil([&] { return workspace().currentApplication().active; }, kWait);
  if (active) {
    applications = workspace().runningApplications();
    const auto self = std::find_if(applications.begin(), applications.end(),
                                   [](const RunningApplication& a) { return a.processIdentifier == getpid(); });
    ASSERT_NE(self, applications.end());
    // GTK marks its windows with this process's pid, which is how the window leads back to the
    // host. The values must still be those given in self_, not ones derived from the window's
    // class or executable.
    EXPECT_EQ(self->localizedName, self_.localizedName);
    EXPECT_EQ(self->bundleIdentifier, self_.bundleIdentifier);
    EXPECT_EQ(self->bundlePath, self_.bundlePath);
    EXPECT_TRUE(self->active);
    EXPECT_EQ(activeCount(applications), 1u);
    const std::optional<RunningApplication> fast = workspace().activeApplication();
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(fast->processIdentifier, getpid());
    EXPECT_EQ(fast->bundlePath, self_.bundlePath);
  }
  gtk_widget_destroy(own);
  ASSERT_TRUE(active) << "the host's own window never became active";
  // The same workspace has to take the host's active state back once its window is gone.
  EXPECT_TRUE(pumpUntil([&] { return !workspace().currentApplication().active; }, kWait));
}

/// A bare X client's window, with the properties a test gives it.
class RawWindow {
 public:
  explicit RawWindow(Display* display) : display_(display) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 100, 80, 0, 0, 0);
  }
  // Uses the display, so it has to run before the connection is closed. The XSync() makes sure the
  // server has destroyed the window before another connection is asked about it.
  ~RawWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  // A copy would hold the same window id and destroy the window a second time.
  RawWindow(const RawWindow&) = delete;
  RawWindow& operator=(const RawWindow&) = delete;

  // XClassHint wants writable char pointers, so the strings are taken by value to have buffers of
  // their own. They need to last only until XSetClassHint() returns.
  void setClass(std::string instance, std::string wmClass) {
    XClassHint hint{instance.data(), wmClass.data()};
    XSetClassHint(display_, window_, &hint);
  }
  // `count` is the number of items, not bytes, and `data` has to use the C type Xlib expects for
  // the format: char for 8, short for 16 and long for 32, even where a long has 64 bits.
  void setProperty(const char* name, Atom type, int format, const void* data, int count) {
    XChangeProperty(display_, window_, XInternAtom(display_, name, False), type, format, PropModeReplace,
                    static_cast<const unsigned char*>(data), count);
  }
  // Mapping is only a request that the window manager acts on in its own time. After this call the
  // window need not be in the client list yet, so tests go on to waitListed().
  void map() {
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ::Window id() const { return window_; }

 private:
  Display* display_;
  ::Window window_;
};

bool listed(Display* display, ::Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // The length is counted in 32-bit units, so up to 65536 windows are read. An unset list has
  // format 0 and counts as not containing the window.
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 65536,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    found = std::find(windows, windows + count, window) != windows + count;
  }
  if (data != nullptr) {
    XFree(data);
  }
  return found;
}

// Makes windows by hand over a second connection, so that to the workspace they belong to another
// client. Nothing sets a pid or a class on them unless the test does, which allows properties that
// a toolkit would not write.
class EwmhWorkspaceRawWindows : public EwmhWorkspaceTest {
 protected:
  void SetUp() override {
    EwmhWorkspaceTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    other_ = XOpenDisplay(nullptr);
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    // The windows go first, since their destructors send requests over other_. It is still null
    // when SetUp() was skipped.
    windows_.clear();
    if (other_ != nullptr) {
      XCloseDisplay(other_);
    }
  }

  // Each window is allocated on its own, so the references tests keep stay valid when a later call
  // makes the vector grow.
  RawWindow& makeWindow() { return *windows_.emplace_back(std::make_unique<RawWindow>(other_)); }

  bool waitListed(const RawWindow& window) {
    return pumpUntil([&] { return listed(xdisplay_, window.id()); }, kWait);
  }

  // Returns all the matches instead of the first, so that a test can tell one merged application
  // from two with the same name.
  std::vector<RunningApplication> named(const std::string& name) {
    std::vector<RunningApplication> found;
    for (const RunningApplication& application : workspace().runningApplications()) {
      if (application.localizedName == name) {
        found.push_back(application);
      }
    }
    return found;
  }

  Display* other_ = nullptr;
  std::vector<std::unique_ptr<RawWindow>> windows_;
};

TEST_F(EwmhWorkspaceRawWindows, WindowsWithoutAProcessAreOneApplicationPerClass) {
  for (int i = 0; i < 2; ++i) {
    RawWindow& window = makeWindow();
    window.setClass("nopid", "QuilletNoPid");
    window.map();
  }
  RawWindow& other = makeWindow();
  other.setClass("nopid", "QuilletOtherClass");
  other.map();
  // All three windows have to be listed first. With only one of the two QuilletNoPid windows
  // known, a count of 1 would prove nothing about merging them.
  for (const auto& window : windows_) {
    ASSERT_TRUE(waitListed(*window));
  }
  const std::vector<RunningApplication> noPid = named("QuilletNoPid");
  ASSERT_EQ(noPid.size(), 1u);
  EXPECT_EQ(noPid[0].processIdentifier, 0);
  EXPECT_EQ(noPid[0].bundlePath, std::nullopt);
  // This window shares the instance "nopid" with the other two and still is an application of its
  // own, so the grouping follows the class and not the instance.
  EXPECT_EQ(named("QuilletOtherClass").size(), 1u);
}

TEST_F(EwmhWorkspaceRawWindows, PropertiesOfTheWrongTypeOrSizeAreIgnored) {
  // A pid as text, a pid of format 16, a class without its terminator and
  // a window with nothing at all: none may be taken at face value.
  RawWindow& textPid = makeWindow();
  textPid.setClass("textpid", "QuilletTextPid");
  textPid.setProperty("_NET_WM_PID", XA_STRING, 8, "1", 1);
  textPid.map();
  RawWindow& shortPid = makeWindow();
  // Two 16-bit items fill 32 bits, and on a little-endian machine they read as 1 when taken for
  // one 32-bit number. Only the format tells that this is no valid pid.
  const short pid16[2] = {1, 0};
  shortPid.setClass("shortpid", "QuilletShortPid");
  shortPid.setProperty("_NET_WM_PID", XA_CARDINAL, 16, pid16, 2);
  shortPid.map();
  RawWindow& oddClass = makeWindow();
  // The text has 12 characters and 12 are sent, so the property holds no terminating null at all.
  // A reader that looks for the end of the instance has to stop at the property's length.
  oddClass.setProperty("WM_CLASS", XA_STRING, 8, "onlyinstance", 12);
  oddClass.map();
  RawWindow& bare = makeWindow();
  bare.map();
  RawWindow& wrongTypeClass = makeWindow();
  // A long, because Xlib reads format 32 data as longs. Type and format are both wrong for a
  // class, which has to be text.
  const long number = 7;
  wrongTypeClass.setProperty("WM_CLASS", XA_CARDINAL, 32, &number, 1);
  wrongTypeClass.map();
  for (const auto& window : windows_) {
    ASSERT_TRUE(waitListed(*window));
  }
  for (const char* name : {"QuilletTextPid", "QuilletShortPid"}) {
    const std::vector<RunningApplication> found = named(name);
    // A malformed pid costs the window only its process: it is still listed under its class, with
    // pid 0.
    ASSERT_EQ(found.size(), 1u) << name;
    EXPECT_EQ(found[0].processIdentifier, 0) << name << ": pid 1 from a malformed property";
  }
  // A class of one string is the instance; no class name to show.
  for (const RunningApplication& application : workspace().runningApplications()) {
    // Goes over all applications, because the windows without a usable class have no name to look
    // them up by.
    EXPECT_NE(application.processIdentifier, 1);
  }
}

TEST_F(EwmhWorkspaceRawWindows, AnActiveWindowThatIsGoneIsNoActiveApplication) {
  // Claims a window that does not exist (its id is this client's, never
  // created) is active: reading its properties fails, quietly.
  const ::Window missing = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(other_, missing);
  // The server has to have destroyed the window before its id is claimed as active, or its
  // properties could still be read.
  XSync(other_, False);
  // Kept to be written back at the end, since a property of the root window outlives this test and
  // its connection.
  const ::Window before = activeWindow(xdisplay_);
  const unsigned long value = missing;
  XChangeProperty(other_, DefaultRootWindow(other_), XInternAtom(other_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  XSync(other_, False);
  // Reading a property of a destroyed window raises BadWindow, which Xlib's default handler
  // answers by ending the process. Getting past these two calls is therefore part of the test.
  const std::vector<RunningApplication> applications = workspace().runningApplications();
  const RunningApplication current = workspace().currentApplication();
  // The window manager owns this property and may have replaced the claim in the meantime. The
  // expectations hold only while the claim still stands.
  if (activeWindow(xdisplay_) == missing) {
    EXPECT_EQ(activeCount(applications), 0u);
    EXPECT_FALSE(current.active);
    EXPECT_FALSE(workspace().activeApplication().has_value());
  }
  const unsigned long restored = before;
  XChangeProperty(other_, DefaultRootWindow(other_), XInternAtom(other_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&restored), 1);
  XSync(other_, False);
}

struct HostCase {
  const char* name;
  const char* folder;
  // With nullopt no Info.plist is written, and the host has to be named by its folder.
  std::optional<std::string> info;
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  /// Started with the bundle's path relative to its working folder.
  bool relative = false;
};

class EwmhWorkspaceHosts : public EwmhWorkspaceTest, public ::testing::WithParamInterface<HostCase> {};

// The keys are inserted as raw XML, so the caller passes complete key and value elements, with
// special characters already escaped.
std::string infoPlist(const std::string& keys) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" +
         keys + "</dict></plist>\n";
}

TEST_P(EwmhWorkspaceHosts, AQuilletHostWithoutAWindowIsFoundAmongTheProcesses) {
  const HostCase& host = GetParam();
  const std::string bundle = quillet::test::makeBundle(temp_.path(), host.folder);
  writeFile(quillet::test::scriptPath(bundle), "");
  if (host.info) {
    writeFile(bundle + "/Contents/Info.plist", *host.info);
  }
  // The headless backend gives the host no window, so the window list cannot lead to it. HOME and
  // the configuration folder lie in the temporary folder, which keeps the host away from the
  // user's own files.
  const std::map<std::string, std::string> environment{
      {"QUILLET_BACKEND", "headless"}, {"HOME", temp_.path() + "/home"}, {"XDG_CONFIG_HOME", temp_.path() + "/config"}};
  // The shell becomes the host (exec keeps the pid), in the bundle's folder.
  quillet::test::ChildProcess process(
      host.relative ? "/bin/sh" : QUILLET_EXECUTABLE,
      host.relative ? std::vector<std::string>{"-c", "cd \"$0\" && exec \"$1\" \"$2\"", temp_.path(),
                                               QUILLET_EXECUTABLE, fs::path(bundle).filename().string()}
                    : std::vector<std::string>{bundle},
      environment);
  ASSERT_TRUE(process.started());
  std::optional<RunningApplication> entry;
  // Awaited, because the process needs time to start. In the relative case it is a shell at first,
  // and becomes the host under the same pid.
  pumpUntil([&] { return (entry = entryOf(process.pid())).has_value(); }, kWait);
  ASSERT_TRUE(entry) << "the host is not listed; its output: " << process.output();
  // In the relative case the shell gets the temporary folder as $0, the program as $1 and the
  // bundle's bare folder name as $2. The host then sees only that name on its command line, yet
  // the absolute path is expected, so the name has to be resolved against the working folder of
  // that process.
  EXPECT_EQ(entry->bundlePath, bundle);
  EXPECT_EQ(entry->localizedName, host.localizedName);
  EXPECT_EQ(entry->bundleIdentifier, host.bundleIdentifier);
  EXPECT_FALSE(entry->active);
  // Asked again (from the cache), the same; once it ended, gone.
  EXPECT_EQ(entryOf(process.pid())->bundlePath, bundle);
  process.sendSignal(SIGKILL);
  // A killed child keeps its process entry until its parent has waited for it. The check that
  // follows asks only once, so the wait has to come first.
  process.waitForExit(10);
  EXPECT_FALSE(entryOf(process.pid()));
}

// The padding of the huge file is 2 << 20, or 2097152, characters. Its CFBundleName stands before
// the padding, so reading just the beginning would already give "Too Big"; expecting the folder's
// name shows that such a file is passed over as a whole. The last case sets `relative` through its
// final `true`.
INSTANTIATE_TEST_SUITE_P(
    Bundles, EwmhWorkspaceHosts,
    ::testing::Values(
        HostCase{"NamedByItsInfoPlist", "Scan Host",
                 infoPlist("<key>CFBundleName</key><string>Scanned</string>"
                           "<key>CFBundleIdentifier</key><string>org.quillet.test.scanned</string>"),
                 "Scanned", "org.quillet.test.scanned"},
        HostCase{"WithoutInfoPlistNamedByItsFolder", "Bare Host", std::nullopt, "Bare Host", std::nullopt},
        HostCase{"HugeInfoPlistIsNotRead", "Huge Host",
                 infoPlist("<key>CFBundleName</key><string>Too Big</string><key>Padding</key><string>" +
                           std::string(2 << 20, 'x') + "</string>"),
                 "Huge Host", std::nullopt},
        HostCase{"StartedWithARelativePath", "Relative Host",
                 infoPlist("<key>CFBundleName</key><string>Relative</string>"), "Relative", std::nullopt, true}),
    [](const ::testing::TestParamInfo<HostCase>& testCase) { return std::string(testCase.param.name); });

// The active application is kept between calls; these follow it through
// real changes, and check that an unchanged one costs the server nothing.

/// Makes `window` the active one through the root property, as a window
/// manager does, without asking the window manager.
void claimActive(Display* display, ::Window window) {
  // Copied into an unsigned long, the type from which Xlib takes format 32 data.
  const unsigned long value = window;
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  XSync(display, False);
}

/// Asks the window manager to activate `window`, as a pager does.
void requestActive(Display* display, ::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager
  event.xclient.data.l[1] = CurrentTime;
  // The event names the window to activate but is sent to the root window. The two substructure
  // masks are what make it reach the window manager, which selects for redirected requests there.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

// Gives nullopt both when no application is active and when the active one has no name. Tests that
// need to tell these apart ask activeApplication() itself.
std::optional<std::string> activeName(const EwmhWorkspace& workspace) {
  const std::optional<RunningApplication> active = workspace.activeApplication();
  return active ? active->localizedName : std::nullopt;
}

// For tests that overwrite the active window themselves. The earlier value is put back afterwards,
// because the root window and its properties outlast the test.
class EwmhWorkspaceKeptActive : public EwmhWorkspaceRawWindows {
 protected:
  void SetUp() override {
    EwmhWorkspaceRawWindows::SetUp();
    if (IsSkipped()) {
      return;
    }
    before_ = activeWindow(other_);
  }
  void TearDown() override {
    // Has to happen before the base TearDown() closes other_, which is null if SetUp() was
    // skipped.
    if (other_ != nullptr) {
      claimActive(other_, before_);
    }
    EwmhWorkspaceRawWindows::TearDown();
  }

  /// A window the window manager does not manage (never mapped), made the
  /// active one: only this test changes what it says.
  RawWindow& activeUnmapped(const char* wmClass) {
    RawWindow& window = makeWindow();
    // Set before the window is claimed as active, so that the first answer about it already
    // carries the class.
    window.setClass("kept", wmClass);
    XSync(other_, False);
    claimActive(other_, window.id());
    return window;
  }

  ::Window before_ = None;
};

TEST_F(EwmhWorkspaceKeptActive, FollowsAnotherWindowActivatedByTheWindowManager) {
  RawWindow& first = makeWindow();
  first.setClass("first", "QuilletFirstActive");
  first.map();
  RawWindow& second = makeWindow();
  second.setClass("second", "QuilletSecondActive");
  second.map();
  ASSERT_TRUE(waitListed(first));
  ASSERT_TRUE(waitListed(second));
  // The second round goes back to windows that were active before, so an answer kept from the
  // first round and not replaced would show.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [window, name] : {std::pair{&first, "QuilletFirstActive"}, {&second, "QuilletSecondActive"}}) {
      requestActive(other_, window->id());
      EXPECT_TRUE(pumpUntil([&] { return activeName(workspace()) == name; }, kWait))
          << "round " << round << ": still " << activeName(workspace()).value_or("<none>");
      // These windows carry no _NET_WM_PID, so they are told apart by their class alone.
      EXPECT_EQ(workspace().activeApplication()->processIdentifier, 0);
    }
  }
}

TEST_F(EwmhWorkspaceKeptActive, FollowsTheActiveWindowsPropertiesAndItsEnd) {
  RawWindow& window = activeUnmapped("QuilletKeptBefore");
  // Makes the workspace hold an answer for this window first. The changes that follow then test
  // whether a kept answer is replaced, not merely whether a first reading is right.
  ASSERT_TRUE(pumpUntil([&] { return activeName(workspace()) == "QuilletKeptBefore"; }, kWait));
  // The root property stays as it is and names the same window. Only the change on the window
  // itself can tell the workspace that its answer is out of date.
  window.setClass("kept", "QuilletKeptAfter");
  XSync(other_, False);
  EXPECT_TRUE(pumpUntil([&] { return activeName(workspace()) == "QuilletKeptAfter"; }, kWait));
  // Its process named: this one, which is this host.
  const long pid = getpid();
  // Once the pid is that of this process, the name comes from self_ and the class no longer
  // matters.
  window.setProperty("_NET_WM_PID", XA_CARDINAL, 32, &pid, 1);
  XSync(other_, False);
  EXPECT_TRUE(pumpUntil([&] { return activeName(workspace()) == "Workspace Test"; }, kWait));
  EXPECT_TRUE(workspace().currentApplication().active);
  // The root property still names the window once it is gone.
  windows_.clear();
  // Clearing the vector destroyed the window, so the reference `window` must not be used from here
  // on. The end of the window has to be noticed without a change of the root property.
  EXPECT_TRUE(pumpUntil([&] { return !workspace().activeApplication().has_value(); }, kWait))
      << "still " << activeName(workspace()).value_or("<none>");
  EXPECT_FALSE(workspace().currentApplication().active);
}

TEST_F(EwmhWorkspaceKeptActive, AnUnchangedActiveApplicationMakesNoRequest) {
  activeUnmapped("QuilletKeptStill");
  ASSERT_TRUE(pumpUntil([&] { return activeName(workspace()) == "QuilletKeptStill"; }, kWait));
  // The serial number that the next request on the workspace's connection will get. It grows with
  // each request sent, so an equal number after the loop means that none was made. The test must
  // not use xdisplay_ itself in between, or it would count its own requests.
  const unsigned long next = NextRequest(xdisplay_);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(activeName(workspace()), "QuilletKeptStill");
    // Asked in the same loop, so this second way to the active state has to do without requests as
    // well.
    EXPECT_FALSE(workspace().currentApplication().active);
  }
  EXPECT_EQ(NextRequest(xdisplay_), next) << "requests were made for an unchanged active application";
}

struct EntryFolderCase {
  const char* name;
  /// Under the test's folder; made by the test when missing.
  const char* folder;
  // The expected desktop id, in which folders below "applications" become prefixes joined with
  // dashes.
  const char* id;
};

// Uses a window that is never mapped, so that the new entry is the only thing that changes between
// two answers.
class EwmhWorkspaceEntryFolders : public EwmhWorkspaceKeptActive,
                                  public ::testing::WithParamInterface<EntryFolderCase> {};

TEST_P(EwmhWorkspaceEntryFolders, ANewEntryNamesTheActiveWindowAtTheNextCall) {
  activeUnmapped("QuilletLateActive");
  ASSERT_TRUE(pumpUntil([&] { return activeName(workspace()) == "QuilletLateActive"; }, kWait));
  const std::string folder = temp_.path() + "/" + GetParam().folder;
  fs::create_directories(folder);
  // Nothing read yet: a folder made is not an entry.
  EXPECT_EQ(activeName(workspace()), "QuilletLateActive");
  writeFile(folder + "/late.desktop", entryText("Late Active", "true", "StartupWMClass=QuilletLateActive\n"));
  // Asked once, right after the file was written: the kept answer has to give way within this
  // call, with no time to wait for a notification.
  const std::optional<RunningApplication> active = workspace().activeApplication();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->localizedName, "Late Active");
  EXPECT_EQ(active->bundleIdentifier, GetParam().id);
  // Removed, the window is its class again.
  fs::remove(folder + "/late.desktop");
  // Removing the entry has to undo the match in the same way, again at the very next call.
  EXPECT_EQ(activeName(workspace()), "QuilletLateActive");
}

// The second case makes two levels of folders at once, and games/new/late.desktop becomes
// "games-new-late". In the third, even the "applications" folder is made only after the first
// answer, so the workspace has to notice a data folder that was not there when it started.
INSTANTIATE_TEST_SUITE_P(
    Folders, EwmhWorkspaceEntryFolders,
    ::testing::Values(EntryFolderCase{"TheUsersFolder", "data/applications", "late"},
                      EntryFolderCase{"ANewSubFolder", "data/applications/games/new", "games-new-late"},
                      EntryFolderCase{"AMissingSystemFolder", "system/applications", "late"}),
    [](const ::testing::TestParamInfo<EntryFolderCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(EwmhWorkspaceTest, FullPathForApplicationIsItsDesktopEntry) {
  writeFile(applications() + "/" + kViewer.first, kViewer.second);
  // The lookup goes by the entry's Name: the file is org.quillet.Viewer.desktop, and "Viewer" is
  // enough to find it. An unknown name gives nullopt and not an empty path.
  EXPECT_EQ(workspace().fullPathForApplication("Viewer"), applications() + "/" + kViewer.first);
  EXPECT_EQ(workspace().fullPathForApplication("No Such Application"), std::nullopt);
}

}  // namespace
}  // namespace quillet::desktop
