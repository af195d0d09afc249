// The handler call on the desktop backend's parts beside the same call on
// the sim backend, in a desktop session of its own (Xvfb, a private session
// bus, openbox). The desktop host answers the running applications, screens
// and input state from the X server: an active window of another client, of
// a class a desktop entry names, among 60 entries. Each benchmark counts
// the X requests a call makes (`x_requests`), on the backend's own
// connection and on GDK's.
// Usage: quillet_desktop_handler_bench [Google Benchmark options]
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Platform/desktop/EwmhWorkspace.h"
#include "Platform/desktop/X11InputState.h"
#include "Platform/desktop/XConnection.h"
#include "Platform/desktop/XrandrScreens.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "tests/session/PrivateSession.h"
#include "tests/support/TestFiles.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using session::Child;

constexpr const char* kScript = "function doBench(activeApp, hostInfo) return {} end\n";

// The session every benchmark runs in, and the other client's active window.
struct Session {
  session::PrivateDisplay display;
  session::PrivateBus bus;
  Child windowManager;
  Display* client = nullptr;
  ::Window window = None;
  test::TempDir data;
};
Session* gSession = nullptr;

bool windowManagerIsUp(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool up = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                     &count, &after, &data) == Success &&
                  count == 1;
  if (data != nullptr) {
    XFree(data);
  }
  return up;
}

