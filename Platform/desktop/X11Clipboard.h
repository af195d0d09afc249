// The CLIPBOARD selection held on the backend's X connection: a text that
// other programs paste until one of them takes the clipboard over.
#pragma once

#include <string>

#include "Platform/desktop/XConnection.h"

namespace quillet::desktop {

class X11Clipboard {
 public:
  /// Makes the small unmapped window that owns the selection.
  explicit X11Clipboard(XConnection& connection);
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  /// Takes the clipboard with `text`; requests for it are answered as
  /// UTF8_STRING, STRING or TEXT (and TARGETS), on the main loop.
  void setText(const std::string& text);
  /// Whether this connection still owns the clipboard.
  bool owned() const { return owned_; }

 private:
  void answer(const XEvent& event);

  XConnection& connection_;
  unsigned long window_ = 0;
  int listener_ = 0;
  std::string text_;
  bool owned_ = false;
};

}  // namespace quillet::desktop
