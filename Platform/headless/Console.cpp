/*
 * Drives the utility from a text console: commands come from a file descriptor watched by the GLib
 * main loop, and results and changes go out as printed lines. Bytes pass from readInput to
 * takeBytes, which cuts them into lines, and on to execute, which picks the command. Commands act
 * on the in-memory status item, menu tracker, pointer, screens and hot keys; the status bar and
 * the menu tracker call back here, so their changes are printed too. A sleep or wait stops the
 * reading and parks bytes already read in unread_ until a timer ends the hold, which keeps
 * commands in order. Output goes through print, where a wait looks for its text.
 */
#include "Platform/headless/Console.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <glib-unix.h>
#include <limits>

#include "Library/Geometry.h"
#include "Library/LogText.h"
#include "Library/TextForm.h"
#include "Library/Utf8.h"

namespace quillet::headless {

namespace {

/// Handler arguments can be large (a list of thousands of texts); a line
/// is cut there so the terminal stays readable.
constexpr size_t kMaxValueLineLength = 2000;
/// Submenus nested deeper than this are not printed.
constexpr size_t kMaxMenuDepth = 32;
/// How much of an unknown command is quoted back.
constexpr size_t kMaxQuotedCommand = 60;

/// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view cutAtCharacter(std::string_view text, size_t limit) {
  return text.substr(0, utf8CutLength(text, limit));
}

// Decides whether a record key can be printed bare: ASCII letters, digits and underscores, not
// starting with a digit. "item2" passes; "2nd", "my key" and the empty text do not, and
// appendValueForm then writes them as ["2nd"].
bool isIdentifier(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) {
    return false;
  }
  for (char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') {
      return false;
    }
  }
  return true;
}

// Appends to `out` instead of returning a text, because the length limit is measured on the whole
// line so far, including what the caller put there first. The depth limit also ends a list or
// record that contains itself.
void appendValueForm(std::string& out, const ScriptValue& value, int depth) {
  constexpr int kMaxDepth = 32;
  if (depth > kMaxDepth || out.size() > kMaxValueLineLength) {
    out += "...";
    return;
  }
  if (const std::string* text = value.textIf()) {
    // A single text can be the whole of a huge argument: it is cut too,
    // with the mark outside the quotes so it cannot be taken for the text.
    const size_t room = kMaxValueLineLength - std::min(out.size(), kMaxValueLineLength);
    // With 1990 bytes already in the line, a text of 50 bytes has room for 10, so about 10 bytes
    // of it are quoted. The room counts bytes before escaping, so the line can still end somewhat
    // longer than the limit.
    if (text->size() > room) {
      out += consoleQuoted(cutAtCharacter(*text, room));
      out += "...";
    } else {
      out += consoleQuoted(*text);
    }
    return;
  }
  if (const List* list = value.listIf()) {
    out += '{';
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) {
        out += ", ";
      }
      // Tested before each element, so a list of thousands of short items stops early instead of
      // adding one "..." for each. The closing brace is still written after the break.
      if (out.size() > kMaxValueLineLength) {
        out += "...";
        break;
      }
      appendValueForm(out, (*list)[i], depth + 1);
    }
    out += '}';
    return;
  }
  if (const Record* record = value.recordIf()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : *record) {
      if (!first) {
        out += ", ";
      }
      first = false;
      if (out.size() > kMaxValueLineLength) {
        out += "...";
        break;
      }
      if (const auto* name = std::get_if<std::string>(&key)) {
        // A key that is no identifier is quoted in brackets, so a key holding " = " or a comma
        // cannot be mistaken for the record's own punctuation.
        out += isIdentifier(*name) ? *name : "[" + consoleQuoted(*name) + "]";
      } else {
        out += "\xC2\xAB" + std::get<FourCharCode>(key).toString() + "\xC2\xBB";  // «abcd»
      }
      out += " = ";
      appendValueForm(out, item, depth + 1);
    }
    out += '}';
    return;
  }
  // Numbers, codes, null and the script's own values: their text form, which
  // for a code may hold any byte.
  const std::string form = textForm(value);
  // A code is escaped by quoting it and then taking the quotes off again. consoleQuoted returns at
  // least its two quote marks, so `size() - 2` cannot wrap around. The missing value is excluded
  // and keeps its plain text form.
  if (value.isCode() && !value.isMissing()) {
    const std::string quoted = consoleQuoted(form);
    out += "\xC2\xAB" + quoted.substr(1, quoted.size() - 2) + "\xC2\xBB";  // «abcd»
  } else {
    out += form;
  }
}

std::string sizeText(Size size) { return realText(size.width) + "x" + realText(size.height); }

std::string pointText(Point point) { return "(" + realText(point.x) + ", " + realText(point.y) + ")"; }

std::string imageText(const std::shared_ptr<Image>& image) {
  if (!image) {
    return "none";
  }
  return consoleQuoted(image->source()) + " " + sizeText(image->size());
}

std::string itemsText(size_t count) { return std::to_string(count) + (count == 1 ? " item" : " items"); }

