// How fast Harkwell prints a flood of notifications, to standard output and into its window, and whether it
// loses any. Runs on a private session bus (and a private X server for the window).
//
// Usage: harkwell_bench [COUNT]   (10000 notifications when no COUNT is given)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtk/gtk.h>
#include <optional>
#include <string>

#include "Harkwell/HarkwellAppDelegate.h"
#include "HarkwellProcesses.h"

namespace {

using namespace quillet::harkwell;
using Clock = std::chrono::steady_clock;
using testing::Child;

// The limit for a single wait, not for the whole run: the standard output run grants it anew to
// each wait, while the window run counts one deadline from the start of posting.
constexpr auto kPatience = std::chrono::minutes(5);

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// For example, 10000 entries in 500 ms give 20000 per second. A time of zero gives 0 instead of a
// division by zero.
double perSecond(std::size_t count, double milliseconds) {
  return milliseconds > 0 ? count * 1000.0 / milliseconds : 0;
}

// The search in entriesInOrder relies on {n} being replaced by the running number from 1: the
// third notification has the object tick3 and prints "seq = 3;".
std::vector<std::string> posterArguments(std::size_t count) {
  return {HARKWELL_POST_EXECUTABLE, "--repeat", std::to_string(count), "bench.Tick", "--object", "tick{n}", "seq:={n}"};
}

// Checks that `text` holds the entries 1 to `count` of the series, in order. Returns how many it found in
// sequence before the first gap.
std::size_t entriesInOrder(const std::string& text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 1; n <= count; ++n) {
    // The line end after the number keeps tick1 from matching tick10. Each search starts at the
    // previous match, so an entry printed too early is not found: the order 2, 1, 3 gives 1, and
    // 1, 2, 4 gives 2.
    at = text.find("object: tick" + std::to_string(n) + "\nuserInfo: {\n    seq = " + std::to_string(n) + ";", at);
    if (at == std::string::npos) {
      return n - 1;
    }
  }
  return count;
}

// Counts by name alone, whatever the number or order, so duplicates count as well. entriesInOrder
// covers the sequence.
std::size_t countSeries(const std::string& text) {
  std::size_t found = 0;
  for (std::size_t at = text.find("name: bench.Tick\n"); at != std::string::npos;
       at = text.find("name: bench.Tick\n", at + 1)) {
    ++found;
  }
  return found;
}

Child::Environment busEnvironment(const std::string& address, const std::string& config) {
  return {{"DBUS_SESSION_BUS_ADDRESS", address},
          {"XDG_CONFIG_HOME", config},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt}};
}

