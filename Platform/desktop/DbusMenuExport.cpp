#include "Platform/desktop/DbusMenuExport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <optional>
#include <utility>

#include "Library/Utf8.h"

namespace quillet::desktop {

namespace {

constexpr int kRootId = 0;

bool canBeChosen(const MenuItem& item) { return !item.isSeparatorItem && item.enabled && item.action && !item.submenu; }

// The item's image as PNG bytes at its display size; empty when it has none
// or it cannot be encoded.
std::string pngOfImage(const Image& image) {
  const Size size = image.size();
  if (image.pixelWidth() <= 0 || image.pixelHeight() <= 0 || !std::isfinite(size.width) ||
      !std::isfinite(size.height) || size.width < 0.5 || size.height < 0.5) {
    return {};
  }
  const int width = static_cast<int>(std::clamp(std::lround(size.width), 1L, long{kDbusMenuMaxIconSide}));
  const int height = static_cast<int>(std::clamp(std::lround(size.height), 1L, long{kDbusMenuMaxIconSide}));
  GdkPixbuf* source = gdk_pixbuf_new_from_data(image.rgba().data(), GDK_COLORSPACE_RGB, TRUE, 8, image.pixelWidth(),
                                               image.pixelHeight(), image.pixelWidth() * 4, nullptr, nullptr);
  GdkPixbuf* scaled = width == image.pixelWidth() && height == image.pixelHeight()
                          ? GDK_PIXBUF(g_object_ref(source))
                          : gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_BILINEAR);
  g_object_unref(source);
  std::string png;
  if (scaled != nullptr) {
    gchar* buffer = nullptr;
    gsize length = 0;
    if (gdk_pixbuf_save_to_buffer(scaled, &buffer, &length, "png", nullptr, nullptr)) {
      png.assign(buffer, length);
    }
    g_free(buffer);
    g_object_unref(scaled);
  }
  return png;
}

GVariant* shortcutOf(const std::string& key) {
  // Only a single printable character maps onto a key name a panel knows.
  if (key.size() != 1 || static_cast<unsigned char>(key[0]) < 0x21 || static_cast<unsigned char>(key[0]) > 0x7e) {
    return nullptr;
  }
  const char c = key[0];
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_CONTROL);
  if (c >= 'A' && c <= 'Z') {
    g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SHIFT);
  }
  const char lower[2] = {static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c), '\0'};
  g_variant_builder_add(&keys, "s", lower);
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&all, g_variant_builder_end(&keys));
  return g_variant_builder_end(&all);
}

}  // namespace

std::string dbusMenuLabel(const std::string& title) {
  std::string label;
  label.reserve(title.size());
  for (char c : title) {
    label += c;
    if (c == '_') {
      label += '_';
    }
  }
  // A label is a D-Bus string: invalid UTF-8 would make the whole reply fail.
  return makeValidUtf8(label);
}

