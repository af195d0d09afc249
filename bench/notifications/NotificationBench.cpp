// Broadcast notifications on a private session bus, read by the host's
// session bus center:
//   latency  a notification posted to the start of its handler, beside the
//            floor of one method call's round trip through the same bus;
//   flood    10,000 posted as fast as a sender thread can, all handled in
//            order, beside the floor of GDBus's own signal subscription
//            receiving the same flood.
// Each figure is the median of 5 repetitions.
//
//   quillet_notification_bench
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <gio/gio.h>
#include <string>
#include <thread>
#include <vector>

#include "Platform/glib/SessionBusNotifications.h"
#include "Platform/sim/SimPlatform.h"
#include "bench/BenchFigures.h"
#include "tests/session/PrivateSession.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillet::DistributedNotification;

// Runs sender, receiver and floor on one private bus from a single main function. The main thread
// pumps the default main context, and the observers' counters and vectors are read back there
// between iterations. Each receiver's match rule must be in place before the first post meant for
// it, so main waits for that after every registration. Samples are reduced twice: a median or a
// rate per repetition, then the median of those. The exit status is 0 only when every flood
// through the center arrived complete and in order.
constexpr int kRepetitions = 5;
constexpr int kLatencySamples = 200;
constexpr int kFlood = 10000;

// The message-bus flag makes GDBus introduce itself to the bus and get a unique name, without
// which the bus would not route its messages. The caller owns the returned reference; main drops
// both of its connections at the end.
GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A null destination makes the signal a broadcast. The call only queues the message, so callers
// flush afterwards. The index has to be a gint64, because %x takes a 64-bit argument from the
// variable argument list. The name comes first in the body, where the floor's subscription matches
// on it.
void post(GDBusConnection* sender, const char* name, gint64 index) {
  g_dbus_connection_emit_signal(sender, nullptr, "/org/quillet/DistributedNotification",
                                "org.quillet.DistributedNotification", "Posted",
                                g_variant_new_parsed("(%s, '', {'i': <%x>})", name, index), nullptr);
}

// Tests the condition before each blocking iteration, so one that already holds returns at once.
// Whatever makes it true must also wake the default main context, as a dispatched handler does.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) {
      return false;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

