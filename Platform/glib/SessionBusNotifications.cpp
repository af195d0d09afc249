/*
 * Turns D-Bus broadcast signals into handler calls across two threads. The first `addObserver`
 * opens the connection and installs `filterMessage`, which GDBus runs on its worker thread; it
 * checks incoming broadcasts against the wanted names and queues a reference under `lock`. An idle
 * source on the context taken in the constructor runs `drain`, which empties the queue in batches
 * and passes messages to `deliver`. `handlers`, `alive` and the connection belong to the main loop
 * and have no lock, so construction, observation and destruction must happen there. `Shared` is
 * reference-counted, because a filter, a drain or a pending bus call can outlast the center.
 */
#include "Platform/glib/SessionBusNotifications.h"

#include <deque>
#include <gio/gio.h>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "Platform/SystemLog.h"
#include "Platform/glib/BusConnection.h"
#include "Platform/glib/BusNotificationReading.h"

namespace quillet::glib {

namespace {

/// Notifications handed to the observers per turn of the main loop, so a
/// flood leaves room for the loop's other sources.
constexpr size_t kPerTurn = 256;
constexpr int kCallTimeoutMs = 5000;

// For example `it's` becomes `'it'\''s'`: each apostrophe costs four bytes, which count towards
// the rule length checked in `addObserver`.
std::string quotedRuleValue(const std::string& text) {
  // Inside quotes nothing is special; an apostrophe closes the quote, is
  // escaped and opens it again.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

/// What the worker thread and the main loop share. The filter and a
/// scheduled drain each keep it alive.
struct SessionBusNotifications::Shared {
  // Worker thread and main loop, under the lock.
  std::mutex lock;
  // The worker's view of what is observed: `handlers` cannot be read from that thread, so
  // `addObserver` records the names here as well.
  std::set<std::string> postedNames;
  std::set<std::pair<std::string, std::string>> signals;
  // Each entry owns one reference, given up by `drain` after delivery or by the destructor for
  // what is left.
  std::deque<GDBusMessage*> queue;
  bool drainScheduled = false;
  size_t droppedInBurst = 0;
  size_t droppedTotal = 0;

  /// The main loop's context; set and cleared on the main loop, read under the lock.
  GMainContext* context = nullptr;

  // Main loop only.
  GDBusConnection* connection = nullptr;
  guint filter = 0;
  GSource* drainSource = nullptr;
  bool connectFailed = false;
  // Cleared by the center's destructor; a drain or bus reply that comes later must check it before
  // it touches `log` or a handler.
  bool alive = true;
  size_t rulesPending = 0;
  SystemLog* log = nullptr;
  std::multimap<std::string, Handler> handlers;

  ~Shared() {
    for (GDBusMessage* message : queue) {
      g_object_unref(message);
    }
  }

  // Needs `lock` held, since it reads both name sets. A plain signal matches by interface and
  // member whatever its body; the `Posted` form must also have the expected body type, and its
  // first string must be an observed name.
  bool wanted(GDBusMessage* message) {
    const gchar* interface = g_dbus_message_get_interface(message);
    const gchar* member = g_dbus_message_get_member(message);
    if (!interface || !member) {
      return false;
    }
    if (signals.count({interface, member}) > 0) {
      return true;
    }
    GVariant* body = g_dbus_message_get_body(message);
    if (std::string_view(interface) == kPostedInterface && std::string_view(member) == kPostedMember && body &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(ssa{sv})"))) {
      GVariant* name = g_variant_get_child_value(body, 0);
      const bool found = postedNames.count(g_variant_get_string(name, nullptr)) > 0;
      g_variant_unref(name);
      return found;
    }
    return false;
  }

  static GDBusMessage* filterMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        g_dbus_message_get_destination(message) != nullptr) {
      return message;
    }
    const std::lock_guard<std::mutex> hold(shared.lock);
    if (shared.context == nullptr || !shared.wanted(message)) {
      return message;
    }
    if (shared.queue.size() >= kMaxQueuedNotifications) {
      ++shared.droppedInBurst;
      ++shared.droppedTotal;
      return message;
    }
    shared.queue.push_back(G_DBUS_MESSAGE(g_object_ref(message)));
    if (!shared.drainScheduled) {
      shared.drainScheduled = true;
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, &Shared::drain,
                            new std::shared_ptr<Shared>(*static_cast<std::shared_ptr<Shared>*>(data)),
                            [](gpointer p) { delete static_cast<std::shared_ptr<Shared>*>(p); });
      g_source_attach(source, shared.context);
      g_source_unref(source);
    }
    return message;
  }

