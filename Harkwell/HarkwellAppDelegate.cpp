/*
 * Turns broadcast D-Bus signals into printed entries, in a GTK window or on a file descriptor, and
 * leaves out repeats while the user's setting asks for that. A message from the monitor enters at
 * signalArrived, is parsed, is checked against the seen keys in allDistributedNotifications and
 * ends in appendText. When the output blocks, appendText makes the monitor drop signals on
 * arrival; outputResumed lifts that and prints how many were lost. Drops counted by the monitor
 * and by the delegate are added up in dropped_. The callbacks given to the monitor, the output and
 * GTK hold a bare pointer to the delegate, so the order of teardown matters.
 */
#include "Harkwell/HarkwellAppDelegate.h"

#include <climits>

namespace quillet::harkwell {

namespace {

constexpr int kWindowWidth = 760;
constexpr int kWindowHeight = 560;
// After GTK's layout validation and redraw, and after each batch of arriving notifications.
constexpr int kScrollPriority = G_PRIORITY_DEFAULT_IDLE + 10;

// Accepts a plain function pointer, which is why the callers put a unary + before their lambdas:
// it converts a captureless lambda to a pointer, and reinterpret_cast cannot convert the closure
// object itself.
template <typename Function>
GCallback callback(Function function) {
  return reinterpret_cast<GCallback>(function);
}

}  // namespace

// A count of 1 gives "1 notification dropped", 3 gives "3 notifications dropped". The ending must
// keep containing the separator that trimWindowText searches for, or the line would be trimmed
// together with the entry after it.
std::string droppedLine(std::uint64_t count) {
  return "harkwell: " + std::to_string(count) + (count == 1 ? " notification" : " notifications") +
         " dropped: the output could not keep up\n\n--\n\n";
}

void HarkwellAppDelegate::initialize(HarkwellDefaults& defaults) {
  defaults.registerBool(kDontPrintSameNotificationKey, true);
}

// The parameter is moved into options_, so the later initialisers read options_ and not the
// parameter. This relies on options_ being declared before defaults_ and checkedDic_ in the class.
HarkwellAppDelegate::HarkwellAppDelegate(HarkwellOptions options)
    : options_(std::move(options)), defaults_(options_.defaultsPath, options_.log), checkedDic_(options_.seenCapacity) {
  initialize(defaults_);
}

HarkwellAppDelegate::~HarkwellAppDelegate() {
  // The monitor goes first so that no further signal is delivered into a delegate that is being
  // taken apart.
  monitor_.reset();
  output_.reset();
  // The idle callback holds a bare pointer to this object and would run after its end if it stayed
  // scheduled.
  if (scrollSource_ != 0) {
    g_source_remove(scrollSource_);
  }
  if (window_ != nullptr) {
    // Without the disconnect, destroying the window here would run the "destroy" handler and ask
    // the program to quit with status 0.
    g_signal_handler_disconnect(window_, destroyHandlerId_);
    gtk_widget_destroy(window_);
  }
}

void HarkwellAppDelegate::log(const std::string& message) const {
  if (options_.log) {
    options_.log(message);
  } else {
    std::fprintf(stderr, "harkwell: %s\n", message.c_str());
  }
}

// An existing window or output is kept, so calling this again after a failure retries the bus
// without building a second one. The seen keys are forgotten on each call.
bool HarkwellAppDelegate::applicationDidFinishLaunching(std::string& error) {
  checkedDic_.clear();
  if (options_.useWindow && window_ == nullptr) {
    buildWindow();
  }
  if (!options_.useWindow && !output_) {
    output_ = std::make_unique<OutputQueue>(
        options_.outputFd, options_.maxOutputBytes, [this] { outputResumed(); },
        [this](const std::string& line) { log(line); });
  }
  monitor_ = BusMonitor::start(
      options_.busAddress, [this](GDBusMessage* message) { signalArrived(message); },
      [this](const std::string& reason) { connectionClosed(reason); }, error, options_.maxPendingBytes);
  return monitor_ != nullptr;
}

void HarkwellAppDelegate::signalArrived(GDBusMessage* message) {
  if (outputBlocked()) {
    ++dropped_;  // arrived before the monitor was told to drop: not worth reading now
    return;
  }
  // A message that does not yield a notification is ignored, and it is not counted as dropped.
  if (std::optional<Notification> notification = notificationFromMessage(message)) {
    allDistributedNotifications(*notification);
  }
}

void HarkwellAppDelegate::collectDrops() {
  if (monitor_) {
    // takeDropped resets the monitor's own count, so adding it here moves each drop over once.
    dropped_ += monitor_->takeDropped();
  }
}

// Returns true when there is nothing to report or the line was taken. With 2 drops counted here
// and 3 by the monitor, the line says 5; if the output refuses it, dropped_ stays at 5 for the
// next attempt.
bool HarkwellAppDelegate::reportDrops() {
  collectDrops();
  if (dropped_ == 0) {
    return true;
  }
  if (!appendText(droppedLine(dropped_))) {
    return false;
  }
  dropped_ = 0;
  return true;
}

// The order matters because reportDrops can block the output again. appendText then turns dropping
// back on and logs the new block; lifting the drop or clearing blockedLogged_ afterwards would
// undo that.
void HarkwellAppDelegate::outputResumed() {
  if (monitor_) {
    monitor_->setDropping(false);
  }
  blockedLogged_ = false;
  reportDrops();
}

BusMonitor::Method HarkwellAppDelegate::monitorMethod() const {
  return monitor_ ? monitor_->method() : BusMonitor::Method::becomeMonitor;
}

void HarkwellAppDelegate::connectionClosed(const std::string& reason) {
  log("the bus connection ended: " + reason);
  if (window_ != nullptr) {
    // Keep what was printed on screen for the user to read; nothing more will come.
    appendText("(the bus connection ended: " + plainText(reason) + ")\n");
    return;
  }
  if (options_.quit) {
    options_.quit(1);
  }
}

void HarkwellAppDelegate::allDistributedNotifications(const Notification& notification) {
  const KeyDigest key = keyDigest(
      notification.name, notification.object ? std::optional<std::string_view>(*notification.object) : std::nullopt);
  // The setting is consulted just for keys already in the table. Keys are recorded while it is
  // false too, so switching it on also suppresses repeats of what was printed before.
  if (checkedDic_.contains(key) && defaults_.boolForKey(kDontPrintSameNotificationKey)) {
    // A suppressed repeat still counts as a sighting, which keeps a frequent key from being the
    // first forgotten when the table is full.
    checkedDic_.see(key);
    return;
  }
  // Drops are reported before the entries that come after them; an entry the output cannot take is not
  // seen, so it prints when it comes again.
  if (!reportDrops() || !appendText(entryText(notification))) {
    // The refused entry joins the count: if 4 drops were waiting and their line was refused, 5
    // wait now.
    ++dropped_;
    return;
  }
  ++printed_;
  checkedDic_.see(key);
}

// Works in characters, not bytes. With a limit of 100 and 130 characters present, the search
// starts at offset 30; if the next separator ends at 46, the first 46 characters go and 84 remain.
// When no separator is found before `newest`, everything older than the newest entry goes. A
// newest entry longer than the limit is kept whole, so the text can stay above the limit.
void HarkwellAppDelegate::trimWindowText(GtkTextBuffer* buffer, gint newest) const {
  const auto count = static_cast<std::size_t>(gtk_text_buffer_get_char_count(buffer));
  if (count <= options_.windowCharacterLimit) {
    return;
  }
  // Whole entries go: the cut moves on to the start of the first entry that
  // begins after the excess, so no entry is shown in part, and the newest
  // entry always stays.
  GtkTextIter cut;
  gtk_text_buffer_get_iter_at_offset(buffer, &cut, static_cast<gint>(count - options_.windowCharacterLimit));
  GtkTextIter limit;
  gtk_text_buffer_get_iter_at_offset(buffer, &limit, newest);
  GtkTextIter separator;
  GtkTextIter next;
  if (gtk_text_iter_compare(&cut, &limit) < 0 &&
      gtk_text_iter_forward_search(&cut, "\n--\n\n", GTK_TEXT_SEARCH_TEXT_ONLY, &separator, &next, &limit)) {
    cut = next;
  } else {
    cut = limit;
  }
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_delete(buffer, &start, &cut);
}

bool HarkwellAppDelegate::appendText(std::string_view text) {
  if (!options_.useWindow) {
    if (!output_) {
      return false;
    }
    const bool taken = output_->append(text);
    // Checked whether or not the text was taken, since an accepted text may be the one that leaves
    // the output blocked. blockedLogged_ limits the message to one for each blocked spell.
    if (output_->blocked() && monitor_) {
      monitor_->setDropping(true);
      if (!blockedLogged_) {
        blockedLogged_ = true;
        log("the output is blocked: notifications are dropped and counted until it takes more");
      }
    }
    return taken;
  }
  if (textView_ == nullptr) {
    return true;  // the window is gone and the program is ending
  }
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(textView_);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  // Taken before the insertion, this offset is where the new text begins: with 120 characters in
  // the buffer it is 120, and trimming may not cut past it.
  const gint newest = gtk_text_iter_get_offset(&end);
  // Entries are capped far below this; the check only keeps the length conversion honest.
  const gint length = text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<gint>(text.size());
  gtk_text_buffer_insert_with_tags(buffer, &end, text.data(), length, entryTag_, nullptr);
  trimWindowText(buffer, newest);
  // Scrolling now would aim at a layout still being measured, and the view keeps its top line in place
  // while it measures: scroll once the new text is laid out, from an idle below GTK's validation.
  if (scrollSource_ == 0) {
    scrollSource_ = g_idle_add_full(
        kScrollPriority,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<HarkwellAppDelegate*>(data);
          // Cleared first because the source ends with this call: a later append can schedule a
          // new one, and the destructor will not remove an id that is gone.
          self->scrollSource_ = 0;
          // The window may have been destroyed between the append and this idle call.
          if (self->textView_ != nullptr) {
            gtk_text_view_scroll_to_mark(self->textView_, self->endMark_, 0.0, FALSE, 0.0, 0.0);
          }
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  return true;
}

void HarkwellAppDelegate::setWindow(GtkWidget* window) { window_ = window; }

void HarkwellAppDelegate::buildWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Harkwell");
  gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
  // GTK destroys the child widgets with the window, so the pointers are cleared here; appendText
  // and syncMenuItem test them for null before use.
  destroyHandlerId_ = g_signal_connect_swapped(window_, "destroy", callback(+[](HarkwellAppDelegate* self) {
                                                 self->window_ = nullptr;
                                                 self->textView_ = nullptr;
                                                 self->dontPrintSameItem_ = nullptr;
                                                 if (self->options_.quit) {
                                                   self->options_.quit(0);
                                                 }
                                               }),
                                               this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  gtk_box_pack_start(GTK_BOX(box), buildMenuBar(), FALSE, FALSE, 0);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);

  GtkWidget* view = gtk_text_view_new();
  textView_ = GTK_TEXT_VIEW(view);
  gtk_text_view_set_editable(textView_, FALSE);
  gtk_text_view_set_cursor_visible(textView_, FALSE);
  gtk_text_view_set_monospace(textView_, TRUE);
  gtk_text_view_set_wrap_mode(textView_, GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(textView_, 6);
  gtk_text_view_set_right_margin(textView_, 6);
  gtk_container_add(GTK_CONTAINER(scrolled), view);

  GtkTextBuffer* buffer = gtk_text_view_get_buffer(textView_);
  entryTag_ =
      gtk_text_buffer_create_tag(buffer, "entry", "family", kEntryFontFamily, "size-points", kEntryFontPoints, nullptr);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  endMark_ = gtk_text_buffer_create_mark(buffer, "end", &end, FALSE);  // moves along with appended text

  gtk_widget_show_all(window_);
}

// Needs window_ to be set already, because the accelerator group is attached to it.
GtkWidget* HarkwellAppDelegate::buildMenuBar() {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* top = gtk_menu_item_new_with_mnemonic("_Harkwell");
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators);
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  // The window and the menu hold their own references by now, so the one from creation is
  // released.
  g_object_unref(accelerators);

  GtkWidget* check = gtk_check_menu_item_new_with_label(kDontPrintSameItemLabel);
  dontPrintSameItem_ = GTK_CHECK_MENU_ITEM(check);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), check);
  toggledHandlerId_ = g_signal_connect_swapped(check, "toggled", callback(+[](HarkwellAppDelegate* self) {
                                                 const bool active =
                                                     gtk_check_menu_item_get_active(self->dontPrintSameItem_);
                                                 if (!self->defaults_.setBool(kDontPrintSameNotificationKey, active)) {
                                                   self->syncMenuItem();  // not saved: show what holds
                                                 }
                                               }),
                                               this);
  // The file may have been edited while the menu was closed: show its value whenever the menu opens.
  g_signal_connect_swapped(menu, "show", callback(+[](HarkwellAppDelegate* self) { self->syncMenuItem(); }), this);
  // Comes after the "toggled" connection because syncMenuItem blocks that handler by its id.
  syncMenuItem();

  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  GtkWidget* quit = gtk_menu_item_new_with_mnemonic("_Quit");
  gtk_widget_add_accelerator(quit, "activate", accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  g_signal_connect_swapped(quit, "activate", callback(+[](HarkwellAppDelegate* self) {
                             if (self->options_.quit) {
                               self->options_.quit(0);
                             }
                           }),
                           this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  return bar;
}

// Copies the stored setting to the check item. Setting the item emits "toggled", whose handler
// would save the value again, so the handler is blocked meanwhile; this also keeps a failed save
// from calling itself in a loop.
void HarkwellAppDelegate::syncMenuItem() {
  if (dontPrintSameItem_ == nullptr) {
    return;
  }
  const bool value = defaults_.boolForKey(kDontPrintSameNotificationKey);
  if (gtk_check_menu_item_get_active(dontPrintSameItem_) != value) {
    g_signal_handler_block(dontPrintSameItem_, toggledHandlerId_);
    gtk_check_menu_item_set_active(dontPrintSameItem_, value);
    g_signal_handler_unblock(dontPrintSameItem_, toggledHandlerId_);
  }
}

}  // namespace quillet::harkwell
