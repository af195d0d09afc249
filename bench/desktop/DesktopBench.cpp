// The desktop backend measured in a desktop session of its own (Xvfb, a
// private session bus, a watcher of status items played by this program):
//   start   time from starting bin/quillet on the example bundle to its item
//           registering with the watcher, beside GTK's own first start in a
//           bare process and beside the start floors given before it
//           ("startfloor PROGRAM": exec to its registration with the watcher
//           or to its "ready" line, whichever comes first), one run of each
//           after each run of the host;
//   click   time from an Activate call on the item to the changed title on
//           the bus (NewTitle, then the Title property read back);
//   idle    wake-ups per minute and resident memory of a host that shows an
//           item with a menu and has no timers.
// Usage: quillet_desktop_bench QUILLET GTK_PROBE EXAMPLE_BUNDLE [floor PROGRAM | startfloor PROGRAM]...
//        [start RUNS | click RUNS | idle SECONDS | memory RUNS]...
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gio/gio.h>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/session/PrivateSession.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillet::session::Child;

// The smallest interface a status item needs to find a watcher. The properties are read-only,
// which is why the vtable in main has no setter. The two methods take one string and declare no
// output, so an empty reply fits both.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// What the bus callbacks record and the measurements wait on. The callbacks run inside
// g_main_context_iteration on the same thread as the measurements, so the fields need no lock, but
// they change only while something pumps the main context.
struct Watcher {
  GDBusConnection* bus = nullptr;
  std::string itemService;  // the registering item's bus name
  // This default path serves an item that registers by bus name, as that form carries no path.
  std::string itemPath = "/StatusNotifierItem";
  // Meaningful only while `registered` is true, as resetting the flag leaves the old time in
  // place.
  Clock::time_point registeredAt;
  bool registered = false;
  // Counts up across clicks and is not reset, so a waiter compares it with a value noted
  // beforehand.
  int newTitles = 0;
};

// Answers the watcher's methods. Only an item's registration is recorded; a host's registration
// just gets its empty reply. `data` is the Watcher handed over when the object was registered.
void onWatcherCall(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    // "&s" borrows the string from `parameters`, so there is nothing to free, and it must be
    // copied before the handler returns.
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // Stamped here and not where the wait ends, so the sleep between two turns of pumpUntil does
    // not add to the start figure.
    watcher->registeredAt = Clock::now();
    watcher->registered = true;
    // An item may give its object path instead of its name: then the name is the sender's.
    if (service[0] == '/') {
      // For example, "/org/example/Item" sent by ":1.7" gives the service ":1.7" and that path,
      // which together address the item in later calls.
      watcher->itemService = sender;
      watcher->itemPath = service;
    } else {
      watcher->itemService = service;
    }
  }
  // The caller waits for an answer, so the invocation is completed for either method. A null value
  // stands for the empty tuple, and the call takes over the invocation.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Claims that a host is registered, so that an item which checks for one sees a desktop ready to
// show it. The list of items stays empty even after a registration, as that is kept in Watcher.
// GDBus takes over the returned variant.
GVariant* onWatcherProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer) {
  const std::string property = name;
  if (property == "IsStatusNotifierHostRegistered") {
    return g_variant_new_boolean(TRUE);
  }
  if (property == "ProtocolVersion") {
    return g_variant_new_int32(0);
  }
  return g_variant_new_strv(nullptr, 0);
}

