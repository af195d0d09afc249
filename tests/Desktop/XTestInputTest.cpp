// Synthetic input against the private X server: the host's Post commands
// over XTest reach a window of another process (desktop_test_window
// --report-input), and the pointer moves where they say.
// GoogleTest goes before Xlib, whose None and Bool macros it would not survive.
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <glib-unix.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Platform/desktop/XConnection.h"
#include "Platform/desktop/XTestInput.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/EventManager.h"
#include "tests/Desktop/DesktopSession.h"
#include "tests/Desktop/TestWindow.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeScriptEngine.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestValues.h"

namespace quillet::desktop {
namespace {

using quillet::test::TestWindow;
using quillet::test::textRecord;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the real XTestInput inside an otherwise simulated platform. Tests either send a command
// through events_ or call input_ directly, then look at the result on the X server or in what a
// TestWindow printed.
class XTestInputTest : public quillet::test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A skip in the base class only returns from its own SetUp, so it has to be checked here
    // before the display is used.
    if (IsSkipped()) {
      return;
    }
    connection_ = XConnection::open();
    ASSERT_NE(connection_, nullptr);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // Only the return value matters; the four numbers are required by the call. After this skip
    // TearDown still runs, and resetting the empty pointers does nothing.
    if (!XTestQueryExtension(connection_->display(), &event, &error, &major, &minor)) {
      GTEST_SKIP() << "the X server has no XTest";
    }
    input_ = std::make_unique<XTestInput>(connection_.get(), sim_.runLoop, sim_.log, [] { return RootRect{}; });
    const Platform view = sim_.view();
    // The platform can be put together only once input_ exists, hence the optional. Everything
    // comes from the simulated view except the synthetic input, which is the one under test, and
    // the console flag, which is fixed to false.
    platform_.emplace(Platform{.runLoop = view.runLoop,
                               .workspace = view.workspace,
                               .screens = view.screens,
                               .input = view.input,
                               .log = view.log,
                               .bundle = view.bundle,
                               .system = view.system,
                               .windows = view.windows,
                               .defaults = view.defaults,
                               .application = view.application,
                               .statusBar = view.statusBar,
                               .contextMenus = view.contextMenus,
                               .images = view.images,
                               .loginItems = view.loginItems,
                               .trace = view.trace,
                               .processes = view.processes,
                               .standardInputIsConsole = false,
                               .webViews = view.webViews,
                               .commandService = view.commandService,
                               .hotKeys = view.hotKeys,
                               .keyboardLayout = view.keyboardLayout,
                               .syntheticInput = *input_});
    delegate_ = std::make_unique<BrindleAppDelegate>(*platform_, engine_, events_);
    delegate_->awakeFromNib();
  }

  void TearDown() override {
    // The delegate was built on a platform that names *input_, so it goes before the input does.
    delegate_.reset();
    input_.reset();
  }

  void send(const char* eventID, const ScriptValue& parameter) {
    quillet::test::sendCommand(events_, FourCharCode("Post"), FourCharCode::fromString(eventID).value(), parameter);
    // The focus a command lent goes back from the run loop.
    sim_.runLoop.runPending();
  }

  /// The client window of the process, found by its _NET_WM_PID.
  ::Window windowOf(pid_t pid) {
    // Walks the window manager's client list on the root window and returns the first window whose
    // process ID matches. The result is None while the window is not listed yet, so callers poll.
    Display* display = connection_->display();
    const Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    ::Window found = None;
    // A missing property also returns Success, with no items, so the data and the count need
    // checks of their own. The length of 1024 is in 32-bit units and bounds the list to 1024
    // windows.
    if (XGetWindowProperty(display, DefaultRootWindow(display), clients, 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      // Xlib hands out format 32 data as an array of long, even where a long has 64 bits, so
      // reading it as 32-bit integers would give wrong windows.
      const auto* windows = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count && found == None; ++i) {
        unsigned char* value = nullptr;
        unsigned long n = 0;
        if (XGetWindowProperty(display, windows[i], pidAtom, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                               &value) == Success &&
            value != nullptr && n == 1 && *reinterpret_cast<const long*>(value) == pid) {
          found = windows[i];
        }
        // The value is freed for windows that don't match as well, since Xlib allocates it for
        // every successful read.
        if (value != nullptr) {
          XFree(value);
        }
      }
    }
    if (data != nullptr) {
      XFree(data);
    }
    return found;
  }

