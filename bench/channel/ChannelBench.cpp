// The command channel's Send method beside its floor, in one program on one
// private session bus: a bare GDBus method call to a trivial object (its
// handler answers at once) and Send through the host's own path (the
// caller's credentials asked of the bus, the event gate, the dispatcher, a
// command that replies its parameter). Both calls are asynchronous from a
// second connection of this process, the main loop turning until the
// answer is in. Run with bench/channel/run.sh, which prints the medians of 5
// repetitions and the ratio.
#include <unistd.h>

#include <gio/gio.h>

#include <benchmark/benchmark.h>

#include "Brindle/EventGate.h"
#include "Brindle/RemoteCommands.h"
#include "Platform/SystemLog.h"
#include "Platform/glib/BusCommandService.h"
#include "Platform/glib/GlibRunLoop.h"
#include "ScriptEngine/EventManager.h"

namespace quillet {
namespace {

class QuietLog final : public SystemLog {
 public:
  void write(std::string_view) override {}
};

constexpr const char* kFloorIntrospection =
    "<node><interface name='org.quillet.Floor'><method name='Echo'>"
    "<arg type='v' name='value' direction='in'/><arg type='v' name='reply' direction='out'/>"
    "</method></interface></node>";

struct Bus {
  Bus() {
    bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    host = connect();
    caller = connect();
  }
  ~Bus() {
    g_object_unref(caller);
    g_object_unref(host);
    g_test_dbus_down(bus);
    g_object_unref(bus);
  }
  GDBusConnection* connect() const {
    return g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  // One call from the caller to the host, the main loop turning meanwhile.
  bool call(const char* path, const char* interface, const char* method, GVariant* arguments) const {
    struct Wait {
      bool done = false;
      bool ok = false;
    } wait;
    g_dbus_connection_call(
        caller, g_dbus_connection_get_unique_name(host), path, interface, method, arguments, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* source, GAsyncResult* result, void* data) {
          auto* w = static_cast<Wait*>(data);
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          w->ok = reply != nullptr;
          if (reply != nullptr) {
            g_variant_unref(reply);
          }
          w->done = true;
        },
        &wait);
    while (!wait.done) {
      g_main_context_iteration(nullptr, TRUE);
    }
    return wait.ok;
  }

  GTestDBus* bus;
  GDBusConnection* host;
  GDBusConnection* caller;
};

void BM_BareBusMethodCall(benchmark::State& state) {
  Bus bus;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFloorIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {+[](GDBusConnection*, const char*, const char*, const char*, const char*,
                                                  GVariant* parameters, GDBusMethodInvocation* invocation, void*) {
                                                GVariant* value = g_variant_get_child_value(parameters, 0);
                                                g_dbus_method_invocation_return_value(invocation,
                                                                                      g_variant_new("(@v)", value));
                                              },
                                              nullptr,
                                              nullptr,
                                              {}};
  const unsigned id =
      g_dbus_connection_register_object(bus.host, "/floor", node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    if (!bus.call("/floor", "org.quillet.Floor", "Echo", g_variant_new("(v)", g_variant_new_string("x")))) {
      state.SkipWithError("the call failed");
      break;
    }
  }
  g_dbus_connection_unregister_object(bus.host, id);
  g_dbus_node_info_unref(node);
}
BENCHMARK(BM_BareBusMethodCall)->Unit(benchmark::kMicrosecond);

void BM_SendMethodCall(benchmark::State& state) {
  Bus bus;
  QuietLog log;
  GlibRunLoop runLoop;
  ae::EventManager events;
  events.installEventHandler(ae::AEEventClass("Test"), ae::AEEventID("Echo"),
                             [](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                               if (const ae::Descriptor* direct = event.directParameter()) {
                                 reply.setDirectParameter(*direct);
                               }
                             });
  EventGate gate(runLoop);
  BusCommandService service(bus.host, log, getuid());
  RemoteCommands commands(service, events, gate);
  for (auto _ : state) {
    if (!bus.call(kHostObjectPath, kHostInterface, "Send",
                  g_variant_new("(ssv)", "Test", "Echo", g_variant_new_string("x")))) {
      state.SkipWithError("the call failed");
      break;
    }
  }
}
BENCHMARK(BM_SendMethodCall)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
