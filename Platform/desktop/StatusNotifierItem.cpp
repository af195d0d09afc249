/*
 * Publishes status items as objects on the session bus, answers the panel's property reads from
 * their fields, and turns its method calls into actions or pop-up menus. Setters store a value and
 * then signal the change; the icon is drawn later, from an idle source or when it is read. Items
 * share their bar's SniBarState, and all items of the process share one connection and one set of
 * object paths. Callbacks reach an item only through its Link, which is cleared before the item
 * leaves the bus, so late calls find nothing. Everything here expects the main thread.
 */
#include "Platform/desktop/StatusNotifierItem.h"

#include <unistd.h>

#include <atomic>
#include <gio/gio.h>
#include <set>

#include "Library/Utf8.h"

namespace quillet::desktop {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Used only when the host passes no function for the double-click time.
constexpr int kDefaultDoubleClickMilliseconds = 400;

// GDBus lets through only the calls and reads described here. A property added here also needs its
// branch in property(), unless an empty string is the right answer for it.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewMenu"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

// Null when the XML does not parse; exportOnBus then returns before registering anything.
GDBusInterfaceInfo* itemInterfaceInfo() {
  // Parsed once and kept for the life of the process, like the interface.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node != nullptr ? node->interfaces[0] : nullptr;
}

// Items of this process, counted across bars: the bus name must not repeat.
std::atomic<int> gItemsOfProcess{0};
// Object paths the items of this process hold on the shared connection (main thread only).
std::set<std::string> gItemPathsInUse;

// Naming the array type up front lets an empty list still make a valid, empty a(iiay). The pixel
// bytes are copied, so the result does not depend on the vector.
GVariant* pixmapsVariant(const std::vector<IconPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const IconPixmap& pixmap : pixmaps) {
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1));
  }
  return g_variant_builder_end(&builder);
}

// Texts go out as D-Bus strings, which must be valid UTF-8.
GVariant* textVariant(const std::string& text) { return g_variant_new_string(makeValidUtf8(text).c_str()); }

}  // namespace

// Held by the bar and by each of its items, so the bus connection lasts until the last of them is
// gone, even when items outlive the bar.
struct SniBarState {
  SniBarState(RunLoop& loop, SystemLog& systemLog, MenuPopper& menuPopper, std::string id,
              std::function<int()> doubleClick)
      : runLoop(loop),
        log(systemLog),
        popper(menuPopper),
        itemId(std::move(id)),
        doubleClickMilliseconds(std::move(doubleClick)) {}
  ~SniBarState() {
    if (connection != nullptr) {
      g_object_unref(connection);
    }
  }
  // A copy would release the same connection reference twice.
  SniBarState(const SniBarState&) = delete;
  SniBarState& operator=(const SniBarState&) = delete;

  RunLoop& runLoop;
  SystemLog& log;
  MenuPopper& popper;
  std::string itemId;
  std::function<int()> doubleClickMilliseconds;
  // A reference owned here, or null without a session bus; items then keep their values but export
  // nothing.
  GDBusConnection* connection = nullptr;
  // Looked up at each right click, so a handler installed later also serves items already made.
  std::function<void(StatusItem&)> rightMouseDownHandler;
  /// Off once the bar is gone: the popper may then be gone too.
  bool barAlive = true;
};

// What bus callbacks and posted work hold instead of the item: the item
// clears it when it leaves the bus or is destroyed.
struct SniStatusItem::Link {
  // Null from the moment the item is removed, though the object itself may live on with its owner.
  SniStatusItem* item = nullptr;
  // Tells a member function that has just run host code whether `this` still exists. A null `item`
  // cannot tell it that, since remove() clears that on a living object.
  bool destroyed = false;
};

// The link and the names must be set before exportOnBus, which hands them to GLib. The icon starts
// as one empty pixmap, so a read before the first drawing still has something to return.
SniStatusItem::SniStatusItem(std::shared_ptr<SniBarState> bar, int number, double length)
    : bar_(std::move(bar)), link_(std::make_shared<Link>()), number_(number), length_(length) {
  link_->item = this;
  busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(number_);
  objectPath_ = kStatusNotifierItemPath;
  menuPath_ = "/MenuBar/" + std::to_string(number_);
  icon_ = {emptyPixmap()};
  exportOnBus();
}