bool startSession(std::string& error) {
  gSession = new Session();
  if (!gSession->display.start(error) || !gSession->bus.start(error)) {
    return false;
  }
  setenv("DISPLAY", gSession->display.name().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", gSession->bus.address().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GDK_GL", "disable", 1);
  if (!gSession->windowManager.start({"openbox", "--sm-disable"}, {}, error, true)) {
    return false;
  }
  gSession->client = XOpenDisplay(nullptr);
  if (gSession->client == nullptr) {
    error = "no X connection";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!windowManagerIsUp(gSession->client)) {
    if (std::chrono::steady_clock::now() > deadline) {
      error = "openbox did not come up";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Entries the active window is matched among, in the user's folder.
  const std::string applications = gSession->data.path() + "/applications";
  fs::create_directories(applications);
  for (int i = 0; i < 60; ++i) {
    test::writeFile(applications + "/org.example.Tool" + std::to_string(i) + ".desktop",
                    "[Desktop Entry]\nType=Application\nName=Tool " + std::to_string(i) +
                        "\nExec=true %F\nStartupWMClass=BenchTool" + std::to_string(i) + "\n");
  }
  setenv("XDG_DATA_HOME", gSession->data.path().c_str(), 1);
  // The active window: another client's, with a class and a process.
  Display* client = gSession->client;
  gSession->window = XCreateSimpleWindow(client, DefaultRootWindow(client), 10, 10, 200, 100, 0, 0, 0);
  std::string instance = "benchtool";
  std::string wmClass = "BenchTool42";
  XClassHint hint{instance.data(), wmClass.data()};
  XSetClassHint(client, gSession->window, &hint);
  const long pid = static_cast<long>(gSession->windowManager.pid());
  XChangeProperty(client, gSession->window, XInternAtom(client, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(client, gSession->window);
  XSync(client, False);
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "GTK cannot open the display";
    return false;
  }
  return true;
}

// A host running kScript on the sim backend, with the given parts in place
// of the sim ones.
struct BenchHost {
  BenchHost(const std::function<Platform(sim::SimPlatform&)>& platform)
      : bundle(test::makeBundle(dir.path(), "Bench")),
        sim(bundle),
        engine(events, "Quillet"),
        delegate(platform(sim), engine, events) {
    sim.workspace.applications = {
        RunningApplication{"Finder", "org.example.files", 101, "/apps/Files.app", false},
        RunningApplication{"Editor", "org.example.editor", 102, "/apps/Editor.app", true},
        RunningApplication{"Terminal", "org.example.terminal", 103, "/apps/Terminal.app", false},
    };
    sim.screens.list = {
        Screen{Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1050}}},
        Screen{Rect{{1920, 0}, {1280, 1024}}, Rect{{1920, 0}, {1280, 1024}}},
    };
    delegate.awakeFromNib();
    sim.application.setDelegate(&delegate);
    test::writeFile(test::scriptPath(bundle), kScript);
    delegate.setResultObserver([](const std::optional<ae::Descriptor>& result) { benchmark::DoNotOptimize(result); });
    delegate.doAppleScriptWithFunction("doBench", {});  // load and compile outside the loop
  }

  test::TempDir dir;
  std::string bundle;
  sim::SimPlatform sim;
  ae::EventManager events;
  LuaEngine engine;
  BrindleAppDelegate delegate;
};

void report(benchmark::State& state, const BenchHost& host, unsigned long requests) {
  state.counters["x_requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
  if (!host.sim.log.lines.empty()) {
    state.SkipWithError(host.sim.log.lines.front().c_str());
  }
}

void BM_HandlerCallSim(benchmark::State& state) {
  BenchHost host([](sim::SimPlatform& sim) { return sim.view(); });
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doBench", {});
  }
  report(state, host, 0);
  state.SetLabel("sim");
}
BENCHMARK(BM_HandlerCallSim);

// The parts as the desktop backend sets them up.
struct DesktopParts {
  DesktopParts()
      : connection(desktop::XConnection::open()),
        screens(connection.get(), log),
        input(connection.get(), [this] { return screens.primaryRootRect(); }),
        workspace(connection.get(), log, RunningApplication{"Bench", "org.example.bench", getpid(), "/apps/Bench.app"},
                  "/nonexistent/quillet") {}

  unsigned long nextRequests() const {
    return NextRequest(connection->display()) + NextRequest(gdk_x11_display_get_xdisplay(gdk_display_get_default()));
  }

  sim::SimSystemLog log;
  std::unique_ptr<desktop::XConnection> connection;
  desktop::XrandrScreens screens;
  desktop::X11InputState input;
  desktop::EwmhWorkspace workspace;
};

void BM_HandlerCallDesktop(benchmark::State& state) {
  DesktopParts parts;
  BenchHost host([&parts](sim::SimPlatform& sim) {
    Platform view = sim.view();
    return Platform{.runLoop = view.runLoop,
                    .workspace = parts.workspace,
                    .screens = parts.screens,
                    .input = parts.input,
                    .log = view.log,
                    .bundle = view.bundle,
                    .system = view.system,
                    .windows = view.windows,
                    .defaults = view.defaults,
                    .application = view.application,
                    .statusBar = view.statusBar,
                    .contextMenus = view.contextMenus,
                    .images = view.images,
                    .loginItems = view.loginItems,
                    .trace = view.trace};
  });
  // Asked of the window manager, as a pager does, until it answers.
  Display* client = gSession->client;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int attempt = 0; !parts.workspace.activeApplication() && std::chrono::steady_clock::now() < deadline;
       ++attempt) {
    if (attempt % 100 == 0) {
      XEvent request{};
      request.xclient.type = ClientMessage;
      request.xclient.window = gSession->window;
      request.xclient.message_type = XInternAtom(client, "_NET_ACTIVE_WINDOW", False);
      request.xclient.format = 32;
      request.xclient.data.l[0] = 2;
      XSendEvent(client, DefaultRootWindow(client), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
      XSync(client, False);
    }
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!parts.workspace.activeApplication()) {
    state.SkipWithError("no active application");
    return;
  }
  // For counting system calls: QUILLET_BENCH_MARKED_CALLS=N makes N calls
  // between two getppid() calls, which strace shows as the markers.
  if (const char* marked = std::getenv("QUILLET_BENCH_MARKED_CALLS")) {
    const long count = std::strtol(marked, nullptr, 10);
    (void)getppid();
    for (long i = 0; i < count; ++i) {
      host.delegate.doAppleScriptWithFunction("doBench", {});
    }
    (void)getppid();
  }
  const unsigned long before = parts.nextRequests();
  for (auto _ : state) {
    host.delegate.doAppleScriptWithFunction("doBench", {});
  }
  report(state, host, parts.nextRequests() - before);
  state.SetLabel(parts.workspace.activeApplication()->localizedName.value_or("?"));
}
BENCHMARK(BM_HandlerCallDesktop);

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string error;
  if (!quillet::startSession(error)) {
    std::fprintf(stderr, "quillet_desktop_handler_bench: no desktop session: %s\n", error.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
