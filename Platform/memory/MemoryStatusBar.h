// The in-memory status bar: what a panel would show of the host's one item,
// kept as plain state, with the user's actions (clicks) as calls. Tests
// drive it directly; the headless console drives it from a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/StatusBar.h"
#include "Platform/memory/MenuTracker.h"

namespace quillet::memory {

class MemoryStatusBar;

class MemoryStatusItem final : public StatusItem {
 public:
  MemoryStatusItem(MemoryStatusBar& bar, double length) : bar_(bar), length_(length) {}

  double length() const override { return length_; }
  void setLength(double length) override;
  void setTitle(const std::string& title) override;
  void setAttributedTitle(const StyledText& title) override;
  void setToolTip(const std::string& toolTip) override;
  void setImage(std::shared_ptr<Image> image) override;
  void setAlternateImage(std::shared_ptr<Image> image) override;
  void setMenu(std::shared_ptr<Menu> menu) override;
  std::shared_ptr<Menu> menu() const override { return menu_; }
  void menuItemImageChanged(const MenuItem& item) override;
  void setAction(Action action) override { action_ = std::move(action); }
  void setDoubleAction(Action action) override { doubleAction_ = std::move(action); }
  void setHighlightMode(bool highlight) override { highlightMode_ = highlight; }
  void sendActionOn(uint64_t mask) override;
  void popUpStatusItemMenu(std::shared_ptr<Menu> menu) override;

  // What is shown.
  const std::string& title() const { return title_; }
  const std::optional<StyledText>& attributedTitle() const { return attributedTitle_; }
  /// The title as plain text, styled or not.
  std::string displayTitle() const;
  const std::string& toolTip() const { return toolTip_; }
  const std::shared_ptr<Image>& image() const { return image_; }
  const std::shared_ptr<Image>& alternateImage() const { return alternateImage_; }
  bool highlightMode() const { return highlightMode_; }
  uint64_t eventMask() const { return eventMask_; }
  bool isRemoved() const { return removed_; }

  // What the user does.
  /// A left click: opens the item's menu when it has one, else sends the action.
  void click();
  /// Two clicks in quick succession: the first is a click; the second sends
  /// the double action (unless the first opened a menu).
  void doubleClick();
  /// A right-button press: the status bar's replacement handling when
  /// installed, else the platform's own (the menu opens, when there is one).
  void rightMouseDown();

 private:
  friend class MemoryStatusBar;
  void changed(Change what);

  MemoryStatusBar& bar_;
  double length_;
  std::string title_;
  std::optional<StyledText> attributedTitle_;
  std::string toolTip_;
  std::shared_ptr<Image> image_;
  std::shared_ptr<Image> alternateImage_;
  std::shared_ptr<Menu> menu_;
  Action action_;
  Action doubleAction_;
  bool highlightMode_ = false;
  uint64_t eventMask_ = 0;
  bool removed_ = false;
};

class MemoryStatusBar final : public StatusBar {
 public:
  explicit MemoryStatusBar(MenuTracker& tracker) : tracker_(tracker) {}

  std::shared_ptr<StatusItem> statusItemWithLength(double length) override;
  void removeStatusItem(StatusItem& item) override;
  bool replaceRightMouseDownHandling(std::function<void(StatusItem& item)> handler) override;

  /// The item shown now; none when there is none.
  std::shared_ptr<MemoryStatusItem> item() const { return item_; }
  /// Items made so far, removed ones included.
  int createdCount() const { return createdCount_; }
  MenuTracker& menus() { return tracker_; }

  /// Off: the status bar cannot replace the right-button handling.
  bool canReplaceRightMouseDown = true;
  std::function<void(Change)> changed;

 private:
  friend class MemoryStatusItem;
  MenuTracker& tracker_;
  std::shared_ptr<MemoryStatusItem> item_;
  std::function<void(StatusItem&)> rightMouseDownHandler_;
  int createdCount_ = 0;
};

}  // namespace quillet::memory