// The link is cleared first, so work already queued finds no item. After an earlier remove() the
// ids are 0 and unexport() has nothing left to release.
SniStatusItem::~SniStatusItem() {
  link_->item = nullptr;
  link_->destroyed = true;
  removed_ = true;
  unexport();
}

namespace {

// Bus callbacks get a heap copy of the link, freed by GLib's destroy notify.
void* linkData(const std::shared_ptr<void>& link) { return new std::shared_ptr<void>(link); }
// Drops one reference to the Link, which therefore lives as long as some callback can still
// receive it.
void freeLinkData(void* data) { delete static_cast<std::shared_ptr<void>*>(data); }

}  // namespace

// Valid only for data made by linkData() from a Link, because the casts check nothing. The result
// may be null, and callers must test it.
SniStatusItem* SniStatusItem::itemOf(void* data) {
  return static_cast<Link*>(static_cast<std::shared_ptr<void>*>(data)->get())->item;
}

// The order matters: the object is registered first, then the bus name is taken, then the watcher
// is looked for, so a panel told of the item finds it in place. Each of the three gets its own
// copy of the link, since each frees its data separately.
void SniStatusItem::exportOnBus() {
  GDBusConnection* connection = bar_->connection;
  GDBusInterfaceInfo* info = itemInterfaceInfo();
  if (connection == nullptr || info == nullptr) {
    return;
  }
  static const GDBusInterfaceVTable vtable = {&SniStatusItem::onMethodCall, &SniStatusItem::onGetProperty, nullptr, {}};
  const std::shared_ptr<void> link = link_;
  // The connection is shared, and object paths are the connection's: while
  // another item of this process holds the usual path, this one goes to a
  // path of its own, which the watcher is then given. Asking first, rather
  // than trying, matters: a failed registration does not free its data.
  if (gItemPathsInUse.count(kStatusNotifierItemPath) != 0) {
    // Item 2, made while item 1 holds the usual path, goes to /StatusNotifierItem/2.
    objectPath_ = std::string(kStatusNotifierItemPath) + "/" + std::to_string(number_);
  }
  GError* error = nullptr;
  registrationId_ = g_dbus_connection_register_object(connection, objectPath_.c_str(), info, &vtable, linkData(link),
                                                      &freeLinkData, &error);
  if (registrationId_ != 0) {
    gItemPathsInUse.insert(objectPath_);
  }
  // The ids stay 0, which later makes emitSignal and emitPropertiesChanged drop what they are
  // given.
  if (registrationId_ == 0) {
    bar_->log.write(std::string("Status item: cannot export ") + objectPath_ + " on the session bus (" +
                    (error ? error->message : "unknown error") + "); the item is not shown");
    g_clear_error(&error);
    return;
  }
  // Without queueing, a name already taken is reported at once through the name-lost callback. The
  // item stays exported and the failure is only logged.
  ownerId_ = g_bus_own_name_on_connection(
      connection, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
      [](GDBusConnection*, const char* name, void* data) {
        if (SniStatusItem* self = itemOf(data)) {
          self->bar_->log.write(std::string("Status item: the bus name ") + name + " could not be owned");
        }
      },
      linkData(link), &freeLinkData);
  // The first callback runs when a watcher is already present and again each time one appears, so
  // the item registers anew after a panel restarts.
  watcherId_ = g_bus_watch_name_on_connection(
      connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, void* data) {
        if (auto* self = itemOf(data)) {
          self->registerWithWatcher();
        }
      },
      [](GDBusConnection*, const char*, void* data) {
        // A panel that has gone can no longer report its menu as closed, so the close is made
        // here. The callback also runs when there was no watcher to begin with, possibly before
        // there is any menu export.
        if (auto* self = itemOf(data); self && self->export_) {
          self->export_->closeBecause("the panel left the bus");
        }
      },
      linkData(link), &freeLinkData);
}

// Each id is zeroed as it is released, so a second call does no harm. The watch ends before the
// object goes, so a watcher appearing late cannot register an item that is being taken down.
void SniStatusItem::unexport() {
  if (iconUpdate_ != 0) {
    g_source_remove(iconUpdate_);
    iconUpdate_ = 0;
  }
  export_.reset();
  GDBusConnection* connection = bar_->connection;
  if (watcherId_ != 0) {
    g_bus_unwatch_name(watcherId_);
    watcherId_ = 0;
  }
  if (ownerId_ != 0) {
    g_bus_unown_name(ownerId_);
    ownerId_ = 0;
  }
  if (registrationId_ != 0 && connection != nullptr) {
    g_dbus_connection_unregister_object(connection, registrationId_);
    registrationId_ = 0;
    // The path becomes free for the next item made; existing items keep theirs. An item whose
    // registration failed never gets here, so it cannot release a path held by another.
    gItemPathsInUse.erase(objectPath_);
  }
}