// Appends one line per item, depth first. `path` holds the zero-based indexes down to the current
// item and `open` the menus being printed, from the outermost in. Both are shared by the whole
// recursion, so each call must leave them as it found them; that is why every early `continue`
// pops `path` first.
void appendMenuLines(std::vector<std::string>& lines, const Menu& menu, std::vector<size_t>& path,
                     std::vector<const Menu*>& open) {
  open.push_back(&menu);
  for (size_t i = 0; i < menu.items.size(); ++i) {
    const MenuItem* item = menu.items[i].get();
    path.push_back(i);
    std::string line(2 * (path.size() - 1), ' ');
    line += menuPathText(path);
    // An empty slot still gets a line and uses up its number, so the numbers shown stay the
    // indexes that choose() looks up.
    if (!item) {
      line += " (nothing)";
      lines.push_back(std::move(line));
      path.pop_back();
      continue;
    }
    if (item->isSeparatorItem) {
      line += " ---";
      lines.push_back(std::move(line));
      path.pop_back();
      continue;
    }
    if (item->state == kMenuItemStateOn) {
      line += " [x]";
    } else if (item->state == kMenuItemStateMixed) {
      line += " [-]";
    }
    line += " " + consoleQuoted(cutAtCharacter(item->displayTitle(), kMaxValueLineLength));
    if (item->tag != 0) {
      line += " tag " + std::to_string(item->tag);
    }
    if (!item->enabled) {
      line += " disabled";
    }
    if (item->attributedTitle) {
      line += " styled";
    }
    if (item->image) {
      line += " image " + imageText(item->image);
    }
    const Menu* submenu = item->submenu.get();
    if (submenu) {
      line += " submenu (" + itemsText(submenu->items.size()) + ")";
    }
    lines.push_back(std::move(line));
    if (submenu) {
      // Only menus on the way down to this one count as a loop. A submenu used by two sibling
      // items is therefore printed twice, while one that contains itself is cut at its second
      // appearance.
      const bool looping = std::find(open.begin(), open.end(), submenu) != open.end();
      // At this point `path` has the depth of the item that owns the submenu, so items are printed
      // down to depth 32 and those at depth 33 are replaced by the note.
      if (looping || path.size() >= kMaxMenuDepth) {
        lines.push_back(std::string(2 * path.size(), ' ') + "(not shown: nested too deep)");
      } else {
        appendMenuLines(lines, *submenu, path, open);
      }
    }
    path.pop_back();
  }
  open.pop_back();
}

// Changes ASCII letters only and ignores the locale, so the bytes of a UTF-8 sequence pass through
// untouched.
std::string lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

// Splits at runs of blanks and tabs, so no word is empty. The results are views into `line`, which
// must outlive them; waitCommand and textAfterCommand also rely on this when they compute offsets
// from a word's data pointer.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
      ++i;
    }
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      ++i;
    }
    if (i > start) {
      result.push_back(line.substr(start, i - start));
    }
  }
  return result;
}

/// A finite decimal number that is the whole of `text`.
std::optional<double> parseCoordinate(std::string_view text) {
  double value = 0;
  // std::from_chars takes a leading minus but not a plus, so one plus is removed here. Screen
  // offsets such as "+1920" depend on it.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12px", and the finite check is needed because
  // from_chars also reads "inf" and "nan". Callers can therefore compare the result with their
  // bounds without thinking of NaN.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

/// What follows the command word `first` on `line`, without the blanks
/// between them.
std::string_view textAfterCommand(std::string_view line, std::string_view first) {
  // `first` must be a view into `line`, not a copy: its position is found by subtracting the two
  // data pointers. Blanks inside the remaining text are kept as typed, which splitting into words
  // would lose.
  std::string_view rest = line.substr(static_cast<size_t>(first.data() - line.data()) + first.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
    rest.remove_prefix(1);
  }
  return rest;
}

/// "WxH" or "WxH+X+Y" (signs may be + or -) in top-left coordinates.
std::optional<Rect> parseScreenGeometry(std::string_view text) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view widthText = text.substr(0, x);
  std::string_view rest = text.substr(x + 1);
  // For "1280x1024+1920+0" the rest is "1024+1920+0": the height ends at the first sign, and the
  // offsets are "+1920+0". Without a sign `offset` is npos, the height takes all of the rest and
  // the origin keeps its default.
  const size_t offset = rest.find_first_of("+-");
  const std::string_view heightText = rest.substr(0, offset);
  Point origin;
  if (offset != std::string_view::npos) {
    std::string_view offsets = rest.substr(offset);
    // The search starts at 1 to step over the sign of the first offset, which gives "+1920" and
    // "+0". A lone offset, as in "800x600+10", is refused, not completed with a zero.
    const size_t second = offsets.find_first_of("+-", 1);
    if (second == std::string_view::npos) {
      return std::nullopt;
    }
    std::optional<double> ox = parseCoordinate(offsets.substr(0, second));
    std::optional<double> oy = parseCoordinate(offsets.substr(second));
    if (!ox || !oy) {
      return std::nullopt;
    }
    origin = Point{*ox, *oy};
  }
  std::optional<double> width = parseCoordinate(widthText);
  std::optional<double> height = parseCoordinate(heightText);
  // Zero and negative sizes are refused, while offsets may be negative for a screen to the left of
  // or above the primary one.
  if (!width || !height || *width <= 0 || *height <= 0) {
    return std::nullopt;
  }
  return Rect{origin, Size{*width, *height}};
}

}  // namespace

// The common way to show foreign text on a line: callers use it for titles, handler arguments and
// mistyped commands, so that escaping is the same everywhere. It does not limit the length;
// callers cut the text first where that matters.
std::string consoleQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  appendEscapedText(out, text, EscapeForm::Quoted);
  out += '"';
  return out;
}

std::string consoleValueForm(const ScriptValue& value) {
  std::string out;
  appendValueForm(out, value, 0);
  return out;
}

// Two special values stand for a kind of length instead of a number, so they are compared exactly
// and named before the number form is used.
std::string consoleLengthText(double length) {
  if (length == kVariableStatusItemLength) {
    return "variable";
  }
  if (length == kSquareStatusItemLength) {
    return "square";
  }
  return realText(length);
}

