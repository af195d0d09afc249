// The input state against the private X server: XTest moves the pointer and
// holds buttons and keys on a connection of its own, as another client would.
// GoogleTest goes before Xlib, whose None and Bool macros it would not survive.
#include <gdk/gdk.h>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "Platform/desktop/X11InputState.h"
#include "Platform/desktop/XConnection.h"
#include "tests/Desktop/DesktopSession.h"

namespace quillet::desktop {
namespace {

// Compares what X11InputState reports with input faked through XTest on a second connection,
// other_. The helpers fake one event each and wait until the server has processed it, so the next
// read on connection_ can already see it. They also note which keys and buttons are down, which
// lets TearDown release them after a failed assertion. The tests cover pointer coordinates, reads
// that need no request, snapshots, button numbering, modifier flags, Caps Lock and the JIS keys.
class X11InputStateTest : public quillet::test::DesktopTest {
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
    // The callback reads primary_ whenever it is called, so a test can move the primary monitor
    // after the state object is built.
    state_ = std::make_unique<X11InputState>(connection_.get(), [this] { return primary_; });
  }

  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when other_ may still be null.
    if (other_ != nullptr) {
      // Nothing stays held for the next test, whatever failed.
      for (KeyCode keycode : held_) {
        // Faked directly and not through key(), which would erase from held_ while this loop walks
        // it.
        XTestFakeKeyEvent(other_, keycode, False, 0);
      }
      for (unsigned int button : buttons_) {
        XTestFakeButtonEvent(other_, button, False, 0);
      }
      XSync(other_, False);
      XCloseDisplay(other_);
    }
  }

  KeyCode keycodeOf(KeySym keysym) const { return XKeysymToKeycode(other_, keysym); }

  // The sync returns once the server has handled the event, so a read that follows cannot overtake
  // it. The keycode stays in held_ only while the key is down.
  void key(KeyCode keycode, bool down) {
    XTestFakeKeyEvent(other_, keycode, down ? True : False, 0);
    XSync(other_, False);
    if (down) {
      held_.push_back(keycode);
    } else {
      std::erase(held_, keycode);
    }
  }

  void button(unsigned int number, bool down) {
    XTestFakeButtonEvent(other_, number, down ? True : False, 0);
    XSync(other_, False);
    if (down) {
      buttons_.push_back(number);
    } else {
      std::erase(buttons_, number);
    }
  }

  void movePointer(int x, int y) {
    XTestFakeMotionEvent(other_, DefaultScreen(other_), x, y, 0);
    XSync(other_, False);
  }

  Display* other_ = nullptr;
  std::unique_ptr<XConnection> connection_;
  // Starts at the root window's origin, so mouse locations equal root coordinates until a test
  // changes it.
  RootRect primary_{0, 0, 1280, 1024};
  std::unique_ptr<X11InputState> state_;
  std::vector<KeyCode> held_;
  std::vector<unsigned int> buttons_;
};

TEST_F(X11InputStateTest, MouseLocationIsThePointerFromThePrimaryMonitorsTopLeft) {
  struct Case {
    int x;
    int y;
  };
  // The third position is the last pixel of the 1280 by 1024 monitor, the first its origin.
  for (const Case& position : {Case{0, 0}, Case{100, 200}, Case{1279, 1023}, Case{640, 5}}) {
    movePointer(position.x, position.y);
    EXPECT_EQ(state_->mouseLocation(), (Point{static_cast<double>(position.x), static_cast<double>(position.y)}))
        << position.x << "," << position.y;
  }
  // Counted from wherever the primary monitor sits in the root window.
  primary_ = RootRect{100, 50, 1000, 800};
  // With the monitor at 100,50, root position 300,400 becomes 300 - 100 = 200 and 400 - 50 = 350.
  movePointer(300, 400);
  EXPECT_EQ(state_->mouseLocation(), (Point{200, 350}));
}