void SniStatusItem::registerWithWatcher() {
  GDBusConnection* connection = bar_->connection;
  if (connection == nullptr || registrationId_ == 0) {
    return;
  }
  // Watchers take either a bus name (whose object is at the usual path) or
  // an object path on the caller's connection.
  const std::string service = objectPath_ == kStatusNotifierItemPath ? busName_ : objectPath_;
  // The call is asynchronous, so a slow panel does not hold up the main loop. The item may be gone
  // when the reply comes, hence a link of its own. The first item sends its bus name; one at
  // /StatusNotifierItem/2 sends that path.
  g_dbus_connection_call(
      connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, void* data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
          g_variant_unref(reply);
        }
        SniStatusItem* self = itemOf(data);
        // Logged once per item, however often watchers come and go.
        if (error != nullptr && self != nullptr && !self->registerErrorLogged_) {
          self->registerErrorLogged_ = true;
          self->bar_->log.write(std::string("Status item: the status notifier watcher refused the item (") +
                                error->message + "); the panel may not show it");
        }
        g_clear_error(&error);
        // Unlike the registrations above, a method call has no destroy notify, so the callback
        // frees its own data.
        freeLinkData(data);
      },
      linkData(link_));
}

std::string SniStatusItem::displayTitle() const { return attributedTitle_ ? attributedTitle_->plainText() : title_; }

// The styled title has to go, or displayTitle() would go on preferring it.
void SniStatusItem::setTitle(const std::string& title) {
  title_ = title;
  attributedTitle_.reset();
  titleChanged();
}

// title_ is kept in step because the icon drawing is given both forms.
void SniStatusItem::setAttributedTitle(const StyledText& title) {
  attributedTitle_ = title;
  title_ = title.plainText();
  titleChanged();
}

// The tool tip is announced as well, since its heading is the title. The label goes out twice, as
// the text and as the guide.
void SniStatusItem::titleChanged() {
  refreshIcon();
  const std::string label = displayTitle();
  emitSignal("NewTitle", nullptr);
  emitSignal("NewToolTip", nullptr);
  emitSignal("XAyatanaNewLabel", g_variant_new("(@s@s)", textVariant(label), textVariant(label)));
  emitPropertiesChanged({"Title", "ToolTip", "XAyatanaLabel", "XAyatanaLabelGuide"});
}

void SniStatusItem::setToolTip(const std::string& toolTip) {
  toolTip_ = toolTip;
  emitSignal("NewToolTip", nullptr);
  emitPropertiesChanged({"ToolTip"});
}

void SniStatusItem::setImage(std::shared_ptr<Image> image) {
  image_ = std::move(image);
  refreshIcon();
}

void SniStatusItem::setAlternateImage(std::shared_ptr<Image> image) {
  alternateImage_ = std::move(image);
  refreshIcon();
}

// Marks the icon as out of date even when no drawing is scheduled, so a later read still redraws
// it. At most one idle source waits at a time, and none is added after removal.
void SniStatusItem::refreshIcon() {
  iconStale_ = true;
  if (iconUpdate_ != 0 || removed_) {
    return;
  }
  // Drawing waits for the main loop's other work: the item's registration
  // and the bus calls go first, and several changes in one turn (a title,
  // then an image) are drawn once, as the last of them leaves the icon.
  iconUpdate_ = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](void* data) -> gboolean {
        if (SniStatusItem* self = itemOf(data)) {
          // The source ends when this callback returns. Were its id kept, no later change would
          // schedule a drawing, and unexport() would try to remove a source that no longer exists.
          self->iconUpdate_ = 0;
          self->updateIcon();
        }
        return G_SOURCE_REMOVE;
      },
      linkData(link_), &freeLinkData);
}

