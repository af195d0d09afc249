// Harkwell's application delegate: listens to every distributed notification and prints each one, into its
// window when there is a display, else to a stream.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <string_view>

#include "Harkwell/BusMonitor.h"
#include "Harkwell/HarkwellDefaults.h"
#include "Harkwell/Notification.h"
#include "Harkwell/OutputQueue.h"
#include "Harkwell/SeenTable.h"

namespace quillet::harkwell {

/// The text view's font: the desktop's monospace family (fontconfig's "monospace"), at 13 points.
inline constexpr const char* kEntryFontFamily = "Monospace";
inline constexpr double kEntryFontPoints = 13.0;
/// The label of the menu's check item that shows and changes "dontPrintSameNotification".
inline constexpr const char* kDontPrintSameItemLabel = "Don't Print Same Notification";

/// The line printed when output resumes after `count` notifications had to be dropped, closed like an
/// entry so the output still splits into blocks at "--" lines.
std::string droppedLine(std::uint64_t count);

/// What the window keeps of the newest entries, in characters (about 8 MB of text at most).
inline constexpr std::size_t kDefaultWindowCharacterLimit = 4 * 1024 * 1024;

struct HarkwellOptions {
  std::string busAddress;        ///< the bus to listen to
  std::string defaultsPath;      ///< the defaults file (HarkwellDefaults::defaultPath() in the program)
  bool useWindow = false;        ///< print into a window (GTK must be initialised) instead of `output`
  int outputFd = STDOUT_FILENO;  ///< where entries go without a window; made non-blocking while in use
  std::size_t seenCapacity = kDefaultSeenCapacity;        ///< keys kept for "dontPrintSameNotification"
  std::size_t maxOutputBytes = kDefaultOutputQueueBytes;  ///< output that may wait for a slow reader
  std::size_t maxPendingBytes = kDefaultMaxPendingBytes;  ///< signals that may wait for the main loop
  /// Characters the window keeps: past it the oldest entries are taken out, whole.
  std::size_t windowCharacterLimit = kDefaultWindowCharacterLimit;
  std::function<void(const std::string&)> log;  ///< problems; stderr when empty
  /// Asks the program to end with an exit status: 0 when the window is closed or Quit chosen, 1 when the
  /// bus connection of a windowless run ends.
  std::function<void(int)> quit;
};

class HarkwellAppDelegate {
 public:
  /// Registers the default of "dontPrintSameNotification" (true) in `defaults`.
  static void initialize(HarkwellDefaults& defaults);

  explicit HarkwellAppDelegate(HarkwellOptions options);
  ~HarkwellAppDelegate();
  HarkwellAppDelegate(const HarkwellAppDelegate&) = delete;
  HarkwellAppDelegate& operator=(const HarkwellAppDelegate&) = delete;

  /// Empties the table of seen keys, opens the window (when printing into one) and starts listening on the
  /// bus. Returns false, with `error` set, when listening cannot start.
  bool applicationDidFinishLaunching(std::string& error);

  /// Prints `notification` unless its key was seen before while "dontPrintSameNotification" is true. The
  /// default is read again for every notification. A notification the output cannot take is dropped and
  /// counted, and not recorded as seen.
  void allDistributedNotifications(const Notification& notification);

  /// Appends `text` (valid UTF-8) in the entry font, keeping the window's text within its limit, and
  /// scrolls to the end; or writes it to the output
  /// without waiting, so a reader of a pipe gets every entry as it comes. Returns false when the output is
  /// blocked and cannot take it.
  bool appendText(std::string_view text);

  GtkWidget* window() const { return window_; }
  void setWindow(GtkWidget* window);
  GtkTextView* textView() const { return textView_; }
  /// How the bus was made to copy signals; valid once launching succeeded.
  BusMonitor::Method monitorMethod() const;

  /// What is held in memory, for tests: keys in the seen table, output waiting for its reader, signals
  /// waiting for the main loop; and the drops not yet reported.
  std::size_t seenCount() const { return checkedDic_.size(); }
  std::size_t outputQueuedBytes() const { return output_ ? output_->queuedBytes() : 0; }
  std::size_t pendingBytes() const { return monitor_ ? monitor_->pendingBytes() : 0; }
  std::uint64_t unreportedDrops() {
    collectDrops();
    return dropped_;
  }
  /// How many entries were printed (taken by the window or the output) in this run.
  std::uint64_t printedCount() const { return printed_; }

 private:
  void buildWindow();
  GtkWidget* buildMenuBar();
  void log(const std::string& message) const;
  void connectionClosed(const std::string& reason);
  void syncMenuItem();
  void signalArrived(GDBusMessage* message);
  void outputResumed();
  /// Takes the oldest entries out of the window's text while it is longer than the limit; never the one
  /// that starts at character `newest`.
  void trimWindowText(GtkTextBuffer* buffer, gint newest) const;
  void collectDrops();
  bool reportDrops();
  bool outputBlocked() const { return output_ && output_->blocked(); }

  HarkwellOptions options_;
  HarkwellDefaults defaults_;
  std::unique_ptr<OutputQueue> output_;  // without a window
  std::unique_ptr<BusMonitor> monitor_;
  // The keys seen in this run, as digests, the least recently seen forgotten first when it is full.
  SeenTable checkedDic_;
  std::uint64_t dropped_ = 0;  // notifications dropped and not yet reported
  std::uint64_t printed_ = 0;
  bool blockedLogged_ = false;
  GtkWidget* window_ = nullptr;
  GtkTextView* textView_ = nullptr;
  GtkTextTag* entryTag_ = nullptr;
  GtkTextMark* endMark_ = nullptr;
  GtkCheckMenuItem* dontPrintSameItem_ = nullptr;
  unsigned long toggledHandlerId_ = 0;
  unsigned long destroyHandlerId_ = 0;
  unsigned scrollSource_ = 0;
};

}  // namespace quillet::harkwell
