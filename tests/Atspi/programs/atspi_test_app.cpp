// Another application for the accessibility tests and benchmarks: a GTK 3
// window titled "Quillet AX Test" with the buttons "OK", "Cancel OK Now" and
// "Open Window", an entry, a check box "Remember" and a slider. It prints
// "ready PID" once the window is mapped, then a line for what happens to it:
// "clicked LABEL" for a pressed button, "entry TEXT" for every change of the
// entry, "opened" when the second window ("Quillet AX Second") is shown.
// SIGUSR1 opens the second window; SIGUSR2 sets the entry to "tick N" (N
// counting from 1), a change made by the application itself.
//
//   atspi_test_app [--widgets N]   (N further buttons "Button 0" … below the rest)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <string>

namespace {

GtkWidget* entry = nullptr;
GtkWidget* second = nullptr;
int ticks = 0;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void openSecond() {
  if (second != nullptr) {
    return;
  }
  second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(second), "Quillet AX Second");
  gtk_window_set_default_size(GTK_WINDOW(second), 200, 100);
  gtk_container_add(GTK_CONTAINER(second), gtk_button_new_with_label("Close"));
  gtk_widget_show_all(second);
  say("opened");
}

void onClicked(GtkButton* button, gpointer) {
  const std::string label = gtk_button_get_label(button);
  say("clicked " + label);
  if (label == "Open Window") {
    openSecond();
  }
}

GtkWidget* button(const char* label) {
  GtkWidget* widget = gtk_button_new_with_label(label);
  g_signal_connect(widget, "clicked", G_CALLBACK(onClicked), nullptr);
  return widget;
}

void onChanged(GtkEditable* editable, gpointer) {
  say(std::string("entry ") + gtk_entry_get_text(GTK_ENTRY(editable)));
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer) {
  static bool once = false;
  if (!once) {
    once = true;
    say("ready " + std::to_string(getpid()));
  }
  return FALSE;
}

gboolean onOpenSignal(gpointer) {
  openSecond();
  return G_SOURCE_CONTINUE;
}

gboolean onTickSignal(gpointer) {
  gtk_entry_set_text(GTK_ENTRY(entry), ("tick " + std::to_string(++ticks)).c_str());
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  int widgets = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--widgets") == 0 && i + 1 < argc) {
      widgets = std::atoi(argv[++i]);
    }
  }
  g_set_prgname("atspi_test_app");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quillet AX Test");
  gtk_window_move(GTK_WINDOW(window), 100, 120);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_container_add(GTK_CONTAINER(box), button("OK"));
  gtk_container_add(GTK_CONTAINER(box), button("Cancel OK Now"));
  gtk_container_add(GTK_CONTAINER(box), button("Open Window"));
  entry = gtk_entry_new();
  g_signal_connect(entry, "changed", G_CALLBACK(onChanged), nullptr);
  gtk_container_add(GTK_CONTAINER(box), entry);
  gtk_container_add(GTK_CONTAINER(box), gtk_check_button_new_with_label("Remember"));
  gtk_container_add(GTK_CONTAINER(box), gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1));
  for (int i = 0; i < widgets; ++i) {
    gtk_container_add(GTK_CONTAINER(box), button(("Button " + std::to_string(i)).c_str()));
  }
  g_unix_signal_add(SIGUSR1, onOpenSignal, nullptr);
  g_unix_signal_add(SIGUSR2, onTickSignal, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