// Prints the number and then the names of the bits it knows. Bits without a name are summed up as
// one "other", so a mask with LeftMouseUp and two unnamed bits ends in "(LeftMouseUp other)".
std::string consoleEventMaskText(uint64_t mask) {
  if (mask == 0) {
    return "0 (default)";
  }
  static constexpr std::pair<uint64_t, const char*> kNames[] = {
      {kLeftMouseDownMask, "LeftMouseDown"},
      {kLeftMouseUpMask, "LeftMouseUp"},
      {kLeftMouseDraggedMask, "LeftMouseDragged"},
      {kPeriodicMask, "Periodic"},
  };
  std::string names;
  uint64_t known = 0;
  for (const auto& [bit, name] : kNames) {
    if (mask & bit) {
      names += names.empty() ? "" : " ";
      names += name;
      known |= bit;
    }
  }
  if (mask & ~known) {
    names += names.empty() ? "" : " ";
    names += "other";
  }
  return std::to_string(mask) + " (" + names + ")";
}

// Turns a typed path into zero-based indexes: "3.2" becomes {2, 1}. Empty parts make the whole
// path invalid, so "", ".3", "3." and "3..2" give nothing. A returned path has at least one index,
// which choose() relies on.
std::optional<std::vector<size_t>> parseMenuPath(std::string_view text) {
  // Deeper than any menu a person could use, and small enough that a path
  // typed by mistake costs nothing.
  constexpr size_t kMaxParts = 64;
  constexpr size_t kMaxNumber = 1000000;
  std::vector<size_t> path;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Seven digits are enough for kMaxNumber and keep the sum below from overflowing. A part such
    // as 9999999 passes here and is refused by the range check after the loop.
    if (part.empty() || part.size() > 7 || path.size() >= kMaxParts) {
      return std::nullopt;
    }
    size_t number = 0;
    for (char c : part) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      number = number * 10 + static_cast<size_t>(c - '0');
    }
    // Typed numbers start at 1, so 0 must be refused before `number - 1` would wrap around to a
    // huge index.
    if (number == 0 || number > kMaxNumber) {
      return std::nullopt;
    }
    path.push_back(number - 1);
    if (dot == std::string_view::npos) {
      return path;
    }
    start = dot + 1;
  }
}

// The reverse of parseMenuPath: {2, 1} becomes "3.2". The listing and the error messages both use
// it, so a number read from the output can be typed back.
std::string menuPathText(const std::vector<size_t>& path) {
  std::string text;
  for (size_t index : path) {
    text += text.empty() ? "" : ".";
    text += std::to_string(index + 1);
  }
  return text;
}

std::vector<std::string> menuTreeLines(const Menu& menu) {
  std::vector<std::string> lines;
  std::vector<size_t> path;
  std::vector<const Menu*> open;
  appendMenuLines(lines, menu, path, open);
  return lines;
}

Console::Console(GlibRunLoop& runLoop, Application& application, memory::MemoryStatusBar& statusBar,
                 memory::MenuTracker& menus, memory::MemoryInputState& input, memory::MemoryScreens& screens,
                 int inputFd, FILE* output)
    : runLoop_(runLoop),
      application_(application),
      statusBar_(statusBar),
      menus_(menus),
      input_(input),
      screens_(screens),
      inputFd_(inputFd),
      output_(output) {
  // Both callbacks capture `this`, so the console must stay at one address while they are set.
  // Each assignment replaces a callback that was there before.
  statusBar_.changed = [this](memory::Change change) { itemChanged(change); };
  menus_.changed = [this](memory::Change change) { menuChanged(change); };
}

// Takes back everything that could still call into this object: the input source, the hold timer
// and the two change callbacks. The run loop, status bar and menu tracker are used here, so they
// must outlive the console.
Console::~Console() {
  stopReading();
  if (holdTimer_) {
    runLoop_.cancelTimer(*holdTimer_);
  }
  statusBar_.changed = nullptr;
  menus_.changed = nullptr;
}

void Console::start() {
  if (started_) {
    return;
  }
  started_ = true;
  // fcntl fails for a descriptor that is not open, which catches a host started without standard
  // input. inputOpen_ then stays unset, so resumeReading does nothing later; commands can still be
  // run through execute().
  if (inputFd_ < 0 || fcntl(inputFd_, F_GETFL) == -1) {
    print("console: no input to read commands from; the utility runs on");
    return;
  }
  inputOpen_ = true;
  resumeReading();
  print("console: ready; type \"help\" for the commands");
}

// Safe to call at any time: it adds a source only while the input is open, none is installed and
// no hold is on. endHold relies on the last test, since the bytes it replays may have started a
// new hold.
void Console::resumeReading() {
  if (!inputOpen_ || source_ != 0 || hold_ != Hold::None) {
    return;
  }
  const GUnixFDSourceFunc ready = [](gint fd, GIOCondition condition, gpointer data) -> gboolean {
    return inputReady(fd, static_cast<unsigned>(condition), data);
  };
  source_ = g_unix_fd_add(inputFd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), ready, this);
}

void Console::stopReading() {
  // The id is cleared with the removal, because GLib complains when a source id is removed twice,
  // and resumeReading takes a zero id to mean that nothing is installed.
  if (source_ != 0) {
    g_source_remove(source_);
    source_ = 0;
  }
}

