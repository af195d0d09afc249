// The headless console on its own: how it prints the status item, menus and
// handler calls, and how it reads commands from a pipe on the GLib main loop.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Library/StyledText.h"
#include "Platform/headless/Console.h"
#include "Platform/sim/SimPlatform.h"

namespace quillet::test {
namespace {

using headless::Console;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// --- Formatting

struct QuotedCase {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(ConsoleFormatTest, TextsAreQuotedWithEscapes) {
  const QuotedCase cases[] = {
      {"Plain", "Celsius", "\"Celsius\""},
      {"Empty", "", "\"\""},
      {"QuoteAndBackslash", "say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"LineBreaksAndTab", "a\nb\r\tc", "\"a\\nb\\r\\tc\""},
      {"ControlBytes", std::string("a\x01\x1b[31m\x7f", 8), "\"a\\x01\\x1b[31m\\x7f\""},
      {"NulInside", std::string("a\0b", 3), "\"a\\x00b\""},
      {"Utf8StaysAsItIs", "Zürich · 東京", "\"Zürich · 東京\""},
      {"C1Controls",
       "\xC2\x9B"
       "31m\xC2\x85\xC2\xA0",
       "\"\\u{9b}31m\\u{85}\xC2\xA0\""},
      {"BytesThatAreNotUtf8", "caf\xE9 \xFF \xE2\x82", "\"caf\\xe9 \\xff \\xe2\\x82\""},
  };
  for (const QuotedCase& c : cases) {
    EXPECT_EQ(headless::consoleQuoted(c.text), c.expected) << c.name;
  }
}

// The typed numbers count from 1 and the parsed path from 0, so "10.1.12" is {9, 0, 11}, and
// menuPathText turns it back. Leading zeros are allowed: "007" is the seventh item.
TEST(ConsoleFormatTest, MenuPathsAreOneBasedNumbersJoinedByDots) {
  const std::pair<const char*, std::vector<size_t>> valid[] = {
      {"1", {0}}, {"3", {2}}, {"3.2", {2, 1}}, {"10.1.12", {9, 0, 11}}, {"007", {6}},
  };
  for (const auto& [text, path] : valid) {
    EXPECT_EQ(headless::parseMenuPath(text), std::optional(path)) << text;
  }
  EXPECT_EQ(headless::menuPathText({9, 0, 11}), "10.1.12");

  // The whole text has to be a path; signs, spaces and empty parts are refused. The last value is
  // 2^64 + 1, which would wrap round to 1 in 64-bit arithmetic and choose the first item if
  // overflow went unnoticed.
  const char* invalid[] = {"",     "0",  "3.0", "3.",       ".3",
                           "3..2", "-1", "+1",  "1e2",      "a",
                           "3.a",  " 3", "3 ",  "99999999", "18446744073709551617"};
  for (const char* text : invalid) {
    EXPECT_EQ(headless::parseMenuPath(text), std::nullopt) << '"' << text << '"';
  }
}

// Record keys that are plain names stand bare, other texts go into brackets and quotes, and codes
// stand between guillemets. A default ScriptValue and the missing value print differently, so the
// two can be told apart in the output.
TEST(ConsoleFormatTest, HandlerArgumentsReadLikeLuaValues) {
  Record record;
  record.set("who", ScriptValue("Ann"));
  record.set("odd key", ScriptValue::int32(2));
  record.set(FourCharCode("pnam"), ScriptValue("x"));
  const std::pair<ScriptValue, std::string> cases[] = {
      {ScriptValue("Celsius"), "\"Celsius\""},
      {ScriptValue::int32(-7), "-7"},
      {ScriptValue::real(2.5), "2.5"},
      {ScriptValue::missing(), "missing value"},
      {ScriptValue(), "<null>"},
      {ScriptValue(FourCharCode("abcd")),
       "\xC2\xAB"
       "abcd\xC2\xBB"},
      {ScriptValue(List{ScriptValue("a"), ScriptValue::int32(1), ScriptValue(List{})}), "{\"a\", 1, {}}"},
      {ScriptValue(record),
       "{who = \"Ann\", [\"odd key\"] = 2, \xC2\xAB"
       "pnam\xC2\xBB = \"x\"}"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(headless::consoleValueForm(value), expected);
  }
}

// The bound of 2100 covers the whole form, including the quotes, dots and braces that are added
// after the cut. The endings show that a cut text is still closed: first its quote, then the dots,
// then the brace of the list or record around it.
TEST(ConsoleFormatTest, HugeArgumentsAreCutShort) {
  List many;
  for (int i = 0; i < 100000; ++i) {
    many.emplace_back("item " + std::to_string(i));
  }
  const std::string longText(100000, 'a');
  Record holdingLongText;
  holdingLongText.set("body", ScriptValue(longText));
  struct HugeCase {
    const char* name;
    ScriptValue value;
    std::string ending;
  };
  const HugeCase cases[] = {
      {"ManyItems", ScriptValue(many), "}"},
      {"OneLongText", ScriptValue(longText), "aaa\"..."},
      {"LongTextInAList", ScriptValue(List{ScriptValue("x"), ScriptValue(longText)}), "aaa\"...}"},
      {"LongTextInARecord", ScriptValue(holdingLongText), "aaa\"...}"},
  };
  for (const HugeCase& c : cases) {
    const std::string form = headless::consoleValueForm(c.value);
    EXPECT_LT(form.size(), 2100U) << c.name;
    EXPECT_THAT(form, HasSubstr("...")) << c.name;
    EXPECT_THAT(form, ::testing::EndsWith(c.ending)) << c.name;
  }
  // Cut between characters, never inside one.
  std::string accents;
  // Two-byte characters after a single "x" start at odd offsets, so a cut after an even number of
  // bytes would fall inside one of them.
  for (int i = 0; i < 3000; ++i) {
    accents += "\xC3\xA9";
  }
  const std::string form = headless::consoleValueForm(ScriptValue("x" + accents));
  ASSERT_THAT(form, ::testing::EndsWith("\"..."));
  // The last six bytes are one whole two-byte character, the closing quote and three dots; half a
  // character before the quote would show here.
  EXPECT_EQ(form.substr(form.size() - 6), "\xC3\xA9\"...");
}

// The mask is printed as a number with the names of its bits: 2 and 4 make 6. In 65537 the bit
// 65536 has a name and the bit 1 has none, so the rest is gathered as "other".
TEST(ConsoleFormatTest, LengthsAndEventMasksHaveNames) {
  EXPECT_EQ(headless::consoleLengthText(kVariableStatusItemLength), "variable");
  EXPECT_EQ(headless::consoleLengthText(kSquareStatusItemLength), "square");
  EXPECT_EQ(headless::consoleLengthText(24), "24");
  EXPECT_EQ(headless::consoleLengthText(30.5), "30.5");
  EXPECT_EQ(headless::consoleEventMaskText(0), "0 (default)");
  EXPECT_EQ(headless::consoleEventMaskText(kLeftMouseDownMask | kLeftMouseUpMask), "6 (LeftMouseDown LeftMouseUp)");
  EXPECT_EQ(headless::consoleEventMaskText(kPeriodicMask | 1), "65537 (Periodic other)");
}

// The action does nothing until a test replaces it. A tag of 0 leaves no "tag" in the printed
// line, so items built with the default print their title alone.
std::shared_ptr<MenuItem> titled(const std::string& title, int64_t tag = 0) {
  auto item = std::make_shared<MenuItem>();
  item->title = title;
  item->tag = tag;
  item->action = [](MenuItem&) {};
  return item;
}

TextRun textRun(const std::string& text, bool bold = false) {
  TextRun run;
  run.text = text;
  run.bold = bold;
  return run;
}

// The buffer holds four zero bytes a pixel, 2560 for a 32 by 20 image. The source text is what the
// console prints to identify the image.
std::shared_ptr<Image> image(int width, int height, const std::string& source) {
  return std::make_shared<Image>(width, height, std::vector<uint8_t>(static_cast<size_t>(width * height * 4)), source);
}

// Builds one menu with the forms an item can take: styled, disabled, ticked, mixed, pictured, a
// separator, and nested or empty submenus. The expected lines also fix the layout: two spaces more
// for each level, and the full dotted path in front of every item.
TEST(ConsoleFormatTest, MenuTreeShowsEveryKindOfItem) {
  Menu menu;
  auto styled = titled("Today");
  // The styled title takes the place of the plain "Today"; its runs are printed joined together,
  // with the word "styled" as the one trace of their formatting.
  styled->attributedTitle = StyledText{{textRun("Monday", true), textRun(" 1 June")}};
  styled->enabled = false;
  menu.addItem(styled);
  auto zones = titled("Zone");
  zones->submenu = std::make_shared<Menu>();
  auto utc = titled("UTC", 2);
  utc->state = kMenuItemStateOn;
  zones->submenu->addItem(titled("Local", 1));
  zones->submenu->addItem(utc);
  auto deeper = titled("More");
  deeper->submenu = std::make_shared<Menu>();
  auto mixed = titled("Mixed \"one\"", -3);
  mixed->state = kMenuItemStateMixed;
  deeper->submenu->addItem(mixed);
  zones->submenu->addItem(deeper);
  menu.addItem(zones);
  menu.addItem(MenuItem::separatorItem());
  auto pictured = titled("Clock");
  pictured->image = image(32, 20, "/icons/clock.png");
  // Both limits apply and the smaller scale wins. Width allows 16/32 = 0.5 and height 8/20 = 0.4,
  // so 32 by 20 becomes 12.8 by 8, the size expected below.
  pictured->image->setSizeWithMaxWidth(16, 8);
  menu.addItem(pictured);
  auto empty = titled("Nothing inside");
  empty->submenu = std::make_shared<Menu>();
  menu.addItem(empty);

  EXPECT_THAT(headless::menuTreeLines(menu),
              ElementsAre("1 \"Monday 1 June\" disabled styled",         //
                          "2 \"Zone\" submenu (3 items)",                //
                          "  2.1 \"Local\" tag 1",                       //
                          "  2.2 [x] \"UTC\" tag 2",                     //
                          "  2.3 \"More\" submenu (1 item)",             //
                          "    2.3.1 [-] \"Mixed \\\"one\\\"\" tag -3",  //
                          "3 ---",                                       //
                          "4 \"Clock\" image \"/icons/clock.png\" 12.8x8", "5 \"Nothing inside\" submenu (0 items)"));
}

// The item's submenu is the very menu that holds it, so printing without a guard would recurse
// without end. The item itself is still listed, and a single line then stands for the repeated
// contents.
TEST(ConsoleFormatTest, MenuTreeStopsAtASubmenuThatHoldsItself) {
  auto menu = std::make_shared<Menu>();
  auto loop = titled("Again");
  loop->submenu = menu;
  menu->addItem(loop);

  const std::vector<std::string> lines = headless::menuTreeLines(*menu);

  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "1 \"Again\" submenu (1 item)");
  EXPECT_THAT(lines[1], HasSubstr("not shown"));
  loop->submenu.reset();  // break the cycle so the menu is freed
}

// --- The console over a pipe

class RecordingDelegate final : public MenuDelegate {
 public:
  explicit RecordingDelegate(std::vector<std::string>& events) : events_(events) {}
  // Goes into the same list as the chosen items' actions, so a test can see which of the two came
  // first.
  void menuDidClose(Menu&) override { events_.push_back("closed"); }