// Reached from the idle source and from reads of the pixmaps; whichever comes first clears the
// flag and the other does nothing. An open menu's alternate image wins over the image, and the
// title is drawn only when there is neither.
void SniStatusItem::updateIcon() {
  if (!iconStale_) {
    return;
  }
  iconStale_ = false;
  std::vector<IconPixmap> icon;
  const bool showsAlternate = isHighlighted() && alternateImage_;
  if (showsAlternate) {
    icon = imagePixmaps(*alternateImage_);
  } else if (image_) {
    icon = imagePixmaps(*image_);
  } else {
    icon = titlePixmaps(title_, attributedTitle_);
  }
  // Keeps icon_ from ever being empty, whatever the drawing returned.
  if (icon.empty()) {
    icon.push_back(emptyPixmap());
  }
  iconShowsAlternate_ = showsAlternate;
  // Panels are not told to read the icon again when the pixels are the same, as after a new title
  // on an item that shows an image.
  if (icon == icon_) {
    return;
  }
  icon_ = std::move(icon);
  emitSignal("NewIcon", nullptr);
  emitPropertiesChanged({"IconPixmap"});
}

// A first menu creates the export; a later one replaces the content of the same export, so the
// menu path stays the same. Without a bus, or after removal, the menu is only stored.
void SniStatusItem::setMenu(std::shared_ptr<Menu> menu) {
  menu_ = std::move(menu);
  if (!menu_) {
    if (export_) {
      // A menu the panel still shows goes with its tree; nothing of it can
      // be chosen any more.
      export_->closeBecause("the menu was removed while it was open");
      // From here on the Menu property has no value. The open flag is reset here as well, so that
      // the alternate image cannot stay on once the export is gone.
      export_.reset();
      exportOpen_ = false;
      refreshIcon();
    }
  } else if (bar_->connection != nullptr && !removed_) {
    if (!export_) {
      export_ = std::make_unique<DbusMenuExport>(menuPath_, bar_->log);
      const std::shared_ptr<Link> link = link_;
      // Both callbacks hold the link instead of the item, so they do nothing once it has been
      // removed.
      export_->onOpened = [link] {
        if (SniStatusItem* self = link->item) {
          self->exportOpen_ = true;
          self->refreshIcon();
        }
      };
      export_->onClosed = [link] {
        if (SniStatusItem* self = link->item) {
          self->exportOpen_ = false;
          self->refreshIcon();
        }
      };
    }
    export_->setMenu(menu_);
  }
  // Sent in all cases, because setting or clearing the menu changes both properties.
  emitSignal("NewMenu", nullptr);
  emitPropertiesChanged({"Menu", "ItemIsMenu"});
}

void SniStatusItem::menuItemImageChanged(const MenuItem& item) {
  if (export_) {
    export_->itemImageChanged(item);
  }
}

// The id tells one pop-up from the next. Opening a menu closes the one shown, so when pop-up 2
// replaces pop-up 1 of the same item, the first one's callback arrives with id 1 while popUpId_ is
// 2. It is ignored, and the item stays highlighted for the menu now open.
void SniStatusItem::openPopUp(std::shared_ptr<Menu> menu) {
  if (!bar_->barAlive) {
    return;
  }
  popUpOpen_ = true;
  const uint64_t id = ++popUpId_;
  refreshIcon();
  const std::shared_ptr<Link> link = link_;
  bar_->popper.popUpAtPointer(std::move(menu), [link, id] {
    SniStatusItem* self = link->item;
    if (self != nullptr && self->popUpId_ == id) {
      self->popUpOpen_ = false;
      self->refreshIcon();
    }
  });
}

void SniStatusItem::popUpStatusItemMenu(std::shared_ptr<Menu> menu) {
  if (!removed_ && menu) {
    openPopUp(std::move(menu));
  }
}