DbusMenuExport::DbusMenuExport(std::string objectPath, SystemLog& log) : objectPath_(std::move(objectPath)), log_(log) {
  server_ = dbusmenu_server_new(objectPath_.c_str());
  // One root for the life of the export: a rebuild replaces its children
  // only. A new root in its place would tell the panel that the root lost
  // its properties, and dbusmenu clients warn about a root with items but
  // without "children-display".
  root_ = dbusmenu_menuitem_new_with_id(kRootId);
  dbusmenu_menuitem_property_set(root_, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  g_signal_connect(root_, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(&DbusMenuExport::onEvent), this);
  dbusmenu_server_set_root(server_, root_);
}

DbusMenuExport::~DbusMenuExport() {
  alive_->alive = false;
  if (idleSource_ != 0) {
    g_source_remove(idleSource_);
  }
  stopQuietTimer();
  dropTree();
  g_signal_handlers_disconnect_by_data(root_, this);
  g_object_unref(server_);
  g_object_unref(root_);
}

void DbusMenuExport::dropTree() {
  for (DbusmenuMenuitem* item : items_) {
    g_signal_handlers_disconnect_by_data(item, this);
  }
  items_.clear();
  paths_.clear();
}

void DbusMenuExport::setMenu(const std::shared_ptr<Menu>& menu) {
  if (open_) {
    const std::shared_ptr<Alive> alive = alive_;
    closeBecause("the menu was rebuilt while it was open");
    if (!alive->alive) {
      return;
    }
    closedByRebuild_ = true;
  }
  ++generation_;
  closedByPanel_ = false;
  dropTree();
  // The new items go in before the old ones go: a root that became empty
  // on the way would lose its "children-display" and get it back, which
  // the panel hears as well.
  const size_t oldCount = g_list_length(dbusmenu_menuitem_get_children(root_));
  menu_ = menu;
  if (menu_) {
    build(*menu_);
  }
  // The old items are the first children; each is deleted from the head.
  for (size_t i = 0; i < oldCount; ++i) {
    dbusmenu_menuitem_child_delete(root_, DBUSMENU_MENUITEM(dbusmenu_menuitem_get_children(root_)->data));
  }
}

void DbusMenuExport::build(const Menu& menu) {
  struct Level {
    const Menu* menu;
    DbusmenuMenuitem* parent;
    std::vector<size_t> path;
  };
  // Without recursion: the depth is limited anyway, but a wide tree of
  // shared submenus must not exhaust anything but the item budget.
  std::vector<Level> work{{&menu, root_, {}}};
  std::unordered_map<const Image*, std::string> pngs;
  size_t count = 0;
  bool tooDeep = false;
  bool tooMany = false;
  while (!work.empty()) {
    Level level = std::move(work.back());
    work.pop_back();
    const bool autoenables = level.menu->autoenablesItems;
    for (size_t index = 0; index < level.menu->items.size(); ++index) {
      const std::shared_ptr<MenuItem>& model = level.menu->items[index];
      if (!model) {
        continue;
      }
      if (count >= kDbusMenuMaxItems) {
        tooMany = true;
        break;
      }
      ++count;
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      std::vector<size_t> path = level.path;
      path.push_back(index);
      if (model->isSeparatorItem) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                       dbusMenuLabel(model->displayTitle()).c_str());
        const bool enabled = model->enabled && (!autoenables || model->action || model->submenu);
        if (!enabled) {
          dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
        }
        if (model->state == kMenuItemStateOn || model->state == kMenuItemStateMixed) {
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
          dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                             model->state == kMenuItemStateOn ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                                              : DBUSMENU_MENUITEM_TOGGLE_STATE_UNKNOWN);
        }
        if (model->image) {
          auto [cached, fresh] = pngs.try_emplace(model->image.get());
          if (fresh) {
            cached->second = pngOfImage(*model->image);
          }
          if (!cached->second.empty()) {
            dbusmenu_menuitem_property_set_byte_array(item, DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                                      reinterpret_cast<const guchar*>(cached->second.data()),
                                                      cached->second.size());
          }
        }
        if (GVariant* shortcut = shortcutOf(model->keyEquivalent)) {
          dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT, shortcut);
        }
        if (model->submenu) {
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                         DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
          if (path.size() < kDbusMenuMaxDepth) {
            work.push_back(Level{model->submenu.get(), item, path});
          } else {
            tooDeep = true;
          }
        }
      }
      dbusmenu_menuitem_child_append(level.parent, item);
      g_object_unref(item);  // the parent holds it
      items_.push_back(item);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(&DbusMenuExport::onEvent), this);
      paths_.emplace(dbusmenu_menuitem_get_id(item), std::move(path));
    }
  }
  if (tooDeep) {
    log_.write("Status menu: submenus nested deeper than " + std::to_string(kDbusMenuMaxDepth) +
               " levels are left out");
  }
  if (tooMany) {
    log_.write("Status menu: more than " + std::to_string(kDbusMenuMaxItems) + " items; the rest are left out");
  }
}

void DbusMenuExport::itemImageChanged(const MenuItem& model) {
  if (!menu_) {
    return;
  }
  std::optional<std::string> png;
  for (DbusmenuMenuitem* item : items_) {
    auto path = paths_.find(dbusmenu_menuitem_get_id(item));
    if (path == paths_.end() || menu_->itemAtPath(path->second) != &model) {
      continue;
    }
    if (!png) {
      png = model.image ? pngOfImage(*model.image) : std::string();
    }
    if (png->empty()) {
      dbusmenu_menuitem_property_remove(item, DBUSMENU_MENUITEM_PROP_ICON_DATA);
    } else {
      dbusmenu_menuitem_property_set_byte_array(item, DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                                reinterpret_cast<const guchar*>(png->data()), png->size());
    }
  }
}

int DbusMenuExport::idForPath(const std::vector<size_t>& path) const {
  for (const auto& [id, itemPath] : paths_) {
    if (itemPath == path) {
      return id;
    }
  }
  return -1;
}

