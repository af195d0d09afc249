#include "Platform/desktop/GtkMenus.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <utility>

#include "Library/Utf8.h"
#include "Platform/desktop/PangoText.h"

namespace quillet::desktop {

namespace {

constexpr const char* kPathKey = "quillet-menu-item-path";

// What an item's "activate" handler needs. Freed with the handler, which
// GTK drops when the item is destroyed, so it never outlives the item.
struct ItemLink {
  std::shared_ptr<const GtkMenuItemActivated> activated;
  std::vector<size_t> path;
};

void freeItemLink(void* link, GClosure*) { delete static_cast<ItemLink*>(link); }

void freePath(void* path) { delete static_cast<std::vector<size_t>*>(path); }

void onItemActivate(GtkMenuItem*, void* data) {
  const auto* link = static_cast<const ItemLink*>(data);
  if (link->activated && *link->activated) {
    (*link->activated)(link->path);
  }
}

// A label takes a C string: a title ends at its first NUL.
std::string validUtf8(const std::string& text) { return makeValidUtf8(text.c_str()); }

// The image at its display size, none when its pixels do not make an image.
GtkWidget* imageWidget(const Image& image, SystemLog& log) {
  const int width = image.pixelWidth();
  const int height = image.pixelHeight();
  const std::vector<uint8_t>& rgba = image.rgba();
  if (width <= 0 || height <= 0 || width > (1 << 16) || height > (1 << 16) ||
      rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    log.write("menu: an item's image has no valid pixels (" + image.source() + "); shown without it");
    return nullptr;
  }
  double displayWidth = image.size().width;
  double displayHeight = image.size().height;
  if (!std::isfinite(displayWidth) || !std::isfinite(displayHeight) || displayWidth < 0.5 || displayHeight < 0.5) {
    return nullptr;  // drawn at no size at all
  }
  const double largest = std::max(displayWidth, displayHeight);
  if (largest > kGtkMenuMaxImageSide) {
    displayWidth = displayWidth * kGtkMenuMaxImageSide / largest;
    displayHeight = displayHeight * kGtkMenuMaxImageSide / largest;
  }
  const int drawnWidth = std::max(1, static_cast<int>(std::lround(displayWidth)));
  const int drawnHeight = std::max(1, static_cast<int>(std::lround(displayHeight)));

  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  if (pixbuf == nullptr) {
    return nullptr;
  }
  if (drawnWidth != width || drawnHeight != height) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, drawnWidth, drawnHeight, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = scaled;
    if (pixbuf == nullptr) {
      return nullptr;
    }
  }
  GtkWidget* widget = gtk_image_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  return widget;
}

// keyEquivalent names one character, pressed with the primary modifier
// (Ctrl here); an upper-case letter adds Shift.
bool acceleratorOf(const std::string& key, guint& keyval, GdkModifierType& modifiers) {
  if (key.empty() || !g_utf8_validate(key.c_str(), static_cast<gssize>(key.size()), nullptr) ||
      g_utf8_strlen(key.c_str(), static_cast<gssize>(key.size())) != 1) {
    return false;
  }
  const gunichar character = g_utf8_get_char(key.c_str());
  if (!g_unichar_isgraph(character)) {
    return false;
  }
  keyval = gdk_unicode_to_keyval(g_unichar_tolower(character));
  modifiers = GDK_CONTROL_MASK;
  if (g_unichar_isupper(character)) {
    modifiers = static_cast<GdkModifierType>(modifiers | GDK_SHIFT_MASK);
  }
  return keyval != 0;
}

GtkWidget* labelWidget(const MenuItem& item, SystemLog& log) {
  guint keyval = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
  const bool accelerated = acceleratorOf(item.keyEquivalent, keyval, modifiers);
  GtkWidget* label = accelerated ? gtk_accel_label_new("") : gtk_label_new("");
  bool marked = false;
  if (item.attributedTitle) {
    const std::string markup = pangoMarkupFromStyledText(*item.attributedTitle);
    GError* error = nullptr;
    if (pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, &error)) {
      gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
      marked = true;
    } else {
      log.write(std::string("menu: a styled item title could not be shown with its styles: ") +
                (error != nullptr ? error->message : "bad markup"));
      g_clear_error(&error);
    }
  }
  if (!marked) {
    // Plain text: no mnemonic, so "_" and "&" show as themselves.
    gtk_label_set_text(GTK_LABEL(label), validUtf8(item.displayTitle()).c_str());
  }
  gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  if (accelerated) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval, modifiers);
  }
  return label;
}