 private:
  std::vector<std::string>& events_;
};

class ConsoleTest : public ::testing::Test {
 protected:
  // The console reads commands from one end of a pipe and prints into a memory stream; the tests
  // write to the other end and read that memory. The primary screen is 900 high, the number that
  // turns the platform's bottom-left coordinates into the console's top-left ones in the tests
  // below.
  ConsoleTest() {
    EXPECT_EQ(pipe2(input_, O_CLOEXEC), 0);
    output_ = open_memstream(&buffer_, &bufferSize_);
    const Rect primary{{0, 0}, {1440, 900}};
    screens_.list = {Screen{primary, primary}};
    console_ = std::make_unique<Console>(loop_, application_, bar_, menus_, mouse_, screens_, input_[0], output_);
    console_->start();
    newLines();  // the greeting
  }

  // The console goes first because it still uses the stream and the read end of the pipe. The
  // stream must be closed before its buffer is freed, as closing writes what is pending and may
  // move the buffer.
  ~ConsoleTest() override {
    console_.reset();
    std::fclose(output_);
    std::free(buffer_);
    closeInput();
    close(input_[0]);
  }

  std::string output() {
    // buffer_ and bufferSize_ are brought up to date only when a memory stream is flushed or
    // closed, so reading them without this could miss the latest output.
    std::fflush(output_);
    return std::string(buffer_, bufferSize_);
  }

