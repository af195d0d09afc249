#include "Harkwell/BusMonitor.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace quillet::harkwell {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr int kCallTimeoutMs = 10000;
// Messages handled per turn of the main loop, so a flood still lets the window redraw between turns.
constexpr std::size_t kBatchSize = 256;
// What a message costs beyond its body: the object, its header fields and the queue's entry.
constexpr std::size_t kMessageOverhead = 512;

// About what `message` holds in memory. The body of a received message is a tree of values whose
// serialised size is computed without serialising it.
std::size_t messageSize(GDBusMessage* message) {
  GVariant* body = g_dbus_message_get_body(message);
  return kMessageOverhead + (body != nullptr ? g_variant_get_size(body) : 0);
}

}  // namespace

// What the bus's worker thread and the main thread share. The filter, the pending idle source and the
// monitor each hold a reference, because GDBus may still run a removed filter for a moment.
struct BusMonitor::Shared {
  struct Pending {
    GDBusMessage* message;  // an owned reference
    std::size_t size;
  };

  std::mutex mutex;
  std::deque<Pending> queue;  // oldest first
  std::size_t pendingBytes = 0;
  std::size_t maxPendingBytes = kDefaultMaxPendingBytes;
  GSource* source = nullptr;  // the scheduled drain, if any
  bool stopped = false;
  GMainContext* context = nullptr;
  SignalHandler onSignal;  // used on the main thread only
  std::atomic<bool> dropping{false};
  std::atomic<std::uint64_t> dropped{0};

  ~Shared() {
    for (const Pending& pending : queue) {
      g_object_unref(pending.message);
    }
    if (context != nullptr) {
      g_main_context_unref(context);
    }
  }

  static gboolean drain(gpointer data);

  // Worker thread: keeps `message` (an owned reference) and makes sure a drain is scheduled.
  void push(GDBusMessage* message, const std::shared_ptr<Shared>& self) {
    const std::size_t size = messageSize(message);
    // Under the lock, so a drop is counted either before the main thread
    // stops dropping and takes the count, or not made at all: a drop
    // counted just after the count was taken would wait unreported until
    // the next notification, which may never come.
    std::lock_guard lock(mutex);
    if (dropping.load(std::memory_order_relaxed)) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      g_object_unref(message);
      return;
    }
    if (stopped) {
      g_object_unref(message);
      return;
    }
    // An empty queue takes any message: it is in memory already, and the main thread is waiting.
    if (!queue.empty() && size > maxPendingBytes - std::min(pendingBytes, maxPendingBytes)) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      g_object_unref(message);
      return;
    }
    queue.push_back({message, size});
    pendingBytes += size;
    if (source == nullptr) {
      source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
      g_source_set_callback(source, drain, new std::shared_ptr<Shared>(self),
                            [](gpointer held) { delete static_cast<std::shared_ptr<Shared>*>(held); });
      g_source_attach(source, context);
      g_source_unref(source);  // the context keeps it until it is removed
    }
  }
};

gboolean BusMonitor::Shared::drain(gpointer data) {
  const std::shared_ptr<Shared> shared = *static_cast<std::shared_ptr<Shared>*>(data);
  std::deque<GDBusMessage*> batch;
  bool more = false;
  {
    std::lock_guard lock(shared->mutex);
    while (!shared->queue.empty() && batch.size() < kBatchSize) {
      batch.push_back(shared->queue.front().message);
      shared->pendingBytes -= shared->queue.front().size;
      shared->queue.pop_front();
    }
    more = !shared->queue.empty();
    if (!more) {
      shared->source = nullptr;
    }
  }
  for (GDBusMessage* message : batch) {
    if (!shared->stopped && shared->onSignal) {
      shared->onSignal(message);
    }
    g_object_unref(message);
  }
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

namespace {

GDBusMessage* filterMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  // Replies (to this connection's own calls) go on to GDBus; every signal stops here, so nothing in GDBus
  // reacts to other programs' messages on a monitor connection.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) {
    return message;
  }
  if (g_dbus_message_get_destination(message) == nullptr) {
    const auto& shared = *static_cast<std::shared_ptr<BusMonitor::Shared>*>(data);
    shared->push(message, shared);
  } else {
    g_object_unref(message);
  }
  return nullptr;
}

