// Context menus in memory: the carrier windows are plain objects and the
// menu shown goes to the one menu tracker.
#pragma once

#include <memory>

#include "Platform/StatusBar.h"
#include "Platform/memory/MenuTracker.h"

namespace quillet::memory {

class MemoryContextMenuWindow final : public ContextMenuWindow {
 public:
  ~MemoryContextMenuWindow() override { --liveCount; }
  MemoryContextMenuWindow() { ++liveCount; }
  /// Windows of this kind alive in the process.
  static inline int liveCount = 0;
};

class MemoryContextMenus final : public ContextMenus {
 public:
  explicit MemoryContextMenus(MenuTracker& tracker) : tracker_(tracker) {}
  std::shared_ptr<ContextMenuWindow> makeContextMenuWindow() override;
  void popUpContextMenu(std::shared_ptr<Menu> menu, Point location, ContextMenuWindow& window) override;

  int windowsMade = 0;
  /// The window the last context menu was shown from.
  const ContextMenuWindow* lastWindow = nullptr;

 private:
  MenuTracker& tracker_;
};

}  // namespace quillet::memory
