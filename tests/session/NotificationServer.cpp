/*
 * Runs a throwaway dbus-daemon and a stand-alone notification service that can be placed on it.
 * ClosedBus supplies an address; NotificationServer connects to one from its own thread, whose
 * main loop hands incoming calls to onCall. The constructor returns only after that thread has
 * tried to connect and request the name, and the destructor queues a quit on the same loop and
 * joins. The lists of recorded calls are filled on the server thread and read from others, so both
 * sides take mutex_.
 */
#include "tests/session/NotificationServer.h"

#include <chrono>
#include <future>
#include <utility>

namespace quillet::session {

namespace {

// GDBus checks incoming calls against this XML before onCall sees them, so the argument types here
// must agree with the format strings passed to g_variant_get and g_variant_new below.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

void writeConfig(const std::string& path, const std::string& contents) {
  g_file_set_contents(path.c_str(), contents.c_str(), static_cast<gssize>(contents.size()), nullptr);
}

}  // namespace

bool ClosedBus::start(const std::string& folder, std::string& error) {
  const std::string config = folder + "/bus.conf";
  writeConfig(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
<type>session</type>
<listen>unix:tmpdir=)" + folder +
                          R"(</listen>
<auth>EXTERNAL</auth>
<policy context="default">
  <allow send_destination="*" eavesdrop="true"/>
  <allow eavesdrop="true"/>
  <allow own="*"/>
</policy>
</busconfig>
)");
  if (!daemon_.start({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"}, {},
                     error, false)) {
    return false;
  }
  if (!daemon_.readUntil([this] { return daemon_.out().find('\n') != std::string::npos; }, std::chrono::seconds(20))) {
    error = "dbus-daemon printed no address";
    return false;
  }
  address_ = daemon_.out().substr(0, daemon_.out().find('\n'));
  return true;
}

GDBusConnection* connectToAddress(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

NotificationServer::NotificationServer(const std::string& address, std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<void> ready;
  thread_ = std::thread([this, address, &ready] {
    // GDBus delivers method calls to the context that is thread-default when the object is
    // registered, so this has to come before the registration; otherwise onCall would be
    // dispatched on the default main context.
    g_main_context_push_thread_default(context_);
    connection_ = connectToAddress(address);
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&NotificationServer::onCall, nullptr, nullptr, {}};
    if (connection_) {
      // Registered before the name is requested, so a client that finds the name also finds the
      // object.
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info_->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply) {
        g_variant_unref(reply);
      }
    }
    // Set whether or not the connection succeeded, or the constructor would wait forever.
    // connection_ is not reassigned after this, which lets emit read it from another thread.
    ready.set_value();
    g_main_loop_run(loop_);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_dbus_node_info_unref(info_);
    g_main_context_pop_thread_default(context_);
  });
  ready.get_future().wait();
}

NotificationServer::~NotificationServer() {
  // The quit is queued as a source on context_, which the server thread owns, rather than called
  // from here: a quit issued before g_main_loop_run has begun would be lost, and the join would
  // never end.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void NotificationServer::emit(const char* signal, GVariant* body) {
  g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                signal, body, nullptr);
  // Emitting only queues the message; the flush waits until it has been written out.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

std::vector<NotificationServer::Notified> NotificationServer::notified() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return notified_;
}

size_t NotificationServer::notifiedCount() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return notified_.size();
}

std::vector<uint32_t> NotificationServer::closed() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void NotificationServer::recordNotify(GVariant* parameters, GDBusMethodInvocation* invocation) {
  Notified n;
  const char* app = nullptr;
  guint32 replaces = 0;
  const char* icon = nullptr;
  const char* summary = nullptr;
  const char* body = nullptr;
  GVariantIter* actions = nullptr;
  GVariant* hints = nullptr;
  // The & strings point into parameters and are copied into n below; actions and hints come back
  // owned and are released here. replaces and icon are not recorded.
  g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                &n.expire);
  n.appName = app;
  n.summary = summary;
  n.body = body;
  const char* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) {
    n.actions.emplace_back(action);
  }
  g_variant_iter_free(actions);
  gchar* printed = g_variant_print(hints, TRUE);
  n.hints = printed;
  g_free(printed);
  g_variant_unref(hints);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Ids follow the list's length: the first call gets 7, the second 8. Computing the id and
    // appending under one lock keeps them in step; a call that names an id to replace still gets a
    // new one.
    n.id = static_cast<uint32_t>(notified_.size() + 7);
    notified_.push_back(n);
  }
  // Answered after recording, so a client holding its reply can rely on the entry being in
  // notified().
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
}

void NotificationServer::onCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<NotificationServer*>(data);
  const std::string name = method;
  if (name == "Notify") {
    self->recordNotify(parameters, invocation);
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    {
      const std::lock_guard<std::mutex> lock(self->mutex_);
      self->closed_.push_back(id);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (const std::string& capability : self->capabilities_) {
      g_variant_builder_add(&names, "s", capability.c_str());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
  } else {
    // GDBus rejects methods absent from the introspection data, so only GetServerInformation is
    // left for this branch.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "quillet", "1", "1.2"));
  }
}

}  // namespace quillet::session
