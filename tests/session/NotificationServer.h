// A desktop notification server (org.freedesktop.Notifications) for tests
// and benchmarks: it owns the name on a bus, answers on a thread of its own
// (so the code under test may wait for its answers on the main thread) and
// records every Notify and CloseNotification; and a bus with no service
// folders for it.
#pragma once

#include <cstdint>
#include <gio/gio.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/session/PrivateSession.h"

namespace quillet::session {

/// A private bus whose configuration has no service folders: only what a
/// test owns is there (an installed notification server is not started).
class ClosedBus {
 public:
  /// Starts it with its socket and configuration in `folder`.
  bool start(const std::string& folder, std::string& error);
  const std::string& address() const { return address_; }

 private:
  Child daemon_;
  std::string address_;
};

/// A message-bus connection to `address`; none when it cannot be made.
GDBusConnection* connectToAddress(const std::string& address);

class NotificationServer {
 public:
  struct Notified {
    std::string appName;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    /// The hints as g_variant_print writes them.
    std::string hints;
    int32_t expire = 0;
    /// The number the server answered.
    uint32_t id = 0;
  };

  /// Owns the name on the bus at `address` once this returns.
  explicit NotificationServer(const std::string& address,
                              std::vector<std::string> capabilities = {"actions", "body-markup"});
  /// Leaves the bus, as a server that ends.
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  /// Emits a signal of the interface from the server's connection.
  void emit(const char* signal, GVariant* body);

  std::vector<Notified> notified();
  size_t notifiedCount();
  std::vector<uint32_t> closed();

 private:
  static void onCall(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                     const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  void recordNotify(GVariant* parameters, GDBusMethodInvocation* invocation);

  std::vector<std::string> capabilities_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::mutex mutex_;
  std::vector<Notified> notified_;
  std::vector<uint32_t> closed_;
};

}  // namespace quillet::session
