// The host's windows, as far as the host needs to describe them.
#pragma once

#include "Library/Geometry.h"

namespace quillet {

class Window {
 public:
  virtual ~Window() = default;
  /// The frame in the platform's bottom-left coordinates.
  virtual Rect frame() const = 0;
  virtual bool isVisible() const = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  /// The application's main window and key window, when it has them.
  virtual const Window* mainWindow() const = 0;
  virtual const Window* keyWindow() const = 0;
};

}  // namespace quillet