TEST_F(X11InputStateTest, WithoutInputInBetweenTheStateIsKeptWithoutARequest) {
  movePointer(20, 30);
  const uint32_t flags = state_->modifierFlags();
  ASSERT_EQ(state_->mouseLocation(), (Point{20, 30}));
  (void)state_->isKeyDown(StateKey::Kana);
  // NextRequest is the serial number Xlib will give the next request on this connection, so an
  // unchanged value proves that nothing was sent. The reads above come first because they may
  // still need requests to take in the pointer move and look up the Kana key.
  const unsigned long next = NextRequest(connection_->display());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(state_->mouseLocation(), (Point{20, 30}));
    EXPECT_EQ(state_->modifierFlags(), flags);
    EXPECT_FALSE(state_->isMouseButtonDown(0));
    (void)state_->isKeyDown(StateKey::Kana);
  }
  EXPECT_EQ(NextRequest(connection_->display()), next) << "the server was asked though no input came";
  // Input in between is seen at the next call, the main loop not run.
  movePointer(25, 35);
  // Nothing pumps between the move and this read, so the read itself has to notice the new input.
  EXPECT_EQ(state_->mouseLocation(), (Point{25, 35}));
  button(1, true);
  EXPECT_TRUE(state_->isMouseButtonDown(0));
  button(1, false);
  EXPECT_FALSE(state_->isMouseButtonDown(0));
}

TEST_F(X11InputStateTest, ASnapshotTakesInInputOnceAndEachNestedOneAgain) {
  movePointer(20, 30);
  {
    InputSnapshot snapshot(*state_);
    // This first read fixes what the snapshot shows: the move to 40,50 and the press that follow
    // stay unseen until something reads afresh.
    EXPECT_EQ(state_->mouseLocation(), (Point{20, 30}));
    movePointer(40, 50);
    button(1, true);
    // Every read in the snapshot describes the moment of its first one.
    EXPECT_EQ(state_->mouseLocation(), (Point{20, 30}));
    EXPECT_FALSE(state_->isMouseButtonDown(0));
    {
      // A handler call made meanwhile takes in the input again.
      InputSnapshot nested(*state_);
      EXPECT_EQ(state_->mouseLocation(), (Point{40, 50}));
      EXPECT_TRUE(state_->isMouseButtonDown(0));
      button(1, false);
      // The release has reached the server, but the nested snapshot has already done its one
      // reading.
      EXPECT_TRUE(state_->isMouseButtonDown(0));
    }
    // The outer snapshot goes on from the nested one's reading, not from its own first one: the
    // button was up then, and now shows as down although it has been released.
    EXPECT_TRUE(state_->isMouseButtonDown(0));
  }
  // Closed, each read takes in what came before it.
  EXPECT_FALSE(state_->isMouseButtonDown(0));
  movePointer(60, 70);
  EXPECT_EQ(state_->mouseLocation(), (Point{60, 70}));
}

TEST_F(X11InputStateTest, HeldButtonsInTheHostsNumbering) {
  struct Case {
    unsigned int xButton;
    int hostButton;
  };
  // X numbers the right button 3 and the middle one 2.
  for (const Case& held : {Case{1, 0}, Case{3, 1}, Case{2, 2}}) {
    button(held.xButton, true);
    // Asks for eight host numbers while one X button is held, so a button that shows up under a
    // second number fails too. For X button 3 only host button 1 may be down.
    for (int host = 0; host < 8; ++host) {
      EXPECT_EQ(state_->isMouseButtonDown(host), host == held.hostButton)
          << "X button " << held.xButton << " held, host button " << host;
    }
    button(held.xButton, false);
    EXPECT_FALSE(state_->isMouseButtonDown(held.hostButton));
  }
  // Numbers outside the range of real buttons, negative or far too large, must read as up.
  EXPECT_FALSE(state_->isMouseButtonDown(-1));
  EXPECT_FALSE(state_->isMouseButtonDown(1000));
}