// One level of the model being built: where its items go, and its chain of
// parents, which catches a submenu that holds one of its own ancestors.
struct Level {
  const Menu* model;
  GtkWidget* shell;
  std::vector<size_t> path;
  size_t depth;
  size_t parent;  // index into the levels; the root is its own parent
};

bool isAncestor(const std::vector<Level>& levels, size_t level, const Menu* model) {
  while (true) {
    if (levels[level].model == model) {
      return true;
    }
    if (levels[level].parent == level) {
      return false;
    }
    level = levels[level].parent;
  }
}

}  // namespace

GtkWidget* buildGtkMenu(const Menu& menu, SystemLog& log, GtkMenuItemActivated activated) {
  auto shared = std::make_shared<const GtkMenuItemActivated>(std::move(activated));
  GtkWidget* root = gtk_menu_new();
  g_object_ref_sink(root);

  std::vector<Level> levels;
  levels.push_back(Level{&menu, root, {}, 0, 0});
  std::vector<size_t> pending{0};
  size_t built = 0;
  bool reportedDepth = false;
  bool reportedCycle = false;
  bool reportedCount = false;

  while (!pending.empty()) {
    const size_t index = pending.back();
    pending.pop_back();
    // Copied: pushing new levels below may move the vector.
    const Level level = levels[index];
    for (size_t i = 0; i < level.model->items.size(); ++i) {
      const MenuItem* item = level.model->items[i].get();
      if (item == nullptr) {
        continue;
      }
      if (built >= kGtkMenuMaxItems) {
        if (!reportedCount) {
          log.write("menu: more than " + std::to_string(kGtkMenuMaxItems) + " items; the rest are not shown");
          reportedCount = true;
        }
        break;
      }
      ++built;
      std::vector<size_t> path = level.path;
      path.push_back(i);

      if (item->isSeparatorItem) {
        GtkWidget* separator = gtk_separator_menu_item_new();
        gtk_widget_show(separator);
        gtk_menu_shell_append(GTK_MENU_SHELL(level.shell), separator);
        continue;
      }

      const bool checked = item->state == kMenuItemStateOn || item->state == kMenuItemStateMixed;
      GtkWidget* widget = checked ? gtk_check_menu_item_new() : gtk_menu_item_new();
      if (checked) {
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->state == kMenuItemStateOn);
        gtk_check_menu_item_set_inconsistent(GTK_CHECK_MENU_ITEM(widget), item->state == kMenuItemStateMixed);
      }
      GtkWidget* label = labelWidget(*item, log);
      GtkWidget* image = item->image ? imageWidget(*item->image, log) : nullptr;
      if (image != nullptr) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(widget), box);
      } else {
        gtk_container_add(GTK_CONTAINER(widget), label);
      }

      bool sensitive = item->enabled;
      if (level.model->autoenablesItems && !item->action && !item->submenu) {
        sensitive = false;
      }
      if (item->submenu) {
        const Menu* submodel = item->submenu.get();
        if (level.depth + 1 > kGtkMenuMaxDepth) {
          if (!reportedDepth) {
            log.write("menu: submenus nested deeper than " + std::to_string(kGtkMenuMaxDepth) +
                      " levels are not shown");
            reportedDepth = true;
          }
          sensitive = false;
        } else if (isAncestor(levels, index, submodel)) {
          if (!reportedCycle) {
            log.write("menu: a submenu holds one of the menus it is in; it is not shown there");
            reportedCycle = true;
          }
          sensitive = false;
        } else {
          GtkWidget* submenu = gtk_menu_new();
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
          levels.push_back(Level{submodel, submenu, path, level.depth + 1, index});
          pending.push_back(levels.size() - 1);
        }
      } else {
        // Holders of submenus are left without a handler: GTK opens the
        // submenu, and the holder itself is never a choice.
        g_object_set_data_full(G_OBJECT(widget), kPathKey, new std::vector<size_t>(path), freePath);
        g_signal_connect_data(widget, "activate", G_CALLBACK(onItemActivate), new ItemLink{shared, std::move(path)},
                              freeItemLink, static_cast<GConnectFlags>(0));
      }
      gtk_widget_set_sensitive(widget, sensitive);
      gtk_widget_show_all(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(level.shell), widget);
    }
  }
  return root;
}

