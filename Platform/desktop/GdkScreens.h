// The monitors of the GDK display as the host's screens.
#pragma once

#include <functional>
#include <vector>

#include "Platform/Screens.h"
#include "Platform/SystemLog.h"
#include "Platform/desktop/DesktopCoordinates.h"

typedef struct _GdkDisplay GdkDisplay;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GdkMonitor GdkMonitor;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GdkScreen GdkScreen;    // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

/// One Screen per GdkMonitor of the default display, the primary monitor
/// first. Sizes are GDK's application pixels: with a window scale (GDK_SCALE
/// or the desktop's setting) of 2 a 3840-pixel monitor is 1920 wide, the
/// same units the host's GTK menus and windows are placed in.
class GdkScreens final : public ScreenList {
 public:
  explicit GdkScreens(SystemLog& log);
  ~GdkScreens() override;
  GdkScreens(const GdkScreens&) = delete;
  GdkScreens& operator=(const GdkScreens&) = delete;

  std::vector<Screen> screens() const override;
  /// The handler runs on the main loop once per burst of monitor changes.
  void setChangeHandler(std::function<void()> handler) override;

  /// The primary monitor's geometry in root-window coordinates (application
  /// pixels): what global positions are counted from.
  RootRect primaryRootRect() const;

 private:
  /// The monitors, the primary first; empty without a display.
  std::vector<GdkMonitor*> orderedMonitors() const;
  void watchMonitor(GdkMonitor* monitor);
  void forgetMonitor(GdkMonitor* monitor);
  void scheduleChange();
  void logMissingDisplay() const;

  friend struct GdkScreensSignals;

  SystemLog& log_;
  GdkDisplay* display_ = nullptr;
  GdkScreen* screen_ = nullptr;
  /// Referenced, so their handlers can be disconnected whatever GDK did with them.
  std::vector<GdkMonitor*> watched_;
  /// The root window's work-area properties, whose changes GDK does not
  /// always turn into monitor notifications.
  std::vector<unsigned long> workareaAtoms_;
  bool filtering_ = false;
  unsigned int idle_ = 0;
  std::function<void()> handler_;
  mutable bool loggedMissingDisplay_ = false;
};

}  // namespace quillet::desktop
