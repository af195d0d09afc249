// The GTK part of the desktop backend, loaded on first use, and the menu
// popper the rest of the backend shows its menus through.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/SystemLog.h"
#include "Platform/desktop/GtkPart.h"
#include "Platform/desktop/MenuPopper.h"

namespace quillet::desktop {

class GtkLoader {
 public:
  /// `module` is the module's name (the real one unless a test asks for
  /// another).
  explicit GtkLoader(SystemLog& log, std::string module = kGtkModule);
  /// A loader that has `part` already (made in this process, for tests).
  GtkLoader(SystemLog& log, std::unique_ptr<GtkPart> part) : log_(log), part_(std::move(part)), tried_(true) {}
  ~GtkLoader();
  GtkLoader(const GtkLoader&) = delete;
  GtkLoader& operator=(const GtkLoader&) = delete;

  /// The GTK part, loaded and started on the first call. Null when the
  /// module is absent (the module log has its one line) or GTK cannot start
  /// (one line in the system log); later calls answer null without trying
  /// again.
  GtkPart* part();
  /// Runs once, right after the part has started (GTK has opened its
  /// display).
  void onStarted(std::function<void()> started) { started_ = std::move(started); }
  /// The part when it is loaded already; never loads it.
  GtkPart* loaded() const { return part_.get(); }

 private:
  SystemLog& log_;
  std::string module_;
  std::unique_ptr<GtkPart> part_;
  bool tried_ = false;
  std::function<void()> started_;
};

/// Shows menus with the GTK part's popper, loading the part with the first
/// menu. Without the part a menu is not shown: it is told as opening, then
/// closing from the main loop (with `closed` first), as a menu that could
/// not get its grab.
class LazyMenuPopper final : public MenuPopper {
 public:
  explicit LazyMenuPopper(GtkLoader& gtk) : gtk_(gtk) {}
  ~LazyMenuPopper() override;
  LazyMenuPopper(const LazyMenuPopper&) = delete;
  LazyMenuPopper& operator=(const LazyMenuPopper&) = delete;

  void popUpAtPointer(std::shared_ptr<Menu> menu, std::function<void()> closed) override;
  void popUpAt(std::shared_ptr<Menu> menu, Point rootPoint, std::function<void()> closed) override;
  void closeMenu() override;
  bool isShowing() const override;

 private:
  struct Unshown {
    std::shared_ptr<Menu> menu;
    std::function<void()> closed;
  };

  void notShown(std::shared_ptr<Menu> menu, std::function<void()> closed);
  void finishUnshown();
  static int onUnshownIdle(void* self);

  GtkLoader& gtk_;
  std::vector<Unshown> unshown_;
  unsigned unshownSource_ = 0;
};

}  // namespace quillet::desktop
