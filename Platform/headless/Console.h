// The headless console: the status item and its menus shown as lines of text,
// and the user's clicks, choices and pointer moves taken as typed commands,
// so a utility can be tried in a terminal and driven by a test through a
// pipe. docs/CONSOLE.md describes the commands and the output.
//
// Every output line starts with a fixed word and a colon that says what it
// is about: "item:", "menu:", "handler:", "mouse:", "screen:", "help:",
// "console:", "window:" or "error:".
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Library/ScriptValue.h"
#include "Platform/Application.h"
#include "Platform/HostTrace.h"
#include "Platform/Menu.h"
#include "Platform/glib/GlibRunLoop.h"
#include "Platform/memory/MemoryHotKeys.h"
#include "Platform/memory/MemoryInputState.h"
#include "Platform/memory/MemoryScreens.h"
#include "Platform/memory/MemoryStatusBar.h"
#include "Platform/memory/MenuTracker.h"

namespace quillet::headless {

/// A text in double quotes, with `"` and `\` escaped by a backslash, line
/// breaks and tabs as \n, \r and \t, and other control bytes (and DEL) as
/// \xHH. Other bytes, UTF-8 included, stand as they are.
std::string consoleQuoted(std::string_view text);

/// A value as the console prints a handler argument: texts quoted, numbers
/// and codes in their text form, lists as {a, b}, records as {key = value}.
std::string consoleValueForm(const ScriptValue& value);

/// "variable", "square", or the width in points.
std::string consoleLengthText(double length);

/// An event mask with the names of its known bits: "6 (LeftMouseDown
/// LeftMouseUp)"; 0 is "0 (default)".
std::string consoleEventMaskText(uint64_t mask);

/// The indices (from 0) of a 1-based item number path such as "3" or "3.2";
/// none for anything else (an empty part, a 0, a sign, a number too large).
std::optional<std::vector<size_t>> parseMenuPath(std::string_view text);

/// The path of item indices written as the console numbers it: "3.2".
std::string menuPathText(const std::vector<size_t>& path);

/// One line per item of `menu` and of its submenus, depth first, without
/// the "menu: " prefix: the number path (indented two blanks per submenu
/// level), then the state ("[x]" on, "[-]" mixed), the title quoted (styled
/// titles as their plain text) and what else the item has: "tag N",
/// "disabled", "styled", "image SOURCE WxH", "submenu (N items)". A
/// separator is "---".
std::vector<std::string> menuTreeLines(const Menu& menu);

class Console final : public HostTrace {
 public:
  /// Prints every change of the status bar and of the shown menu to
  /// `output`, and reads commands from `inputFd` once start() is called.
  /// Takes over `statusBar.changed` and `menus.changed`. Neither descriptor
  /// nor stream is closed by the console.
  Console(GlibRunLoop& runLoop, Application& application, memory::MemoryStatusBar& statusBar,
          memory::MenuTracker& menus, memory::MemoryInputState& input, memory::MemoryScreens& screens, int inputFd = 0,
          FILE* output = stdout);
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  /// Starts reading commands on the GLib main context, never blocking it.
  /// End of input (or an input that cannot be read) stops the reading and
  /// nothing else. Calling it again does nothing.
  void start();
  /// Whether commands are being read (not while a sleep or wait holds them).
  bool isReading() const { return source_ != 0; }
  /// Whether a sleep or wait holds the reading of commands.
  bool isHeld() const { return hold_ != Hold::None; }

  /// Runs one command line, as if it had been typed.
  void execute(std::string_view line);

  /// The hot keys `key COMBO` presses, with the lookup of the key names
  /// ("f5", "a") in COMBO.
  void setHotKeys(memory::MemoryHotKeys& hotKeys, std::function<int(std::string_view)> keyCode);

  bool wantsHandlerCalls() const override { return true; }
  void handlerCall(std::string_view name, const List& given) override;
  /// window: "NAME" CHANGE
  void webViewWindowChange(std::string_view name, std::string_view change) override;
  /// Prints `error: handler NAME failed: "MESSAGE"`.
  void handlerFailed(std::string_view name, std::string_view message) override;

  /// Longer lines are refused whole, with an error line.
  static constexpr size_t kMaxLineLength = 4096;
  /// How long `wait` waits when its command gives no time.
  static constexpr double kDefaultWaitSeconds = 30;
  /// The longest sleep or wait, a day: longer is a typing mistake.
  static constexpr double kMaxHoldSeconds = 86400;

 private:
  static int inputReady(int fd, unsigned condition, void* data);
  /// One read of what the input holds; false when the reading ends.
  bool readInput();
  void takeBytes(std::string_view bytes);
  void stopReading();
  /// Watches the input again, unless its end was seen.
  void resumeReading();

  enum class Hold { None, Sleep, Wait };
  /// Stops taking commands for `seconds`; a wait also ends early once a
  /// line holding waitText_ is printed.
  void hold(Hold kind, double seconds);
  void endHold();
  void startHoldTimer(double seconds);
  void sleepCommand(const std::vector<std::string_view>& arguments);
  void waitCommand(std::string_view rest);

  void print(const std::string& line);
  void printError(const std::string& message);
  void itemChanged(memory::Change change);
  void menuChanged(memory::Change change);
  void printItem();
  void printShownMenu();

  void help();
  void click(bool twice);
  void rightClick();
  void openItemMenu();
  void choose(std::string_view pathText);
  void closeMenu();
  void mouse(const std::vector<std::string_view>& arguments);
  void listScreens();
  void setScreens(const std::vector<std::string_view>& arguments);
  void pressHotKey(std::string_view combo);

  GlibRunLoop& runLoop_;
  Application& application_;
  memory::MemoryStatusBar& statusBar_;
  memory::MenuTracker& menus_;
  memory::MemoryInputState& input_;
  memory::MemoryScreens& screens_;
  int inputFd_;
  FILE* output_;
  bool outputFailed_ = false;
  unsigned source_ = 0;
  bool started_ = false;
  std::string pending_;
  /// Within a line longer than kMaxLineLength: its rest is dropped.
  bool discarding_ = false;
  /// The input is watched (start() succeeded and no end was seen).
  bool inputOpen_ = false;
  Hold hold_ = Hold::None;
  double holdSeconds_ = 0;
  /// The wait's line came; the hold ends on the next turn of the loop.
  bool waitMet_ = false;
  std::string waitText_;
  /// The sleep's or wait's time limit, then the idle call that ends a wait
  /// whose line came.
  std::optional<RunLoop::TimerId> holdTimer_;
  /// Input read but not yet taken when a sleep or wait began.
  std::string unread_;

  // Hot keys.
  memory::MemoryHotKeys* hotKeys_ = nullptr;
  std::function<int(std::string_view)> keyCode_;
};

}  // namespace quillet::headless