using quillet::bench::median;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main() {
  quillet::session::PrivateBus bus;
  std::string error;
  if (!bus.start(error)) {
    std::fprintf(stderr, "no private session bus: %s\n", error.c_str());
    return 1;
  }
  quillet::sim::SimSystemLog log;
  quillet::glib::SessionBusNotifications center(log, bus.address());
  GDBusConnection* sender = connect(bus.address());

  // Latency: one notification at a time.
  int handled = 0;
  Clock::time_point started;
  std::vector<double> lastLatencies;
  // Reads the start time that the loop below sets just before each post. This works because only
  // one notification is under way at a time.
  center.addObserver("bench.Latency", [&](const DistributedNotification&) {
    lastLatencies.push_back(micros(Clock::now() - started));
    ++handled;
  });
  // A broadcast sent before the bus knows the match rule would not be routed here, and the first
  // sample would wait for a handler that never runs.
  pumpUntil([&] { return center.matchRulesSettled(); }, std::chrono::seconds(10));
  std::vector<double> latency;
  std::vector<double> latencyFloor;
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    lastLatencies.clear();
    std::vector<double> floors;
    for (int i = 0; i < kLatencySamples; ++i) {
      // The counter is not reset between samples, so the wait compares against a snapshot instead
      // of a fixed number.
      const int before = handled;
      started = Clock::now();
      post(sender, "bench.Latency", i);
      // Pushes the queued signal out to the socket. The clock is already running, so the write is
      // part of the latency.
      g_dbus_connection_flush_sync(sender, nullptr, nullptr);
      pumpUntil([&] { return handled > before; }, std::chrono::seconds(10));
      const Clock::time_point callStart = Clock::now();
      // GetId is answered by the bus daemon itself, so the floor is two hops, there and back, as a
      // broadcast also takes two: sender to bus, bus to receiver.
      GVariant* reply =
          g_dbus_connection_call_sync(sender, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      floors.push_back(micros(Clock::now() - callStart));
      g_variant_unref(reply);
    }
    latency.push_back(median(lastLatencies));
    latencyFloor.push_back(median(floors));
  }

  // Flood: a sender thread posts as fast as it can while the main loop handles.
  std::vector<gint64> order;
  // Keeps the vector from reallocating inside the timed flood.
  order.reserve(kFlood);
  center.addObserver("bench.Flood", [&](const DistributedNotification& n) {
    order.push_back(n.userInfo.find("i")->numberIf()->toInt64());
  });
  pumpUntil([&] { return center.matchRulesSettled(); }, std::chrono::seconds(10));
  GDBusConnection* floorReceiver = connect(bus.address());
  std::atomic<int> floorCount{0};
  // Filtering on the first argument keeps the bench.Flood signals away from this connection. The
  // callback writes through a pointer to floorCount, which therefore has to outlive the
  // subscription.
  const guint floorSubscription = g_dbus_connection_signal_subscribe(
      floorReceiver, nullptr, "org.quillet.DistributedNotification", "Posted", nullptr, "bench.Floor",
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer count) {
        ++*static_cast<std::atomic<int>*>(count);
      },
      &floorCount, nullptr);
  // The subscription's rule is in place once a call behind it returns.
  g_variant_unref(g_dbus_connection_call_sync(floorReceiver, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              5000, nullptr, nullptr));
  std::vector<double> rates;
  std::vector<double> floorRates;
  bool inOrder = true;
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    // Both floods run in each repetition, so a slow drift of the machine's speed touches the two
    // figures alike.
    for (const char* name : {"bench.Flood", "bench.Floor"}) {
      const bool isFloor = std::string(name) == "bench.Floor";
      order.clear();
      floorCount = 0;
      const Clock::time_point start = Clock::now();
      // The connection may be used from several threads, so the posts can go out here while the
      // main thread handles them. The lambda refers to loop variables and must be joined before
      // the iteration ends.
      std::thread posting([&] {
        for (int i = 0; i < kFlood; ++i) {
          post(sender, name, i);
        }
        g_dbus_connection_flush_sync(sender, nullptr, nullptr);
      });
      pumpUntil([&] { return isFloor ? floorCount.load() >= kFlood : order.size() >= static_cast<size_t>(kFlood); },
                std::chrono::seconds(60));
      // Taken before the join, so the time ends with the last notification handled and not with
      // the thread's exit.
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      posting.join();
      if (isFloor) {
        floorRates.push_back(kFlood / seconds);
      } else {
        rates.push_back(kFlood / seconds);
        // Comparing each entry with its position catches swaps, repeats and gaps. A missing tail
        // passes this loop: 0 to 9,998 all match, and only the size check after it fails. The flag
        // is never set back to true, so one bad repetition decides the result.
        for (size_t i = 0; i < order.size(); ++i) {
          inOrder = inOrder && order[i] == static_cast<gint64>(i);
        }
        inOrder = inOrder && order.size() == static_cast<size_t>(kFlood);
      }
    }
  }
  g_dbus_connection_signal_unsubscribe(floorReceiver, floorSubscription);

  const double l = median(latency);
  const double lf = median(latencyFloor);
  const double r = median(rates);
  const double rf = median(floorRates);
  std::printf("posted to handler start: %.1f us (floor, one bus round trip: %.1f us; ratio %.2f)\n", l, lf, l / lf);
  // A ratio below 1 means the center is slower than the bare subscription, the reverse of the
  // latency line, where slower is above 1.
  std::printf("flood of %d: %.0f notifications/s (floor, GDBus subscription: %.0f/s; ratio %.2f); %s, %zu dropped\n",
              kFlood, r, rf, r / rf, inOrder ? "all handled in order" : "NOT ALL IN ORDER", center.droppedCount());
  g_object_unref(floorReceiver);
  g_object_unref(sender);
  return inOrder ? 0 : 1;
}
