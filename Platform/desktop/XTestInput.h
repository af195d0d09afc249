// Synthetic input on an X server: key, button and pointer events made with
// the XTest extension on the backend's own connection, so the server treats
// them as input from a device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/SyntheticInput.h"
#include "Platform/desktop/DesktopCoordinates.h"

typedef struct _XDisplay Display;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet {
class RunLoop;
}  // namespace quillet

namespace quillet::desktop {

class XConnection;

/// Virtual key codes become the X keycodes of the keys at the same
/// positions (the evdev key code plus 8, as X servers on Linux number
/// them), so a key is the same key whatever the layout; what it types is
/// the layout's.
///
/// Keys for one application: the keys go to that application's topmost
/// viewable window, which is lent the keyboard focus for them (unless the
/// focus is in it already). The focus goes back to the window that
/// had it once the main loop turns, so the keys of one command all reach
/// the application while the user's own typing goes where it went. The
/// application sees its window gain and lose the focus around the keys.
/// A process without a window gets nothing. A key going up is always sent
/// when this object pressed it, whatever became of its window, so no key
/// stays held.
///
/// Clicks: an X client counts clicks itself, by the time between presses,
/// so a press with a click count of N is N presses: N-1 press and release
/// pairs 20 ms apart, then the press; counts above 12 press 12 times (the
/// whole within 250 ms). The modifier flags of a press are the modifier
/// keys themselves (Super for command, Alt for option), pressed before the
/// button and released after it.
///
/// Points are top-left coordinates, turned into root-window pixels; a point
/// outside every screen goes where the server puts it (the pointer stays on
/// the screen), and NaN counts as 0.
///
/// Waits hold the main thread without running its loop, so no other event
/// source runs during them; a termination signal ends them early.
class XTestInput final : public SyntheticInput {
 public:
  /// `connection` is the backend's own (none: no display); `primaryMonitor`
  /// answers the primary monitor's root rectangle in application pixels,
  /// `windowScale` the device pixels per application pixel. Without XTest
  /// on the server, events are dropped with one line in `log`.
  XTestInput(XConnection* connection, RunLoop& runLoop, SystemLog& log, std::function<RootRect()> primaryMonitor,
             std::function<int()> windowScale = nullptr);
  /// Releases whatever is still held.
  ~XTestInput() override;
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  void postKey(int virtualKey, bool down, const KeyTarget& target) override;
  void movePointer(Point point) override;
  void pressButton(MouseButton button, Point point, int32_t clickCount, uint32_t modifierFlags) override;
  void releaseButton(MouseButton button, Point point) override;
  void waitPressTime(double seconds) override;

  /// The most presses one click makes.
  static constexpr int kMostPresses = 12;
  /// The time between the presses of one click.
  static constexpr double kSecondsBetweenPresses = 0.02;

 private:
  struct Root {
    int x;
    int y;
  };
  bool usable();
  /// The X keycode of a virtual key; 0 when none.
  unsigned int keycodeOf(int virtualKey) const;
  Root rootOf(Point point) const;
  void fakeKey(unsigned int keycode, bool down);
  void fakeButton(unsigned int button, bool down);
  void fakeMotion(Point point);
  /// Gives the keyboard focus to the application's window for the rest of
  /// this turn of the main loop; false when it has no window to give it to.
  bool lendFocusTo(int32_t processIdentifier);
  void endLending();
  /// The topmost viewable toplevel window of the process; 0 when none.
  unsigned long topWindowOf(int32_t processIdentifier) const;
  void releaseEverything();

  XConnection* connection_;
  Display* display_;
  RunLoop& runLoop_;
  SystemLog& log_;
  std::function<RootRect()> primaryMonitor_;
  std::function<int()> windowScale_;
  bool haveXTest_ = false;
  bool toldUnavailable_ = false;
  int minKeycode_ = 8;
  int maxKeycode_ = 255;
  /// What this object holds down, in the order it pressed it.
  std::vector<unsigned int> heldKeys_;
  std::vector<unsigned int> heldButtons_;
  /// The modifier keys the held button's press holds.
  std::vector<unsigned int> clickModifiers_;

  struct Lending {
    int32_t processIdentifier = 0;
    unsigned long window = 0;
    /// Whether the focus was moved, and where it goes back to.
    bool moved = false;
    unsigned long previousFocus = 0;
    int previousRevert = 0;
  };
  std::optional<Lending> lending_;
  /// Shared with the task that ends a lending, which finds it gone after
  /// this object went.
  std::shared_ptr<XTestInput*> self_;
};

/// Holds the calling thread `seconds` (at most kLongestPressSeconds)
/// without running any main loop, ending early when a termination signal
/// (SIGINT, SIGTERM, SIGHUP) arrives or has been raised already
/// (TerminationRequest). A signal is watched only while the process handles
/// it, as the host does with GLib's signal sources (a watch of a signal
/// GLib does not handle yet would put GLib's handler in place); the
/// signal's own main-loop source still fires later.
void waitUnlessTerminated(double seconds);

}  // namespace quillet::desktop