// Turns the main context without blocking until `done` holds or the timeout passes. With a `done`
// that is never true it serves as a pause during which D-Bus callbacks still run, which a plain
// sleep would hold up.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done() && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    // Checked again after the turn so that an event just handled ends the wait at once. Otherwise
    // the thread sleeps briefly, which keeps the bench from taking a whole core beside the process
    // it measures, at the cost of about 0.1 ms of resolution.
    if (!done()) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  // Asked once more, so a condition met in the last turn before the deadline still counts as
  // success.
  return done();
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Takes the values by copy and sorts that copy, so the caller's vector keeps its order and must be
// sorted separately for a ratio. With an even number of runs the median is the upper of the middle
// two: 10, 20, 30, 40 gives 30, with a mean of 25.
void report(const char* what, std::vector<double> values, const char* unit) {
  if (values.empty()) {
    std::printf("%s: no measurement\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  std::printf("%s: median %.2f %s, mean %.2f, min %.2f, max %.2f over %zu runs\n", what, values[values.size() / 2],
              unit, mean, values.front(), values.back(), values.size());
}

// Writes a bundle with one script and a minimal property list, and returns its path. Each stream
// is a temporary that closes at the end of its statement, so both files are complete before a host
// is started on them. The name also ends the bundle identifier, so it should be fit for one.
std::string makeBundle(const std::string& folder, const std::string& name, const std::string& script) {
  namespace fs = std::filesystem;
  const std::string bundle = folder + "/" + name + ".app";
  fs::create_directories(bundle + "/Contents/Resources/Scripts");
  std::ofstream(bundle + "/Contents/Resources/Scripts/main.scpt") << script;
  std::ofstream(bundle + "/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
      << "<string>org.quillet.bench." << name << "</string></dict></plist>\n";
  return bundle;
}

// The measurements and what they share. main fills in the paths, the environment and the watcher's
// connection before it calls one. There is a single watcher and a new registration overwrites the
// last, so one item at a time is run and ended before the next starts.
struct Bench {
  std::string quillet;
  std::string probe;
  std::string example;
  std::string work;
  std::vector<std::string> floors;       // the floor programs beside the memory figures
  std::vector<std::string> startFloors;  // the floor programs beside the start-up figure
  Child::Environment environment;
  Watcher watcher;

  // Starts the host and returns once its item has registered, so on success the watcher's time,
  // service and path belong to this host. A false return has already printed the reason.
  bool startHost(Child& host, const std::string& bundle) {
    // Cleared before the start, or the registration of an earlier process would end the wait at
    // once.
    watcher.registered = false;
    std::string error;
    if (!host.start({quillet, bundle}, environment, error)) {
      std::fprintf(stderr, "cannot start %s: %s\n", quillet.c_str(), error.c_str());
      return false;
    }
    if (!pumpUntil([this] { return watcher.registered; }, std::chrono::seconds(20))) {
      std::fprintf(stderr, "the item never registered; host said:\n%s\n", host.err().c_str());
      return false;
    }
    return true;
  }

  /// Exec of `program` to its registration with the watcher or its "ready" line; negative when neither came.
  double startFloor(const std::string& program) {
    // The same flag serves the floor programs, so it must not carry over from the host that ran
    // just before.
    watcher.registered = false;
    Child child;
    std::string error;
    const auto started = Clock::now();
    if (!child.start({program}, environment, error)) {
      std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), error.c_str());
      return -1;
    }
    // Set only if the "ready" line is what ends the wait.
    Clock::time_point readyAt;
    const bool done = pumpUntil(
        [&] {
          // The output is searched again right after hasEnded(), so a line that turns up during
          // that call is stamped in the same turn. Once the line is there this block is skipped,
          // and the first time stands.
          if (child.out().find("ready") == std::string::npos) {
            child.hasEnded();
            if (child.out().find("ready") != std::string::npos) {
              readyAt = Clock::now();
            }
          }
          return watcher.registered || child.out().find("ready") != std::string::npos;
        },
        std::chrono::seconds(20));
    // If both signs turned up in the same turn, the registration's own stamp is used. After a
    // timeout neither time means anything, and the -1 below is returned instead.
    const Clock::time_point at = watcher.registered ? watcher.registeredAt : readyAt;
    // The floor program is given time to end by itself, so that it does not run on beside the next
    // measurement.
    child.wait(std::chrono::seconds(10));
    return done ? milliseconds(at - started) : -1;
  }

  // Each round runs the host and then each start floor, so that a slow drift of the machine falls
  // on both sides of the ratio. A host that fails ends the whole measurement without a report,
  // while a failed floor run only leaves its value out.
  void start(int runs) {
    std::vector<double> toRegistered;
    std::vector<std::vector<double>> floorTimes(startFloors.size());
    for (int run = 0; run < runs; ++run) {
      Child host;
      // Taken before the process is created, so the figure includes exec and loading, as the
      // floors' figure does.
      const auto started = Clock::now();
      if (!startHost(host, example)) {
        return;
      }
      toRegistered.push_back(milliseconds(watcher.registeredAt - started));
      host.terminate(std::chrono::seconds(10));
      for (size_t i = 0; i < startFloors.size(); ++i) {
        if (const double time = startFloor(startFloors[i]); time >= 0) {
          floorTimes[i].push_back(time);
        }
      }
    }
    report("start of quillet to the item registered", toRegistered, "ms");
    // report() sorted only its copy; the ratio below takes the median by index and needs this
    // order.
    std::sort(toRegistered.begin(), toRegistered.end());
    for (size_t i = 0; i < startFloors.size(); ++i) {
      const std::string name = std::filesystem::path(startFloors[i]).filename().string();
      report((name + ", exec to its registration or \"ready\"").c_str(), floorTimes[i], "ms");
      std::sort(floorTimes[i].begin(), floorTimes[i].end());
      // Guards the division against a floor with no runs or a zero median. A floor value is
      // recorded only after a host value in the same round, so the host's vector is not empty
      // here. Medians of 120 ms and 80 ms print 1.50.
      if (!floorTimes[i].empty() && floorTimes[i][floorTimes[i].size() / 2] > 0) {
        std::printf("ratio of the host's start to %s: %.2f\n", name.c_str(),
                    toRegistered[toRegistered.size() / 2] / floorTimes[i][floorTimes[i].size() / 2]);
      }
    }
    std::vector<double> gtkStart;
    for (int run = 0; run < runs; ++run) {
      Child probeProcess;
      std::string error;
      if (!probeProcess.start({probe}, environment, error)) {
        std::fprintf(stderr, "cannot start %s: %s\n", probe.c_str(), error.c_str());
        break;
      }
      probeProcess.wait(std::chrono::seconds(20));
      // The probe times itself and prints milliseconds, so unlike the floors above this figure
      // leaves out exec and loading.
      gtkStart.push_back(std::atof(probeProcess.out().c_str()));
    }
    report("beside it, GTK's own first start (gtk_init in a bare process), which the host no longer makes", gtkStart,
           "ms");
  }

  // The script counts its clicks and returns the count as the title, so after click n the title
  // must read n. That ties each measured title to the click that caused it.
  void click(int runs) {
    const std::string bundle = makeBundle(work, "Counter", R"(
count = 0
function doInit() return { menubaritemtitle = "0" } end
function doClickMenubarItem()
  count = count + 1
  return { menubaritemtitle = tostring(count) }
end
)");
    Child host;
    if (!startHost(host, bundle)) {
      return;
    }
    // Subscribed before the first Activate so that no title change is missed. The filter uses the
    // service and path this host registered with, so it must come after startHost.
    const unsigned subscription = g_dbus_connection_signal_subscribe(
        watcher.bus, watcher.itemService.c_str(), "org.kde.StatusNotifierItem", "NewTitle", watcher.itemPath.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
          ++static_cast<Watcher*>(data)->newTitles;
        },
        &watcher, nullptr);
    std::vector<double> toTitle;
    for (int run = 1; run <= runs; ++run) {
      // Noted before the call, so a signal from an earlier click cannot end this wait.
      const int seen = watcher.newTitles;
      const auto clicked = Clock::now();
      // Sent without a callback: the reply is not the end of the measurement, and a failed call
      // shows itself as a missing NewTitle.
      g_dbus_connection_call(watcher.bus, watcher.itemService.c_str(), watcher.itemPath.c_str(),
                             "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      if (!pumpUntil([&] { return watcher.newTitles > seen; }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "no NewTitle after Activate %d\n", run);
        break;
      }
      // NewTitle carries no text, so the title is fetched as a panel would do it, and that round
      // trip is part of the figure.
      GVariant* reply = g_dbus_connection_call_sync(watcher.bus, watcher.itemService.c_str(), watcher.itemPath.c_str(),
                                                    "org.freedesktop.DBus.Properties", "Get",
                                                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      // Stamped before the reply is unpacked, which leaves the bench's own work out of the time.
      const auto read = Clock::now();
      std::string title;
      // A failed call gives no reply; the title then stays empty and fails the comparison below.
      if (reply != nullptr) {
        GVariant* value = nullptr;
        // Unpacking "v" yields a new reference to the inner value, so both it and the reply are
        // released.
        g_variant_get(reply, "(v)", &value);
        title = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
      }
      // A lost or doubled click would shift the later titles against the run number, so the series
      // stops here. The times gathered so far are still reported.
      if (title != std::to_string(run)) {
        std::fprintf(stderr, "title \"%s\" after click %d\n", title.c_str(), run);
        break;
      }
      toTitle.push_back(milliseconds(read - clicked));
      // Far enough apart that no two clicks make a double click.
      pumpUntil([] { return false; }, std::chrono::milliseconds(450));
    }
    g_dbus_connection_signal_unsubscribe(watcher.bus, subscription);
    report("Activate to the changed title read back", toTitle, "ms");
    host.terminate(std::chrono::seconds(10));
  }

  /// Voluntary context switches of each thread of the process, by thread id.
  static std::map<std::string, long> switchesByThread(int pid) {
    std::map<std::string, long> switches;
    std::error_code error;
    // With the error code, a process that has already gone gives an empty map instead of an
    // exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      std::ifstream status(task.path() / "status");
      std::string line;
      while (std::getline(status, line)) {
        // The match must be at the start of the line, as "nonvoluntary_ctxt_switches:" contains
        // the same text. The label is 24 characters long, and atol skips the blank after it.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
          switches[task.path().filename().string()] = std::atol(line.c_str() + 24);
        }
      }
    }
    return switches;
  }

  /// A field of /proc/PID/status in kB ("VmRSS", "RssAnon", "VmHWM").
  static long statusKb(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field + ":", 0) == 0) {
        return std::atol(line.c_str() + field.size() + 1);
      }
    }
    return 0;
  }

  /// VmRSS and Private_Dirty of /proc/PID/smaps_rollup, in MB.
  static std::pair<double, double> rollup(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    double rss = 0;
    double dirty = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Rss:", 0) == 0) {
        rss = std::atof(line.c_str() + 4) / 1024.0;
      } else if (line.rfind("Private_Dirty:", 0) == 0) {
        dirty = std::atof(line.c_str() + 14) / 1024.0;
      }
    }
    return {rss, dirty};
  }

  /// The idle host with an item and a menu the panel draws, 2 s after the item registered (its menu is
  /// exported in the same turn), beside the floors: a bare GLib program and a bare GTK program, idle in
  /// their main loops for 2 s. Each the median of `runs` starts.
  void memory(int runs) {
    const std::string bundle = makeBundle(work, "Menu", R"(
function doInit()
  return { menubaritemtitle = "Menu", menuitemlist = { "One", "Two", "---submenu", "Three", "---end submenu" } }
end
)");
    std::vector<double> rss;
    std::vector<double> dirty;
    for (int run = 0; run < runs; ++run) {
      Child host;
      if (!startHost(host, bundle)) {
        return;
      }
      pumpUntil([] { return false; }, std::chrono::seconds(2));
      // Read while the host is still running, as its /proc entries go away with it.
      const auto [hostRss, hostDirty] = rollup(host.pid());
      rss.push_back(hostRss);
      dirty.push_back(hostDirty);
      host.terminate(std::chrono::seconds(10));
    }
    report("idle desktop host with an item and a menu, RSS", rss, "MB");
    report("idle desktop host with an item and a menu, private dirty", dirty, "MB");
    for (const std::string& floor : floors) {
      std::vector<double> floorRss;
      std::vector<double> floorDirty;
      for (int run = 0; run < runs; ++run) {
        Child program;
        std::string error;
        // The argument "stay" is passed here but not by startFloor, as this program has to remain
        // in its main loop while its memory is read.
        if (!program.start({floor, "stay"}, environment, error) ||
            !program.readUntil([&] { return program.out().find("ready") != std::string::npos; },
                               std::chrono::seconds(20))) {
          std::fprintf(stderr, "cannot start %s: %s\n", floor.c_str(), error.c_str());
          return;
        }
        pumpUntil([] { return false; }, std::chrono::seconds(2));
        const auto [floorR, floorD] = rollup(program.pid());
        floorRss.push_back(floorR);
        floorDirty.push_back(floorD);
        program.terminate(std::chrono::seconds(10));
      }
      const std::string name = std::filesystem::path(floor).filename().string();
      report((name + ", RSS").c_str(), floorRss, "MB");
      report((name + ", private dirty").c_str(), floorDirty, "MB");
      // Sorted for the median by index. Repeating this for the next floor changes nothing, as the
      // order already holds.
      std::sort(rss.begin(), rss.end());
      std::sort(floorRss.begin(), floorRss.end());
      std::printf("ratio of the host's RSS to %s: %.2f\n", name.c_str(),
                  rss[rss.size() / 2] / floorRss[floorRss.size() / 2]);
    }
  }

  // Compares the switch counts of the host's threads at both ends of a quiet period. The pauses go
  // through pumpUntil, so the bus stays served while the host is watched.
  void idle(int seconds) {
    const std::string bundle = makeBundle(work, "Quiet", R"(
function doInit()
  return { menubaritemtitle = "Quiet", menuitemlist = { "One", "Two", "---submenu", "Three", "---end submenu" } }
end
)");
    Child host;
    if (!startHost(host, bundle)) {
      return;
    }
    pumpUntil([] { return false; }, std::chrono::seconds(3));  // start-up is not what is measured
    // Every wake-up of a sleeping thread ends in one voluntary switch when it sleeps again. Threads are
    // counted one by one, as one that ends meanwhile would take its switches with it.
    const std::map<std::string, long> before = switchesByThread(host.pid());
    pumpUntil([] { return false; }, std::chrono::seconds(seconds));
    long wakeUps = 0;
    for (const auto& [thread, count] : switchesByThread(host.pid())) {
      // A thread that started during the period counts from zero. If one thread went from 100 to
      // 106 and a new one stands at 3, that makes 9 wake-ups, or 18.0 per minute over 30 s. A
      // thread that ended is absent from the second reading and adds nothing.
      const auto known = before.find(thread);
      wakeUps += count - (known == before.end() ? 0 : known->second);
    }
    std::printf(
        "idle host with an item and a menu: %.1f wake-ups per minute over %d s; RSS %.1f MB (%.1f MB of it "
        "anonymous, the rest shared libraries and files), peak %.1f MB\n",
        static_cast<double>(wakeUps) * 60.0 / seconds, seconds, statusKb(host.pid(), "VmRSS") / 1024.0,
        statusKb(host.pid(), "RssAnon") / 1024.0, statusKb(host.pid(), "VmHWM") / 1024.0);
    host.terminate(std::chrono::seconds(10));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s QUILLET GTK_PROBE EXAMPLE_BUNDLE [floor PROGRAM | startfloor PROGRAM]... [start RUNS | "
                 "click RUNS | idle SECONDS | "
                 "memory RUNS]...\n",
                 argv[0]);
    return 2;
  }
  Bench bench;
  bench.quillet = argv[1];
  bench.probe = argv[2];
  bench.example = argv[3];
  // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
  // string literal.
  char folder[] = "/tmp/quillet-desktop-bench-XXXXXX";
  bench.work = mkdtemp(folder);
  // The host writes its script back when it ends: a copy keeps the example as it is.
  const std::string exampleCopy = bench.work + "/" + std::filesystem::path(bench.example).filename().string();
  std::filesystem::copy(bench.example, exampleCopy, std::filesystem::copy_options::recursive);
  bench.example = exampleCopy;

  // Both live until main returns, so the display and the bus outlast the measurements.
  quillet::session::PrivateDisplay display;
  quillet::session::PrivateBus bus;
  std::string error;
  if (!display.start(error) || !bus.start(error)) {
    std::fprintf(stderr, "no private desktop session: %s\n", error.c_str());
    return 1;
  }
  // Set for this process too, and before the connection below is made, so that the watcher sits on
  // the private bus and not on the user's.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // Handed to each child. The configuration folder lies in the work folder, so it is removed along
  // with it.
  bench.environment = {{"DISPLAY", display.name()},
                       {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                       {"QUILLET_BACKEND", "desktop"},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"NO_AT_BRIDGE", "1"},
                       {"GSETTINGS_BACKEND", "memory"},
                       {"XDG_CONFIG_HOME", bench.work + "/config"}};

  bench.watcher.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {onWatcherCall, onWatcherProperty, nullptr, {}};
  // The object is exported before the name is requested, so a client that sees the name can
  // already call the watcher.
  g_dbus_connection_register_object(bench.watcher.bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                    &bench.watcher, nullptr, nullptr);
  bool owned = false;
  // The name is granted asynchronously through the main context, so `owned` changes only while the
  // wait below pumps. No host may start earlier, or its item would find no watcher to register
  // with.
  g_bus_own_name_on_connection(
      bench.watcher.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned, nullptr);
  if (!pumpUntil([&] { return owned; }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "could not own the watcher name\n");
    return 1;
  }

  // Arguments are taken in pairs and acted on in order, so a floor must be named before the
  // measurement it belongs to: in "memory 5 floor X" X is not measured. A last argument without a
  // partner is ignored.
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string what = argv[i];
    // For the floors the second argument is a program path and not a number.
    const int count = what == "floor" || what == "startfloor" ? 0 : std::atoi(argv[i + 1]);
    if (what == "start") {
      bench.start(count);
    } else if (what == "click") {
      bench.click(count);
    } else if (what == "idle") {
      bench.idle(count);
    } else if (what == "memory") {
      bench.memory(count);
    } else if (what == "floor") {
      bench.floors.emplace_back(argv[i + 1]);
    } else if (what == "startfloor") {
      bench.startFloors.emplace_back(argv[i + 1]);
    }
  }
  std::filesystem::remove_all(bench.work);
  g_dbus_node_info_unref(node);
  return 0;
}
