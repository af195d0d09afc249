/*
 * Plays both sides of a tray conversation over one D-Bus connection: it serves the watcher object
 * that items register with, and calls those items as a panel would. Incoming registrations fill
 * items_, and matching signals are logged as text in signals_. Outgoing calls go through
 * callAndWait, which sends asynchronously and pumps the main context until the reply comes.
 * Nothing is received unless that context runs, so each wait is a pumpUntil over state that the
 * callbacks change. The object is exported from construction on, but the well-known name is held
 * only between start() and stop().
 */
#include "tests/Desktop/TestWatcher.h"

#include <cstdlib>
#include <gio/gio.h>
#include <memory>

#include "tests/Desktop/DesktopSession.h"

namespace quillet::test {

namespace {

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Parsed on first use and kept for the life of the process, so all watchers share one description.
GDBusNodeInfo* watcherNode() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  return node;
}

// The text by which the watcher announces an item: {":1.5", "/StatusNotifierItem"} gives ":1.5",
// while {":1.5", "/a"} gives ":1.5/a".
std::string itemText(const TestWatcher::Item& item) {
  return item.path == "/StatusNotifierItem" ? item.service : item.service + item.path;
}

// Builds the tree recursively from one (ia{sv}av) value. A property that is absent, or a
// type-checked one of another type, leaves the MenuNode default in place. The caller keeps its
// reference to the layout.
MenuNode nodeFrom(GVariant* layout) {
  MenuNode node;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // The @ formats hand out new references to both containers, which are released below; the "&s"
  // key in the loop is only borrowed from properties.
  g_variant_get(layout, "(i@a{sv}@av)", &node.id, &properties, &children);
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const char* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string name(key);
    if (name == "label" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      node.label = g_variant_get_string(value, nullptr);
    } else if (name == "type" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      node.type = g_variant_get_string(value, nullptr);
    } else if (name == "toggle-type" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      node.toggleType = g_variant_get_string(value, nullptr);
    } else if (name == "toggle-state" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
      node.toggleState = g_variant_get_int32(value);
    } else if (name == "children-display" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      node.childrenDisplay = g_variant_get_string(value, nullptr);
    } else if (name == "enabled" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      node.enabled = g_variant_get_boolean(value) != FALSE;
    } else if (name == "visible" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      node.visible = g_variant_get_boolean(value) != FALSE;
    } else if (name == "icon-data") {
      node.hasIcon = g_variant_n_children(value) > 0;
    }
    // g_variant_iter_next, unlike g_variant_iter_loop, leaves each value for us to release.
    g_variant_unref(value);
  }
  g_variant_unref(properties);
  const size_t count = g_variant_n_children(children);
  for (size_t i = 0; i < count; ++i) {
    // Children are an array of variants, so each one is unboxed before the recursion; box and
    // content are separate references.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    node.children.push_back(nodeFrom(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  return node;
}

}  // namespace

// A failure to connect leaves connection_ null and the reason in lastError_; the methods that use
// the bus then fail at once instead of waiting.
TestWatcher::TestWatcher() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) {
    lastError_ = "no DBUS_SESSION_BUS_ADDRESS";
    return;
  }
  GError* error = nullptr;
  // A connection of our own, not GLib's shared one: it has its own unique name, and closing it
  // does not disturb items under test in the same process.
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection_ == nullptr) {
    lastError_ = error ? error->message : "cannot connect";
    g_clear_error(&error);
    return;
  }
  // Otherwise GLib would end the whole test process when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  // There is no setter, as the properties in the XML are read-only.
  static const GDBusInterfaceVTable vtable = {&TestWatcher::onMethodCall, &TestWatcher::onGetProperty, nullptr, {}};
  registrationId_ = g_dbus_connection_register_object(connection_, kWatcherPath, watcherNode()->interfaces[0], &vtable,
                                                      this, nullptr, &error);
  g_clear_error(&error);
  // The plus turns the lambda into a plain function pointer, as the C callback needs; it can
  // capture nothing, so the watcher comes in as user data.
  auto onSignal = +[](GDBusConnection*, const char*, const char*, const char*, const char* member, GVariant* parameters,
                      void* self) {
    // FALSE leaves out type prefixes: a uint32 4 and an int32 0 are logged as "(4, 0)".
    gchar* text = g_variant_print(parameters, FALSE);
    static_cast<TestWatcher*>(self)->signals_.emplace_back(member, text);
    g_free(text);
  };
  for (const char* interface : {"org.kde.StatusNotifierItem", "com.canonical.dbusmenu"}) {
    // The null filters accept any sender, path and member, so tests tell signals apart by member
    // name only.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection_, nullptr, interface, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr));
  }
}