  // Runs on the main loop. With 600 messages queued and none arriving, three turns take 256, 256
  // and 88; the first two return `G_SOURCE_CONTINUE` and the last removes the source.
  static gboolean drain(gpointer data) {
    const std::shared_ptr<Shared> shared = *static_cast<std::shared_ptr<Shared>*>(data);
    std::vector<GDBusMessage*> batch;
    size_t dropped = 0;
    {
      // The lock covers only the move into `batch`: handlers run without it, so the worker can go
      // on queueing and a handler can call `addObserver`, which takes the same lock.
      const std::lock_guard<std::mutex> hold(shared->lock);
      while (!shared->queue.empty() && batch.size() < kPerTurn) {
        batch.push_back(shared->queue.front());
        shared->queue.pop_front();
      }
      // Reported once the backlog is gone, so a long flood gives one line with the sum and not one
      // per turn.
      if (shared->queue.empty()) {
        dropped = shared->droppedInBurst;
        shared->droppedInBurst = 0;
      }
    }
    for (GDBusMessage* message : batch) {
      // A handler may destroy the center, so this is asked again for each message; the reference
      // is released either way.
      if (shared->alive) {
        shared->deliver(message);
      }
      g_object_unref(message);
    }
    if (dropped > 0 && shared->alive && shared->log) {
      shared->log->write("broadcast notifications came faster than their handlers ran: " + std::to_string(dropped) +
                         " dropped");
    }
    // Messages may have come in while handlers ran. Testing the queue and clearing the flag under
    // one lock means the filter either sees the flag set and this source stays, or sees it clear
    // and attaches a new one.
    const std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->queue.empty() || !shared->alive) {
      shared->drainScheduled = false;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  void deliver(GDBusMessage* message) {
    std::optional<DistributedNotification> notification = readBusNotification(message);
    if (!notification) {
      return;
    }
    // Handlers added by a handler see only later notifications; copies keep
    // a handler alive while it runs.
    std::vector<Handler> matching;
    auto [first, last] = handlers.equal_range(notification->name);
    for (auto it = first; it != last; ++it) {
      matching.push_back(it->second);
    }
    for (Handler& handler : matching) {
      if (!alive) {
        return;
      }
      handler(*notification);
    }
  }
};

SessionBusNotifications::SessionBusNotifications(SystemLog& log, std::string address)
    : log_(log), address_(std::move(address)), shared_(std::make_shared<Shared>()) {
  shared_->log = &log_;
  shared_->context = g_main_context_ref_thread_default();
}

// Handlers go first, then the filter and connection, then the context. Removing the filter does
// not wait for a call in progress, which is why the context is taken away under the lock and
// released after it.
SessionBusNotifications::~SessionBusNotifications() {
  shared_->alive = false;
  shared_->handlers.clear();
  if (shared_->connection) {
    g_dbus_connection_remove_filter(shared_->connection, shared_->filter);
    g_dbus_connection_close_sync(shared_->connection, nullptr, nullptr);
    g_object_unref(shared_->connection);
    shared_->connection = nullptr;
  }
  GMainContext* context = nullptr;
  {
    // A filter still running on the worker thread finds no loop to hand to.
    const std::lock_guard<std::mutex> hold(shared_->lock);
    context = std::exchange(shared_->context, nullptr);
  }
  g_main_context_unref(context);
}

bool SessionBusNotifications::available() const {
  if (shared_->connection) {
    return true;
  }
  if (shared_->connectFailed) {
    return false;
  }
  return !address_.empty() || g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

size_t SessionBusNotifications::droppedCount() const {
  const std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->droppedTotal;
}

bool SessionBusNotifications::matchRulesSettled() const { return shared_->rulesPending == 0; }

bool SessionBusNotifications::connect() {
  if (shared_->connection) {
    return true;
  }
  if (shared_->connectFailed) {
    return false;
  }
  std::string error;
  shared_->connection = connectToBus(address_, false, error);
  if (!shared_->connection) {
    shared_->connectFailed = true;
    log_.write("no session bus for broadcast notifications: " + error);
    return false;
  }
  shared_->filter =
      g_dbus_connection_add_filter(shared_->connection, &Shared::filterMessage, new std::shared_ptr<Shared>(shared_),
                                   [](gpointer p) { delete static_cast<std::shared_ptr<Shared>*>(p); });
  return true;
}

namespace {

// Keeps `Shared` alive until the bus answers, even when the center is already gone.
struct RuleCall {
  std::shared_ptr<SessionBusNotifications::Shared> shared;
  std::string rule;
};

}  // namespace

bool SessionBusNotifications::addObserver(const std::string& name, Handler handler) {
  // Names go into a D-Bus string, which must be UTF-8; with an explicit length this check also
  // turns down an embedded null byte.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    log_.write("a broadcast notification name that is not valid UTF-8 can never arrive; not observed");
    return false;
  }
  std::vector<std::string> rules;
  rules.push_back("type='signal',interface='" + std::string(kPostedInterface) + "',member='" +
                  std::string(kPostedMember) + "',arg0=" + quotedRuleValue(name));
  const std::optional<std::pair<std::string, std::string>> signal = signalOfName(name);
  if (signal) {
    rules.push_back("type='signal',interface='" + signal->first + "',member='" + signal->second + "'");
  }
  if (rules.front().size() > kMaxMatchRuleLength) {
    log_.write("the broadcast notification name \"" + name.substr(0, 64) + "...\" (" + std::to_string(name.size()) +
               " bytes) is too long for the bus; not observed");
    return false;
  }
  if (!connect()) {
    return false;
  }
  // Further handlers for a name share the rules already requested; only the first sends
  // `AddMatch`.
  const bool known = shared_->handlers.count(name) > 0;
  shared_->handlers.emplace(name, std::move(handler));
  if (known) {
    return true;
  }
  {
    // Recorded before the rules are sent, so the filter already knows the name when the first
    // matching signal arrives.
    const std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->postedNames.insert(name);
    if (signal) {
      shared_->signals.insert(*signal);
    }
  }
  for (const std::string& rule : rules) {
    ++shared_->rulesPending;
    g_dbus_connection_call(
        shared_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
        g_variant_new("(s)", rule.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<RuleCall> call(static_cast<RuleCall*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Counts down on refusal and timeout too, so settled means answered, not accepted.
          --call->shared->rulesPending;
          if (reply) {
            g_variant_unref(reply);
          } else {
            if (call->shared->alive && call->shared->log) {
              call->shared->log->write("the bus refused the match rule " + call->rule + ": " + error->message);
            }
            g_error_free(error);
          }
        },
        new RuleCall{shared_, rule});
  }
  return true;
}

}  // namespace quillet::glib
