// The monitors of the X server (RandR) as the host's screens.
#pragma once

#include <functional>
#include <vector>

#include "Platform/Screens.h"
#include "Platform/SystemLog.h"
#include "Platform/desktop/DesktopCoordinates.h"

typedef union _XEvent XEvent;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

class XConnection;

/// One Screen per RandR monitor (XRRGetMonitors), the primary monitor
/// first; without RandR 1.5, the root window as one monitor. Sizes are
/// application pixels, the device pixels divided by the window scale (with
/// a scale of 2 a 3840-pixel monitor is 1920 wide), the units the host's
/// menus and windows are placed in. The visible frame is the work area the
/// window manager publishes: per monitor in _GTK_WORKAREAS_D<desktop> when
/// it sets that, else _NET_WORKAREA of the current desktop on the primary
/// monitor (one rectangle cannot describe several monitors' panels) and the
/// whole monitor elsewhere.
///
/// The monitors and work areas are read once and again only after the
/// server reports a change (RRScreenChangeNotify, RRNotify, or a change of
/// those root properties), so asking costs no request.
class XrandrScreens final : public ScreenList {
 public:
  /// `connection` is the backend's own X connection (none: no display);
  /// `windowScale` the device pixels per application pixel.
  XrandrScreens(XConnection* connection, SystemLog& log, std::function<int()> windowScale = nullptr);
  ~XrandrScreens() override;
  XrandrScreens(const XrandrScreens&) = delete;
  XrandrScreens& operator=(const XrandrScreens&) = delete;

  std::vector<Screen> screens() const override;
  /// The handler runs on the main loop once per burst of changes.
  void setChangeHandler(std::function<void()> handler) override;

  /// The primary monitor's geometry in root-window coordinates (application
  /// pixels): what global positions are counted from.
  RootRect primaryRootRect() const;

 private:
  struct Monitor {
    RootRect geometry;
    RootRect workarea;
  };
  /// The monitors, the primary first, read again when stale; empty without
  /// a display.
  const std::vector<Monitor>& monitors() const;
  std::vector<Monitor> readMonitors() const;
  void onEvent(const XEvent& event);
  void scheduleChange();
  void logMissingDisplay() const;

  friend struct XrandrScreensSignals;

  XConnection* connection_;
  SystemLog& log_;
  std::function<int()> windowScale_;
  int listener_ = 0;
  int randrEventBase_ = -1;
  bool haveMonitors_ = false;
  unsigned long workareaAtom_ = 0;
  unsigned long currentDesktopAtom_ = 0;
  /// _GTK_WORKAREAS_D0 ... for the desktops a real session uses.
  std::vector<unsigned long> desktopWorkareaAtoms_;
  mutable bool stale_ = true;
  mutable std::vector<Monitor> monitors_;
  unsigned int idle_ = 0;
  std::function<void()> handler_;
  mutable bool loggedMissingDisplay_ = false;
};

}  // namespace quillet::desktop
