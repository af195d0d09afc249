// A Menu model exported over com.canonical.dbusmenu (libdbusmenu-glib), for
// the panel to draw: the status item's own menu.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Menu.h"
#include "Platform/SystemLog.h"

typedef struct _DbusmenuServer DbusmenuServer;      // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GVariant GVariant;                  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

/// Submenus nested deeper than this are left out (with a log line): a model
/// whose submenu holds itself would otherwise never finish.
inline constexpr size_t kDbusMenuMaxDepth = 128;
/// Items exported for one menu at most; a submenu shared by many holders is
/// exported once per holder.
inline constexpr size_t kDbusMenuMaxItems = 20000;
/// Largest side, in pixels, of an item's icon.
inline constexpr int kDbusMenuMaxIconSide = 256;

/// The dbusmenu label of a title: '_' marks a mnemonic there, so a literal
/// one is doubled.
std::string dbusMenuLabel(const std::string& title);

/// Serves one menu at a bus object path on the session bus. The items under
/// the root (id 0, which stays) are rebuilt from the model on every setMenu
/// (the host sets a new model when the menu changes):
/// - label: the item's plain title (a styled title's text), '_' doubled;
/// - enabled: false when the item is disabled, and in a menu that autoenables,
///   also for an item without action and without submenu (it cannot be
///   chosen, as a desktop menu shows it);
/// - separators as type "separator";
/// - a check mark (toggle-type "checkmark") only on items whose state is on
///   (toggle-state 1) or mixed (-1): the host's plain items have state off,
///   and showing them all as empty check boxes would be wrong;
/// - icon-data: the PNG of the item's image at its display size;
/// - children-display "submenu" for the root and every submenu holder;
/// - shortcut from a one-character keyEquivalent (Control, plus Shift for an
///   upper-case letter).
///
/// Events (handled from the main loop, after the bus call has returned):
/// "opened" on the root marks the menu open (onOpened); "clicked" on an item
/// that can be chosen first closes the menu (onClosed, then the root menu's
/// delegate menuDidClose), then runs Menu::performActionForItemAtPath;
/// "closed" on the root closes the menu unless a click has already done so
/// for this opening, and a click right after the panel's "closed" (some
/// panels send "closed" first) only runs the action. The root menu's
/// delegate is told menuWillOpen on
/// "opened". A panel may never send "closed", so an open menu also counts as
/// closed (one log line each time) when another "opened" arrives, when the
/// tree is replaced, when the host says the panel left the bus
/// (closeBecause), or after `quietLimit` without any event of the menu.
/// A click on a menu told closed when it was rebuilt runs only the action. A click on an item of a tree that has been
/// replaced meanwhile does nothing. Any callback may destroy this object.
class DbusMenuExport {
 public:
  DbusMenuExport(std::string objectPath, SystemLog& log);
  ~DbusMenuExport();
  DbusMenuExport(const DbusMenuExport&) = delete;
  DbusMenuExport& operator=(const DbusMenuExport&) = delete;

  /// Replaces the exported tree (the panel is told through LayoutUpdated).
  /// None exports an empty root.
  void setMenu(const std::shared_ptr<Menu>& menu);
  const std::shared_ptr<Menu>& menu() const { return menu_; }
  /// Exports the image `item` (of the exported menu) has now, in place: an
  /// open menu stays open, and the panel hears ItemsPropertiesUpdated.
  void itemImageChanged(const MenuItem& item);
  const std::string& objectPath() const { return objectPath_; }

  /// Whether the panel has the menu open ("opened" seen, not closed since).
  bool isOpen() const { return open_; }
  /// Closes an open menu from the host's side (the item goes away): onClosed
  /// and the delegate are told, as by a "closed" event.
  void dismiss();
  /// Closes an open menu as dismiss does, with one log line saying why.
  void closeBecause(const std::string& why);
  /// How long an open menu may go without events before it counts as closed.
  std::chrono::milliseconds quietLimit = std::chrono::seconds(60);

  /// Called when the panel opens or closes the menu (the item shows its
  /// alternate image meanwhile).
  std::function<void()> onOpened;
  std::function<void()> onClosed;

  /// The dbusmenu id of the item at `path` in the exported tree; -1 when none.
  int idForPath(const std::vector<size_t>& path) const;

 private:
  struct Event {
    uint64_t generation;
    int id;
    std::string name;
  };
  struct Alive {
    bool alive = true;
  };

  void build(const Menu& menu);
  void dropTree();
  void closeMenu();
  void handle(const Event& event);
  static int onEvent(DbusmenuMenuitem* item, const char* name, GVariant* value, unsigned timestamp, void* self);
  static int onIdle(void* self);
  /// (Re)starts the wait for the open menu's next event; stopQuietTimer ends it.
  void startQuietTimer();
  void stopQuietTimer();
  static int onQuiet(void* self);

  std::string objectPath_;
  SystemLog& log_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  std::vector<DbusmenuMenuitem*> items_;  // every item under the root, for disconnecting
  std::unordered_map<int, std::vector<size_t>> paths_;
  std::shared_ptr<Menu> menu_;
  uint64_t generation_ = 0;
  std::vector<Event> pending_;
  unsigned idleSource_ = 0;
  unsigned quietSource_ = 0;
  bool open_ = false;
  bool closeTold_ = false;
  /// The menu was rebuilt while open and told closed then; the panel may
  /// still show the new tree.
  bool closedByRebuild_ = false;
  /// The panel's "closed" closed the menu, and no click has come since
  /// (nor "opened", nor a rebuild): a click now is that opening's choice.
  bool closedByPanel_ = false;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace quillet::desktop
