// Harkwell's window, checked in this process under a private X server and session bus.
#include <filesystem>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Harkwell/HarkwellAppDelegate.h"
#include "HarkwellProcesses.h"

namespace quillet::harkwell {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::haveProgram;
using testing::occurrences;

constexpr auto kPatience = 30s;  // a deadline for things that must happen, not a speed requirement

// One X server, one bus and one GTK for the whole test program: GTK can be initialised only once.
struct WindowWorld {
  testing::PrivateDisplay display;
  testing::PrivateBus bus;
  std::string problem;  // why the window tests are skipped

  // Starts the world on the first call. `started` is set before start() runs, so a failed start is
  // not tried again: later tests find the same `problem` and skip for the same reason.
  static WindowWorld& get() {
    static WindowWorld world;
    static bool started = false;
    if (!started) {
      started = true;
      world.start();
    }
    return world;
  }

 private:
  // Leaves `problem` empty on success. The X server must run before GTK is initialised, since GTK
  // opens the display at once.
  void start() {
    if (!haveProgram("Xvfb")) {
      problem = "Xvfb is not installed (Debian package xvfb): no display for the window tests";
      return;
    }
    if (!haveProgram("dbus-daemon")) {
      problem = "dbus-daemon is not installed (Debian package dbus): no private session bus";
      return;
    }
    std::string error;
    if (!display.start(error) || !bus.start(error)) {
      problem = error;
      return;
    }
    // Has to come before gtk_init_check(): it keeps GDK from choosing Wayland when the tests run
    // inside a Wayland session.
    gdk_set_allowed_backends("x11");
    // GTK takes a writable, null-terminated argv, hence strings with their own storage rather than
    // literals. The count of 2 leaves out the terminator. Passing --display here means the tests
    // do not depend on DISPLAY.
    std::string program = "harkwell_tests";
    std::string option = "--display=" + display.name();
    char* arguments[] = {program.data(), option.data(), nullptr};
    int count = 2;
    char** argv = arguments;
    if (!gtk_init_check(&count, &argv)) {
      problem = "GTK cannot open the display " + display.name();
    }
  }
};

// Runs the main loop until `done()` holds or the deadline passes; a heartbeat keeps it from blocking.
bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const unsigned heartbeat = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Checked before the first turn, so a condition that already holds returns without handling any
  // event.
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  // The callback asks to continue each time, so the source would otherwise stay in the default
  // context and go on firing during later tests.
  g_source_remove(heartbeat);
  return held;
}

std::string bufferText(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  char* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string result = text;
  g_free(text);
  return result;
}

// The view shows its last line: scrolled to the bottom of text taller than the view.
bool showsTheEnd(GtkTextView* view) {
  // `upper > page` rules out text that fits the view, which would count as scrolled to the end
  // without any scrolling. The one pixel of slack absorbs fractions: with upper 3000 and page 400,
  // a value of 2600 passes (3000 >= 2999) and 2590 does not. The visible rectangle and the
  // iterator's location are both in buffer coordinates, so they compare directly.
  GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
  const double value = gtk_adjustment_get_value(adjustment);
  const double upper = gtk_adjustment_get_upper(adjustment);
  const double page = gtk_adjustment_get_page_size(adjustment);
  GdkRectangle visible;
  gtk_text_view_get_visible_rect(view, &visible);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(view), &end);
  GdkRectangle last;
  gtk_text_view_get_iter_location(view, &end, &last);
  return upper > page && value + page >= upper - 1 && last.y >= visible.y &&
         last.y + last.height <= visible.y + visible.height;
}

// Searches depth first and returns the first check item whose label equals `label` exactly, or
// null if there is none. The result is borrowed from the widget tree.
GtkCheckMenuItem* findCheckItem(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_CHECK_MENU_ITEM(widget)) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (text != nullptr && label == text) {
      return GTK_CHECK_MENU_ITEM(widget);
    }
  }
  if (GTK_IS_MENU_ITEM(widget)) {
    // A submenu is attached to its item and is not among the item's container children, so the
    // walk below would miss it.
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      if (GtkCheckMenuItem* found = findCheckItem(submenu, label)) {
        return found;
      }
    }
  }
  GtkCheckMenuItem* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    // The caller owns the list but not the widgets in it: g_list_free() is enough, and it must run
    // even when the loop stops early on a match.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
      found = findCheckItem(GTK_WIDGET(child->data), label);
    }
    g_list_free(children);
  }
  return found;
}

