// Post/Noti to the desktop's notification server: from the host's
// postNotification (with "deliveryaftersec" 0) to Notify arriving at a
// server the benchmark owns on a private session bus, beside the floor of
// a bare asynchronous GDBus Notify call to the same server. Each figure is
// the median of 5 repetitions of the median of 200 samples.
//
//   quillet_user_notification_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gio/gio.h>
#include <string>
#include <vector>

#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Brindle/Notifications.h"
#include "Platform/glib/FreedesktopNotifications.h"
#include "Platform/glib/GlibRunLoop.h"
#include "Platform/sim/SimPlatform.h"
#include "bench/BenchFigures.h"
#include "tests/session/NotificationServer.h"
#include "tests/session/PrivateSession.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sends the same notification by two routes to one server on a private bus: through the host's
// Notifications object and through a plain GDBus connection. Both are timed by watching the
// server's running count of received calls, one notification at a time. An untimed post comes
// first, so that connecting and asking for the server's abilities stay out of the samples. The two
// routes take turns within each repetition, and each repetition's medians feed the final ones.
constexpr int kRepetitions = 5;
constexpr int kSamples = 200;

// The condition is looked at again only after the default main context has dispatched something,
// so a count that changes on another thread needs an event here to be noticed. Past the deadline
// it returns as well, without telling the caller which of the two ended the wait.
void pumpUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done() && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
}

// Sets the flag for a failed call too, when the reply is null, so the waiting sample is not held
// up by an error. The flag is a local of the sampling loop and must still exist when this runs.
void onFloorReply(GObject* source, GAsyncResult* result, gpointer answered) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply) {
    g_variant_unref(reply);
  }
  *static_cast<bool*>(answered) = true;
}

using quillet::bench::median;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Script calls do nothing, but submitted work runs at once on the caller's stack instead of being
// dropped. Whatever the notifications code hands over is thus done inside the timed stretch, with
// no queue in between.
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
  quillet::session::NotificationServer server(bus.address());
  const auto received = [&server] { return static_cast<int>(server.notifiedCount()); };

  // Supplies the services that are not being measured; only the notification center and the run
  // loop below are the glib ones.
  quillet::sim::SimPlatform sim("/nonexistent/Bench.app");
  quillet::GlibRunLoop runLoop;
  quillet::glib::FreedesktopNotifications center(sim.log, bus.address());
  quillet::HostSettings settings;
  NoHandlers handlers;
  quillet::Notifications notifications(
      quillet::Notifications::Services{center, sim.growl, sim.workspaceActions, sim.workspace, sim.images, sim.bundle,
                                       runLoop, sim.log},
      settings, handlers);
  // One record serves every post. Its title, subtitle, text and button title reappear in the
  // floor's literal arguments, so both routes carry a like payload.
  quillet::Record record;
  record.set(quillet::RecordKey("title"), quillet::ScriptValue("Build finished"));
  record.set(quillet::RecordKey("subtitle"), quillet::ScriptValue("quillet"));
  record.set(quillet::RecordKey("informativetext"), quillet::ScriptValue("All 1,204 tests passed."));
  record.set(quillet::RecordKey("actionbuttontitle"), quillet::ScriptValue("Open"));
  record.set(quillet::RecordKey("handler"), quillet::ScriptValue("Done"));
  record.set(quillet::RecordKey("deliveryaftersec"), quillet::ScriptValue::int32(0));

  GDBusConnection* floorClient = quillet::session::connectToAddress(bus.address());
  // The first post connects and asks what the server announces.
  notifications.postNotification(record);
  // Waits for the first post to arrive before any clock starts; otherwise its arrival could be
  // taken for that of the first sample.
  pumpUntil([&] { return received() >= 1; });

  std::vector<double> post;
  std::vector<double> floor;
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    std::vector<double> posts;
    std::vector<double> floors;
    for (int i = 0; i < kSamples; ++i) {
      int before = received();
      Clock::time_point start = Clock::now();
      notifications.postNotification(record);
      pumpUntil([&] { return received() > before; });
      posts.push_back(micros(Clock::now() - start));

      // The server counts both routes in one total, so the floor needs a snapshot of its own.
      before = received();
      start = Clock::now();
      // The wait below asks for the answer as well as the arrival, which keeps this variable alive
      // until the callback has written to it. The call's own limit of 5 seconds is shorter than
      // the wait's 10, so an unanswered call still reports back in time.
      bool floorAnswered = false;
      // Pairs of key and label, so "action" is the button labelled "Open". The closing null ends
      // the array for the ^as format.
      const char* actions[] = {"default", "", "action", "Open", nullptr};
      // Building the arguments uses the builder up, so it is set up anew for each call.
      GVariantBuilder hints;
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
      // The 0 asks for a new notification instead of replacing an earlier one, and the -1 leaves
      // the expiry to the server.
      g_dbus_connection_call(floorClient, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "Notify",
                             g_variant_new("(susss^asa{sv}i)", "Bench", 0U, "", "Build finished",
                                           "<b>quillet</b>\nAll 1,204 tests passed.", actions, &hints, -1),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, onFloorReply, &floorAnswered);
      // The host's Notify is measured the same way: its answer wakes the main loop.
      pumpUntil([&] { return received() > before && floorAnswered; });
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
  // The host has posted 1 + 5 * 200 = 1,001 times by now; the floor's calls do not pass through
  // this object. Printing the count beside its bound shows how many contexts remain after that
  // many posts.
  std::printf("click contexts kept: %zu (bounded at %zu)\n", notifications.clickContextCount(),
              quillet::Notifications::kMaxClickContexts);
  g_object_unref(floorClient);
  return 0;
}