void SniStatusItem::activate() {
  if (removed_) {
    return;
  }
  // A click that opens the menu is not recorded, so it never counts as the first half of a double
  // click.
  if (menu_) {
    openPopUp(menu_);
    return;
  }
  const double now = bar_->runLoop.now();
  const int milliseconds =
      bar_->doubleClickMilliseconds ? bar_->doubleClickMilliseconds() : kDefaultDoubleClickMilliseconds;
  // now() is in seconds, the limit in milliseconds. With a limit of 400, clicks at 0, 0.3 and 0.5
  // s make one double click, at 0.3; the third starts a new pair though only 200 ms have passed.
  const bool isDouble = lastActivate_ && (now - *lastActivate_) * 1000.0 <= milliseconds;
  // The click after a double click starts a new pair.
  lastActivate_ = isDouble ? std::nullopt : std::optional<double>(now);
  const std::shared_ptr<Link> link = link_;
  if (Action action = action_) {  // a copy: the action may replace the item's actions or remove the item
    action();
    // The order of the tests matters: removed_ is a member and may be read only once the item is
    // known to exist.
    if (link->destroyed || removed_) {
      return;
    }
  }
  if (isDouble) {
    // Read only now, so a double action that the action has just set or cleared is respected. It
    // is copied for the same reason as the action.
    if (Action action = doubleAction_) {
      action();
    }
  }
}

// An installed handler takes the click even when the item has a menu. It is copied because it may
// install another while it runs, and nothing of the item is touched after it, since it may also
// have destroyed the item.
void SniStatusItem::contextMenu() {
  if (removed_) {
    return;
  }
  if (bar_->rightMouseDownHandler) {
    std::function<void(StatusItem&)> handler = bar_->rightMouseDownHandler;
    handler(*this);
    return;
  }
  if (menu_) {
    openPopUp(menu_);
  }
}

// Closing a menu runs host code, which may call this again or drop the last reference to the item.
// Setting removed_ first ends a repeated call at once, and the local link outlives the item, so
// `destroyed` can be read after each close.
void SniStatusItem::remove() {
  if (removed_) {
    return;
  }
  removed_ = true;
  const std::shared_ptr<Link> link = link_;
  link_->item = nullptr;
  // A menu hanging from the item goes with it, and its delegate is told.
  if (popUpOpen_ && bar_->barAlive) {
    popUpOpen_ = false;
    // popUpOpen_ shows that the open menu came from this item; without that test another item's
    // menu would be closed. The flag is cleared by hand because the popper's callback no longer
    // finds the item.
    bar_->popper.closeMenu();
    if (link->destroyed) {
      return;
    }
  }
  if (export_) {
    export_->dismiss();
    if (link->destroyed) {
      return;
    }
  }
  // Skipped above when the item was destroyed, as its destructor has then already done this.
  unexport();
}

// Takes over `parameters` in both cases: GLib consumes the floating value when emitting, and
// otherwise it is sunk and released here. Callers can thus build it without first checking for a
// bus.
void SniStatusItem::emitSignal(const char* name, GVariant* parameters) {
  if (registrationId_ == 0) {
    if (parameters != nullptr) {
      g_variant_unref(g_variant_ref_sink(parameters));
    }
    return;
  }
  g_dbus_connection_emit_signal(bar_->connection, nullptr, objectPath_.c_str(), kItemInterface, name, parameters,
                                nullptr);
}

void SniStatusItem::emitPropertiesChanged(std::initializer_list<const char*> names) {
  if (registrationId_ == 0) {
    return;
  }
  // Only names: IconPixmap is large, and panels read what they need again.
  GVariantBuilder invalidated;
  g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
  for (const char* name : names) {
    g_variant_builder_add(&invalidated, "s", name);
  }
  // The null stands for an empty map of changed values, and the message consumes the builder. A
  // panel has to fetch each named property again.
  g_dbus_connection_emit_signal(bar_->connection, nullptr, objectPath_.c_str(), "org.freedesktop.DBus.Properties",
                                "PropertiesChanged", g_variant_new("(sa{sv}as)", kItemInterface, nullptr, &invalidated),
                                nullptr);
}

// Returns a floating value for GDBus to take, or null for Menu alone. What it returns must match
// the type the introspection XML declares.
GVariant* SniStatusItem::property(const char* name) const {
  const std::string_view property(name);
  if (property == "Category") {
    return g_variant_new_string("ApplicationStatus");
  }
  if (property == "Id") {
    return textVariant(bar_->itemId);
  }
  if (property == "Title" || property == "XAyatanaLabel" || property == "XAyatanaLabelGuide") {
    return textVariant(displayTitle());
  }
  if (property == "Status") {
    return g_variant_new_string("Active");
  }
  if (property == "WindowId") {
    return g_variant_new_int32(0);
  }
  if (property == "IconPixmap") {
    return pixmapsVariant(icon_);
  }
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") {
    return pixmapsVariant({});
  }
  if (property == "ToolTip") {
    return g_variant_new("(s@a(iiay)@s@s)", "", pixmapsVariant({}), textVariant(displayTitle()), textVariant(toolTip_));
  }
  if (property == "Menu") {
    // Both are needed: without a bus the item keeps its menu but has no export.
    return menu_ && export_ ? g_variant_new_object_path(menuPath_.c_str()) : nullptr;
  }
  if (property == "ItemIsMenu") {
    return g_variant_new_boolean(menu_ != nullptr);
  }
  // IconThemePath, IconName, OverlayIconName, AttentionIconName, AttentionMovieName.
  return g_variant_new_string("");
}