GtkWidget* findMenuBar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) {
    return widget;
  }
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
      found = findMenuBar(GTK_WIDGET(child->data));
    }
    g_list_free(children);
  }
  return found;
}

// Sanitizer builds: the harkwell process's GTK brings fontconfig's leaks with it; keep the caller's options.
std::string lsanOptions() {
  // Options are separated by colons: a given "verbosity=1" becomes "verbosity=1:suppressions=...".
  // Unset and empty both give no leading colon.
  const char* given = std::getenv("LSAN_OPTIONS");
  std::string options = given && *given ? std::string(given) + ":" : std::string();
  return options + "suppressions=" HARKWELL_TEST_SOURCE_DIR "/lsan.supp";
}

class HarkwellWindowTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kWindowCharacterLimit = 64 * 1024;

  void SetUp() override {
    WindowWorld& world = WindowWorld::get();
    if (!world.problem.empty()) {
      // The skip returns from SetUp() and the test body does not run, but TearDown() still does,
      // with `delegate_` null and `config_` empty.
      GTEST_SKIP() << world.problem;
    }
    char* folder = g_dir_make_tmp("harkwell-window-XXXXXX", nullptr);
    ASSERT_NE(folder, nullptr);
    config_ = folder;
    g_free(folder);

    HarkwellOptions options;
    options.busAddress = world.bus.address();
    options.defaultsPath = defaultsPath();
    options.useWindow = true;
    options.windowCharacterLimit = kWindowCharacterLimit;
    // Both callbacks write to members of this fixture, so the delegate must not outlive them;
    // TearDown() sees to that.
    options.quit = [this](int status) { quitStatus_ = status; };
    options.log = [this](const std::string& line) { logged_.push_back(line); };
    delegate_ = std::make_unique<HarkwellAppDelegate>(std::move(options));
    std::string error;
    ASSERT_TRUE(delegate_->applicationDidFinishLaunching(error)) << error;
    ASSERT_NE(delegate_->window(), nullptr);
    // The scrolling checks need a view with a real size, which it has only once the window is on
    // the display.
    ASSERT_TRUE(iterateUntil([this] { return gtk_widget_get_mapped(delegate_->window()); })) << "window not shown";
  }

  void TearDown() override {
    // Goes first: `quitStatus_` and `logged_` are declared after `delegate_`, so they would be
    // destroyed before it, while its callbacks still refer to them.
    delegate_.reset();
    if (!config_.empty()) {
      std::filesystem::remove_all(config_);
    }
  }

  std::string defaultsPath() const { return config_ + "/harkwell/org.quillet.Harkwell.plist"; }

  // Runs the posting program as a process of its own on the private bus. Exit status 0 says that
  // it finished, not that the window shows the entry, so callers still have to turn the main loop
  // until the text appears.
  void post(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), HARKWELL_POST_EXECUTABLE);
    Child poster;
    std::string error;
    ASSERT_TRUE(poster.start(arguments, {{"DBUS_SESSION_BUS_ADDRESS", WindowWorld::get().bus.address()}}, error))
        << error;
    ASSERT_EQ(poster.wait(kPatience), 0) << poster.err();
  }

  std::string text() const { return bufferText(delegate_->textView()); }

  // Posts a last notification and waits for it to be shown: everything posted before is shown by then.
  void sync() {
    // A new number each time keeps the sentinel from being dropped as a repeat and from matching
    // an earlier one. The line break in the searched text keeps "test.WindowSentinel1" from
    // matching "test.WindowSentinel10".
    const std::string name = "test.WindowSentinel" + std::to_string(++sentinels_);
    post({name});
    ASSERT_TRUE(iterateUntil([&] { return text().find("name: " + name + "\n") != std::string::npos; })) << text();
  }

  std::string config_;
  std::unique_ptr<HarkwellAppDelegate> delegate_;
  std::optional<int> quitStatus_;
  std::vector<std::string> logged_;
  int sentinels_ = 0;
};