TEST_F(X11InputStateTest, HeldModifierKeysAreTheirFlags) {
  // The checks below compare the whole flag word, so a lock or key already active would make them
  // fail for the wrong reason.
  ASSERT_EQ(state_->modifierFlags(), 0u);
  struct Case {
    KeySym keysym;
    uint32_t flag;
  };
  for (const Case& held :
       {Case{XK_Control_L, kModifierControl}, Case{XK_Control_R, kModifierControl}, Case{XK_Shift_L, kModifierShift},
        Case{XK_Shift_R, kModifierShift}, Case{XK_Alt_L, kModifierOption}, Case{XK_Super_L, kModifierCommand}}) {
    const KeyCode keycode = keycodeOf(held.keysym);
    // XKeysymToKeycode gives 0 when no key carries the keysym, and there would be nothing to
    // press.
    ASSERT_NE(keycode, 0) << XKeysymToString(held.keysym) << " is not on the keyboard";
    key(keycode, true);
    EXPECT_EQ(state_->modifierFlags(), held.flag) << XKeysymToString(held.keysym);
    key(keycode, false);
    EXPECT_EQ(state_->modifierFlags(), 0u) << XKeysymToString(held.keysym) << " released";
  }
  // Several at once.
  key(keycodeOf(XK_Control_L), true);
  key(keycodeOf(XK_Shift_L), true);
  key(keycodeOf(XK_Super_L), true);
  // Flags of keys held together combine bit by bit, with no further bit set.
  EXPECT_EQ(state_->modifierFlags(), kModifierControl | kModifierShift | kModifierCommand);
  key(keycodeOf(XK_Super_L), false);
  key(keycodeOf(XK_Shift_L), false);
  key(keycodeOf(XK_Control_L), false);
  EXPECT_EQ(state_->modifierFlags() & kModifierFunction, 0u);
}

TEST_F(X11InputStateTest, CapsLockCountsWhileLockedNotWhileHeld) {
  const KeyCode caps = keycodeOf(XK_Caps_Lock);
  ASSERT_NE(caps, 0);
  ASSERT_EQ(state_->modifierFlags() & kModifierCapsLock, 0u);
  // The key is pressed and released before the flags are read, so a flag that is set can only come
  // from the lock.
  key(caps, true);
  key(caps, false);
  EXPECT_EQ(state_->modifierFlags(), kModifierCapsLock) << "locked after one press";
  // The second press also restores the keyboard for later tests: TearDown releases held keys but
  // does not undo a lock.
  key(caps, true);
  key(caps, false);
  EXPECT_EQ(state_->modifierFlags(), 0u) << "unlocked after the second";
}

TEST_F(X11InputStateTest, JisKeysFollowTheirKeycodesAndAreUpWithoutThem) {
  struct Case {
    StateKey key;
    std::vector<KeySym> keysyms;
  };
  for (const Case& jis : {Case{StateKey::Eisu, {XK_Eisu_toggle, XK_Eisu_Shift}},
                          Case{StateKey::Kana, {XK_Hiragana_Katakana, XK_Kana_Lock, XK_Katakana, XK_Hiragana}}}) {
    // Checked before the keycode lookup, so it also covers a layout without the key.
    EXPECT_FALSE(state_->isKeyDown(jis.key));
    KeyCode keycode = 0;
    // The keysyms are alternatives in order: the first one that has a keycode is used, and the
    // rest are passed over.
    for (KeySym keysym : jis.keysyms) {
      if (keycode == 0) {
        keycode = keycodeOf(keysym);
      }
    }
    if (keycode == 0) {
      continue;  // the layout has no such key: it is never down
    }
    key(keycode, true);
    EXPECT_TRUE(state_->isKeyDown(jis.key));
    key(keycode, false);
    EXPECT_FALSE(state_->isKeyDown(jis.key));
  }
  // An ordinary key is neither.
  const KeyCode a = keycodeOf(XK_a);
  key(a, true);
  EXPECT_FALSE(state_->isKeyDown(StateKey::Eisu));
  EXPECT_FALSE(state_->isKeyDown(StateKey::Kana));
  key(a, false);
}

}  // namespace
}  // namespace quillet::desktop
