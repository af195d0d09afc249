/*
 * Opens a message-bus connection with a bound on the handshake. The address comes from the caller
 * or, when empty, from the environment; the calling thread then blocks in the connect while a
 * second thread waits on a condition variable and cancels it at the time-out. The caller owns the
 * connection that comes back.
 */
#include "Platform/glib/BusConnection.h"

#include <condition_variable>
#include <gio/gio.h>
#include <mutex>
#include <thread>

namespace quillet::glib {

GDBusConnection* connectToBus(const std::string& address, bool system, std::string& error) {
  GError* failure = nullptr;
  std::string found = address;
  if (found.empty()) {
    gchar* fromEnvironment =
        g_dbus_address_get_for_bus_sync(system ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, &failure);
    if (!fromEnvironment) {
      error = failure ? failure->message : "no address";
      g_clear_error(&failure);
      return nullptr;
    }
    found = fromEnvironment;
    g_free(fromEnvironment);
  }
  // A watchdog cancels the connection's handshake when the bus keeps silent.
  GCancellable* cancellable = g_cancellable_new();
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (!finished.wait_for(hold, kBusConnectTimeout, [&] { return done; })) {
      g_cancellable_cancel(cancellable);
    }
  });
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      found.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &failure);
  {
    const std::lock_guard<std::mutex> hold(lock);
    // Set under the lock, so the watchdog cannot read false and then miss the wake-up; a connect
    // that ends before the wait begins is seen by the predicate.
    done = true;
  }
  finished.notify_one();
  // The watchdog uses these locals by reference, so it has to end before the cancellable is
  // released and the function returns.
  watchdog.join();
  g_object_unref(cancellable);
  if (!connection) {
    error = failure ? failure->message : "cannot connect";
    g_clear_error(&failure);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

}  // namespace quillet::glib