TEST_F(HarkwellWindowTest, ShowsEntriesAndStaysScrolledToTheNewest) {
  GtkTextView* view = delegate_->textView();
  // The poster puts the running number in place of {n}, giving w1 to w150. `:=` sends a number
  // rather than a string, which is why the entry shows `seq = 1;` without quotes.
  post({"--repeat", "150", "test.Window", "-o", "w{n}", "seq:={n}"});
  ASSERT_TRUE(iterateUntil([&] { return text().find("object: w150\n") != std::string::npos; })) << text();
  EXPECT_NE(text().find("name: test.Window\nobject: w1\nuserInfo: {\n    seq = 1;\n}\n\n--\n\n"), std::string::npos);
  // Waited for rather than checked once: GTK lays out new text and updates the adjustment in later
  // turns of the main loop.
  EXPECT_TRUE(iterateUntil([&] { return showsTheEnd(view); })) << "not scrolled to the newest entry";

  // More entries later: still at the end.
  post({"--repeat", "60", "test.WindowMore", "-o", "m{n}"});
  ASSERT_TRUE(iterateUntil([&] { return text().find("object: m60\n") != std::string::npos; }));
  EXPECT_TRUE(iterateUntil([&] { return showsTheEnd(view); })) << "not scrolled to the newest entry";
  // All 150 must still be there: the two batches come to about 13,000 characters, far below the
  // limit of 65,536, so nothing may have been trimmed.
  EXPECT_EQ(occurrences(text(), "name: test.Window\n"), 150U);
}

TEST_F(HarkwellWindowTest, KeepsTheNewestEntriesWholeWithinItsLimit) {
  // About 600 characters an entry: 300 of them are far more than the limit holds.
  const std::string padding(500, 'x');
  post({"--repeat", "300", "test.Trim", "-o", "t{n}", "pad=" + padding});
  ASSERT_TRUE(iterateUntil([&] { return text().find("object: t300\n") != std::string::npos; })) << text().size();
  const std::string shown = text();
  // The limit counts characters, not bytes, hence g_utf8_strlen().
  EXPECT_LE(g_utf8_strlen(shown.c_str(), -1), static_cast<glong>(kWindowCharacterLimit));
  EXPECT_EQ(shown.find("object: t1\n"), std::string::npos) << "the oldest entry is still shown";
  // Trimming must remove whole entries: the text has to begin with a name line, not in the middle
  // of an older entry.
  EXPECT_TRUE(shown.starts_with("name: test.Trim\n")) << shown.substr(0, 80);
  EXPECT_TRUE(shown.ends_with("\n--\n\n"));
  // At about 600 characters an entry, the limit holds around 109. Asking for more than 50 catches
  // trimming that throws away far too much, without depending on the exact size.
  EXPECT_GT(occurrences(shown, "name: test.Trim\n"), 50U);
}

TEST_F(HarkwellWindowTest, ShowsEntriesInTheMonospaceFontAt13Points) {
  post({"test.Font"});
  ASSERT_TRUE(iterateUntil([&] { return text().find("name: test.Font\n") != std::string::npos; }));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(delegate_->textView());
  GtkTextIter at;
  // Iterator offsets count characters, so the length must too. The text ends in "--" and two line
  // breaks, so three from the end is the second dash: the font must reach as far as the separator.
  gtk_text_buffer_get_iter_at_offset(buffer, &at, static_cast<gint>(g_utf8_strlen(text().c_str(), -1)) - 3);
  GSList* tags = gtk_text_iter_get_tags(&at);
  // Stops here when there is no tag, since `tags` would be null and is dereferenced below.
  ASSERT_EQ(g_slist_length(tags), 1U);
  char* family = nullptr;
  double points = 0;
  g_object_get(tags->data, "family", &family, "size-points", &points, nullptr);
  EXPECT_STREQ(family, kEntryFontFamily);
  EXPECT_DOUBLE_EQ(points, 13.0);
  // g_object_get() returns a copy of the string, which the caller frees. The tags belong to the
  // buffer's tag table, so only the list is freed.
  g_free(family);
  g_slist_free(tags);
}

