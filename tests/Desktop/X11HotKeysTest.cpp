// Hot keys against the private X server: another client presses keys with
// XTest, as the user would, while a window of another process has the focus.
// GoogleTest goes before Xlib, whose None and Bool macros it would not survive.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "Library/VirtualKeys.h"
#include "Platform/desktop/X11HotKeys.h"
#include "Platform/desktop/XConnection.h"
#include "Platform/desktop/XkbKeyboardLayout.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/Desktop/DesktopSession.h"
#include "tests/support/ChildProcess.h"

namespace quillet::desktop {
namespace {

constexpr int kF5 = 96;
constexpr int kF6 = 97;

/// desktop_key_window in a process of its own, and what it printed.
class KeyWindow {
 public:
  KeyWindow() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = test::spawnProgram(std::string(QUILLET_TEST_PROGRAM_DIR) + "/desktop_key_window", {}, {}, -1, fds[1], -1);
    close(fds[1]);
    output_ = fds[0];
  }
  ~KeyWindow() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) {
      close(output_);
    }
  }
  KeyWindow(const KeyWindow&) = delete;
  KeyWindow& operator=(const KeyWindow&) = delete;

  const std::string& said() {
    pollfd request{output_, POLLIN, 0};
    while (output_ >= 0 && poll(&request, 1, 0) > 0) {
      char buffer[256];
      const ssize_t got = read(output_, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      said_.append(buffer, static_cast<size_t>(got));
    }
    return said_;
  }
  bool waitFor(const std::string& text) {
    return test::pumpUntil([&] { return said().find(text) != std::string::npos; }, std::chrono::seconds(10));
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string said_;
};

class X11HotKeysTest : public test::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    other_ = XOpenDisplay(nullptr);
    ASSERT_NE(other_, nullptr);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(other_, &event, &error, &major, &minor)) {
      GTEST_SKIP() << "the X server has no XTest";
    }
    connection_ = XConnection::open();
    ASSERT_NE(connection_, nullptr);
    hotKeys_ = std::make_unique<X11HotKeys>(connection_.get(), log_);
  }

  void TearDown() override {
    hotKeys_.reset();
    if (other_ != nullptr) {
      XCloseDisplay(other_);
    }
  }

  /// Presses and releases `keysym` with the modifier keys held around it.
  void press(KeySym keysym, const std::vector<KeySym>& modifiers) {
    for (KeySym modifier : modifiers) {
      XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, modifier), True, 0);
    }
    XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, keysym), True, 0);
    XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, keysym), False, 0);
    for (KeySym modifier : modifiers) {
      XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, modifier), False, 0);
    }
    XSync(other_, False);
  }

  std::shared_ptr<HotKey> hotKey(const std::string& name, KeyCombo combo) {
    auto made = std::make_shared<HotKey>(name, combo);
    made->action = [this](const HotKey& pressed) { pressed_.push_back(pressed.identifier()); };
    return made;
  }

  Display* other_ = nullptr;
  std::unique_ptr<XConnection> connection_;
  sim::SimSystemLog log_;
  std::unique_ptr<X11HotKeys> hotKeys_;
  std::vector<std::string> pressed_;
};