  /// The lines printed since the last call.
  std::vector<std::string> newLines() {
    const std::string all = output();
    std::vector<std::string> lines;
    size_t start = seen_;
    while (start < all.size()) {
      const size_t end = all.find('\n', start);
      // A line still without its end is left for a later call: seen_ stays at its first character,
      // so it is returned whole once it is finished.
      if (end == std::string::npos) {
        break;
      }
      lines.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    seen_ = start;
    return lines;
  }

  // Loops because write may take fewer bytes than it was offered. Nothing reads the pipe during
  // this call, as the console runs on the same thread, so a text larger than the pipe's free space
  // would block for good.
  void type(const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = write(input_[1], bytes.data() + written, bytes.size() - written);
      ASSERT_GT(n, 0);
      written += static_cast<size_t>(n);
    }
  }

  void closeInput() {
    // The -1 marks the end as closed, so the destructor does not close it a second time after a
    // test has done so. Another file could have been given the same descriptor by then.
    if (input_[1] >= 0) {
      close(input_[1]);
      input_[1] = -1;
    }
  }

  /// Runs the main loop until the output holds `text`; false after a
  /// generous time-out.
  bool runUntil(const std::string& text) {
    bool timedOut = false;
    // The timer also wakes the blocking iteration below when nothing else happens. Its callback
    // refers to a local variable, so it has to be cancelled before this function returns.
    const RunLoop::TimerId timer = loop_.addTimer(20, false, [&timedOut] { timedOut = true; });
    // Searches the whole output since the fixture was built, not just the new lines. A text that
    // was printed earlier ends the wait at once, so callers need one that is unique.
    while (output().find(text) == std::string::npos && !timedOut) {
      g_main_context_iteration(nullptr, TRUE);
    }
    loop_.cancelTimer(timer);
    return !timedOut;
  }

  /// Runs the main loop until the console has read everything typed so far.
  void runUntilRead() {
    // Starts at 1 so that the pipe is asked at least once. FIONREAD counts the bytes still in the
    // pipe; commands that the console has taken out but not yet run are not counted.
    int unread = 1;
    while (ioctl(input_[0], FIONREAD, &unread) == 0 && unread > 0) {
      g_main_context_iteration(nullptr, TRUE);
    }
  }

  /// Types the commands and answers what they printed: the lines up to an
  /// echo marker typed after them.
  std::vector<std::string> run(const std::string& commands) {
    // The running number makes every marker different, so the wait cannot end on the echo of an
    // earlier run.
    const std::string marker = "@done " + std::to_string(++markers_);
    // The line break in front ends the last command, so callers may leave it out; an empty line is
    // ignored by the console.
    type(commands + "\necho " + marker + "\n");
    EXPECT_TRUE(runUntil("console: " + marker + "\n")) << output();
    std::vector<std::string> lines = newLines();
    // Takes away the marker's own echo. The list can be empty after a time-out, when pop_back
    // would be undefined behaviour.
    if (!lines.empty()) {
      lines.pop_back();
    }
    return lines;
  }