bool benchStandardOutput(const std::string& address, const std::string& config, std::size_t count) {
  Child harkwell;
  std::string error;
  // Posting waits for the word "listening" on harkwell's error stream; a notification posted
  // before that could be missed and would look like a loss.
  if (!harkwell.start({HARKWELL_EXECUTABLE, "--no-window"}, busEnvironment(address, config), error) ||
      !harkwell.readUntil([&] { return harkwell.err().find("listening") != std::string::npos; }, kPatience)) {
    std::fprintf(stderr, "harkwell did not start: %s %s\n", error.c_str(), harkwell.err().c_str());
    return false;
  }
  std::printf("harkwell %s", harkwell.err().c_str());

  Child poster;
  // Taken before the process is launched, so the times below include the start of harkwell-post.
  const auto start = Clock::now();
  if (!poster.start(posterArguments(count), busEnvironment(address, config), error)) {
    std::fprintf(stderr, "harkwell-post did not start: %s\n", error.c_str());
    return false;
  }
  std::size_t printed = 0;
  std::size_t scanned = 0;
  std::optional<Clock::time_point> posted;
  harkwell.readUntil(
      [&] {
        // The end of the poster is noticed only when this condition is evaluated, so the posting
        // time is as fine as those evaluations are frequent.
        if (!posted && poster.hasEnded()) {
          posted = Clock::now();
        }
        // Count only the new output: entries are whole once their separator has arrived.
        const std::string& out = harkwell.out();
        const std::size_t upTo = out.rfind("\n\n--\n\n");
        // The separator is 6 characters long. If the last one starts at 100, the text up to 106 is
        // counted and `scanned` becomes 106; until a later separator comes, nothing is counted
        // twice, and a half-printed entry waits for its end.
        if (upTo != std::string::npos && upTo + 6 > scanned) {
          printed += countSeries(out.substr(scanned, upTo + 6 - scanned));
          scanned = upTo + 6;
        }
        return printed >= count;
      },
      kPatience);
  // Read before waiting for the poster, so that the poster's exit does not lengthen the printing
  // time.
  const auto done = Clock::now();
  const int posterStatus = poster.wait(kPatience);
  // Still unset when the condition never saw the poster end; the time after the wait is used then.
  if (!posted) {
    posted = Clock::now();
  }
  const std::size_t inOrder = entriesInOrder(harkwell.out(), count);
  std::printf("harkwell-post: %zu notifications posted in %.1f ms (%.0f per second), exit status %d\n", count,
              millisecondsBetween(start, *posted), perSecond(count, millisecondsBetween(start, *posted)), posterStatus);
  std::printf(
      "standard output: %zu of %zu printed (%zu in order) in %.1f ms from the first post: %.0f "
      "notifications per second\n",
      printed, count, inOrder, millisecondsBetween(start, done), perSecond(printed, millisecondsBetween(start, done)));
  harkwell.terminate(kPatience);
  // Both tests are needed: with a count of 3, the entries 1, 2, 2 give the right number but only 2
  // in order.
  return printed == count && inOrder == count;
}

// The first test demands more text than fits on one page, since a view without overflow would
// count as scrolled down from the start. The last one allows 1 pixel: with an upper of 5000 and a
// page of 400, a value of 4599 is enough.
bool showsTheEnd(GtkTextView* view) {
  GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
  return gtk_adjustment_get_upper(adjustment) > gtk_adjustment_get_page_size(adjustment) &&
         gtk_adjustment_get_value(adjustment) + gtk_adjustment_get_page_size(adjustment) >=
             gtk_adjustment_get_upper(adjustment) - 1;
}

// Handed to the insert-text handler by pointer. `last` is set once, when `entries` reaches
// `target`, so entries beyond that do not move the time.
struct WindowCount {
  std::size_t entries = 0;
  std::optional<Clock::time_point> last;
  std::size_t target = 0;
};