bool callBus(GDBusConnection* connection, const char* interface, const char* method, GVariant* arguments,
             std::string& error) {
  GError* callError = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, kBusName, kBusPath, interface, method, arguments, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &callError);
  if (reply == nullptr) {
    error = callError ? callError->message : "no reply";
    if (callError) {
      g_error_free(callError);
    }
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

const char* BusMonitor::describe(Method method) {
  switch (method) {
    case Method::becomeMonitor:
      return "as a monitor (BecomeMonitor)";
    case Method::eavesdrop:
      return "with an eavesdropping match rule";
    case Method::broadcastMatch:
      return "with a match rule for broadcast signals";
  }
  return "";
}

std::unique_ptr<BusMonitor> BusMonitor::start(const std::string& address, SignalHandler onSignal,
                                              ClosedHandler onClosed, std::string& error, std::size_t maxPendingBytes) {
  GError* connectError = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &connectError);
  if (connection == nullptr) {
    error = std::string("cannot connect to the bus at ") + address + ": " +
            (connectError ? connectError->message : "unknown error");
    if (connectError) {
      g_error_free(connectError);
    }
    return nullptr;
  }

  std::unique_ptr<BusMonitor> monitor(new BusMonitor());
  monitor->connection_ = connection;
  monitor->shared_ = std::make_shared<Shared>();
  monitor->shared_->context = g_main_context_ref_thread_default();
  monitor->shared_->onSignal = std::move(onSignal);
  monitor->shared_->maxPendingBytes = maxPendingBytes;
  monitor->filterId_ =
      g_dbus_connection_add_filter(connection, filterMessage, new std::shared_ptr<Shared>(monitor->shared_),
                                   [](gpointer held) { delete static_cast<std::shared_ptr<Shared>*>(held); });

  std::string monitorError;
  std::string eavesdropError;
  std::string matchError;
  GVariantBuilder rules;
  g_variant_builder_init(&rules, G_VARIANT_TYPE_STRING_ARRAY);
  g_variant_builder_add(&rules, "s", "type='signal'");
  if (callBus(connection, "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(asu)", &rules, 0U),
              monitorError)) {
    monitor->method_ = Method::becomeMonitor;
  } else if (callBus(connection, "org.freedesktop.DBus", "AddMatch",
                     g_variant_new("(s)", "type='signal',eavesdrop=true"), eavesdropError)) {
    monitor->method_ = Method::eavesdrop;
  } else if (callBus(connection, "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", "type='signal'"),
                     matchError)) {
    monitor->method_ = Method::broadcastMatch;
  } else {
    error = "the bus refuses every way to listen: BecomeMonitor: " + monitorError +
            "; eavesdropping: " + eavesdropError + "; AddMatch: " + matchError;
    return nullptr;
  }

  if (onClosed) {
    auto* handler = new ClosedHandler(std::move(onClosed));
    monitor->closedHandlerId_ = g_signal_connect_data(
        connection, "closed",
        reinterpret_cast<GCallback>(+[](GDBusConnection*, gboolean vanished, GError* closeError, gpointer data) {
          std::string reason = closeError ? closeError->message : vanished ? "the bus went away" : "closed";
          (*static_cast<ClosedHandler*>(data))(reason);
        }),
        handler, [](gpointer data, GClosure*) { delete static_cast<ClosedHandler*>(data); },
        static_cast<GConnectFlags>(0));
  }
  return monitor;
}

void BusMonitor::setDropping(bool dropping) {
  std::lock_guard lock(shared_->mutex);
  shared_->dropping.store(dropping, std::memory_order_relaxed);
}

std::uint64_t BusMonitor::takeDropped() {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped.exchange(0, std::memory_order_relaxed);
}

std::size_t BusMonitor::pendingBytes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->pendingBytes;
}

BusMonitor::~BusMonitor() {
  if (shared_) {
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
    if (shared_->source != nullptr) {
      g_source_destroy(shared_->source);
      shared_->source = nullptr;
    }
  }
  if (connection_ != nullptr) {
    if (closedHandlerId_ != 0) {
      g_signal_handler_disconnect(connection_, closedHandlerId_);
    }
    if (filterId_ != 0) {
      g_dbus_connection_remove_filter(connection_, filterId_);
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

}  // namespace quillet::harkwell