// Called by GLib for each wake-up; the answer decides whether the source lives on. When the
// reading has ended for good, inputOpen_ is cleared as well, so that a hold still running cannot
// start it again.
int Console::inputReady(int, unsigned condition, void* data) {
  auto* console = static_cast<Console*>(data);
  if ((condition & G_IO_NVAL) != 0 || !console->readInput()) {
    console->source_ = 0;  // GLib drops the source when this answers G_SOURCE_REMOVE
    console->inputOpen_ = false;
    return G_SOURCE_REMOVE;
  }
  // A command may have ended the reading itself (a quit, a sleep).
  if (console->source_ == 0) {
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

bool Console::readInput() {
  // One read per wake-up, and only when the descriptor says it has
  // something: the input is never switched to non-blocking mode, since a
  // terminal's mode is shared with the shell that started the host.
  pollfd request{inputFd_, POLLIN, 0};
  // A zero timeout makes this a mere question. With nothing to read, or when the poll fails, the
  // source stays installed and the next wake-up tries again, so the read below does not block the
  // main loop.
  if (poll(&request, 1, 0) <= 0) {
    return true;
  }
  char buffer[4096];
  const ssize_t got = read(inputFd_, buffer, sizeof buffer);
  if (got > 0) {
    takeBytes(std::string_view(buffer, static_cast<size_t>(got)));
    return !application_.isTerminating();
  }
  // These errors are passing ones, so the reading goes on. Others end it, but not the utility.
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
    return true;
  }
  if (got < 0) {
    print(std::string("console: cannot read the commands (") + std::strerror(errno) +
          "); the utility runs on (Ctrl-C ends it)");
    return false;
  }
  // A last line without its line end still counts.
  if (!pending_.empty() && !discarding_) {
    // The line is moved out and pending_ cleared before the command runs, so the member is already
    // in its next state whatever the command does. The explicit clear is needed because a
    // moved-from string has unspecified contents.
    std::string last = std::move(pending_);
    pending_.clear();
    execute(last);
  }
  pending_.clear();
  discarding_ = false;
  if (!application_.isTerminating()) {
    print("console: end of input; the utility runs on (Ctrl-C ends it)");
  }
  return false;
}

// Takes chunks cut anywhere: a line may span several calls, kept in pending_, and one call may
// hold several lines. It stops early when a command quits the utility or starts a hold.
void Console::takeBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    if (!discarding_) {
      // The length is tested before appending, so pending_ never grows past the limit. The error
      // comes once per long line: further pieces are skipped through discarding_ until the line
      // end resets it.
      if (pending_.size() + piece.size() > kMaxLineLength) {
        discarding_ = true;
        pending_.clear();
        printError("a line longer than " + std::to_string(kMaxLineLength) + " bytes; it is ignored");
      } else {
        pending_.append(piece);
      }
    }
    if (newline == std::string_view::npos) {
      return;
    }
    bytes.remove_prefix(newline + 1);
    if (discarding_) {
      discarding_ = false;
      continue;
    }
    std::string line = std::move(pending_);
    pending_.clear();
    execute(line);
    if (application_.isTerminating()) {
      // The rest is for a utility that is gone.
      stopReading();
      return;
    }
    // For "sleep 1", "click" arriving in one read, the sleep runs and "click" with its line end
    // goes to unread_. endHold feeds it back before reading more, so it still runs ahead of later
    // input.
    if (hold_ != Hold::None) {
      unread_.assign(bytes);
      return;
    }
  }
}

// Starts a sleep or a wait, replacing one already on. The old timer must be cancelled before
// startHoldTimer overwrites its id; otherwise it would fire later and end the new hold too soon.
// For a wait, the caller sets waitText_ first.
void Console::hold(Hold kind, double seconds) {
  stopReading();
  // A command run directly (execute()) may start a hold within one.
  if (holdTimer_) {
    runLoop_.cancelTimer(*holdTimer_);
  }
  hold_ = kind;
  holdSeconds_ = seconds;
  waitMet_ = false;
  startHoldTimer(seconds);
}

void Console::startHoldTimer(double seconds) {
  holdTimer_ = runLoop_.performAfterDelay(seconds, [this] {
    // Forgotten before endHold runs, because the replayed commands may start a new hold and store
    // a new timer here. Resetting it afterwards would lose that one.
    holdTimer_.reset();
    endHold();
  });
}

void Console::endHold() {
  // Must be worked out before hold_ is reset. A sleep that runs out is its normal end, so only a
  // wait whose text did not come counts as timed out.
  const bool timedOut = hold_ == Hold::Wait && !waitMet_;
  const std::string text = std::move(waitText_);
  // Cleared before the error is printed: that message quotes the awaited text, and print would
  // otherwise take it for the line waited for and reach for a timer that is already gone.
  hold_ = Hold::None;
  waitText_.clear();
  if (timedOut) {
    printError("no line holding " + consoleQuoted(text) + " came within " + realText(holdSeconds_) +
               " seconds; going on");
  }
  // Moved to a local string because takeBytes reads from it while a new hold may assign to
  // unread_.
  std::string rest = std::move(unread_);
  unread_.clear();
  if (application_.isTerminating()) {
    return;
  }
  takeBytes(rest);
  resumeReading();
}

void Console::sleepCommand(const std::vector<std::string_view>& arguments) {
  // Zero is allowed and still goes through the timer, so the commands after it run from the main
  // loop and not right away.
  std::optional<double> seconds = arguments.size() == 1 ? parseCoordinate(arguments.front()) : std::nullopt;
  if (!seconds || *seconds < 0 || *seconds > kMaxHoldSeconds) {
    printError("usage: sleep SECONDS (a number from 0 to " + realText(kMaxHoldSeconds) + ")");
    return;
  }
  hold(Hold::Sleep, *seconds);
}