int DbusMenuExport::onEvent(DbusmenuMenuitem* item, const char* name, GVariant*, unsigned, void* data) {
  auto* self = static_cast<DbusMenuExport*>(data);
  if (name == nullptr) {
    return TRUE;
  }
  // Host code runs from the main loop, never inside the library's emission:
  // it may replace the very tree the event came from.
  self->pending_.push_back(Event{self->generation_, dbusmenu_menuitem_get_id(item), name});
  if (self->idleSource_ == 0) {
    self->idleSource_ = g_idle_add(&DbusMenuExport::onIdle, self);
  }
  return TRUE;
}

int DbusMenuExport::onIdle(void* data) {
  auto* self = static_cast<DbusMenuExport*>(data);
  self->idleSource_ = 0;
  std::vector<Event> events = std::move(self->pending_);
  self->pending_.clear();
  const std::shared_ptr<Alive> alive = self->alive_;
  for (const Event& event : events) {
    self->handle(event);
    if (!alive->alive) {
      break;  // a callback destroyed the export
    }
  }
  return G_SOURCE_REMOVE;
}

void DbusMenuExport::startQuietTimer() {
  stopQuietTimer();
  quietSource_ = g_timeout_add(static_cast<unsigned>(quietLimit.count()), &DbusMenuExport::onQuiet, this);
}

void DbusMenuExport::stopQuietTimer() {
  if (quietSource_ != 0) {
    g_source_remove(quietSource_);
    quietSource_ = 0;
  }
}

int DbusMenuExport::onQuiet(void* data) {
  auto* self = static_cast<DbusMenuExport*>(data);
  self->quietSource_ = 0;
  self->closeBecause("no menu events for " + std::to_string(self->quietLimit.count() / 1000) + " s");
  return G_SOURCE_REMOVE;
}

void DbusMenuExport::closeBecause(const std::string& why) {
  if (!open_) {
    return;
  }
  log_.write("Status menu: " + why + "; it counts as closed");
  closeMenu();
}

void DbusMenuExport::closeMenu() {
  stopQuietTimer();
  open_ = false;
  closeTold_ = true;
  const std::shared_ptr<Alive> alive = alive_;
  if (std::function<void()> closed = onClosed) {
    closed();
    if (!alive->alive) {
      return;
    }
  }
  if (std::shared_ptr<Menu> menu = menu_; menu && menu->delegate) {
    menu->delegate->menuDidClose(*menu);
  }
}

void DbusMenuExport::dismiss() {
  if (open_) {
    closeMenu();
  }
}

void DbusMenuExport::handle(const Event& event) {
  const std::shared_ptr<Alive> alive = alive_;
  if (open_) {
    startQuietTimer();  // the panel still shows the menu
  }
  if (event.name == DBUSMENU_MENUITEM_EVENT_OPENED) {
    if (event.id != kRootId) {
      return;  // a submenu opening inside the open menu
    }
    if (open_) {
      closeBecause("the panel opened the menu again without closing it");
      if (!alive->alive) {
        return;
      }
    }
    open_ = true;
    closeTold_ = false;
    closedByRebuild_ = false;
    closedByPanel_ = false;
    startQuietTimer();
    if (std::shared_ptr<Menu> menu = menu_; menu && menu->delegate) {
      menu->delegate->menuWillOpen(*menu);
    }
    if (std::function<void()> opened = onOpened) {
      opened();
    }
  } else if (event.name == DBUSMENU_MENUITEM_EVENT_CLOSED) {
    if (event.id == kRootId && !closeTold_) {
      closedByPanel_ = true;
      closeMenu();
    }
  } else if (event.name == DBUSMENU_MENUITEM_EVENT_ACTIVATED) {
    if (event.generation != generation_ || !menu_) {
      return;  // the menu was replaced since the click
    }
    auto found = paths_.find(event.id);
    if (found == paths_.end()) {
      return;
    }
    const std::vector<size_t> path = found->second;
    const std::shared_ptr<Menu> menu = menu_;
    const MenuItem* item = menu->itemAtPath(path);
    if (item == nullptr || !canBeChosen(*item)) {
      return;
    }
    // As on a desktop, the menu is gone before the chosen item's action
    // runs; a menu told closed when it was rebuilt, or by the panel's
    // "closed" just before this click (some panels send it first), is not
    // told again.
    const bool closedByRebuild = std::exchange(closedByRebuild_, false);
    const bool closedByPanel = std::exchange(closedByPanel_, false);
    if (!closedByRebuild && !closedByPanel) {
      closeMenu();
      if (!alive->alive) {
        return;
      }
    }
    menu->performActionForItemAtPath(path);
  }
}

}  // namespace quillet::desktop
