// The invisible GTK window a context menu is shown from.
#pragma once

#include "Platform/StatusBar.h"

typedef struct _GtkWidget GtkWidget;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

/// The carrier of a context menu: an undecorated GTK popup window, 1 × 1 at
/// root (-1, -1), fully transparent (an RGBA visual when the screen has one,
/// opacity 0, nothing drawn), with an empty input shape so the pointer goes
/// through it, hinted as a utility window kept above and out of the task
/// bar and pager. A popup window takes no keyboard focus: the menu's own
/// grab gets the keys. Destroyed when released.
class DesktopContextMenuWindow final : public ContextMenuWindow {
 public:
  DesktopContextMenuWindow();
  ~DesktopContextMenuWindow() override;
  DesktopContextMenuWindow(const DesktopContextMenuWindow&) = delete;
  DesktopContextMenuWindow& operator=(const DesktopContextMenuWindow&) = delete;

  /// The GtkWindow, for tests.
  GtkWidget* widget() const { return window_; }
  /// Carrier windows alive in the process (all instances together).
  static int liveCount() { return liveCount_; }

 private:
  GtkWidget* window_;
  static inline int liveCount_ = 0;
};

}  // namespace quillet::desktop
