// The bundle's place on the desktop: the desktop entry through which file
// managers, browsers and `xdg-open` hand it documents and URLs, and the
// desktop's services menu reaches its services.
#pragma once

#include <string>

namespace quillet {

class DesktopIntegration {
 public:
  virtual ~DesktopIntegration() = default;
  /// Brings the bundle's desktop entry up to date with its Info.plist, once
  /// at launch; does nothing when the Info.plist turns it off. Work that
  /// waits on other programs finishes later, on the main loop.
  virtual void integrate() = 0;
  /// Puts `text` on the clipboard, held by the host (which lives on) until
  /// another program takes the clipboard over; nothing without a desktop.
  virtual void holdClipboardText(const std::string& text) = 0;
};

/// The integration of a backend that has none: nothing is written.
DesktopIntegration& unavailableDesktopIntegration();

}  // namespace quillet