  /// The centre of the window in root coordinates.
  std::array<int, 2> centreOf(::Window window) {
    Display* display = connection_->display();
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0;
    int y = 0;
    ::Window child = None;
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame. Translating the window's own (0, 0) gives its place on the root: a 300x200 window
    // found at (100, 100) has its centre at (250, 200).
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x + attributes.width / 2, y + attributes.height / 2};
  }

  // The mask carries the held buttons and the active modifiers in one value, read at the same
  // moment as the position.
  struct PointerState {
    std::array<int, 2> position;
    unsigned int mask;
  };
  PointerState pointerState() {
    Display* display = connection_->display();
    ::Window root = None;
    ::Window child = None;
    PointerState state{};
    int x = 0;
    int y = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &state.position[0], &state.position[1], &x, &y,
                  &state.mask);
    return state;
  }
  std::array<int, 2> pointer() { return pointerState().position; }

  // Members are destroyed in reverse order, so this order counts: the bundle of sim_ is made
  // inside dir_, input_ uses connection_, and delegate_ uses the platform, the engine and the
  // events.
  quillet::test::TempDir dir_;
  sim::SimPlatform sim_{quillet::test::makeBundle(dir_.path(), "Typist")};
  quillet::test::FakeScriptEngine engine_;
  ae::EventManager events_;
  std::unique_ptr<XConnection> connection_;
  std::unique_ptr<XTestInput> input_;
  std::optional<Platform> platform_;
  std::unique_ptr<BrindleAppDelegate> delegate_;
};