// GDBus requires an error to be set whenever null is returned, so both null cases set one.
GVariant* SniStatusItem::onGetProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                       GError** error, void* data) {
  SniStatusItem* self = itemOf(data);
  if (self == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "The status item has been removed");
    return nullptr;
  }
  if (std::string_view(name) == "IconPixmap") {
    // A change waiting to be drawn is drawn now: what the panel reads is
    // never an icon the item no longer shows.
    self->updateIcon();
  }
  GVariant* value = self->property(name);
  if (value == nullptr) {
    // Only Menu, while there is none (GetAll leaves it out).
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "The status item has no menu");
  }
  return value;
}

// The reply goes out before any work, so the panel does not wait for a menu or an action. An empty
// reply fits all the methods, as none declares an output. The link is copied because `data` is
// freed along with the registration.
void SniStatusItem::onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                                 GDBusMethodInvocation* invocation, void* data) {
  const std::shared_ptr<Link> link = std::static_pointer_cast<Link>(*static_cast<std::shared_ptr<void>*>(data));
  g_dbus_method_invocation_return_value(invocation, nullptr);
  SniStatusItem* self = link->item;
  if (self == nullptr) {
    return;
  }
  const std::string_view name(method);
  // Host code runs after this dispatch, from the run loop: it may remove
  // the item, and with it the object this call came to.
  if (name == "Activate") {
    // The item is looked up again when the posted work runs, since it may have been removed in
    // between.
    self->bar_->runLoop.post([link] {
      if (SniStatusItem* item = link->item) {
        item->activate();
      }
    });
  } else if (name == "ContextMenu") {
    self->bar_->runLoop.post([link] {
      if (SniStatusItem* item = link->item) {
        item->contextMenu();
      }
    });
  }
  // SecondaryActivate, Scroll and ProvideXdgActivationToken: nothing to do.
}

// Asks GLib for the process's shared session connection and waits for the answer. The reference
// received belongs to the shared state, whose destructor releases it.
SniStatusBar::SniStatusBar(RunLoop& runLoop, SystemLog& log, MenuPopper& popper, std::string itemId,
                           std::function<int()> doubleClickMilliseconds)
    : state_(
          std::make_shared<SniBarState>(runLoop, log, popper, std::move(itemId), std::move(doubleClickMilliseconds))) {
  GError* error = nullptr;
  state_->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (state_->connection == nullptr) {
    log.write(std::string("Status item: no session bus (") + (error ? error->message : "unknown error") +
              "); the status item is not shown");
    g_clear_error(&error);
  }
}

// Items may outlive the bar. From now on they open no pop-ups and do not ask the popper to close
// one.
SniStatusBar::~SniStatusBar() { state_->barAlive = false; }

bool SniStatusBar::hasBus() const { return state_->connection != nullptr; }

// Numbers start at 1 and are not reused after an item is removed, so a new item never takes an
// earlier one's bus name or menu path.
std::shared_ptr<StatusItem> SniStatusBar::statusItemWithLength(double length) {
  ++itemsMade_;
  return std::make_shared<SniStatusItem>(state_, ++gItemsOfProcess, length);
}

// An item of another kind is ignored. The caller's pointer stays valid: the item still accepts
// changes but sends nothing.
void SniStatusBar::removeStatusItem(StatusItem& item) {
  if (auto* sniItem = dynamic_cast<SniStatusItem*>(&item)) {
    sniItem->remove();
  }
}

// Applies to all items of this bar, including those already made. An empty function brings back
// the item's own menu on a right click.
bool SniStatusBar::replaceRightMouseDownHandling(std::function<void(StatusItem& item)> handler) {
  state_->rightMouseDownHandler = std::move(handler);
  return true;
}

}  // namespace quillet::desktop