TEST_F(HarkwellWindowTest, MenuCheckItemShowsAndChangesTheDefault) {
  GtkCheckMenuItem* item = findCheckItem(delegate_->window(), kDontPrintSameItemLabel);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(gtk_check_menu_item_get_active(item)) << "registered default: true";

  gtk_check_menu_item_set_active(item, FALSE);
  // A second view of the same file. It is asked again after the menu changes the value, so it has
  // to give what the file holds by then.
  HarkwellDefaults saved(defaultsPath(), [](const std::string& line) { ADD_FAILURE() << line; });
  EXPECT_FALSE(saved.boolForKey(kDontPrintSameNotificationKey)) << "unchecking saves false";
  post({"test.Menu", "-o", "same"});
  post({"test.Menu", "-o", "same"});
  // The count below means something only once both posts have been handled.
  sync();
  EXPECT_EQ(occurrences(text(), "name: test.Menu\n"), 2U);

  gtk_check_menu_item_set_active(item, TRUE);
  EXPECT_TRUE(saved.boolForKey(kDontPrintSameNotificationKey));
  post({"test.Menu", "-o", "same"});
  sync();
  // Still 2: the notification was remembered while repeats were being printed, so the third post
  // is already a repeat when the option comes back on.
  EXPECT_EQ(occurrences(text(), "name: test.Menu\n"), 2U);

  // Changed elsewhere while the menu was closed: opening the menu shows the file's value.
  ASSERT_TRUE(saved.setBool(kDontPrintSameNotificationKey, false));
  GtkWidget* bar = findMenuBar(delegate_->window());
  ASSERT_NE(bar, nullptr);
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  ASSERT_NE(tops, nullptr);
  // Selecting the first top-level item opens its submenu, as a click would.
  gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), GTK_WIDGET(tops->data));
  g_list_free(tops);
  EXPECT_TRUE(iterateUntil([&] { return !gtk_check_menu_item_get_active(item); }));
  // Closes the menu again, so that it does not stay open into the teardown.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(HarkwellWindowTest, ClosingTheWindowEndsTheProgram) {
  // Destroying the widget stands for the user closing the window. The delegate has to forget its
  // pointer and ask to quit with status 0, while the delegate object itself lives on until
  // TearDown().
  gtk_widget_destroy(delegate_->window());
  EXPECT_EQ(delegate_->window(), nullptr);
  EXPECT_EQ(quitStatus_, std::optional<int>(0));
  post({"test.AfterClose"});  // arrives while the program ends: dropped without harm
  // The condition never holds, so this simply runs the main loop for 200 ms to let the late
  // notification arrive; the false result is expected.
  iterateUntil([] { return false; }, 200ms);
}

// Runs the real program as a child process, so it needs the shared display and bus but not the
// fixture's delegate.
TEST(HarkwellWindowProgram, OpensItsWindowWhenADisplayCanBeOpened) {
  WindowWorld& world = WindowWorld::get();
  if (!world.problem.empty()) {
    GTEST_SKIP() << world.problem;
  }
  char* folder = g_dir_make_tmp("harkwell-program-XXXXXX", nullptr);
  ASSERT_NE(folder, nullptr);
  const std::string config = folder;
  g_free(folder);
  Child harkwell;
  std::string error;
  // DISPLAY and WAYLAND_DISPLAY have no value here, so the display must come from the --display
  // argument. XDG_CONFIG_HOME points to the temporary folder, away from the user's own settings.
  ASSERT_TRUE(harkwell.start({HARKWELL_EXECUTABLE, "--display=" + world.display.name()},
                             {{"DBUS_SESSION_BUS_ADDRESS", world.bus.address()},
                              {"XDG_CONFIG_HOME", config},
                              {"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"GDK_BACKEND", "x11"},
                              {"NO_AT_BRIDGE", "1"},
                              {"LSAN_OPTIONS", lsanOptions()}},
                             error))
      << error;
  EXPECT_TRUE(harkwell.readUntil([&] { return harkwell.err().find("listening") != std::string::npos; }, kPatience));
  EXPECT_NE(harkwell.err().find("printing to the window"), std::string::npos) << harkwell.err();
  // A request to terminate must end in a normal exit with status 0, not in death by signal.
  EXPECT_EQ(harkwell.terminate(kPatience), 0) << harkwell.err();
  EXPECT_EQ(harkwell.out(), "");
  std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace quillet::harkwell
