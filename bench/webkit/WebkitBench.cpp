// Figures of the WebKit part in a private X session. Each figure is the
// median of 5 repetitions.
//
// In 5 fresh processes (the same X server and bus): the time from the web
// context's start to the first web-view window shown with its page loaded
// (the web and network processes start with it), then a second window,
// against a floor of a bare GTK window shown; and the proportional set size
// (PSS, /proc/PID/smaps_rollup) with one small window, of the host and of
// WebKit's processes, against the host's own before WebKit starts.
//
// In this process: the first page load, a second view's load, the
// runHandler round trip from a page to the host's callback and back, and a
// synchronous evaluation, against a bare call of the same bridge method from
// a thread of this process (D-Bus on the same socket, no page, no web
// process).
//
//   quillet_webkit_bench EXTENSION_FOLDER
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <webkit2/webkit2.h>

#include "Platform/webkit/BridgeProtocol.h"
#include "Platform/webkit/GtkWebViews.h"
#include "Platform/webkit/WebPages.h"
#include "bench/BenchFigures.h"
#include "tests/session/PrivateSession.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillet::webkit::WebPages;

// Plays two roles from one program. The main role starts a private display and bus, then runs
// itself five times with --one-process; each such child measures a cold start in childRun and
// prints eleven numbers, which main reads back by position. Main then starts WebPages in its own
// process and times loads, bridge calls and evaluations there. Waits iterate the default main
// context, where GTK and WebKit deliver their events. The session's environment variables must be
// set before GTK is initialised. Both roles leave through _Exit once their output is flushed.
class QuietLog final : public quillet::SystemLog {
 public:
  void write(std::string_view line) override { std::fprintf(stderr, "log: %.*s\n", int(line.size()), line.data()); }
};

using quillet::bench::median;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the flag by reference and reads it again after each iteration, so callers must pass a
// variable that a callback or thread sets, not a computed value.
void pumpUntil(const bool& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!done && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
}

// A window's events: loads finished are counted, navigations let through.
class CountingEvents final : public quillet::WebViewEvents {
 public:
  void pageDidCallHandler(quillet::WebViewWindow&, std::string, std::optional<quillet::ScriptValue>,
                          HandlerReply reply) override {
    // Answers at once with no value, so a page's call is not left waiting.
    reply(std::nullopt);
  }
  void pageWillRequestURL(quillet::WebViewWindow&, std::string, Decision cancel) override { cancel(true); }
  void pageWillNavigate(quillet::WebViewWindow&, std::string, Decision allow) override { allow(true); }
  void pageDidFinishLoad(quillet::WebViewWindow&) override { loaded = true; }
  void windowWillClose(quillet::WebViewWindow&) override {}
  void windowDidMove(quillet::WebViewWindow&) override {}
  void windowDidResize(quillet::WebViewWindow&) override {}
  void windowDidDeactivate(quillet::WebViewWindow&) override {}
  // Stays true once set, so every timed window needs an object of its own. With a used one the
  // wait would end as soon as the window is mapped, whether or not its page had loaded.
  bool loaded = false;
};

// A web-view window made, placed, loaded and shown: ms until it is mapped
// with its page loaded.
double timedWindow(quillet::webkit::GtkWebViews& webViews) {
  // Declared before the window, which holds on to it for its events, so that the window is
  // destroyed first.
  CountingEvents events;
  const auto start = Clock::now();
  auto window = webViews.createWindow("bench", events);
  window->setFrame(quillet::Rect{{100, 100}, {320, 240}});
  window->loadHTMLString("<html><body>window</body></html>", std::nullopt);
  window->orderFrontRegardless();
  // The mapped state belongs to the GTK widget, which the general window interface does not offer.
  auto* gtkWindow = static_cast<quillet::webkit::GtkWebViewWindow*>(window.get());
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // Loading and mapping can finish in either order, so both are tested each time.
  while (!(events.loaded && gtk_widget_get_mapped(gtkWindow->gtkWindow())) && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  // The time is taken before the window is destroyed, so closing it is not part of the figure.
  return msSince(start);
}

// Loads `html` in `view` and answers the time to its finished load in ms.
double timedLoad(WebKitWebView* view, const char* html) {
  bool finished = false;
  const gulong handler =
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         // The signal also fires for earlier stages of a load, such as its start
                         // and commit; only the last stage ends the timing.
                         if (event == WEBKIT_LOAD_FINISHED) {
                           *static_cast<bool*>(data) = true;
                         }
                       }),
                       &finished);
  const auto start = Clock::now();
  webkit_web_view_load_html(view, html, "about:blank");
  pumpUntil(finished);
  const double ms = msSince(start);
  // The handler holds the address of a local variable. Left connected, a later load in the same
  // view would write to a stack frame that is gone.
  g_signal_handler_disconnect(view, handler);
  return ms;
}