TestWatcher::~TestWatcher() {
  if (connection_ == nullptr) {
    return;
  }
  // Must come before the close, because it still asks the bus whether the name is gone.
  stop();
  for (unsigned id : subscriptions_) {
    g_dbus_connection_signal_unsubscribe(connection_, id);
  }
  if (registrationId_ != 0) {
    g_dbus_connection_unregister_object(connection_, registrationId_);
  }
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  // Callbacks already queued for this connection hold no pointer to us once unsubscribed; let them drain.
  pumpFor(std::chrono::milliseconds(5));
  g_object_unref(connection_);
}

// Requests the name only if no request is outstanding; otherwise it just waits for the earlier
// one. After a refusal, stop() has to come first for a new request to be made.
bool TestWatcher::start() {
  if (connection_ == nullptr) {
    return false;
  }
  if (ownerId_ == 0) {
    owned_ = false;
    items_.clear();
    // Without queueing, a name held by another connection is refused, owned_ stays false and the
    // wait below runs out.
    ownerId_ = g_bus_own_name_on_connection(
        connection_, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, void* self) { static_cast<TestWatcher*>(self)->owned_ = true; }, nullptr,
        this, nullptr);
  }
  return pumpUntil([this] { return owned_; });
}

// Keeps registrationCount_ and signals_, which count over restarts; only the items are forgotten.
void TestWatcher::stop() {
  if (ownerId_ == 0) {
    return;
  }
  g_bus_unown_name(ownerId_);
  ownerId_ = 0;
  owned_ = false;
  items_.clear();
  // Waits for the bus itself to confirm, so a following check or start() does not meet the old
  // owner. Each test of the condition is a bus call that pumps the context again, nested in this
  // wait; a failed call ends it too.
  pumpUntil([this] { return !nameHasOwner(kWatcherName); });
}

// The count is a total: after two registrations and a restart, the next one is reached with 3.
bool TestWatcher::waitForRegistrations(size_t count, std::chrono::milliseconds timeout) {
  return pumpUntil([&] { return registrationCount_ >= count; }, timeout);
}

// Returns a reference the caller must release, or null with the reason in lastError_, which a
// later success does not clear. Floating arguments are consumed on every path; a null replyType
// accepts any reply.
GVariant* TestWatcher::callAndWait(const std::string& service, const std::string& path, const char* interface,
                                   const char* method, GVariant* arguments, const char* replyType) {
  if (connection_ == nullptr) {
    if (arguments != nullptr) {
      // Nobody else will take the floating arguments, so sink and free them here.
      g_variant_unref(g_variant_ref_sink(arguments));
    }
    return nullptr;
  }
  struct Pending {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  };
  // Shared with the callback, which may run after this function has given up and its locals are
  // gone.
  auto pending = std::make_shared<Pending>();
  g_dbus_connection_call(
      connection_, service.c_str(), path.c_str(), interface, method, arguments,
      replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, void* data) {
        auto* state = static_cast<std::shared_ptr<Pending>*>(data);
        GError* error = nullptr;
        (*state)->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) {
          (*state)->error = error->message;
          g_clear_error(&error);
        }
        (*state)->done = true;
        delete state;
      },
      new std::shared_ptr<Pending>(pending));
  // Longer than the call's own 5000 ms limit, so a silent item normally ends in GLib's timeout
  // error, not in "no reply".
  pumpUntil([&] { return pending->done; }, std::chrono::seconds(6));
  if (!pending->done) {
    lastError_ = "no reply";
    return nullptr;  // the reply callback still owns its copy of the state
  }
  if (!pending->error.empty()) {
    lastError_ = pending->error;
  }
  return pending->reply;
}