std::vector<size_t> gtkMenuItemPath(GtkWidget* item) {
  if (item == nullptr) {
    return {};
  }
  const auto* path = static_cast<const std::vector<size_t>*>(g_object_get_data(G_OBJECT(item), kPathKey));
  return path != nullptr ? *path : std::vector<size_t>{};
}

struct GtkMenuPopper::Showing {
  uint64_t id = 0;
  std::shared_ptr<Menu> model;
  std::function<void()> closed;
  GtkWidget* widget = nullptr;  // a reference of our own
  // GTK took the menu down (or it never came up); what is left is finishing.
  bool deactivated = false;
  std::optional<std::vector<size_t>> chosen;
};

GtkMenuPopper::GtkMenuPopper(SystemLog& log) : log_(log) {}

GtkMenuPopper::~GtkMenuPopper() {
  if (finishSource_ != 0) {
    g_source_remove(finishSource_);
    finishSource_ = 0;
  }
  if (showing_) {
    GtkWidget* widget = showing_->widget;
    showing_.reset();
    g_signal_handlers_disconnect_by_data(widget, this);
    if (gtk_widget_get_visible(widget)) {
      gtk_menu_popdown(GTK_MENU(widget));
    }
    discarded_.push_back(widget);
  }
  if (destroySource_ != 0) {
    g_source_remove(destroySource_);
    destroySource_ = 0;
  }
  destroyDiscarded();
}

void GtkMenuPopper::popUpAtPointer(std::shared_ptr<Menu> menu, std::function<void()> closed) {
  show(std::move(menu), true, Point{}, std::move(closed));
}

void GtkMenuPopper::popUpAt(std::shared_ptr<Menu> menu, Point rootPoint, std::function<void()> closed) {
  show(std::move(menu), false, rootPoint, std::move(closed));
}

void GtkMenuPopper::show(std::shared_ptr<Menu> menu, bool atPointer, Point rootPoint, std::function<void()> closed) {
  // The menu shown before is closed first, its delegate told, before the
  // new one exists: the host may release what the old one was shown from.
  // What runs on that closing may itself show a menu, which goes the same
  // way; a host that keeps doing so is cut short.
  for (int round = 0; showing_ && round < 16; ++round) {
    finish();
  }
  if (showing_) {
    log_.write("menu: menus kept opening while the shown one closed; the new menu is not shown");
    return;
  }
  if (!menu) {
    log_.write("menu: asked to show no menu");
    return;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    log_.write("menu: no display to show a menu on");
    return;
  }

  auto showing = std::make_unique<Showing>();
  showing->id = nextShowingId_++;
  showing->model = std::move(menu);
  showing->closed = std::move(closed);
  const uint64_t id = showing->id;
  showing->widget = buildGtkMenu(*showing->model, log_, [this, id](const std::vector<size_t>& path) {
    if (!showing_ || showing_->id != id || showing_->chosen) {
      return;  // a late activation of a menu already finished
    }
    showing_->chosen = path;
    // Activated without GTK's deactivation first (a direct activation): the
    // finishing takes the menu down.
    showing_->deactivated = true;
    scheduleFinish();
  });
  GtkWidget* widget = showing->widget;
  g_signal_connect(widget, "deactivate", G_CALLBACK(onDeactivate), this);
  showing_ = std::move(showing);
  // Told before the menu is up: finish() tells the closing, whatever way the
  // showing ends (a failed grab included).
  if (showing_->model->delegate != nullptr) {
    showing_->model->delegate->menuWillOpen(*showing_->model);
  }

  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  const int scale = std::max(1, gdk_window_get_scale_factor(root));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  GdkRectangle rect{0, 0, 1, 1};
  if (atPointer) {
    // Nothing may have triggered this menu (a D-Bus call, a timer), so
    // there is no event to place it by: the pointer is read from the seat.
    if (pointer != nullptr) {
      gdk_device_get_position(pointer, nullptr, &rect.x, &rect.y);
    }
  } else {
    const double x = std::isfinite(rootPoint.x) ? std::clamp(rootPoint.x, -1e6, 1e6) : 0;
    const double y = std::isfinite(rootPoint.y) ? std::clamp(rootPoint.y, -1e6, 1e6) : 0;
    rect.x = static_cast<int>(std::lround(x / scale));
    rect.y = static_cast<int>(std::lround(y / scale));
  }
  g_object_set(widget, "anchor-hints",
               static_cast<GdkAnchorHints>(GDK_ANCHOR_FLIP | GDK_ANCHOR_SLIDE | GDK_ANCHOR_RESIZE), "rect-anchor-dx", 0,
               "rect-anchor-dy", 0, "menu-type-hint", GDK_WINDOW_TYPE_HINT_POPUP_MENU, nullptr);
  // Placed against the root window, so the point is global whatever window
  // (if any) the request came from. GTK takes the grab's device and time
  // from the triggering event: the current one when GTK is handling one,
  // else a motion of the seat's pointer now.
  GdkEvent* trigger = gtk_get_current_event();
  if (trigger == nullptr) {
    trigger = gdk_event_new(GDK_MOTION_NOTIFY);
    trigger->motion.window = GDK_WINDOW(g_object_ref(root));
    trigger->motion.send_event = TRUE;
    trigger->motion.time = GDK_CURRENT_TIME;
    trigger->motion.x = rect.x;
    trigger->motion.y = rect.y;
    trigger->motion.x_root = rect.x;
    trigger->motion.y_root = rect.y;
    if (pointer != nullptr) {
      gdk_event_set_device(trigger, pointer);
    }
  }
  gtk_menu_popup_at_rect(GTK_MENU(widget), root, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  if (!gtk_widget_get_visible(widget)) {
    // GTK gives up without a pointer grab (another client holds one).
    log_.write("menu: the menu could not be shown (no pointer grab); it is closed");
    showing_->deactivated = true;
    scheduleFinish();
  }
}

void GtkMenuPopper::closeMenu() {
  if (showing_) {
    finish();
  }
}

bool GtkMenuPopper::isShowing() const { return showing_ && !showing_->deactivated; }

GtkWidget* GtkMenuPopper::shownMenu() const { return isShowing() ? showing_->widget : nullptr; }

void GtkMenuPopper::onDeactivate(GtkMenuShell* shell, void* self) {
  auto* popper = static_cast<GtkMenuPopper*>(self);
  if (!popper->showing_ || popper->showing_->widget != GTK_WIDGET(shell)) {
    return;
  }
  // GTK is still inside its own take-down (and the chosen item's
  // "activate" comes next): the closing is finished from the main loop.
  popper->showing_->deactivated = true;
  popper->scheduleFinish();
}

void GtkMenuPopper::scheduleFinish() {
  if (finishSource_ == 0) {
    finishSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, onFinishIdle, this, nullptr);
  }
}