TEST_F(X11HotKeysTest, APressRunsTheActionAndTheFocusedWindowDoesNotGetTheKey) {
  KeyWindow window;
  ASSERT_TRUE(window.waitFor("ready\n"));
  ASSERT_TRUE(hotKeys_->registerHotKey(hotKey("f5", KeyCombo{kF5, kHotKeyCommand | kHotKeyShift})));
  press(XK_F5, {XK_Super_L, XK_Shift_L});
  ASSERT_TRUE(test::pumpUntil([&] { return !pressed_.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(pressed_, std::vector<std::string>{"f5"});

  // A key that is no hot key reaches the window; the F5 before it did not.
  press(XK_a, {});
  ASSERT_TRUE(window.waitFor("key " + std::to_string(XKeysymToKeycode(other_, XK_a)) + " "));
  const std::string f5 = "key " + std::to_string(XKeysymToKeycode(other_, XK_F5)) + " ";
  EXPECT_EQ(window.said().find(f5), std::string::npos) << window.said();

  // The same key with other modifiers, or after the removal, is no hot key.
  press(XK_F5, {XK_Super_L});
  hotKeys_->unregisterHotKey(hotKeys_->hotKeyWithIdentifier("f5"));
  press(XK_F5, {XK_Super_L, XK_Shift_L});
  ASSERT_TRUE(window.waitFor(f5));
  test::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(pressed_.size(), 1u);
}

TEST_F(X11HotKeysTest, ALitLockDoesNotStopTheHotKey) {
  ASSERT_TRUE(hotKeys_->registerHotKey(hotKey("f6", KeyCombo{kF6, kHotKeyControl})));
  EXPECT_NE(hotKeys_->lockMasks() & LockMask, 0u);
  press(XK_Caps_Lock, {});
  press(XK_F6, {XK_Control_L});
  press(XK_Caps_Lock, {});
  EXPECT_TRUE(test::pumpUntil([&] { return !pressed_.empty(); }, std::chrono::seconds(5)));
}

TEST_F(X11HotKeysTest, ACombinationAnotherClientHoldsIsRefusedAndLeavesNothing) {
  const int keycode = evdevKeyOfVirtualKey(kF6) + 8;
  // The other client holds control+F6 without locks only.
  XGrabKey(other_, keycode, ControlMask, DefaultRootWindow(other_), True, GrabModeAsync, GrabModeAsync);
  XSync(other_, False);
  EXPECT_FALSE(hotKeys_->registerHotKey(hotKey("f6", KeyCombo{kF6, kHotKeyControl})));
  EXPECT_TRUE(hotKeys_->hotKeys().empty());
  EXPECT_EQ(hotKeys_->hotKeyWithIdentifier("f6"), nullptr);

  // Nothing of ours stayed: the other client can take the combination with
  // Caps Lock too, which this host asked for in the same go.
  // The connection's handler hands the other display's errors on to ours.
  static int otherErrors = 0;
  otherErrors = 0;
  XSetErrorHandler([](Display*, XErrorEvent*) {
    ++otherErrors;
    return 0;
  });
  XConnection::reclaimErrorHandler();
  XGrabKey(other_, keycode, ControlMask | LockMask, DefaultRootWindow(other_), True, GrabModeAsync, GrabModeAsync);
  XSync(other_, False);
  EXPECT_EQ(otherErrors, 0);
  XUngrabKey(other_, keycode, AnyModifier, DefaultRootWindow(other_));
  XSync(other_, False);
  // Once the other client lets go, the combination is this host's.
  EXPECT_TRUE(hotKeys_->registerHotKey(hotKey("f6", KeyCombo{kF6, kHotKeyControl})));
  press(XK_F6, {XK_Control_L});
  EXPECT_TRUE(test::pumpUntil([&] { return !pressed_.empty(); }, std::chrono::seconds(5)));
}

TEST_F(X11HotKeysTest, CodesWithoutAKeyAreRefused) {
  EXPECT_FALSE(hotKeys_->registerHotKey(hotKey("none", KeyCombo{52, kHotKeyCommand})));
  EXPECT_FALSE(hotKeys_->registerHotKey(hotKey("far", KeyCombo{5000, kHotKeyCommand})));
  EXPECT_FALSE(hotKeys_->registerHotKey(hotKey("bare", KeyCombo{kF5, 0})));
  EXPECT_TRUE(hotKeys_->hotKeys().empty());
}

TEST_F(X11HotKeysTest, TheServersLayoutTypesUsCharacters) {
  XkbKeyboardLayout layout(connection_.get());
  EXPECT_EQ(layout.characterOfVirtualKey(0), std::optional<std::string>("a"));
  EXPECT_EQ(layout.characterOfVirtualKey(83), std::optional<std::string>("1"));
  EXPECT_EQ(layout.characterOfVirtualKey(65), std::optional<std::string>("."));
  EXPECT_EQ(layout.characterOfVirtualKey(55), std::nullopt);
  EXPECT_EQ(layout.characterOfVirtualKey(96), std::nullopt);
}

TEST(X11HotKeysWithoutDisplayTest, RefusesEveryCombinationAndSaysSoOnce) {
  sim::SimSystemLog log;
  X11HotKeys hotKeys(nullptr, log);
  for (int code : {kF5, kF6}) {
    auto hotKey = std::make_shared<HotKey>("k", KeyCombo{code, kHotKeyCommand});
    EXPECT_FALSE(hotKeys.registerHotKey(hotKey));
  }
  EXPECT_TRUE(hotKeys.hotKeys().empty());
  EXPECT_EQ(log.lines, std::vector<std::string>{"Global hot keys are not available: there is no X display"});
}

}  // namespace
}  // namespace quillet::desktop