// The floor: `count` calls of RunHandler from a thread over its own
// connection; answers microseconds per call.
double floorMicroseconds(const WebPages& pages, int count) {
  // Address and token are copied here, on the calling thread, so the new thread needs nothing from
  // the pages object. The casts are there because the bridge is reached through a method that is
  // not const.
  const std::string address = const_cast<WebPages&>(pages).bridge().address();
  const std::string token = const_cast<WebPages&>(pages).bridge().token();
  double perCall = 0;
  bool done = false;
  std::thread caller([&] {
    // Gives the thread a main context of its own, so that GDBus work started here is not tied to
    // the default context that the main thread is iterating.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Connects straight to the bridge's socket with no bus daemon between, which is why the
    // message-bus flag is absent and the calls below name no destination.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, nullptr);
    if (connection != nullptr) {
      // Presents the bridge's token before the clock starts, so this one-time call is not spread
      // over the per-call figure.
      GVariant* hello = g_dbus_connection_call_sync(connection, nullptr, quillet::webkit::kBridgeObjectPath,
                                                    quillet::webkit::kBridgeInterface, quillet::webkit::kHelloMethod,
                                                    g_variant_new("(s)", token.c_str()), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (hello != nullptr) {
        g_variant_unref(hello);
      }
      const auto start = Clock::now();
      for (int i = 0; i < count; ++i) {
        // The explicit guint64 matters: the t format reads 64 bits from the variable arguments,
        // and a plain 1 would be passed as an int. The handler name "x" is the one the page's
        // script uses too, though the page sends a small object and this sends a number.
        GVariant* reply =
            g_dbus_connection_call_sync(connection, nullptr, quillet::webkit::kBridgeObjectPath,
                                        quillet::webkit::kBridgeInterface, quillet::webkit::kRunHandlerMethod,
                                        g_variant_new("(tbsbv)", guint64{1}, TRUE, "x", TRUE, g_variant_new_double(1)),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) {
          g_variant_unref(reply);
        }
      }
      // Converts milliseconds for the whole run to microseconds per call: 50 ms for 500 calls is
      // 50 * 1000 / 500 = 100. Without a connection the result stays 0.
      perCall = msSince(start) * 1000.0 / count;
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    done = true;
    // The main thread may be asleep in a blocking iteration, and setting the flag does not rouse
    // it. The wakeup therefore comes after the flag.
    g_main_context_wakeup(nullptr);
  });
  // Pumping before the join keeps the main context turning, so it can serve the bridge while the
  // thread waits for replies. Joining first would block it for the whole run.
  pumpUntil(done);
  caller.join();
  return perCall;
}

// The proportional set size of a process in kB, from smaps_rollup; 0 when
// it cannot be read.
double pssKb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    // The colon is part of the test because the same file has lines such as Pss_Anon, which would
    // otherwise match the prefix.
    if (line.rfind("Pss:", 0) == 0) {
      // Parsing skips the blanks and stops at the unit, so "Pss:   51200 kB" gives 51200.
      return std::strtod(line.c_str() + 4, nullptr);
    }
  }
  return 0;
}

// The children of this process whose name begins with `name` (the kernel
// keeps 15 characters of it).
std::vector<pid_t> childrenNamed(const char* name) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return found;
  }
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    // Entries that are not processes, such as "self" or "meminfo", parse as 0 and are passed over.
    if (pid <= 0) {
      continue;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line has the form "4711 (name) S 4700 ...". The name may itself hold blanks or
    // parentheses, so it runs from the first opening one to the last closing one.
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    // A process that ended after the folder was listed leaves an empty text and is skipped here.
    if (open == std::string::npos || close == std::string::npos) {
      continue;
    }
    const std::string comm = text.substr(open + 1, close - open - 1);
    // Skips the closing parenthesis and the blank after it, so the first two fields read are the
    // state and the parent's id.
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // "WebKitWebProcess" has 16 characters and the kernel keeps "WebKitWebProces", so comparing
    // the full length would never match. Only direct children count; a grandchild has another
    // parent.
    if (parent == getpid() && std::strncmp(comm.c_str(), name, std::min<size_t>(15, std::strlen(name))) == 0) {
      found.push_back(pid);
    }
  }
  closedir(proc);
  return found;
}

