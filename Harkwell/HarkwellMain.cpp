// harkwell: prints every distributed notification of the session bus (docs/HARKWELL.md).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <string>

#include "Harkwell/HarkwellAppDelegate.h"
#include "Harkwell/SessionBus.h"

namespace {

constexpr const char* kUsage =
    "Usage: harkwell [--no-window] [GTK options, e.g. --display=DISPLAY]\n"
    "Prints every distributed notification (broadcast signal) of the session bus\n"
    "as it arrives: into a window when a display can be opened, else to standard\n"
    "output.\n"
    "\n"
    "  --no-window   print to standard output even when there is a display\n"
    "  -h, --help    show this text\n"
    "\n"
    "A repeated notification (same name and object) is printed once while the\n"
    "default \"dontPrintSameNotification\" is true (the default); see docs/HARKWELL.md.\n";

// Shared by main() and the callbacks that end the loop. They hold its address, so it must outlive
// the time in which they can run.
struct Run {
  GMainLoop* loop = nullptr;
  int status = 0;
};

// GLib calls this from the main loop, not inside the signal handler itself, so ordinary GLib calls
// are allowed here. The status is left alone, so a run ended by a signal returns 0 unless the quit
// function set another.
gboolean quitOnSignal(gpointer data) {
  g_main_loop_quit(static_cast<Run*>(data)->loop);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillet::harkwell;

  bool noWindow = false;
  bool displayGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-window") == 0) {
      noWindow = true;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      // Noted now because GTK takes the option out of argv below. Comparing nine characters
      // matches both "--display=:1" and a separate "--display".
      return 0;
    } else if (std::strncmp(argv[i], "--display", 9) == 0) {
      displayGiven = true;
    }
  }
  // GTK takes its own options out of argv, whether or not it can open the display; without a window they
  // are read and have no effect.
  bool useWindow = false;
  if (noWindow) {
    gtk_parse_args(&argc, &argv);
  } else {
    // A failure here does not end the program: useWindow stays false and the entries go to
    // standard output.
    useWindow = gtk_init_check(&argc, &argv);
  }
  if (!useWindow && !noWindow && displayGiven) {
    std::fputs("harkwell: cannot open the display given\n", stderr);
  }
  // Runs after GTK has taken its options, so what remains is unknown, except --no-window, which
  // GTK leaves in place.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-window") != 0) {
      std::fprintf(stderr, "harkwell: unknown argument %s\n%s", argv[i], kUsage);
      return 2;
    }
  }

  const std::string address = sessionBusAddress();
  if (address.empty()) {
    std::fprintf(stderr, "harkwell: %s\n", kNoSessionBusMessage);
    return 1;
  }

  Run run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(signalNumber, quitOnSignal, &run);
  }

  HarkwellOptions options;
  options.busAddress = address;
  options.defaultsPath = HarkwellDefaults::defaultPath();
  options.useWindow = useWindow;
  // The status is stored before the loop is told to stop, because main() reads it once
  // g_main_loop_run() returns.
  options.quit = [&run](int status) {
    run.status = status;
    g_main_loop_quit(run.loop);
  };

  int status = 0;
  {
    // The inner block destroys the delegate before the loop is released, since its quit function
    // refers to run and the loop.
    HarkwellAppDelegate delegate(std::move(options));
    std::string error;
    if (!delegate.applicationDidFinishLaunching(error)) {
      std::fprintf(stderr, "harkwell: %s\n", error.c_str());
      status = 1;
    } else {
      // Tests and scripts wait for this line: from here on no notification is missed.
      std::fprintf(stderr, "harkwell: listening to the session bus %s; printing to %s\n",
                   BusMonitor::describe(delegate.monitorMethod()), useWindow ? "the window" : "standard output");
      std::fflush(stderr);
      g_main_loop_run(run.loop);
      status = run.status;
    }
  }
  g_main_loop_unref(run.loop);
  return status;
}