// Works on the raw text, so blanks inside the awaited text count. The words serve to recognise a
// trailing "--timeout N". Lines printed before the command are not looked at.
void Console::waitCommand(std::string_view rest) {
  double seconds = kDefaultWaitSeconds;
  const std::vector<std::string_view> parts = words(rest);
  bool valid = !parts.empty();
  if (parts.size() >= 2 && parts[parts.size() - 2] == "--timeout") {
    std::optional<double> given = parseCoordinate(parts.back());
    // At least three words are needed, so "wait --timeout 5" is refused for having no text. A lone
    // "wait --timeout" does not reach this branch and waits for that very word.
    valid = parts.size() >= 3 && given && *given >= 0 && *given <= kMaxHoldSeconds;
    seconds = given.value_or(0);
    // Cuts the text where the option word starts, using the word's position inside `rest`. For
    // "menu: shown --timeout 5" this leaves "menu: shown " and the loop below drops the blank at
    // the end.
    rest = rest.substr(0, static_cast<size_t>(parts[parts.size() - 2].data() - rest.data()));
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) {
      rest.remove_suffix(1);
    }
  }
  if (!valid) {
    printError("usage: wait TEXT [--timeout SECONDS] (SECONDS from 0 to " + realText(kMaxHoldSeconds) + ", " +
               realText(kDefaultWaitSeconds) + " when not given)");
    return;
  }
  waitText_ = std::string(rest);
  hold(Hold::Wait, seconds);
}

void Console::print(const std::string& line) {
  // Comes before the output test, so a wait is also met when nothing can be written any more. The
  // text is compared with the line as printed, prefix and escapes included; waitMet_ keeps a
  // second matching line from restarting the timer.
  if (hold_ == Hold::Wait && !waitMet_ && line.find(waitText_) != std::string::npos) {
    // The commands after the wait run from the main loop, not inside
    // whatever printed this line.
    waitMet_ = true;
    runLoop_.cancelTimer(*holdTimer_);
    startHoldTimer(0);
  }
  if (!output_ || outputFailed_) {
    return;
  }
  // Written whole: an echoed line may hold a NUL byte.
  std::fwrite(line.data(), 1, line.size(), output_);
  std::fputc('\n', output_);
  // A reader that went away (a closed pipe) is not written to again; the
  // utility itself goes on.
  if (std::fflush(output_) != 0 || std::ferror(output_)) {
    outputFailed_ = true;
  }
}

void Console::printError(const std::string& message) { print("error: " + message); }

// The arguments are appended straight to the line, so the length limit covers the name and all
// arguments together, not each argument alone.
void Console::handlerCall(std::string_view name, const List& given) {
  std::string line = "handler: ";
  line += name;
  line += '(';
  for (size_t i = 0; i < given.size(); ++i) {
    if (i > 0) {
      line += ", ";
    }
    if (line.size() > kMaxValueLineLength) {
      line += "...";
      break;
    }
    appendValueForm(line, given[i], 0);
  }
  line += ')';
  print(line);
}

void Console::webViewWindowChange(std::string_view name, std::string_view change) {
  print("window: " + consoleQuoted(name) + " " + std::string(change));
}

void Console::handlerFailed(std::string_view name, std::string_view message) {
  // Cut before quoting, so an escape sequence is never split. Comparing the sizes tells whether
  // something was lost, and the dots stand outside the quotes.
  const std::string_view shown = cutAtCharacter(message, kMaxValueLineLength);
  printError("handler " + std::string(name) + " failed: " + consoleQuoted(shown) +
             (shown.size() < message.size() ? "..." : ""));
}

void Console::itemChanged(memory::Change change) {
  const std::shared_ptr<memory::MemoryStatusItem> item = statusBar_.item();
  // Answered before the item is looked at, because a removed item may no longer be there. For
  // other changes a missing item means that there is nothing to report.
  if (change == memory::Change::ItemRemoved) {
    print("item: removed");
    return;
  }
  if (!item) {
    return;
  }
  switch (change) {
    case memory::Change::ItemCreated:
      print("item: created, length " + consoleLengthText(item->length()));
      break;
    case memory::Change::Length:
      print("item: length " + consoleLengthText(item->length()));
      break;
    case memory::Change::Title:
      print("item: title " + consoleQuoted(cutAtCharacter(item->displayTitle(), kMaxValueLineLength)) +
            (item->attributedTitle() ? " styled" : ""));
      break;
    case memory::Change::ToolTip:
      print("item: tooltip " + consoleQuoted(cutAtCharacter(item->toolTip(), kMaxValueLineLength)));
      break;
    case memory::Change::Image:
      print("item: image " + imageText(item->image()));
      break;
    case memory::Change::AlternateImage:
      print("item: alternate image " + imageText(item->alternateImage()));
      break;
    case memory::Change::Menu:
      print("item: menu " + (item->menu() ? itemsText(item->menu()->items.size()) : std::string("none")));
      break;
    case memory::Change::EventMask:
      print("item: event mask " + consoleEventMaskText(item->eventMask()));
      break;
    default:
      break;
  }
}

void Console::menuChanged(memory::Change change) {
  if (change == memory::Change::MenuOpened) {
    printShownMenu();
  } else if (change == memory::Change::MenuClosed) {
    print("menu: closed");
  }
}

void Console::printItem() {
  const std::shared_ptr<memory::MemoryStatusItem> item = statusBar_.item();
  if (!item) {
    print("item: none");
    return;
  }
  print("item: title " + consoleQuoted(cutAtCharacter(item->displayTitle(), kMaxValueLineLength)) +
        (item->attributedTitle() ? " styled" : ""));
  print("item: tooltip " + consoleQuoted(cutAtCharacter(item->toolTip(), kMaxValueLineLength)));
  print("item: image " + imageText(item->image()));
  print("item: alternate image " + imageText(item->alternateImage()));
  print("item: length " + consoleLengthText(item->length()));
  print("item: event mask " + consoleEventMaskText(item->eventMask()));
  print("item: menu " + (item->menu() ? itemsText(item->menu()->items.size()) : std::string("none")));
}