// Proportional sizes can be added up, since a page shared by several processes is divided among
// them and not counted in full for each. With no matching child the sum is 0.
double pssOfChildren(const char* name) {
  double total = 0;
  for (pid_t pid : childrenNamed(name)) {
    total += pssKb(pid);
  }
  return total;
}

// One fresh process's figures: a bare GTK window shown (the floor), the
// first web-view window with its page and the second, in ms; PSS in kB.
int childRun(const char* extensionFolder) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return 1;
  }
  const auto floorStart = Clock::now();
  GtkWidget* bare = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(bare), 320, 240);
  gtk_widget_show(bare);
  const auto floorDeadline = Clock::now() + std::chrono::seconds(20);
  while (!gtk_widget_get_mapped(bare) && Clock::now() < floorDeadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  const double floorMs = msSince(floorStart);
  gtk_widget_destroy(bare);
  // Read after the bare window is gone and before WebKit is started, so it is the baseline of a
  // process that has only GTK running.
  const double floorPss = pssKb(getpid());

  QuietLog log;
  std::string error;
  // The clock starts ahead of WebPages::start, so the first window's figure includes starting the
  // web context. The second window's clock starts only at its own creation.
  const auto start = Clock::now();
  quillet::webkit::WebPagesOptions options;
  options.extensionFolder = extensionFolder;
  options.ephemeral = true;
  auto pages = WebPages::start(log, options, error);
  if (!pages) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  quillet::webkit::GtkWebViews webViews(*pages, log);
  CountingEvents firstEvents;
  CountingEvents secondEvents;
  // Follows the same steps as timedWindow but leaves the window to the caller, because the first
  // one has to stay open for the memory figures.
  const auto shown = [](quillet::WebViewWindow& window, CountingEvents& events) {
    window.setFrame(quillet::Rect{{100, 100}, {320, 240}});
    window.loadHTMLString("<html><body>window</body></html>", std::nullopt);
    window.orderFrontRegardless();
    auto& gtkWindow = static_cast<quillet::webkit::GtkWebViewWindow&>(window);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!(events.loaded && gtk_widget_get_mapped(gtkWindow.gtkWindow())) && Clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
  };
  auto first = webViews.createWindow("first", firstEvents);
  shown(*first, firstEvents);
  const double firstMs = msSince(start);
  const auto secondStart = Clock::now();
  auto second = webViews.createWindow("second", secondEvents);
  shown(*second, secondEvents);
  const double secondMs = msSince(secondStart);
  // Closes the second window so that the memory read next is that of one window.
  second.reset();
  // Memory with one small window, once the processes have settled.
  const auto settle = Clock::now() + std::chrono::milliseconds(500);
  // Iterates without blocking and sleeps briefly between rounds, so pending events are handled but
  // the half second ends on time even when nothing happens.
  while (Clock::now() < settle) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double hostPssKb = pssKb(getpid());
  const double webPssKb = pssOfChildren("WebKitWebProcess");
  const double networkPssKb = pssOfChildren("WebKitNetworkProcess");
  // Counted now, before the view with its own process exists; the printing line counts again
  // afterwards.
  const size_t sharedProcesses = childrenNamed("WebKitWebProcess").size();
  // What a page in a web process of its own adds: the memory of all web
  // processes and of the host once it has loaded and settled.
  GtkWidget* apart = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(apart), 320, 240);
  WebKitWebView* own = pages->newView(WebPages::ViewProcess::Own);
  gtk_container_add(GTK_CONTAINER(apart), GTK_WIDGET(own));
  gtk_widget_show_all(apart);
  bool ownLoaded = false;
  // The flag is only ever added to, so a later event cannot clear it. It needs no disconnect
  // because this function never returns past this point; it ends in _Exit.
  g_signal_connect(own, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
                     *static_cast<bool*>(loaded) = *static_cast<bool*>(loaded) || event == WEBKIT_LOAD_FINISHED;
                   }),
                   &ownLoaded);
  webkit_web_view_load_html(own, "<html><body>apart</body></html>", "about:blank");
  const auto ownDeadline = Clock::now() + std::chrono::seconds(20);
  while (!ownLoaded && Clock::now() < ownDeadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  const auto ownSettle = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < ownSettle) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The order here is the contract with main, which scans eleven values by position; a change must
  // be made in both places. The last memory figures and the last count are taken while the
  // arguments are evaluated, after the second settling, whereas the earlier ones were stored
  // before the extra view was made.
  std::printf("%.1f %.1f %.1f %.0f %.0f %.0f %.0f %.0f %.0f %zu %zu\n", firstMs, secondMs, floorMs, hostPssKb, webPssKb,
              networkPssKb, floorPss, pssOfChildren("WebKitWebProcess"), pssKb(getpid()), sharedProcesses,
              childrenNamed("WebKitWebProcess").size());
  // _Exit does not flush stdio, so without this the figures could stay in the buffer and the
  // parent would read an empty output.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before any session is set up, as a measuring process uses the display and bus its parent
  // has already started.
  if (argc == 3 && std::strcmp(argv[1], "--one-process") == 0) {
    return childRun(argv[2]);
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s EXTENSION_FOLDER\n", argv[0]);
    return 2;
  }
  std::string error;
  // Held by pointer so that both servers can be ended explicitly before _Exit, which runs no
  // destructors.
  auto display = std::make_unique<quillet::session::PrivateDisplay>();
  auto bus = std::make_unique<quillet::session::PrivateBus>();
  // The bus is not tried when the display fails, so the message printed belongs to the one that
  // did.
  if (!display->start(error) || !bus->start(error)) {
    std::fprintf(stderr, "no private session: %s\n", error.c_str());
    return 1;
  }
  // GTK picks its display from the environment when it is initialised, so these lines must stay
  // ahead of that. The last argument replaces any value inherited from the user's real session.
  setenv("DISPLAY", display->name().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // Keeps GSettings in memory, so the user's stored desktop settings neither affect the run nor
  // are changed by it.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // Fresh processes first, one after the other.
  std::vector<double> firstWindows;
  std::vector<double> secondWindows;
  std::vector<double> bareWindows;
  std::vector<double> hostPss;
  std::vector<double> webPss;
  std::vector<double> networkPss;
  std::vector<double> bareHostPss;
  // Growth of web processes and host together. With web processes going from 120,000 to 200,000 kB
  // and the host from 88,000 to 90,000, the entry is 80,000 + 2,000 = 82,000.
  std::vector<double> ownProcessPss;
  std::vector<double> sharedProcessCounts;
  std::vector<double> ownProcessCounts;
  for (int repetition = 0; repetition < 5; ++repetition) {
    quillet::session::Child child;
    // The path names the running program whatever its location, so the child is the same binary in
    // its other role.
    if (!child.start({"/proc/self/exe", "--one-process", argv[1]}, {}, error, false)) {
      std::fprintf(stderr, "no child process: %s\n", error.c_str());
      return 1;
    }
    // A nonzero status covers the failures that childRun returns, such as no display or no web
    // context; one failed child ends the whole benchmark.
    if (child.wait(std::chrono::seconds(60)) != 0) {
      std::fprintf(stderr, "a measuring process failed\n");
      return 1;
    }
    double figures[11] = {};
    // The two process counts are scanned as doubles as well, so that the same median serves them.
    // A result below eleven means the line was cut short or is something else.
    if (std::sscanf(child.out().c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &figures[0],  // NOLINT
                    &figures[1], &figures[2], &figures[3], &figures[4], &figures[5], &figures[6], &figures[7],
                    &figures[8], &figures[9], &figures[10]) != 11) {
      std::fprintf(stderr, "a measuring process gave no figures: %s\n", child.out().c_str());
      return 1;
    }
    firstWindows.push_back(figures[0]);
    secondWindows.push_back(figures[1]);
    bareWindows.push_back(figures[2]);
    hostPss.push_back(figures[3]);
    webPss.push_back(figures[4]);
    networkPss.push_back(figures[5]);
    bareHostPss.push_back(figures[6]);
    // What the page in a process of its own added, web processes and host.
    ownProcessPss.push_back(figures[7] - figures[4] + figures[8] - figures[3]);
    sharedProcessCounts.push_back(figures[9]);
    ownProcessCounts.push_back(figures[10]);
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return 1;
  }
  QuietLog log;
  quillet::webkit::WebPagesOptions options;
  options.extensionFolder = argv[1];
  options.ephemeral = true;
  auto pages = WebPages::start(log, options, error);
  if (!pages) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const quillet::ScriptValue answer = quillet::Record{{"ok", quillet::ScriptValue::boolean(true)}};
  // Replies inside the callback with a value prepared beforehand, so the round trip holds no work
  // by the host. The same callback serves the page's calls and those of the floor's thread.
  pages->bridge().onCall(
      [&](const quillet::webkit::PageCall&, const std::shared_ptr<quillet::webkit::PendingPageCall>& reply) {
        reply->answer(answer);
      });

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // This view stays open to the end of the measurements, because every evaluation below runs in
  // its page.
  WebKitWebView* first = pages->newView();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(first));
  gtk_widget_show_all(window);
  const double firstLoad = timedLoad(first, "<html><body>first</body></html>");

  std::vector<double> secondLoads;
  std::vector<double> roundTrips;
  std::vector<double> evaluations;
  std::vector<double> floors;
  // Shared by the page's loop and the floor, so both average over the same number of calls.
  constexpr int kCalls = 500;
  for (int repetition = 0; repetition < 5; ++repetition) {
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitWebView* view = pages->newView();
    gtk_container_add(GTK_CONTAINER(other), GTK_WIDGET(view));
    gtk_widget_show_all(other);
    // The window is made and shown before the clock starts, so this is the load alone.
    secondLoads.push_back(timedLoad(view, "<html><body>second</body></html>"));
    gtk_widget_destroy(other);

    // The page times its own loop, so the cost of the evaluation that carries the script is left
    // out. A loop of 75 ms gives 75 * 1000 / 500 = 150 microseconds per call.
    const auto evaluated = pages->evaluate(
        first, "(() => { const start = performance.now(); for (let i = 0; i < " + std::to_string(kCalls) +
                   "; ++i) Quillet.runHandler('x', {a: 1}); return (performance.now() - start) * 1000 / " +
                   std::to_string(kCalls) + "; })()");
    const quillet::Number* number = evaluated.value.numberIf();
    // A result that is not a number is recorded as -1, a value no real timing can have.
    roundTrips.push_back(number != nullptr ? number->toDouble() : -1);

    const auto start = Clock::now();
    for (int i = 0; i < 200; ++i) {
      pages->evaluate(first, "1+1");
    }
    // Here the host's clock is used, since the evaluation itself is measured: 30 ms for 200 is 150
    // microseconds each.
    evaluations.push_back(msSince(start) * 1000.0 / 200);
    floors.push_back(floorMicroseconds(*pages, kCalls));
  }
  std::vector<double> windows;
  {
    // The inner scope ends the window maker before the results are printed, while the pages it
    // refers to still exist.
    quillet::webkit::GtkWebViews webViews(*pages, log);
    for (int repetition = 0; repetition < 5; ++repetition) {
      windows.push_back(timedWindow(webViews));
    }
  }
  const double floor = median(floors);
  std::printf("first page load with the web process's start: %.1f ms (once)\n", firstLoad);
  std::printf("second view's page load: median %.1f ms\n", median(secondLoads));
  // The two sides differ in more than the window's size: the first includes making, placing and
  // mapping the window, while the bare view's load starts with its window already shown.
  std::printf(
      "web-view window shown with its page loaded (web process running): median %.1f ms, %.2f x a bare "
      "view's load\n",
      median(windows), median(windows) / median(secondLoads));
  std::printf("runHandler round trip: median %.1f us, %.2f x the floor\n", median(roundTrips),
              median(roundTrips) / floor);
  std::printf("synchronous evaluation of 1+1: median %.1f us, %.2f x the floor\n", median(evaluations),
              median(evaluations) / floor);
  std::printf("floor (a bare bridge call from a thread): median %.1f us\n", floor);
  const double bare = median(bareWindows);
  std::printf(
      "fresh process: first web-view window shown with its page loaded, web and network processes started: "
      "median %.1f ms, %.1f x a bare GTK window shown (%.1f ms)\n",
      median(firstWindows), median(firstWindows) / bare, bare);
  std::printf(
      "fresh process: second web-view window shown with its page loaded: median %.1f ms, %.2f x a bare GTK "
      "window shown\n",
      median(secondWindows), median(secondWindows) / bare);
  const double bareHost = median(bareHostPss);
  // Sizes are in kB, so dividing by 1024 gives MB: 102,400 becomes 100. The total is the sum of
  // three medians, which need not come from the same repetition.
  std::printf(
      "PSS with one small window: host median %.1f MB (%.2f x the host before WebKit, %.1f MB), "
      "WebKitWebProcess %.1f MB, WebKitNetworkProcess %.1f MB, all %.1f MB\n",
      median(hostPss) / 1024, median(hostPss) / bareHost, bareHost / 1024, median(webPss) / 1024,
      median(networkPss) / 1024, (median(hostPss) + median(webPss) + median(networkPss)) / 1024);
  std::printf(
      "a small page in a web process of its own adds: median %.1f MB PSS (%.2f x the one web process's, "
      "web processes %.0f before, %.0f after)\n",
      median(ownProcessPss) / 1024, median(ownProcessPss) / median(webPss), median(sharedProcessCounts),
      median(ownProcessCounts));
  std::fflush(nullptr);
  // WebKit's objects are not torn down one by one; the session's servers are.
  bus.reset();
  // Goes after the bus, and both go before _Exit, which would skip their destructors.
  display.reset();
  std::_Exit(0);
}
