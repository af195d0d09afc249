/*
 * Puts off loading the GTK module until part() is first called, and still gives menus an orderly
 * ending when there is no part. Pop-up calls go through part(), which may load; closing and state
 * queries use loaded(), which does not. Menus that cannot be shown wait in unshown_ until an idle
 * source or closeMenu() finishes them, whichever comes first.
 */
#include "Platform/desktop/GtkLoader.h"

#include <glib.h>

#include <exception>
#include <utility>

#include "Platform/Menu.h"
#include "Platform/Modules.h"

namespace quillet::desktop {

GtkLoader::GtkLoader(SystemLog& log, std::string module) : log_(log), module_(std::move(module)) {}

GtkLoader::~GtkLoader() = default;

GtkPart* GtkLoader::part() {
  if (part_ || tried_) {
    return part_.get();
  }
  // Set before the attempt, so a failure is final: later calls return the null part_ at once.
  tried_ = true;
  const Module* module = loadModule(module_, {kNewGtkPartEntry});
  if (module == nullptr) {
    return nullptr;  // the module loader has said so, once
  }
  std::string why;
  auto start = reinterpret_cast<NewGtkPart>(module->symbol(kNewGtkPartEntry));
  part_.reset(start(&log_, &why));
  if (!part_) {
    log_.write("menu: " + why + "; pop-up and context menus are not shown");
  } else if (started_) {
    // part_ is already set, so a callback that calls part() gets it back.
    started_();
  }
  return part_.get();
}

LazyMenuPopper::~LazyMenuPopper() {
  // The host that would be told is going away.
  if (unshownSource_ != 0) {
    g_source_remove(unshownSource_);
  }
}

void LazyMenuPopper::popUpAtPointer(std::shared_ptr<Menu> menu, std::function<void()> closed) {
  if (GtkPart* part = gtk_.part()) {
    part->popper().popUpAtPointer(std::move(menu), std::move(closed));
  } else {
    notShown(std::move(menu), std::move(closed));
  }
}

void LazyMenuPopper::popUpAt(std::shared_ptr<Menu> menu, Point rootPoint, std::function<void()> closed) {
  if (GtkPart* part = gtk_.part()) {
    part->popper().popUpAt(std::move(menu), rootPoint, std::move(closed));
  } else {
    notShown(std::move(menu), std::move(closed));
  }
}

void LazyMenuPopper::closeMenu() {
  if (GtkPart* part = gtk_.loaded()) {
    part->popper().closeMenu();
  }
  finishUnshown();
}

bool LazyMenuPopper::isShowing() const {
  GtkPart* part = gtk_.loaded();
  return part != nullptr && part->popper().isShowing();
}

void LazyMenuPopper::notShown(std::shared_ptr<Menu> menu, std::function<void()> closed) {
  if (!menu) {
    return;
  }
  if (menu->delegate != nullptr) {
    menu->delegate->menuWillOpen(*menu);
  }
  unshown_.push_back(Unshown{std::move(menu), std::move(closed)});
  // One source serves the whole queue: three menus queued before it runs are closed in order by a
  // single idle call.
  if (unshownSource_ == 0) {
    unshownSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, onUnshownIdle, this, nullptr);
  }
}

void LazyMenuPopper::finishUnshown() {
  if (unshownSource_ != 0) {
    g_source_remove(unshownSource_);
    unshownSource_ = 0;
  }
  std::vector<Unshown> done;
  // Emptied before the callbacks run: one that pops up another menu appends to unshown_, not to
  // the vector being walked.
  done.swap(unshown_);
  for (Unshown& menu : done) {
    if (menu.closed) {
      menu.closed();
    }
    if (menu.menu->delegate != nullptr) {
      menu.menu->delegate->menuDidClose(*menu.menu);
    }
  }
}

int LazyMenuPopper::onUnshownIdle(void* self) {
  auto* popper = static_cast<LazyMenuPopper*>(self);
  // The return value removes this source, so the id is cleared first to keep finishUnshown() from
  // removing it too.
  popper->unshownSource_ = 0;
  try {
    popper->finishUnshown();
  } catch (const std::exception&) {
    // Nothing may unwind through GLib's frames; the closing was told as far
    // as it went.
  }
  return G_SOURCE_REMOVE;
}

}  // namespace quillet::desktop
