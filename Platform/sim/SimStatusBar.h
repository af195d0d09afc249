// The in-memory status bar, menus and context menus: what a panel would
// show, kept as plain state, with the user's actions (clicks, choices,
// closing a menu) as calls. Tests drive it directly; the headless console
// drives it from a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/HostTrace.h"
#include "Platform/StatusBar.h"

namespace quillet::sim {

/// How a shown menu came to be shown.
enum class MenuKind : uint8_t {
  StatusItemMenu,  ///< the item's own menu, opened by a click
  PopUpMenu,       ///< popped up under the item by the host
  ContextMenu,     ///< shown at a point by the host
};

/// What changed, for whoever shows the model.
enum class SimChange : uint8_t {
  ItemCreated,
  ItemRemoved,
  Length,
  Title,
  ToolTip,
  Image,
  AlternateImage,
  Menu,
  EventMask,
  MenuOpened,
  MenuClosed,
};

/// The one menu shown at a time. Showing another closes the first.
class SimMenuTracker {
 public:
  struct Shown {
    std::shared_ptr<Menu> menu;
    MenuKind kind;
    /// For a context menu: where, in bottom-left coordinates.
    Point location;
  };

  void open(std::shared_ptr<Menu> menu, MenuKind kind, Point location = {});
  /// Chooses the item at `path` in the shown menu: the menu closes (its
  /// delegate is told), then the item's action runs. False, with the menu
  /// left open, when there is no such item or it cannot be chosen.
  bool choose(const std::vector<size_t>& path);
  /// Dismisses the shown menu without a choice. False when none is shown.
  bool close();
  const std::optional<Shown>& shown() const { return shown_; }

  std::function<void(SimChange)> changed;

 private:
  std::optional<Shown> shown_;
};

class SimStatusBar;

class SimStatusItem final : public StatusItem {
 public:
  SimStatusItem(SimStatusBar& bar, double length) : bar_(bar), length_(length) {}

  double length() const override { return length_; }
  void setLength(double length) override;
  void setTitle(const std::string& title) override;
  void setAttributedTitle(const StyledText& title) override;
  void setToolTip(const std::string& toolTip) override;
  void setImage(std::shared_ptr<Image> image) override;
  void setAlternateImage(std::shared_ptr<Image> image) override;
  void setMenu(std::shared_ptr<Menu> menu) override;
  std::shared_ptr<Menu> menu() const override { return menu_; }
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
  friend class SimStatusBar;
  void changed(SimChange what);

  SimStatusBar& bar_;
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

class SimStatusBar final : public StatusBar {
 public:
  explicit SimStatusBar(SimMenuTracker& tracker) : tracker_(tracker) {}

  std::shared_ptr<StatusItem> statusItemWithLength(double length) override;
  void removeStatusItem(StatusItem& item) override;
  bool replaceRightMouseDownHandling(std::function<void(StatusItem& item)> handler) override;

  /// The item shown now; none when there is none.
  std::shared_ptr<SimStatusItem> item() const { return item_; }
  /// Items made so far, removed ones included.
  int createdCount() const { return createdCount_; }
  SimMenuTracker& menus() { return tracker_; }

  /// Off: the status bar cannot replace the right-button handling.
  bool canReplaceRightMouseDown = true;
  std::function<void(SimChange)> changed;

 private:
  friend class SimStatusItem;
  SimMenuTracker& tracker_;
  std::shared_ptr<SimStatusItem> item_;
  std::function<void(StatusItem&)> rightMouseDownHandler_;
  int createdCount_ = 0;
};

class SimContextMenuWindow final : public ContextMenuWindow {
 public:
  ~SimContextMenuWindow() override { --liveCount; }
  SimContextMenuWindow() { ++liveCount; }
  /// Windows of this kind alive in the process.
  static inline int liveCount = 0;
};

class SimContextMenus final : public ContextMenus {
 public:
  explicit SimContextMenus(SimMenuTracker& tracker) : tracker_(tracker) {}
  std::shared_ptr<ContextMenuWindow> makeContextMenuWindow() override;
  void popUpContextMenu(std::shared_ptr<Menu> menu, Point location, ContextMenuWindow& window) override;

  int windowsMade = 0;
  /// The window the last context menu was shown from.
  const ContextMenuWindow* lastWindow = nullptr;

 private:
  SimMenuTracker& tracker_;
};

/// Keeps the handler calls when asked to.
class SimHostTrace final : public HostTrace {
 public:
  struct Call {
    std::string name;
    List given;
  };
  bool wantsHandlerCalls() const override { return recordCalls || static_cast<bool>(onCall); }
  void handlerCall(std::string_view name, const List& given) override;

  bool recordCalls = false;
  std::vector<Call> calls;
  std::function<void(std::string_view name, const List& given)> onCall;
};

}  // namespace quillet::sim