// Used for the "shown" command and by menuChanged when a menu opens, so both give the same block
// of lines. The closing "menu: end" lets a reader or a wait know that the listing is complete.
void Console::printShownMenu() {
  const std::optional<memory::MenuTracker::Shown>& shown = menus_.shown();
  if (!shown) {
    print("menu: none shown");
    return;
  }
  std::string header = "menu: shown ";
  switch (shown->kind) {
    case memory::MenuKind::StatusItemMenu:
      header += "item menu";
      break;
    case memory::MenuKind::PopUpMenu:
      header += "pop-up menu";
      break;
    case memory::MenuKind::ContextMenu: {
      // The menu was placed in the platform's bottom-left coordinates; the
      // user thinks in the top-left ones the script uses.
      const std::vector<Screen> all = screens_.screens();
      // The first screen is the primary one, and its height turns the axis round: on a screen 1080
      // high, a stored y of 1000 is shown as 80. Without a screen the height counts as 0.
      const double height = all.empty() ? 0 : all.front().frame.size.height;
      header += "context menu at " + pointText(Point{shown->location.x, height - shown->location.y});
      break;
    }
  }
  header += ", " + itemsText(shown->menu->items.size());
  print(header);
  for (const std::string& line : menuTreeLines(*shown->menu)) {
    print("menu: " + line);
  }
  print("menu: end");
}

// Runs one line without its line end; the loop also removes the carriage return of a CRLF file.
// Empty lines and those whose first word starts with # do nothing. The words are views into
// `line`, which must stay valid until the command returns.
void Console::execute(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  const std::vector<std::string_view> parts = words(line);
  if (parts.empty() || parts.front().front() == '#') {
    return;
  }
  // A lowered copy for the comparisons below. Where the rest of the line is needed, parts.front()
  // is passed on instead, since textAfterCommand needs a view into the line itself.
  const std::string command = lowercase(parts.front());
  const std::vector<std::string_view> arguments(parts.begin() + 1, parts.end());
  // Guards the commands that take no arguments: it prints the usage and answers false when
  // something follows, so "click 3" does not click.
  const auto noArguments = [&](const char* usage) {
    if (!arguments.empty()) {
      printError(std::string("usage: ") + usage);
      return false;
    }
    return true;
  };

  if (command == "help" || command == "?") {
    help();
  } else if (command == "item" || command == "show") {
    if (noArguments("item")) {
      printItem();
    }
  } else if (command == "click") {
    if (noArguments("click")) {
      click(false);
    }
  } else if (command == "doubleclick" || command == "double") {
    if (noArguments("doubleclick")) {
      click(true);
    }
  } else if (command == "rightclick" || command == "right") {
    if (noArguments("rightclick")) {
      rightClick();
    }
  } else if (command == "menu" || command == "open") {
    if (noArguments("menu")) {
      openItemMenu();
    }
  } else if (command == "shown") {
    if (noArguments("shown")) {
      printShownMenu();
    }
  } else if (command == "choose" || command == "select") {
    if (arguments.size() != 1) {
      printError("usage: choose PATH (an item number such as 3, or 3.2 for an item of a submenu)");
    } else {
      choose(arguments.front());
    }
  } else if (!command.empty() && command.front() >= '0' && command.front() <= '9') {
    if (noArguments("PATH (an item number such as 3, or 3.2 for an item of a submenu)")) {
      choose(parts.front());
    }
  } else if (command == "close") {
    if (noArguments("close")) {
      closeMenu();
    }
  } else if (command == "mouse" || command == "move") {
    mouse(arguments);
  } else if (command == "screens") {
    if (arguments.empty()) {
      listScreens();
    } else {
      setScreens(arguments);
    }
  } else if (command == "key") {
    pressHotKey(textAfterCommand(line, parts.front()));
  } else if (command == "echo") {
    print("console: " + std::string(textAfterCommand(line, parts.front())));
  } else if (command == "sleep") {
    sleepCommand(arguments);
  } else if (command == "wait") {
    waitCommand(textAfterCommand(line, parts.front()));
  } else if (command == "quit" || command == "exit") {
    if (noArguments("quit")) {
      // Printed before terminate(), so this line comes ahead of whatever ending the utility
      // prints.
      print("console: quitting");
      application_.terminate();
    }
  } else {
    std::string_view shownCommand = cutAtCharacter(parts.front(), kMaxQuotedCommand);
    printError("unknown command " + consoleQuoted(shownCommand) +
               (shownCommand.size() < parts.front().size() ? "..." : "") + "; type \"help\" for the commands");
  }
}

void Console::help() {
  static constexpr const char* kLines[] = {
      "item                  show the status item",
      "click                 click the item (opens its menu when it has one)",
      "doubleclick           double-click the item",
      "rightclick            press the right mouse button on the item",
      "menu                  open the item's menu",
      "shown                 print the shown menu again",
      "choose PATH, or PATH  choose an item of the shown menu: 3, or 3.2 for item 2 of the submenu of item 3",
      "close                 close the shown menu without a choice",
      "mouse [X Y]           move the pointer to X, Y (top-left coordinates), or say where it is",
      "screens [WxH+X+Y ...] list the screens, or replace them (the first one is the primary one, at 0, 0)",
      "key COMBO             press a hot key: cmd+shift+f5, ctrl+opt+a, cmd+#12 (virtual key code 12)",
      "echo TEXT             print \"console: TEXT\"",
      "sleep SECONDS         read no commands for that long; the utility runs on",
      "wait TEXT             read no commands until a line holding TEXT is printed; gives up after 30 seconds",
      "wait TEXT --timeout S the same, giving up after S seconds",
      "quit                  quit the utility (its \"quit\" handler runs)",
      "Lines starting with # are ignored. End of input stops the reading only; the utility runs on.",
  };
  for (const char* text : kLines) {
    print(std::string("help: ") + text);
  }
}

