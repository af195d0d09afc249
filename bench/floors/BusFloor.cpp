// The bus floor of the desktop start-up: a bare GLib program that connects
// to the session bus and makes its first call, the registration of an item
// with the status notifier watcher, as the host's item does; it ends with
// the reply. The start-up bench times exec to that call reaching the
// watcher, the same point it times the host to.
// Usage: quillet_floor_bus
#include <cstdio>
#include <gio/gio.h>

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return 1;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                                                g_variant_new("(s)", "/StatusNotifierItem"), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  const int status = reply != nullptr ? 0 : 1;
  if (reply != nullptr) {
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return status;
}