  /// A menu shown under the item: "One" (tag 7), a submenu "Units" with
  /// "Celsius" and a disabled "Kelvin", a separator, and "Off" (disabled).
  std::shared_ptr<Menu> sampleMenu() {
    auto menu = std::make_shared<Menu>();
    menu->delegate = &delegate_;
    // Records the title through the fixture, so a menu made here must not have an item chosen
    // after the fixture is gone.
    const auto chosen = [this](MenuItem& item) { events_.push_back("chose " + item.title); };
    auto one = titled("One", 7);
    one->action = chosen;
    auto units = titled("Units");
    // An item with a submenu gets an action as well, so a test can show that trying to choose it
    // is refused and does not run that action.
    units->action = chosen;
    units->submenu = std::make_shared<Menu>();
    auto celsius = titled("Celsius", 1);
    celsius->action = chosen;
    auto kelvin = titled("Kelvin", 3);
    kelvin->enabled = false;
    units->submenu->addItem(celsius);
    units->submenu->addItem(kelvin);
    auto off = titled("Off");
    off->enabled = false;
    menu->addItem(one);
    menu->addItem(units);
    // The separator counts as an item and takes the number 3, which makes "Off" number 4.
    menu->addItem(MenuItem::separatorItem());
    menu->addItem(off);
    return menu;
  }

