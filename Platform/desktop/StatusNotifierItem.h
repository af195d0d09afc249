// The status bar of a Linux desktop: each status item is a
// StatusNotifierItem (org.kde.StatusNotifierItem) on the session bus,
// registered with the panel's org.kde.StatusNotifierWatcher, its menu
// exported over com.canonical.dbusmenu (DbusMenuExport).
//
// What panels send and what it does:
// - Activate (left click): with a menu, the menu pops up at the pointer as a
//   GTK menu (some panels send Activate even for an item that is a menu);
//   otherwise the action runs, and a second Activate within the double-click
//   time of the previous one also runs the double action after the action.
// - ContextMenu (right click): the right-mouse-down handler the host
//   installed, when there is one, and nothing else; otherwise the menu pops
//   up when there is one. Panels send it only for an item that has no menu
//   (they open the menu themselves on a right click), and only when they
//   see no menu: so while the item has none, Menu has no value at all
//   (Get answers UnknownProperty, GetAll leaves it out). A path where
//   nothing is exported, "/" or "/NO_DBUSMENU", is taken for a menu: the
//   panel asks it for a layout, logs the failure and never sends
//   ContextMenu.
// - SecondaryActivate (middle click), Scroll and ProvideXdgActivationToken
//   are accepted and ignored: the host has no use for them.
//
// The title is published as Title, as the XAyatanaLabel extension and as the
// tool tip's title; since many panels show only icons, an item without an
// image also shows its title drawn into the icon pixmaps (TitleIcon). Panels
// size items themselves: the length is kept for the host only, as are the
// highlight mode and the action's event mask.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/RunLoop.h"
#include "Platform/StatusBar.h"
#include "Platform/SystemLog.h"
#include "Platform/desktop/DbusMenuExport.h"
#include "Platform/desktop/MenuPopper.h"
#include "Platform/desktop/TitleIcon.h"

typedef struct _GDBusConnection GDBusConnection;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GVariant GVariant;                // NOLINT(modernize-use-using, bugprone-reserved-identifier)
// NOLINTNEXTLINE(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GError GError;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

/// The object path of every item's StatusNotifierItem object.
inline constexpr const char* kStatusNotifierItemPath = "/StatusNotifierItem";

class SniStatusBar;
struct SniBarState;

class SniStatusItem final : public StatusItem {
 public:
  /// Made by SniStatusBar::statusItemWithLength.
  SniStatusItem(std::shared_ptr<SniBarState> bar, int number, double length);
  /// Leaves the bus as removeStatusItem does.
  ~SniStatusItem() override;
  SniStatusItem(const SniStatusItem&) = delete;
  SniStatusItem& operator=(const SniStatusItem&) = delete;

  double length() const override { return length_; }
  void setLength(double length) override { length_ = length; }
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
  /// Kept only: a panel highlights its items itself.
  void setHighlightMode(bool highlight) override { highlightMode_ = highlight; }
  /// Kept only: a panel reports clicks, not mouse-down or mouse-up.
  void sendActionOn(uint64_t mask) override { eventMask_ = mask; }
  void popUpStatusItemMenu(std::shared_ptr<Menu> menu) override;

  /// "org.kde.StatusNotifierItem-<pid>-<n>".
  const std::string& busName() const { return busName_; }
  /// Where the item object is exported: kStatusNotifierItemPath, unless
  /// another item of this process holds that path on the shared connection.
  const std::string& objectPath() const { return objectPath_; }
  /// Where the menu is exported while the item has one.
  const std::string& menuPath() const { return menuPath_; }
  /// Plain text of the title, styled or not.
  std::string displayTitle() const;
  /// The pixmaps IconPixmap holds, drawn first when a change is waiting.
  const std::vector<IconPixmap>& iconPixmaps() {
    updateIcon();
    return icon_;
  }
  /// Whether the alternate image would be shown: a menu of the item is open.
  bool isHighlighted() const { return exportOpen_ || popUpOpen_; }
  bool highlightMode() const { return highlightMode_; }
  uint64_t eventMask() const { return eventMask_; }
  bool isRemoved() const { return removed_; }
  /// The exported menu; none while the item has no menu (or no bus).
  DbusMenuExport* menuExport() const { return export_.get(); }

  /// The panel's calls, also callable directly (the bus methods end here).
  void activate();
  void contextMenu();

  /// Takes the item off the bus for good (what removeStatusItem does).
  void remove();

 private:
  struct Link;
  /// The item a bus callback's data (a heap copy of the link) leads to; none once it left the bus.
  static SniStatusItem* itemOf(void* data);

  void exportOnBus();
  void unexport();
  void titleChanged();
  /// The icon's inputs changed: it is drawn again when the main loop has
  /// nothing else to do, or sooner when it is read.
  void refreshIcon();
  /// Draws the icon when a change is waiting, and tells the panel when the
  /// pixmaps differ.
  void updateIcon();
  void emitSignal(const char* name, GVariant* parameters);
  void emitPropertiesChanged(std::initializer_list<const char*> names);
  void registerWithWatcher();
  void openPopUp(std::shared_ptr<Menu> menu);
  GVariant* property(const char* name) const;

  static void onMethodCall(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                           const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, void* data);
  static GVariant* onGetProperty(GDBusConnection* connection, const char* sender, const char* path,
                                 const char* interface, const char* name, GError** error, void* data);

  std::shared_ptr<SniBarState> bar_;
  std::shared_ptr<Link> link_;
  int number_;
  double length_;
  std::string busName_;
  std::string objectPath_;
  std::string menuPath_;
  std::string title_;
  std::optional<StyledText> attributedTitle_;
  std::string toolTip_;
  std::shared_ptr<Image> image_;
  std::shared_ptr<Image> alternateImage_;
  std::shared_ptr<Menu> menu_;
  std::unique_ptr<DbusMenuExport> export_;
  Action action_;
  Action doubleAction_;
  bool highlightMode_ = false;
  uint64_t eventMask_ = 0;
  std::vector<IconPixmap> icon_;
  bool iconShowsAlternate_ = false;
  bool iconStale_ = false;
  /// The idle source that draws a waiting icon, 0 when none waits.
  unsigned iconUpdate_ = 0;
  std::optional<double> lastActivate_;
  bool exportOpen_ = false;
  bool popUpOpen_ = false;
  uint64_t popUpId_ = 0;
  bool removed_ = false;
  unsigned registrationId_ = 0;
  unsigned ownerId_ = 0;
  unsigned watcherId_ = 0;
  bool registerErrorLogged_ = false;
};

class SniStatusBar final : public StatusBar {
 public:
  /// `itemId` is every item's Id property (the application id);
  /// `doubleClickMilliseconds` the desktop's double-click time, asked at each
  /// click. Without a session bus the items are kept as a model only, with
  /// one log line.
  SniStatusBar(RunLoop& runLoop, SystemLog& log, MenuPopper& popper, std::string itemId,
               std::function<int()> doubleClickMilliseconds);
  ~SniStatusBar() override;
  SniStatusBar(const SniStatusBar&) = delete;
  SniStatusBar& operator=(const SniStatusBar&) = delete;

  std::shared_ptr<StatusItem> statusItemWithLength(double length) override;
  void removeStatusItem(StatusItem& item) override;
  /// Answers true: ContextMenu is the right button, and handling it is ours.
  bool replaceRightMouseDownHandling(std::function<void(StatusItem& item)> handler) override;

  /// Whether the items are on a session bus.
  bool hasBus() const;

 private:
  std::shared_ptr<SniBarState> state_;
  int itemsMade_ = 0;
};

}  // namespace quillet::desktop
