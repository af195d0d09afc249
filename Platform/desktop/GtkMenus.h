// GTK menus the host's own process draws: pop-up menus at the pointer or at
// a point, built afresh from the menu model on every showing, so a model the
// host changed is always shown as it is now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/SystemLog.h"
#include "Platform/desktop/MenuPopper.h"

typedef struct _GtkWidget GtkWidget;        // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GtkMenuItem GtkMenuItem;    // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GtkMenuShell GtkMenuShell;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

/// Submenus nested deeper than this are left out (with a log line): a model
/// whose submenu holds itself would otherwise never finish building.
inline constexpr size_t kGtkMenuMaxDepth = 128;
/// Items built for one showing at most; a submenu shared by many items is
/// built once per holder, so a small model could otherwise grow without bound.
inline constexpr size_t kGtkMenuMaxItems = 20000;
/// Largest side, in pixels, an item's image is drawn at.
inline constexpr int kGtkMenuMaxImageSide = 256;

/// What a built menu reports when one of its items is activated: the item's
/// path of indices from the root model menu.
using GtkMenuItemActivated = std::function<void(const std::vector<size_t>& path)>;

/// A GtkMenu showing `menu`: separators as GtkSeparatorMenuItem; items with a
/// state of on or mixed as GtkCheckMenuItem (active, or inconsistent); items
/// of state off as plain items, since a GtkMenu reserves the check-mark room
/// on every item once one of them has it, which keeps labels aligned; plain
/// titles as plain text (no mnemonics, markup or escapes), styled titles as
/// Pango markup; an image in a box beside the label, at its display size;
/// keyEquivalent as an accelerator label (Ctrl, plus Shift for an upper-case
/// letter); insensitive when disabled or, in a menu that autoenables, without
/// action and submenu; submenus nested as GTK submenus, whose holders are not
/// reported when activated. Built without recursion.
///
/// `activated` is called for a chosen item (it is kept by the menu's items).
/// The caller owns the returned widget (a reference already sunk): it ends it
/// with gtk_widget_destroy and g_object_unref.
GtkWidget* buildGtkMenu(const Menu& menu, SystemLog& log, GtkMenuItemActivated activated);

/// The path stored on an item of a menu from buildGtkMenu; empty for
/// separators and submenu holders.
std::vector<size_t> gtkMenuItemPath(GtkWidget* item);

class GtkMenuPopper final : public MenuPopper {
 public:
  explicit GtkMenuPopper(SystemLog& log);
  /// A menu still shown is taken down without running its callbacks: the
  /// host that would receive them is going away.
  ~GtkMenuPopper() override;
  GtkMenuPopper(const GtkMenuPopper&) = delete;
  GtkMenuPopper& operator=(const GtkMenuPopper&) = delete;

  void popUpAtPointer(std::shared_ptr<Menu> menu, std::function<void()> closed) override;
  void popUpAt(std::shared_ptr<Menu> menu, Point rootPoint, std::function<void()> closed) override;
  /// Synchronous: when it returns, `closed` and the delegate have run.
  void closeMenu() override;
  bool isShowing() const override;

  /// For tests: the GtkMenu shown now, none when no menu is shown. Walk its
  /// children to check what was built; choose with
  /// gtk_menu_shell_activate_item(shell, item, TRUE) and dismiss with
  /// gtk_menu_shell_deactivate (the popper then finishes from the main loop).
  GtkWidget* shownMenu() const;

 private:
  struct Showing;

  void show(std::shared_ptr<Menu> menu, bool atPointer, Point rootPoint, std::function<void()> closed);
  /// Ends the current showing: the GTK menu goes down (when still up) and is
  /// destroyed later; then `closed`, the delegate and the chosen action run.
  void finish();
  void scheduleFinish();
  void discard(GtkWidget* menu);
  void destroyDiscarded();

  static void onDeactivate(GtkMenuShell* shell, void* self);
  static int onFinishIdle(void* self);
  static int onDestroyIdle(void* self);

  SystemLog& log_;
  std::unique_ptr<Showing> showing_;
  uint64_t nextShowingId_ = 1;
  unsigned finishSource_ = 0;
  std::vector<GtkWidget*> discarded_;
  unsigned destroySource_ = 0;
};

}  // namespace quillet::desktop