int GtkMenuPopper::onFinishIdle(void* self) {
  auto* popper = static_cast<GtkMenuPopper*>(self);
  popper->finishSource_ = 0;
  try {
    popper->finish();
  } catch (const std::exception& error) {
    // Nothing may unwind through GLib's frames.
    popper->log_.write(std::string("menu: closing a menu failed: ") + error.what());
  }
  return G_SOURCE_REMOVE;
}

void GtkMenuPopper::finish() {
  if (finishSource_ != 0) {
    g_source_remove(finishSource_);
    finishSource_ = 0;
  }
  if (!showing_) {
    return;
  }
  // Taken out first: what runs below may show the next menu.
  std::unique_ptr<Showing> done = std::move(showing_);
  GtkWidget* widget = done->widget;
  done->widget = nullptr;
  g_signal_handlers_disconnect_by_data(widget, this);
  if (gtk_widget_get_visible(widget)) {
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(widget));
    if (gtk_widget_get_visible(widget)) {
      gtk_menu_popdown(GTK_MENU(widget));
    }
  }
  discard(widget);

  if (done->closed) {
    done->closed();
  }
  if (done->model->delegate != nullptr) {
    done->model->delegate->menuDidClose(*done->model);
  }
  if (done->chosen) {
    done->model->performActionForItemAtPath(*done->chosen);
  }
}

void GtkMenuPopper::discard(GtkWidget* menu) {
  discarded_.push_back(menu);
  if (destroySource_ == 0) {
    destroySource_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, onDestroyIdle, this, nullptr);
  }
}

int GtkMenuPopper::onDestroyIdle(void* self) {
  auto* popper = static_cast<GtkMenuPopper*>(self);
  popper->destroySource_ = 0;
  popper->destroyDiscarded();
  return G_SOURCE_REMOVE;
}

void GtkMenuPopper::destroyDiscarded() {
  std::vector<GtkWidget*> widgets;
  widgets.swap(discarded_);
  for (GtkWidget* widget : widgets) {
    gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
}

}  // namespace quillet::desktop
