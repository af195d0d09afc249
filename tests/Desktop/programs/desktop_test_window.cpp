// A window of another process for the desktop tests: opens one toplevel,
// prints "ready" on standard output once the window is mapped, then waits
// until it is killed.
//
//   desktop_test_window [--title TEXT] [--class CLASS] [--instance NAME] [--app-id ID]
//                       [--strut-top PIXELS] [--no-pid] [--report-input]
//
// --class and --instance set WM_CLASS, --app-id sets _GTK_APPLICATION_ID,
// --strut-top makes the window a panel along the top edge that keeps
// PIXELS for itself (_NET_WM_STRUT_PARTIAL), --no-pid removes _NET_WM_PID.
// --report-input prints a line for every key the window gets ("key a", the
// character typed, or the key's name when it types none), every button
// press ("press BUTTON TIME", TIME the server's in milliseconds), every
// double click as GTK counts it ("double-click BUTTON") and every change of
// its keyboard focus ("focus in", "focus out").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace {

struct Options {
  std::string title = "desktop test window";
  std::string wmClass;
  std::string instance;
  std::string applicationId;
  int strutTop = 0;
  bool noPid = false;
  bool reportInput = false;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-pid") {
      options.noPid = true;
      continue;
    }
    if (option == "--report-input") {
      options.reportInput = true;
      continue;
    }
    if (i + 1 >= argc) {
      return false;
    }
    const std::string value = argv[++i];
    if (option == "--title") {
      options.title = value;
    } else if (option == "--class") {
      options.wmClass = value;
    } else if (option == "--instance") {
      options.instance = value;
    } else if (option == "--app-id") {
      options.applicationId = value;
    } else if (option == "--strut-top") {
      options.strutTop = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  return true;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Runs after GDK created the X window and set its own properties, before the
// window is mapped: what is set here is what the window manager sees.
void onRealize(GtkWidget* widget, gpointer data) {
  const Options& options = *static_cast<const Options*>(data);
  GdkWindow* window = gtk_widget_get_window(widget);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const Window xid = GDK_WINDOW_XID(window);
  if (!options.wmClass.empty() || !options.instance.empty()) {
    std::string instance = options.instance.empty() ? options.wmClass : options.instance;
    std::string wmClass = options.wmClass.empty() ? options.instance : options.wmClass;
    XClassHint hint{instance.data(), wmClass.data()};
    XSetClassHint(display, xid, &hint);
  }
  if (!options.applicationId.empty()) {
    XChangeProperty(display, xid, atom(display, "_GTK_APPLICATION_ID"), atom(display, "UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(options.applicationId.c_str()),
                    static_cast<int>(options.applicationId.size()));
  }
  if (options.strutTop > 0) {
    const int width = WidthOfScreen(DefaultScreenOfDisplay(display));
    long strut[12] = {0, 0, options.strutTop, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
    XChangeProperty(display, xid, atom(display, "_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 12);
    XChangeProperty(display, xid, atom(display, "_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 4);
  }
  if (options.noPid) {
    XDeleteProperty(display, xid, atom(display, "_NET_WM_PID"));
  }
  XFlush(display);
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer) {
  static bool told = false;
  if (!told) {
    told = true;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
  }
  return FALSE;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
  const gunichar character = gdk_keyval_to_unicode(event->keyval);
  if (character >= 0x20 && character != 0x7f) {
    char text[8] = {};
    g_unichar_to_utf8(character, text);
    say(std::string("key ") + text);
  } else {
    const char* name = gdk_keyval_name(event->keyval);
    say(std::string("key ") + (name != nullptr ? name : "?"));
  }
  return TRUE;
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS) {
    say("press " + std::to_string(event->button) + " " + std::to_string(event->time));
  } else if (event->type == GDK_2BUTTON_PRESS) {
    say("double-click " + std::to_string(event->button));
  }
  return TRUE;
}

gboolean onFocus(GtkWidget*, GdkEventFocus* event, gpointer) {
  say(event->in ? "focus in" : "focus out");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  // Read before GTK sees the arguments: it would take --class for itself.
  static Options options;
  const bool understood = parse(argc, argv, options);
  gdk_set_allowed_backends("x11");
  gtk_init(nullptr, nullptr);
  if (!understood) {
    std::fprintf(stderr,
                 "usage: desktop_test_window [--title TEXT] [--class CLASS] [--instance NAME] "
                 "[--app-id ID] [--strut-top PIXELS] [--no-pid] [--report-input]\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  if (options.strutTop > 0) {
    GdkRectangle monitor{0, 0, 640, 480};
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(gdk_display_get_default())) {
      gdk_monitor_get_geometry(primary, &monitor);
    }
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), monitor.width, options.strutTop);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
  }
  g_signal_connect(window, "realize", G_CALLBACK(onRealize), &options);
  g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (options.reportInput) {
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), nullptr);
    g_signal_connect(window, "button-press-event", G_CALLBACK(onButtonPress), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(onFocus), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(onFocus), nullptr);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