std::optional<std::vector<std::string>> TestWatcher::propertyNames(const Item& item) {
  GVariant* reply = callAndWait(item.service, item.path, "org.freedesktop.DBus.Properties", "GetAll",
                                g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
  if (reply == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  GVariantIter* entries = nullptr;
  // This format allocates the iterator, hence the free below; names are copied since they point
  // into the reply.
  g_variant_get(reply, "(a{sv})", &entries);
  const char* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(entries, "{&sv}", &name, &value)) {
    names.emplace_back(name);
    g_variant_unref(value);
  }
  g_variant_iter_free(entries);
  g_variant_unref(reply);
  return names;
}

GVariant* TestWatcher::property(const Item& item, const std::string& name) {
  GVariant* reply = callAndWait(item.service, item.path, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
  if (reply == nullptr) {
    return nullptr;
  }
  GVariant* value = nullptr;
  // Unboxes the value with a reference of its own, so it outlives the reply.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// A method without results still answers with an empty tuple, so null means failure.
bool TestWatcher::call(const Item& item, const std::string& method, GVariant* arguments) {
  GVariant* reply =
      callAndWait(item.service, item.path, "org.kde.StatusNotifierItem", method.c_str(), arguments, nullptr);
  if (reply == nullptr) {
    return false;
  }
  g_variant_unref(reply);
  return true;
}

std::optional<MenuNode> TestWatcher::layout(const Item& item, const std::string& menuPath) {
  // Item 0 is the root, depth -1 takes all levels, and the empty list asks for all properties.
  GVariant* reply = callAndWait(item.service, menuPath, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (reply == nullptr) {
    return std::nullopt;
  }
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  MenuNode node = nodeFrom(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return node;
}

bool TestWatcher::sendEvent(const Item& item, const std::string& menuPath, int id, const std::string& event) {
  GVariant* reply = callAndWait(
      item.service, menuPath, "com.canonical.dbusmenu", "Event",
      g_variant_new("(is@vu)", id, event.c_str(), g_variant_new_variant(g_variant_new_int32(0)), 0u), nullptr);
  if (reply == nullptr) {
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// False also when the bus could not be asked.
bool TestWatcher::nameHasOwner(const std::string& name) {
  GVariant* reply = callAndWait("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                g_variant_new("(s)", name.c_str()), "(b)");
  if (reply == nullptr) {
    return false;
  }
  // GVariant writes a gboolean, which is wider than bool.
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has != FALSE;
}

int TestWatcher::signalCount(const std::string& member) const {
  return static_cast<int>(signalArguments(member).size());
}

std::vector<std::string> TestWatcher::signalArguments(const std::string& member) const {
  std::vector<std::string> arguments;
  for (const auto& [name, text] : signals_) {
    if (name == member) {
      arguments.push_back(text);
    }
  }
  return arguments;
}

// Take `before` ahead of the action that triggers the signal; one that arrives before this call
// then still counts.
bool TestWatcher::waitForSignal(const std::string& member, int before, std::chrono::milliseconds timeout) {
  return pumpUntil([&] { return signalCount(member) > before; }, timeout);
}

void TestWatcher::onMethodCall(GDBusConnection* connection, const char* sender, const char*, const char*,
                               const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               void* self) {
  auto* watcher = static_cast<TestWatcher*>(self);
  const std::string name(method);
  if (name == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // As the watchers of panels do: a path means an object on the caller's own connection.
    Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
    // Duplicates are kept: an item that registers twice is listed and counted twice.
    watcher->items_.push_back(item);
    ++watcher->registrationCount_;
    // This gives up the invocation, and with it the parameters that service points into; item
    // holds copies.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", itemText(item).c_str()), nullptr);
    return;
  }
  // A host is merely acknowledged, with nothing stored.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TestWatcher::onGetProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                     GError**, void* self) {
  auto* watcher = static_cast<TestWatcher*>(self);
  const std::string property(name);
  if (property == "RegisteredStatusNotifierItems") {
    GVariantBuilder builder;
    // The explicit type makes an empty list a valid "as" value.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const Item& item : watcher->items_) {
      g_variant_builder_add(&builder, "s", itemText(item).c_str());
    }
    return g_variant_builder_end(&builder);
  }
  if (property == "IsStatusNotifierHostRegistered") {
    // True from the start, so items find a host without one registering.
    return g_variant_new_boolean(TRUE);
  }
  return g_variant_new_int32(0);
}

}  // namespace quillet::test