// The added line breaks make this match whole lines, the first one included. "key a" is not found
// in "key ab", and a last line still without its line break does not count.
bool saidLine(TestWindow& window, const std::string& line) {
  return ("\n" + window.said()).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(XTestInputTest, KeyEventTypesIntoTheNamedApplicationsWindowOnly) {
  TestWindow target({"--report-input", "--title", "target"});
  ASSERT_TRUE(target.waitReady());
  // Mapped last, this one has the focus.
  TestWindow other({"--report-input", "--title", "other"});
  ASSERT_TRUE(other.waitReady());
  // Until this window reports the focus, keys sent to the target would not prove that they bypass
  // the focused window.
  ASSERT_TRUE(quillet::test::pumpUntil([&] { return saidLine(other, "focus in"); }));
  // The pid ties each listed application to its real window. The commands below name the target
  // once by its name and once by its identifier, so both ways of finding it are covered.
  sim_.workspace.applications = {RunningApplication{"Target", "org.example.Target", target.pid(), std::nullopt},
                                 RunningApplication{"Other", "org.example.Other", other.pid(), std::nullopt}};

  send("KeyE", ScriptValue(textRecord({{"app", "Target"}, {"keychar", "a"}})));
  EXPECT_TRUE(quillet::test::pumpUntil([&] { return saidLine(target, "key a"); })) << target.said();
  // With shift held the same key types the capital.
  send("KeyE", ScriptValue(textRecord({{"app", "org.example.Target"},
                                       {"keycode", Number::int32(0)},
                                       {"modifierkeylist", quillet::test::texts({"shift"})}})));
  EXPECT_TRUE(quillet::test::pumpUntil([&] { return saidLine(target, "key A"); })) << target.said();
  // Stray keys need time to arrive before their absence means anything; the waits above end as
  // soon as the target has its key.
  quillet::test::pumpFor(std::chrono::milliseconds(100));
  EXPECT_THAT(other.said(), Not(HasSubstr("key a"))) << "the focused window got the other's keys";
  EXPECT_THAT(other.said(), Not(HasSubstr("key A")));

  // Without an application the keys go where the focus is.
  send("KeyE", ScriptValue(textRecord({{"keychar", "s"}})));
  EXPECT_TRUE(quillet::test::pumpUntil([&] { return saidLine(other, "key s"); })) << other.said();
  EXPECT_THAT(target.said(), Not(HasSubstr("key s")));
}

TEST_F(XTestInputTest, ClickCountTwoIsADoubleClickInTheWindow) {
  TestWindow window({"--report-input", "--title", "clicks"});
  ASSERT_TRUE(window.waitReady());
  // The window manager lists the window once it manages it.
  ::Window client = None;
  ASSERT_TRUE(quillet::test::pumpUntil([&] {
    client = windowOf(window.pid());
    return client != None;
  }));
  const std::array<int, 2> centre = centreOf(client);
  send("Clck", ScriptValue(textRecord({{"x", Number::int32(centre[0])},
                                       {"y", Number::int32(centre[1])},
                                       {"clickcount", Number::int32(2)},
                                       {"presssec", Number::float64(0.05)}})));
  EXPECT_TRUE(quillet::test::pumpUntil([&] { return saidLine(window, "double-click 1"); })) << window.said();
  // Two presses, and nothing held afterwards.
  const std::string said = window.said();
  size_t presses = 0;
  // Starting again at at + 1 finds each later press. The space after the number keeps a button
  // such as 10 from counting as button 1.
  for (size_t at = said.find("press 1 "); at != std::string::npos; at = said.find("press 1 ", at + 1)) {
    ++presses;
  }
  EXPECT_EQ(presses, 2U) << said;
  EXPECT_EQ(pointerState().mask & (Button1Mask | ShiftMask), 0U);
}

TEST_F(XTestInputTest, MoveMovesThePointer) {
  struct Case {
    ScriptValue parameter;
    std::array<int, 2> expected;
  };
  const int width = DisplayWidth(connection_->display(), DefaultScreen(connection_->display()));
  // Fractions round to the nearest pixel, so 10.4 gives 10 and 20.6 gives 21. Values far beyond an
  // int must end at the screen's edges, where the last column is width - 1, and a NaN counts as 0.
  for (const Case& c : {Case{List{Number::int32(123), Number::int32(45)}, {123, 45}},
                        Case{List{Number::float64(10.4), Number::float64(20.6)}, {10, 21}},
                        // The server keeps the pointer on the screen.
                        Case{List{Number::float64(1e30), Number::float64(-1e30)}, {width - 1, 0}},
                        Case{List{Number::float64(std::nan("")), Number::int32(7)}, {0, 7}}}) {
    send("Move", c.parameter);
    EXPECT_EQ(pointer(), c.expected) << quillet::test::shown(c.parameter);
  }
  // Three numbers do nothing.
  send("Move", ScriptValue(List{Number::int32(1), Number::int32(2), Number::int32(3)}));
  // The last case above left the pointer at (0, 7), so finding it there shows that the command was
  // ignored.
  EXPECT_EQ(pointer(), (std::array<int, 2>{0, 7}));
}

TEST_F(XTestInputTest, NothingStaysHeldWhenTheInputGoes) {
  // Both the key and the button go down without a matching release, which leaves the releasing to
  // the input's destructor.
  input_->postKey(56, true, KeyTarget::systemWide());
  input_->pressButton(MouseButton::Left, Point{5, 5}, 1, kModifierControl);
  // The server reports 256 keycodes as one bit each in 32 bytes, so any byte other than zero means
  // some key is down.
  char keys[32] = {};
  XQueryKeymap(connection_->display(), keys);
  const auto held = [&keys] {
    for (char byte : keys) {
      if (byte != 0) {
        return true;
      }
    }
    return false;
  };
  // Without this check, the later one would also pass if the press had never reached the server.
  EXPECT_TRUE(held());
  EXPECT_EQ(pointerState().mask & (Button1Mask | ControlMask), static_cast<unsigned int>(Button1Mask | ControlMask));
  delegate_.reset();
  input_.reset();
  // The connection outlives the input here, so the server can still be asked what is held.
  XQueryKeymap(connection_->display(), keys);
  EXPECT_FALSE(held()) << "a key stayed down";
  EXPECT_EQ(pointerState().mask & Button1Mask, 0U) << "the button stayed down";
}

TEST_F(XTestInputTest, KeysOfAProcessWithoutAWindowGoNowhere) {
  // Process 1 has no window on this server.
  input_->postKey(0, true, KeyTarget::application(1));
  // Keycode 38 is bit 6 of byte 4 in the key map: 38 / 8 is 4 and 38 % 8 is 6.
  char keys[32] = {};
  XQueryKeymap(connection_->display(), keys);
  // Virtual key 0 is the evdev key 30, X keycode 38.
  EXPECT_EQ(keys[38 / 8] & (1 << (38 % 8)), 0);
  // The release pairs with the press above. The check before it is not fatal, so this line runs
  // even when that check fails.
  input_->postKey(0, false, KeyTarget::application(1));
}

TEST_F(XTestInputTest, APressTimeWaitEndsAtATerminationSignal) {
  bool signalled = false;
  // The source must exist before the signal is sent, because the default action of SIGTERM would
  // end the test process. GLib calls the function from the main loop and not inside the signal
  // handler, which is why the flag can be a plain bool.
  const guint source = g_unix_signal_add(
      SIGTERM,
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        // Keeping the source alive leaves its ID valid for the g_source_remove at the end.
        return G_SOURCE_CONTINUE;
      },
      &signalled);
  // The delay lets the wait begin first, so the signal arrives in the middle of it.
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGTERM);
  });
  const auto start = std::chrono::steady_clock::now();
  input_->waitPressTime(kLongestPressSeconds);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The join comes before the checks, since destroying a thread that is still joinable would
  // terminate the program.
  sender.join();
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the wait ran on after the signal";
  EXPECT_FALSE(signalled) << "the main loop ran during the wait";
  // The signal's own source still fires once the main loop runs.
  EXPECT_TRUE(quillet::test::pumpUntil([&] { return signalled; }));
  // The source holds a pointer to the local flag, so it has to go before the function returns.
  g_source_remove(source);
}

}  // namespace
}  // namespace quillet::desktop