bool benchWindow(const std::string& address, const std::string& config, std::size_t count) {
  if (!testing::haveProgram("Xvfb")) {
    std::printf("window: skipped, Xvfb is not installed\n");
    // A machine without Xvfb skips this part and reports success, so the final verdict then rests
    // on the standard output run alone.
    return true;
  }
  testing::PrivateDisplay display;
  std::string error;
  if (!display.start(error)) {
    std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
    return false;
  }
  // GDK heeds this only before the display is opened, so it must precede gtk_init_check. This
  // process shows the window itself, unlike the first run, which starts harkwell as a child.
  gdk_set_allowed_backends("x11");
  std::string program = "harkwell_bench";
  std::string option = "--display=" + display.name();
  // GTK may remove the options it has handled from the argument list, so it gets a writable,
  // null-terminated array and its own count and pointer.
  char* arguments[] = {program.data(), option.data(), nullptr};
  int argumentCount = 2;
  char** argv = arguments;
  if (!gtk_init_check(&argumentCount, &argv)) {
    std::fprintf(stderr, "GTK cannot open %s\n", display.name().c_str());
    return false;
  }

  HarkwellOptions options;
  options.busAddress = address;
  options.defaultsPath = config + "/harkwell/org.quillet.Harkwell.plist";
  options.useWindow = true;
  HarkwellAppDelegate delegate(std::move(options));
  if (!delegate.applicationDidFinishLaunching(error)) {
    std::fprintf(stderr, "harkwell: %s\n", error.c_str());
    return false;
  }
  GtkTextView* view = delegate.textView();
  WindowCount counted;
  counted.target = count;
  // Connected to run after the buffer's default handler, so that an entry is counted once its text
  // is in the buffer. The text comes with a length and need not end in a null character.
  g_signal_connect_after(
      gtk_text_view_get_buffer(view), "insert-text",
      reinterpret_cast<GCallback>(+[](GtkTextBuffer*, GtkTextIter*, char* text, int length, WindowCount* state) {
        if (std::string(text, static_cast<std::size_t>(length)).starts_with("name: bench.Tick\n")) {
          if (++state->entries == state->target) {
            state->last = Clock::now();
          }
        }
      }),
      &counted);
  // Wakes the blocking iterations below every 10 ms. Without it, a loop with no other events would
  // sleep on and never reach its deadline test.
  const unsigned heartbeat = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // The window is on the screen before the clock starts, so its opening is not part of the
  // figures.
  while (!gtk_widget_get_mapped(delegate.window())) {
    g_main_context_iteration(nullptr, TRUE);
  }

  Child poster;
  const auto start = Clock::now();
  if (!poster.start(posterArguments(count), busEnvironment(address, config), error)) {
    std::fprintf(stderr, "harkwell-post did not start: %s\n", error.c_str());
    return false;
  }
  const auto deadline = start + kPatience;
  while (counted.entries < count && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  const auto shown = counted.last.value_or(Clock::now());
  // GTK lays out and scrolls text after the insertion, so the newest entry comes into view later
  // than it enters the buffer; the two moments are timed apart.
  while (!showsTheEnd(view) && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  const auto scrolled = Clock::now();
  g_source_remove(heartbeat);
  poster.wait(kPatience);

  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter from;
  GtkTextIter to;
  gtk_text_buffer_get_bounds(buffer, &from, &to);
  char* text = gtk_text_buffer_get_text(buffer, &from, &to, TRUE);
  const std::size_t inOrder = entriesInOrder(text, count);
  const int lines = gtk_text_buffer_get_line_count(buffer);
  g_free(text);
  std::printf(
      "window: %zu of %zu shown (%zu in order, %d lines) in %.1f ms from the first post: %.0f "
      "notifications per second; scrolled to the newest entry %.1f ms after the first post\n",
      counted.entries, count, inOrder, lines, millisecondsBetween(start, shown),
      perSecond(counted.entries, millisecondsBetween(start, shown)), millisecondsBetween(start, scrolled));
  return counted.entries == count && inOrder == count;
}

}  // namespace

int main(int argc, char** argv) {
  // Both variables are read by libraries when they start, so they are set before GTK is
  // initialised. They keep the accessibility bridge off and the settings in memory instead of the
  // user's store.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // strtoul gives 0 for text that is no number, which ends in the usage message and status 2.
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  if (count == 0 || !testing::haveProgram("dbus-daemon")) {
    std::fprintf(stderr, "usage: harkwell_bench [COUNT]; needs dbus-daemon\n");
    return 2;
  }
  char* folder = g_dir_make_tmp("harkwell-bench-XXXXXX", nullptr);
  const std::string config = folder ? folder : "/tmp";
  g_free(folder);

  bool ok = true;
  {
    testing::PrivateBus bus;
    std::string error;
    if (!bus.start(error)) {
      std::fprintf(stderr, "dbus-daemon: %s\n", error.c_str());
      return 1;
    }
    // The call stands left of the &&, so the run takes place whatever `ok` holds; the window run
    // below is likewise made after a failed first one.
    ok = benchStandardOutput(bus.address(), config, count) && ok;
  }
  {
    testing::PrivateBus bus;  // a fresh bus: no leftovers of the first run
    std::string error;
    if (!bus.start(error)) {
      std::fprintf(stderr, "dbus-daemon: %s\n", error.c_str());
      return 1;
    }
    ok = benchWindow(bus.address(), config, count) && ok;
  }
  // /tmp is the fallback when no folder of its own could be made, and must not be deleted.
  if (config != "/tmp") {
    std::filesystem::remove_all(config);
  }
  std::printf("%s\n", ok ? "none lost" : "NOTIFICATIONS LOST");
  return ok ? 0 : 1;
}