void Console::click(bool twice) {
  // The local shared pointer keeps the item alive through the call, even if the click leads to the
  // item being removed. What the click causes is printed by the change callbacks, not here.
  const std::shared_ptr<memory::MemoryStatusItem> item = statusBar_.item();
  if (!item) {
    printError("there is no status item to click");
    return;
  }
  if (twice) {
    item->doubleClick();
  } else {
    item->click();
  }
}

void Console::rightClick() {
  const std::shared_ptr<memory::MemoryStatusItem> item = statusBar_.item();
  if (!item) {
    printError("there is no status item to click");
    return;
  }
  item->rightMouseDown();
}

void Console::openItemMenu() {
  const std::shared_ptr<memory::MemoryStatusItem> item = statusBar_.item();
  if (!item) {
    printError("there is no status item");
    return;
  }
  if (!item->menu()) {
    printError("the status item has no menu");
    return;
  }
  const std::optional<memory::MenuTracker::Shown>& shown = menus_.shown();
  // The menu is already open as the item's own, so it is listed again instead of being opened a
  // second time. The same menu shown as a pop-up or context menu does not count.
  if (shown && shown->menu == item->menu() && shown->kind == memory::MenuKind::StatusItemMenu) {
    printShownMenu();
    return;
  }
  menus_.open(item->menu(), memory::MenuKind::StatusItemMenu);
}

void Console::choose(std::string_view pathText) {
  const std::optional<memory::MenuTracker::Shown>& shown = menus_.shown();
  if (!shown) {
    printError("no menu is shown; open the item's menu with \"menu\"");
    return;
  }
  std::optional<std::vector<size_t>> path = parseMenuPath(pathText);
  if (!path) {
    printError(consoleQuoted(cutAtCharacter(pathText, kMaxQuotedCommand)) +
               " is not an item number such as 3, or 3.2 for an item of a submenu");
    return;
  }
  // Walk the path as a user would: every item on the way must open its
  // submenu, and the last one must be one that can be chosen.
  const Menu* menu = shown->menu.get();
  const MenuItem* item = nullptr;
  std::vector<size_t> walked;
  for (size_t index : *path) {
    walked.push_back(index);
    // `item` is still the one chosen by the previous index, so these tests ask whether it can be
    // passed through. For "3.2" the second round checks item 3 and then looks up index 1 in its
    // submenu. The last index of `walked` is left out to name the item at fault.
    if (item && !item->submenu) {
      printError("item " + menuPathText(std::vector<size_t>(walked.begin(), walked.end() - 1)) + " has no submenu");
      return;
    }
    if (item && !item->enabled) {
      printError("item " + menuPathText(std::vector<size_t>(walked.begin(), walked.end() - 1)) + " is disabled");
      return;
    }
    if (item) {
      menu = item->submenu.get();
    }
    // Covers both a number past the end and an empty slot, which the listing shows as "(nothing)".
    if (index >= menu->items.size() || !menu->items[index]) {
      printError("the shown menu has no item " + menuPathText(walked));
      return;
    }
    item = menu->items[index].get();
  }
  const std::string where = "item " + menuPathText(*path);
  // The loop ran at least once, since a parsed path is never empty, so `item` is set. The last
  // item has stricter rules than those passed on the way: it needs an action and must have no
  // submenu.
  if (item->isSeparatorItem) {
    printError(where + " is a separator");
  } else if (!item->enabled) {
    printError(where + " is disabled");
  } else if (item->submenu) {
    printError(where + " opens a submenu; choose one of its items, such as " + menuPathText(*path) + ".1");
  } else if (!item->action) {
    printError(where + " cannot be chosen");
  } else {
    // Printed before the choice is made: the line then precedes what the action prints, and the
    // title is read while the menu is certain to be there, since `item` is a plain pointer into
    // it.
    print("menu: chose " + menuPathText(*path) + " " + consoleQuoted(item->displayTitle()));
    menus_.choose(*path);
  }
}

void Console::closeMenu() {
  // The success line comes from menuChanged when the tracker reports the closing.
  if (!menus_.close()) {
    printError("no menu is shown");
  }
}

void Console::mouse(const std::vector<std::string_view>& arguments) {
  if (arguments.size() == 2) {
    std::optional<double> x = parseCoordinate(arguments[0]);
    std::optional<double> y = parseCoordinate(arguments[1]);
    if (x && y) {
      // Stored just as typed, in top-left coordinates and without a check against the screens. A
      // wrong number of arguments, or one that is no number, falls through to the usage line.
      input_.mouse = Point{*x, *y};
      print("mouse: " + pointText(input_.mouse));
      return;
    }
  } else if (arguments.empty()) {
    print("mouse: " + pointText(input_.mouse));
    return;
  }
  printError("usage: mouse X Y (numbers, top-left coordinates)");
}

void Console::listScreens() {
  const std::vector<Screen> all = screens_.screens();
  if (all.empty()) {
    print("screen: none");
    return;
  }
  // All frames are converted against the first screen's frame, so the list uses the same top-left
  // coordinates that setScreens reads.
  const Rect primary = all.front().frame;
  for (size_t i = 0; i < all.size(); ++i) {
    const Rect frame = carbonFrameRectFromCocoaFrameRect(all[i].frame, primary);
    const Rect visible = carbonFrameRectFromCocoaFrameRect(all[i].visibleFrame, primary);
    print("screen: " + std::to_string(i + 1) + " at " + pointText(frame.origin) + " size " + sizeText(frame.size) +
          ", visible at " + pointText(visible.origin) + " size " + sizeText(visible.size));
  }
}

