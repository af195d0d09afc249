// Harkwell's application delegate: listens to every distributed notification and prints each one, into its
// window when there is a display, else to a stream.
#pragma once

#include <cstdio>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "Harkwell/BusMonitor.h"
#include "Harkwell/HarkwellDefaults.h"
#include "Harkwell/Notification.h"

namespace quillet::harkwell {

/// The text view's font: the desktop's monospace family (fontconfig's "monospace"), at 13 points.
inline constexpr const char* kEntryFontFamily = "Monospace";
inline constexpr double kEntryFontPoints = 13.0;
/// The label of the menu's check item that shows and changes "dontPrintSameNotification".
inline constexpr const char* kDontPrintSameItemLabel = "Don't Print Same Notification";

struct HarkwellOptions {
  std::string busAddress;    ///< the bus to listen to
  std::string defaultsPath;  ///< the defaults file (HarkwellDefaults::defaultPath() in the program)
  bool useWindow = false;    ///< print into a window (GTK must be initialised) instead of `output`
  std::FILE* output = stdout;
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
  /// default is read again for every notification.
  void allDistributedNotifications(const Notification& notification);

  /// Appends `text` (valid UTF-8) in the entry font and scrolls to the end; or writes it to the output
  /// stream and flushes it, so a reader of a pipe gets every entry as it comes.
  void appendText(std::string_view text);

  GtkWidget* window() const { return window_; }
  void setWindow(GtkWidget* window);
  GtkTextView* textView() const { return textView_; }
  /// How the bus was made to copy signals; valid once launching succeeded.
  BusMonitor::Method monitorMethod() const;

 private:
  void buildWindow();
  GtkWidget* buildMenuBar();
  void log(const std::string& message) const;
  void connectionClosed(const std::string& reason);
  void syncMenuItem();

  HarkwellOptions options_;
  HarkwellDefaults defaults_;
  std::unique_ptr<BusMonitor> monitor_;
  // The keys seen in this run. A dictionary whose values repeat its keys, kept as a set of them.
  std::unordered_set<std::string> checkedDic_;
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