  GlibRunLoop loop_;
  sim::SimApplication application_;
  sim::SimMenuTracker menus_;
  // The status bar and the context menus share this one tracker, so opening a menu through either
  // affects the other. The tracker has to be declared before both, since members are built in this
  // order.
  sim::SimStatusBar bar_{menus_};
  sim::SimContextMenus contextMenus_{menus_};
  sim::SimInputState mouse_;
  sim::SimScreens screens_;
  int input_[2] = {-1, -1};
  FILE* output_ = nullptr;
  char* buffer_ = nullptr;
  size_t bufferSize_ = 0;
  size_t seen_ = 0;
  int markers_ = 0;
  std::vector<std::string> events_;
  RecordingDelegate delegate_{events_};
  // Declared last and therefore also destroyed first, before the simulated parts it refers to; the
  // destructor body resets it earlier still, ahead of the output.
  std::unique_ptr<Console> console_;
};

// No main loop runs between the changes and the check, so the lines have to be printed within the
// calls themselves. The line break in the title must come out escaped, or one change would take
// two lines.
TEST_F(ConsoleTest, EveryChangeOfTheItemIsPrintedAsItHappens) {
  std::shared_ptr<StatusItem> item = bar_.statusItemWithLength(kSquareStatusItemLength);
  item->setTitle("Hello\n");
  item->setAttributedTitle(StyledText{{textRun("Bold", true), textRun(" plain")}});
  item->setToolTip("tip");
  auto picture = image(32, 20, "/icons/clock.png");
  // A maximum height of 0 means no limit on the height: the width goes from 32 to 16 and the
  // height follows from 20 to 10.
  picture->setSizeWithMaxWidth(16, 0);
  item->setImage(picture);
  item->setAlternateImage(nullptr);
  item->setLength(24);
  item->sendActionOn(kLeftMouseUpMask);
  item->setMenu(sampleMenu());
  item->setMenu(nullptr);
  bar_.removeStatusItem(*item);
  item->setTitle("after removal");  // a removed item is not shown

  EXPECT_THAT(newLines(), ElementsAre("item: created, length square",            //
                                      "item: title \"Hello\\n\"",                //
                                      "item: title \"Bold plain\" styled",       //
                                      "item: tooltip \"tip\"",                   //
                                      "item: image \"/icons/clock.png\" 16x10",  //
                                      "item: alternate image none",              //
                                      "item: length 24",                         //
                                      "item: event mask 4 (LeftMouseUp)",        //
                                      "item: menu 4 items",                      //
                                      "item: menu none",                         //
                                      "item: removed"));
}

TEST_F(ConsoleTest, ItemCommandDescribesTheWholeItem) {
  EXPECT_THAT(run("item"), ElementsAre("item: none"));

  std::shared_ptr<StatusItem> item = bar_.statusItemWithLength(kVariableStatusItemLength);
  item->setTitle("12:30");
  item->setMenu(sampleMenu());
  // Discards the lines that the changes themselves printed, so that the next check sees the
  // command's answer alone.
  newLines();

  EXPECT_THAT(run("item"), ElementsAre("item: title \"12:30\"",         //
                                       "item: tooltip \"\"",            //
                                       "item: image none",              //
                                       "item: alternate image none",    //
                                       "item: length variable",         //
                                       "item: event mask 0 (default)",  //
                                       "item: menu 4 items"));
}

TEST_F(ConsoleTest, ClicksReachTheItemOrOpenItsMenu) {
  EXPECT_THAT(run("click"), ElementsAre("error: there is no status item to click"));
  std::shared_ptr<StatusItem> item = bar_.statusItemWithLength(kVariableStatusItemLength);
  int clicks = 0;
  int doubleClicks = 0;
  item->setAction([&clicks] { ++clicks; });
  item->setDoubleAction([&doubleClicks] { ++doubleClicks; });
  newLines();

  // The expected two clicks are one from "click" and one from "doubleclick", whose first click
  // runs the plain action before the double action runs.
  EXPECT_THAT(run("click\ndoubleclick"), ElementsAre());
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(doubleClicks, 1);

  item->setMenu(sampleMenu());
  newLines();
  // With a menu set, a click opens it instead of running the action, so the count below stays at
  // 2. The capitals show that command words are matched without regard to case.
  EXPECT_THAT(run("CLICK"), ElementsAre("menu: shown item menu, 4 items",         //
                                        "menu: 1 \"One\" tag 7",                  //
                                        "menu: 2 \"Units\" submenu (2 items)",    //
                                        "menu:   2.1 \"Celsius\" tag 1",          //
                                        "menu:   2.2 \"Kelvin\" tag 3 disabled",  //
                                        "menu: 3 ---",                            //
                                        "menu: 4 \"Off\" disabled",               //
                                        "menu: end"));
  EXPECT_EQ(clicks, 2);
}

TEST_F(ConsoleTest, RightClickUsesTheReplacementHandling) {
  std::shared_ptr<StatusItem> item = bar_.statusItemWithLength(kVariableStatusItemLength);
  int rightClicks = 0;
  // The replacement takes over completely: although the item has a menu, the right click calls
  // this handler and no menu is opened.
  bar_.replaceRightMouseDownHandling([&rightClicks](StatusItem&) { ++rightClicks; });
  item->setMenu(sampleMenu());
  newLines();

  EXPECT_THAT(run("rightclick"), ElementsAre());
  EXPECT_EQ(rightClicks, 1);
  EXPECT_FALSE(menus_.shown());
}

TEST_F(ConsoleTest, ChoosingClosesTheMenuThenRunsTheItemsAction) {
  std::shared_ptr<StatusItem> item = bar_.statusItemWithLength(kVariableStatusItemLength);
  item->setMenu(sampleMenu());
  run("menu");

  EXPECT_THAT(run("choose 2.1"), ElementsAre("menu: chose 2.1 \"Celsius\"", "menu: closed"));
  // The delegate hears of the closing before the item's action runs, so an action finds the menu
  // already gone and could open another one.
  EXPECT_THAT(events_, ElementsAre("closed", "chose Celsius"));
  EXPECT_FALSE(menus_.shown());

  // A bare path chooses as well, and "menu" on the shown menu only prints it.
  run("menu");
  EXPECT_EQ(run("menu").front(), "menu: shown item menu, 4 items");
  EXPECT_THAT(run("1"), ElementsAre("menu: chose 1 \"One\"", "menu: closed"));
  EXPECT_THAT(events_, ElementsAre("closed", "chose Celsius", "closed", "chose One"));
}

struct ChoiceErrorCase {
  const char* name;
  const char* command;
  const char* error;
};

// The menu is opened once for all rows, so every refusal has to leave it open for the next row to
// get its own error instead of "no menu is shown". A bare number goes through the same checks as
// "choose".
TEST_F(ConsoleTest, ChoicesThatCannotBeMadeLeaveTheMenuOpen) {
  std::shared_ptr<StatusItem> item = bar_.statusItemWithLength(kVariableStatusItemLength);
  item->setMenu(sampleMenu());
  run("menu");
  const ChoiceErrorCase cases[] = {
      {"Separator", "choose 3", "error: item 3 is a separator"},
      {"Disabled", "4", "error: item 4 is disabled"},
      {"DisabledInSubmenu", "2.2", "error: item 2.2 is disabled"},
      {"Submenu", "2", "error: item 2 opens a submenu; choose one of its items, such as 2.1"},
      {"Beyond", "5", "error: the shown menu has no item 5"},
      {"BeyondInSubmenu", "2.9", "error: the shown menu has no item 2.9"},
      {"ThroughALeaf", "1.1", "error: item 1 has no submenu"},
      {"NotAPath", "choose 2.x", "error: \"2.x\" is not an item number such as 3, or 3.2 for an item of a submenu"},
      {"NoPath", "choose", "error: usage: choose PATH (an item number such as 3, or 3.2 for an item of a submenu)"},
  };
  for (const ChoiceErrorCase& c : cases) {
    EXPECT_THAT(run(c.command), ElementsAre(c.error)) << c.name;
  }
  EXPECT_TRUE(menus_.shown());
  // Neither an action nor the delegate may have been called by the refused choices.
  EXPECT_TRUE(events_.empty());

  EXPECT_THAT(run("close"), ElementsAre("menu: closed"));
  EXPECT_THAT(events_, ElementsAre("closed"));
  EXPECT_THAT(run("close\n1\nshown"),
              ElementsAre("error: no menu is shown", "error: no menu is shown; open the item's menu with \"menu\"",
                          "menu: none shown"));
}

TEST_F(ConsoleTest, PopUpAndContextMenusArePrintedWhenShown) {
  std::shared_ptr<StatusItem> item = bar_.statusItemWithLength(kVariableStatusItemLength);
  newLines();
  auto menu = std::make_shared<Menu>();
  menu->addItem(titled("Only"));
  item->popUpStatusItemMenu(menu);
  EXPECT_THAT(newLines(), ElementsAre("menu: shown pop-up menu, 1 item", "menu: 1 \"Only\"", "menu: end"));

  // A second screen to the right, taller than the first; the menu's corner
  // comes in the platform's bottom-left coordinates (the primary screen is
  // 900 high) and is printed in top-left ones.
  screens_.list.push_back(Screen{Rect{{1440, -124}, {1280, 1024}}, Rect{{1440, -124}, {1280, 1024}}});
  std::shared_ptr<ContextMenuWindow> window = contextMenus_.makeContextMenuWindow();
  // The platform's y counts upwards from the primary screen's bottom edge, so 900 - 16 = 884 is
  // printed as 16 from the top.
  contextMenus_.popUpContextMenu(menu, Point{1424, 900 - 16}, *window);
  EXPECT_THAT(newLines(),
              ElementsAre("menu: closed",  // the pop-up made way
                          "menu: shown context menu at (1424, 16), 1 item", "menu: 1 \"Only\"", "menu: end"));
  // The y here is -100.5, below the primary screen but inside the second one, whose bottom edge
  // lies at -124. It is printed as 1000.5, so the primary screen's height is used for the
  // conversion even on the other screen.
  contextMenus_.popUpContextMenu(menu, Point{1540, 900 - 1000.5}, *window);
  // The line at 0 tells that the previous menu closed, so the new menu's heading is at 1.
  EXPECT_EQ(newLines().at(1), "menu: shown context menu at (1540, 1000.5), 1 item");
}

TEST_F(ConsoleTest, HandlerCallsArePrintedWithTheirGivenArguments) {
  console_->handlerCall("doselectmenuitem", List{ScriptValue("Say \"hi\""), ScriptValue::int32(7)});
  console_->handlerCall("doclickmenubaritem", List{});

  EXPECT_THAT(newLines(), ElementsAre("handler: doselectmenuitem(\"Say \\\"hi\\\"\", 7)",  //
                                      "handler: doclickmenubaritem()"));
  EXPECT_TRUE(console_->wantsHandlerCalls());
}

TEST_F(ConsoleTest, WebViewWindowChangesArePrintedOneLineEach) {
  // The window's name is quoted and escaped, while the text that describes the change is printed
  // as it was given.
  console_->webViewWindowChange("Pad \"1\"", "created");
  console_->webViewWindowChange("Pad \"1\"", "loaded https://example.org/");
  console_->webViewWindowChange("Pad \"1\"", "deleted");
  EXPECT_THAT(newLines(),
              ElementsAre("window: \"Pad \\\"1\\\"\" created", "window: \"Pad \\\"1\\\"\" loaded https://example.org/",
                          "window: \"Pad \\\"1\\\"\" deleted"));
}

// The message is quoted so that a traceback of several lines stays on one. A long message is cut
// after 2000 characters, with the dots behind the closing quote to show that they are not part of
// the text.
TEST_F(ConsoleTest, HandlerFailuresGetAnErrorLine) {
  struct FailureCase {
    const char* name;
    std::string message;
    std::string expected;
  };
  const FailureCase cases[] = {
      {"Plain", "main.scpt:4: attempt to call a nil value",
       "error: handler doselectmenuitem failed: \"main.scpt:4: attempt to call a nil value\""},
      {"LineBreaks", "boom\nstack traceback:\n\t[C]: in ?",
       "error: handler doselectmenuitem failed: \"boom\\nstack traceback:\\n\\t[C]: in ?\""},
      {"Long", std::string(5000, 'x'), "error: handler doselectmenuitem failed: \"" + std::string(2000, 'x') + "\"..."},
  };
  for (const FailureCase& c : cases) {
    console_->handlerFailed("doselectmenuitem", c.message);
    EXPECT_THAT(newLines(), ElementsAre(c.expected)) << c.name;
  }
}

// In each row a command that prints the mouse position follows the hold, and a timer stands for
// the host's work. If the handler line comes before the mouse line, the commands were held while
// the main loop went on.
TEST_F(ConsoleTest, SleepAndWaitHoldTheCommandsWhileTheHostRuns) {
  struct HoldCase {
    const char* name;
    std::string commands;
    /// When the host prints "handler: doTick()".
    double tickSeconds;
    std::vector<std::string> expected;
  };
  // In the fourth row the echo prints "doTick" before the wait begins, and the tick is set far
  // beyond the 0.05 second limit, so the wait has to end in its error. In the last row the first
  // two sleeps are over before the tick at 0.1 seconds, so it is the third that still has to hold
  // the mouse command back.
  const HoldCase cases[] = {
      {"Sleep", "sleep 0.2", 0.05, {"handler: doTick()", "mouse: (1, 2)"}},
      {"WaitForALine", "wait doTick(", 0.05, {"handler: doTick()", "mouse: (1, 2)"}},
      {"WaitWithATimeLimit", "wait handler: doTick --timeout 20", 0.05, {"handler: doTick()", "mouse: (1, 2)"}},
      {"ALineBeforeTheWaitDoesNotCount",
       "echo doTick\nwait doTick --timeout 0.05",
       5,
       {"console: doTick", "error: no line holding \"doTick\" came within 0.05 seconds; going on", "mouse: (1, 2)"}},
      {"SleepsInARow", "sleep 0.02\nsleep 0.02\nsleep 0.2", 0.1, {"handler: doTick()", "mouse: (1, 2)"}},
  };
  for (const HoldCase& c : cases) {
    const RunLoop::TimerId tick =
        loop_.performAfterDelay(c.tickSeconds, [this] { console_->handlerCall("doTick", List{}); });
    const std::string marker = "@held " + std::string(c.name);
    // Everything is typed at once, so the lines after the hold have already been read when it
    // begins and must be kept, not run.
    type(c.commands + "\nmouse 1 2\necho " + marker + "\n");
    runUntilRead();
    EXPECT_TRUE(console_->isHeld()) << c.name;
    // While held, the console reports that it is not reading; it takes up the pipe again when the
    // hold ends.
    EXPECT_FALSE(console_->isReading()) << c.name;
    ASSERT_TRUE(runUntil("console: " + marker + "\n")) << c.name << output();
    std::vector<std::string> lines = newLines();
    ASSERT_FALSE(lines.empty()) << c.name;
    lines.pop_back();
    EXPECT_EQ(lines, c.expected) << c.name;
    EXPECT_FALSE(console_->isHeld()) << c.name;
    EXPECT_TRUE(console_->isReading()) << c.name;
    // Needed for the row whose tick is still pending; otherwise its line could turn up in the
    // output of a later row.
    loop_.cancelTimer(tick);
  }
}

// Commands are executed directly here, since a second one from the pipe would wait for the first
// hold to end. The wait has to replace the sleep's time limit of 0.01 seconds; if that old timer
// were left running, it would end the new hold early.
TEST_F(ConsoleTest, AHoldStartedWithinAnotherReplacesItsTimeLimit) {
  console_->execute("sleep 0.01");
  console_->execute("wait never --timeout 0.3");
  bool early = false;
  // Looks at 0.1 seconds, after the sleep's limit and before the wait's limit of 0.3. The variable
  // is written through a reference, and the timer has fired by the time the wait's error appears.
  loop_.performAfterDelay(0.1, [&early, this] { early = console_->isHeld(); });
  ASSERT_TRUE(runUntil("error: no line holding \"never\"")) << output();
  EXPECT_TRUE(early);
  EXPECT_FALSE(console_->isHeld());
  EXPECT_TRUE(console_->isReading());
}

TEST_F(ConsoleTest, ReadingStartsOnceAndSaysSo) {
  // The fixture has already started the console, so this second start must not greet again or add
  // another reader. The check uses the whole output because the constructor has consumed the
  // greeting's line.
  console_->start();
  EXPECT_TRUE(console_->isReading());
  EXPECT_EQ(output(), "console: ready; type \"help\" for the commands\n");
}

TEST_F(ConsoleTest, CommandsSplitAcrossReadsWaitForTheirLineEnd) {
  std::shared_ptr<StatusItem> item = bar_.statusItemWithLength(kVariableStatusItemLength);
  int clicks = 0;
  item->setAction([&clicks] { ++clicks; });

  type("cl");
  runUntilRead();
  EXPECT_EQ(clicks, 0);
  // Completes "cl" to the first click, with the carriage return before the line end dropped. The
  // second click has spaces around it; blank lines, comments and lines of white space alone do
  // nothing, so the count ends at 2.
  type("ick\r\n  click  \n\n# a comment\n\t\n");
  run("");
  EXPECT_EQ(clicks, 2);
}

TEST_F(ConsoleTest, OverlongLinesAreRefusedWholeAndReadingGoesOn) {
  // A line of exactly this length is still taken as a command, here an unknown one; a single byte
  // more and the whole line is ignored.
  const std::string longest(Console::kMaxLineLength, 'x');

  // Longer than one read, so the line arrives in pieces.
  const std::vector<std::string> lines = run(longest + "\n" + longest + "y\nmouse 1 2");

  ASSERT_EQ(lines.size(), 3U);
  EXPECT_THAT(lines[0], ::testing::StartsWith("error: unknown command \"xxxx"));
  // The unknown command is repeated in a shortened form, so a very long line does not fill the
  // output.
  EXPECT_LT(lines[0].size(), 200U);
  EXPECT_EQ(lines[1], "error: a line longer than 4096 bytes; it is ignored");
  EXPECT_EQ(lines[2], "mouse: (1, 2)");
}

TEST_F(ConsoleTest, EndOfInputStopsTheReadingAndNothingElse) {
  std::shared_ptr<StatusItem> item = bar_.statusItemWithLength(kVariableStatusItemLength);
  int clicks = 0;
  item->setAction([&clicks] { ++clicks; });
  newLines();

  // Both clicks count: the end of input also ends the last line, which is run before the console
  // reports that it stops.
  type("click\nclick");  // the last line has no line end
  closeInput();
  ASSERT_TRUE(runUntil("console: end of input")) << output();

  EXPECT_THAT(newLines(), ElementsAre("console: end of input; the utility runs on (Ctrl-C ends it)"));
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(console_->isReading());
  // A closed input, as when commands are piped in from a file, must not take the utility down with
  // it.
  EXPECT_FALSE(application_.terminating);
  EXPECT_EQ(application_.terminateRequests, 0);
}

TEST_F(ConsoleTest, QuitTerminatesTheApplicationAndDropsTheRest) {
  std::shared_ptr<StatusItem> item = bar_.statusItemWithLength(kVariableStatusItemLength);
  int clicks = 0;
  item->setAction([&clicks] { ++clicks; });

  // All three lines arrive together, so the last two have probably been read by the time "quit"
  // runs; they must be dropped and not run while the application is ending.
  type("quit\nclick\necho after\n");
  ASSERT_TRUE(runUntil("console: quitting")) << output();

  EXPECT_EQ(application_.terminateRequests, 1);
  EXPECT_FALSE(console_->isReading());
  EXPECT_EQ(clicks, 0);
  EXPECT_THAT(output(), ::testing::Not(HasSubstr("after")));
}

TEST_F(ConsoleTest, UnknownCommandsAndWrongArgumentsGetOneErrorLine) {
  // The escape byte in the second row is printed as \x1b, so an unknown command cannot steer the
  // terminal. Numbers have to fill the whole word, which refuses "2px" and "1s", and have to be in
  // range: 86401 is one above the limit. A "wait" with nothing but a time limit lacks its text.
  const std::pair<const char*, const char*> cases[] = {
      {"frobnicate", "error: unknown command \"frobnicate\"; type \"help\" for the commands"},
      {"\x1b[2Jclear", "error: unknown command \"\\x1b[2Jclear\"; type \"help\" for the commands"},
      {"click now", "error: usage: click"},
      {"quit please", "error: usage: quit"},
      {"mouse 1", "error: usage: mouse X Y (numbers, top-left coordinates)"},
      {"mouse 1 nan", "error: usage: mouse X Y (numbers, top-left coordinates)"},
      {"mouse 1 2px", "error: usage: mouse X Y (numbers, top-left coordinates)"},
      {"screens 0x100", "error: \"0x100\" is not a screen such as 1920x1080 or 1280x1024+1920+0"},
      {"screens 800x600+10+0", "error: the first screen is the primary one, at 0, 0"},
      {"sleep", "error: usage: sleep SECONDS (a number from 0 to 86400)"},
      {"sleep -1", "error: usage: sleep SECONDS (a number from 0 to 86400)"},
      {"sleep 1s", "error: usage: sleep SECONDS (a number from 0 to 86400)"},
      {"sleep 1 2", "error: usage: sleep SECONDS (a number from 0 to 86400)"},
      {"sleep 86401", "error: usage: sleep SECONDS (a number from 0 to 86400)"},
      {"wait", "error: usage: wait TEXT [--timeout SECONDS] (SECONDS from 0 to 86400, 30 when not given)"},
      {"wait --timeout 5", "error: usage: wait TEXT [--timeout SECONDS] (SECONDS from 0 to 86400, 30 when not given)"},
      {"wait ready --timeout -1",
       "error: usage: wait TEXT [--timeout SECONDS] (SECONDS from 0 to 86400, 30 when not given)"},
      {"wait ready --timeout soon",
       "error: usage: wait TEXT [--timeout SECONDS] (SECONDS from 0 to 86400, 30 when not given)"},
  };
  for (const auto& [command, error] : cases) {
    EXPECT_THAT(run(command), ElementsAre(error)) << command;
  }
  // "quit please" is a wrong use and not a quit, so the application must not have been asked to
  // end.
  EXPECT_EQ(application_.terminateRequests, 0);
}

TEST_F(ConsoleTest, HelpListsEveryCommand) {
  const std::vector<std::string> lines = run("help");
  std::string all;
  for (const std::string& line : lines) {
    // Every line carries the prefix, so help can be told from the other output of the console.
    EXPECT_THAT(line, ::testing::StartsWith("help: "));
    all += line + "\n";
  }
  for (const char* command : {"item", "click", "doubleclick", "rightclick", "menu", "shown", "choose PATH", "close",
                              "mouse [X Y]", "screens", "echo", "sleep SECONDS", "wait TEXT", "quit"}) {
    EXPECT_THAT(all, HasSubstr("help: " + std::string(command))) << command;
  }
}

TEST_F(ConsoleTest, MouseAndScreensUseTopLeftCoordinates) {
  EXPECT_THAT(run("mouse -20.5 +300\nmouse"), ElementsAre("mouse: (-20.5, 300)", "mouse: (-20.5, 300)"));
  // The position is kept as it was typed, with no turning over of the y coordinate, unlike the
  // screens below.
  EXPECT_EQ(mouse_.mouse, (Point{-20.5, 300}));

  int changes = 0;
  screens_.setChangeHandler([&changes] { ++changes; });
  // The second screen is typed with its top edge 124 above the primary one's. In bottom-left terms
  // its y is 900 + 124 - 1024 = 0, the frame checked below. The change handler runs once for the
  // command, not once for each screen.
  EXPECT_THAT(run("screens 1440x900 1280x1024+1440-124"),
              ElementsAre("screen: 1 at (0, 0) size 1440x900, visible at (0, 0) size 1440x900",
                          "screen: 2 at (1440, -124) size 1280x1024, visible at (1440, -124) size 1280x1024"));
  EXPECT_EQ(changes, 1);
  // Kept as the platform keeps them: bottom-left, from the primary screen's
  // bottom edge.
  ASSERT_EQ(screens_.list.size(), 2U);
  EXPECT_EQ(screens_.list[1].frame, (Rect{{1440, 0}, {1280, 1024}}));
  EXPECT_THAT(run("screens"), ::testing::SizeIs(2));
}

TEST(ConsoleWithoutInputTest, AnInputThatCannotBeReadOnlySaysSo) {
  GlibRunLoop loop;
  sim::SimApplication application;
  sim::SimMenuTracker menus;
  sim::SimStatusBar bar{menus};
  sim::SimInputState mouse;
  sim::SimScreens screens;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* output = open_memstream(&buffer, &size);
  {
    // The -1 stands for an input that cannot be read. The inner scope ends the console before its
    // output stream is closed.
    Console console(loop, application, bar, menus, mouse, screens, -1, output);
    console.start();
    EXPECT_FALSE(console.isReading());
  }
  // Closing the stream sets buffer and size to their final values, so the text is compared after
  // this and the buffer freed last.
  std::fclose(output);
  EXPECT_EQ(std::string(buffer, size), "console: no input to read commands from; the utility runs on\n");
  std::free(buffer);
  EXPECT_FALSE(application.terminating);
}

}  // namespace
}  // namespace quillet::test