// Expects at least one argument, as execute() ensures, since topLeft.front() is used without a
// test. All arguments are parsed before anything changes, so one bad screen leaves the present
// list in place.
void Console::setScreens(const std::vector<std::string_view>& arguments) {
  std::vector<Rect> topLeft;
  for (std::string_view argument : arguments) {
    std::optional<Rect> rect = parseScreenGeometry(argument);
    if (!rect) {
      printError(consoleQuoted(cutAtCharacter(argument, kMaxQuotedCommand)) +
                 " is not a screen such as 1920x1080 or 1280x1024+1920+0");
      return;
    }
    topLeft.push_back(*rect);
  }
  if (topLeft.front().origin != Point{0, 0}) {
    printError("the first screen is the primary one, at 0, 0");
    return;
  }
  // Screens are kept in the platform's bottom-left coordinates, measured
  // from the primary screen's bottom edge.
  const double primaryHeight = topLeft.front().size.height;
  std::vector<Screen> list;
  for (const Rect& rect : topLeft) {
    // Turns a top edge measured downwards into a bottom edge measured upwards. With a primary
    // screen 1080 high, "1280x1024+1920+0" gets y = 1080 - 0 - 1024 = 56. The visible frame is set
    // to the full one, so no space is reserved for bars.
    const Rect frame{{rect.origin.x, primaryHeight - rect.origin.y - rect.size.height}, rect.size};
    list.push_back(Screen{frame, frame});
  }
  screens_.change(std::move(list));
  listScreens();
}

}  // namespace quillet::headless

namespace quillet::headless {

// Keeps a pointer to `hotKeys`, which must stay alive while the "key" command can be used.
// `keyCode` turns a key name into a code and answers a negative number for an unknown one.
void Console::setHotKeys(memory::MemoryHotKeys& hotKeys, std::function<int(std::string_view)> keyCode) {
  hotKeys_ = &hotKeys;
  keyCode_ = std::move(keyCode);
}

void Console::pressHotKey(std::string_view combo) {
  static constexpr const char* kUsage =
      "usage: key COMBO (modifiers cmd, shift, opt, ctrl joined by + to a key name, a character or #CODE: "
      "cmd+shift+f5)";
  if (combo.empty()) {
    printError(kUsage);
    return;
  }
  // The key is what follows the last "+" that is not the text's last
  // character, so "cmd++" presses the key "+".
  const size_t split = combo.size() > 1 ? combo.rfind('+', combo.size() - 2) : std::string_view::npos;
  const std::string_view keyText = split == std::string_view::npos ? combo : combo.substr(split + 1);
  uint32_t modifiers = 0;
  // Hides the function words() inside this method. It holds the modifiers still to be read, here
  // "cmd+shift" for "cmd+shift+f5", and shrinks by one with each round; naming a modifier twice
  // changes nothing.
  std::string_view words = split == std::string_view::npos ? std::string_view() : combo.substr(0, split);
  while (!words.empty()) {
    const size_t plus = words.find('+');
    const std::string word = lowercase(words.substr(0, plus));
    words = plus == std::string_view::npos ? std::string_view() : words.substr(plus + 1);
    if (word == "cmd" || word == "command" || word == "super") {
      modifiers |= kHotKeyCommand;
    } else if (word == "shift") {
      modifiers |= kHotKeyShift;
    } else if (word == "opt" || word == "option" || word == "alt") {
      modifiers |= kHotKeyOption;
    } else if (word == "ctrl" || word == "control") {
      modifiers |= kHotKeyControl;
    } else {
      printError("unknown modifier " + consoleQuoted(cutAtCharacter(word, kMaxQuotedCommand)) + "; " + kUsage);
      return;
    }
  }
  int keyCode = -1;
  // "#12" gives the code directly. A lone "#" is too short for this form and is looked up as a key
  // name. Trailing characters, overflow and a negative number all end in a negative code, which is
  // refused below.
  if (keyText.size() > 1 && keyText.front() == '#') {
    int code = -1;
    auto [end, ec] = std::from_chars(keyText.data() + 1, keyText.data() + keyText.size(), code);
    keyCode = ec == std::errc() && end == keyText.data() + keyText.size() ? code : -1;
  } else if (keyCode_) {
    keyCode = keyCode_(keyText);
  }
  if (keyCode < 0) {
    printError("no key is named " + consoleQuoted(cutAtCharacter(keyText, kMaxQuotedCommand)));
    return;
  }
  const KeyCombo pressed{keyCode, modifiers};
  std::shared_ptr<HotKey> registered;
  if (hotKeys_ != nullptr) {
    for (const auto& hotKey : hotKeys_->hotKeys()) {
      // Key code and modifiers must both match exactly, so cmd+shift+f5 does not find a hot key
      // registered for cmd+f5. The first match is taken.
      if (hotKey->keyCombo() == pressed) {
        registered = hotKey;
        break;
      }
    }
  }
  if (!registered) {
    printError("no hot key is registered for " + consoleQuoted(cutAtCharacter(combo, kMaxQuotedCommand)));
    return;
  }
  print("console: pressing the hot key " + consoleQuoted(registered->name));
  // hotKeys_ cannot be null here, because `registered` was found through it. The combination is
  // passed on, not the hot key found, which served for the check and for its name.
  hotKeys_->keyPressed(pressed);
}

}  // namespace quillet::headless
