// Post/Noti to the desktop's notification server: from the host's
// postNotification (with "deliveryaftersec" 0) to Notify arriving at a
// server the benchmark owns on a private session bus, beside the floor of
// a bare asynchronous GDBus Notify call to the same server. Each figure is
// the median of 5 repetitions of the median of 200 samples.
//
//   quillet_user_notification_bench
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gio/gio.h>
#include <string>
#include <thread>
#include <vector>

#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Brindle/Notifications.h"
#include "Platform/glib/FreedesktopNotifications.h"
#include "Platform/glib/GlibRunLoop.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/session/PrivateSession.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 5;
constexpr int kSamples = 200;

constexpr const char* kIntrospection = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
</interface></node>)";

// Notify calls the server has received; the server runs on a thread of
// its own, as a server in another process would.
std::atomic<int> received{0};

void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
            GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Notify") == 0) {
    const int count = ++received;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(count)));
  } else {
    const char* capabilities[] = {"actions", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  }
}

GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

void pumpUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done() && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class NoHandlers final : public quillet::HandlerCaller {
 public:
  void doAppleScriptWithFunction(std::string_view, quillet::List) override {}
  void doAppleScriptWithArray(quillet::List) override {}
  void runEventHandler(std::string_view, quillet::List) override {}
  void submitEvent(std::function<void()> work) override { work(); }
  void submitTimerEvent(std::string, std::function<void()> work) override { work(); }
};

}  // namespace

int main() {
  quillet::session::PrivateBus bus;
  std::string error;
  if (!bus.start(error)) {
    std::fprintf(stderr, "no private session bus: %s\n", error.c_str());
    return 1;
  }
  GMainContext* serverContext = g_main_context_new();
  GMainLoop* serverLoop = g_main_loop_new(serverContext, FALSE);
  std::atomic<bool> serving{false};
  std::thread serverThread([&] {
    g_main_context_push_thread_default(serverContext);
    GDBusConnection* server = connect(bus.address());
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(server, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    GVariant* owned =
        g_dbus_connection_call_sync(server, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4U),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) {
      g_variant_unref(owned);
    }
    serving = true;
    g_main_loop_run(serverLoop);
    g_object_unref(server);
    g_dbus_node_info_unref(info);
    g_main_context_pop_thread_default(serverContext);
  });
  while (!serving) {
    std::this_thread::yield();
  }

  quillet::sim::SimPlatform sim("/nonexistent/Bench.app");
  quillet::glib::GlibRunLoop runLoop;
  quillet::glib::FreedesktopNotifications center(sim.log, bus.address());
  quillet::HostSettings settings;
  NoHandlers handlers;
  quillet::Notifications notifications(
      quillet::Notifications::Services{center, sim.growl, sim.workspaceActions, sim.workspace, sim.images, sim.bundle,
                                       runLoop, sim.log},
      settings, handlers);
  quillet::Record record;
  record.set(quillet::RecordKey("title"), quillet::ScriptValue("Build finished"));
  record.set(quillet::RecordKey("subtitle"), quillet::ScriptValue("quillet"));
  record.set(quillet::RecordKey("informativetext"), quillet::ScriptValue("All 1,204 tests passed."));
  record.set(quillet::RecordKey("actionbuttontitle"), quillet::ScriptValue("Open"));
  record.set(quillet::RecordKey("handler"), quillet::ScriptValue("Done"));
  record.set(quillet::RecordKey("deliveryaftersec"), quillet::ScriptValue::int32(0));

  GDBusConnection* floorClient = connect(bus.address());
  // The first post connects and asks what the server announces.
  notifications.postNotification(record);
  pumpUntil([] { return received.load() >= 1; });

  std::vector<double> post;
  std::vector<double> floor;
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    std::vector<double> posts;
    std::vector<double> floors;
    for (int i = 0; i < kSamples; ++i) {
      int before = received.load();
      Clock::time_point start = Clock::now();
      notifications.postNotification(record);
      pumpUntil([before] { return received.load() > before; });
      posts.push_back(micros(Clock::now() - start));

      before = received.load();
      start = Clock::now();
      const char* actions[] = {"default", "", "action", "Open", nullptr};
      GVariantBuilder hints;
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
      g_dbus_connection_call(floorClient, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "Notify",
                             g_variant_new("(susss^asa{sv}i)", "Bench", 0U, "", "Build finished",
                                           "<b>quillet</b>\nAll 1,204 tests passed.", actions, &hints, -1),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
      pumpUntil([before] { return received.load() > before; });
      floors.push_back(micros(Clock::now() - start));
    }
    post.push_back(median(posts));
    floor.push_back(median(floors));
    std::printf("repetition %d: post %.1f us, floor %.1f us\n", repetition + 1, post.back(), floor.back());
  }
  const double postMedian = median(post);
  const double floorMedian = median(floor);
  std::printf("Post/Noti to Notify received: %.1f us (median of %d), floor (bare GDBus Notify) %.1f us, ratio %.2f\n",
              postMedian, kRepetitions, floorMedian, postMedian / floorMedian);
  std::printf("click contexts kept: %zu (bounded at %zu)\n", notifications.clickContextCount(),
              quillet::Notifications::kMaxClickContexts);
  g_object_unref(floorClient);
  g_main_context_invoke(
      serverContext,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      serverLoop);
  serverThread.join();
  g_main_loop_unref(serverLoop);
  g_main_context_unref(serverContext);
  return 0;
}
