// Post/KeyE, Post/Move and Post/Clck as a script sends them: the events the
// host posts, in order, on the sim backend.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/InputEvents.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

using test::textRecord;
using test::texts;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Sends key, move and click commands as a script would and compares the texts recorded by the sim
// backend with the expected ones, which covers both the reading of script values and the order of
// posting. A table row or loop value goes through post(), which empties the recorded events, sends
// one command and hands back what it posted. The sim_ object lives for a whole test, so log lines
// pile up across rows until a test clears them. The last test calls the delegate's click method
// directly instead.
class InputEventsTest : public test::FakeHostTest {
 protected:
  InputEventsTest() : FakeHostTest("Typist") {
    // The process numbers come back in the expected events: "key down 1 to 44" went to Terminal,
    // while an event without "to" went to the system-wide target.
    sim_.workspace.applications = {
        RunningApplication{"Editor", "org.example.Editor", 42, "/usr/share/applications/org.example.Editor.desktop"},
        // Named as the other one's bundle identifier: that identifier still finds the editor only.
        RunningApplication{"org.example.Editor", "org.example.Impostor", 43, std::nullopt},
        RunningApplication{"Terminal", "org.example.Terminal", 44, std::nullopt},
    };
  }

  /// Sends the command and answers the events it posted; the command must
  /// reply nothing.
  std::vector<std::string> post(std::string_view eventID, const std::optional<ScriptValue>& parameter) {
    // Rows of a table share sim_, so without this the second row would also see the events of the
    // first.
    sim_.syntheticInput.events.clear();
    const test::CommandAnswer answer =
        test::sendCommand(events_, FourCharCode("Post"), FourCharCode::fromString(eventID).value(), parameter);
    // These are EXPECT and not ASSERT because a fatal assertion needs a function that returns
    // void. After an unwanted reply the events still go back to the caller and are compared too.
    EXPECT_FALSE(answer.value.has_value()) << eventID << " replied " << test::shown(answer.value);
    EXPECT_FALSE(answer.errorNumber.has_value()) << eventID;
    return sim_.syntheticInput.events;
  }
};

// A row pairs the record sent as the direct parameter with the full sequence it must post. The
// name appears in the failure message, as the loop has one assertion for the whole table.
struct KeyCase {
  const char* name;
  Record record;
  // Order counts, and an empty list means the command must post nothing.
  std::vector<std::string> events;
};

// NaN compares false with every number, so a plain range check can let it through or drop it
// depending on how it is written. Both the key and the click table pin down what happens.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Modifiers go down first, then the key goes down and up, then the modifiers go up in the same
// order as they went down, not reversed. The order is fixed and not the list's: option, control,
// shift, command with key 49 gives 55, 56, 59, 58, 49 down, then 49, 55, 56, 59, 58 up. A missing
// or invalid key drops just the key pair, so its modifiers are still posted, whereas an app that
// is not running drops everything.
TEST_F(InputEventsTest, KeyEventsPostTheirKeysInTheirOrder) {
  // A keychar that is present decides alone: "a" with keycode 1 posts key 0, and an empty keychar
  // with keycode 4 posts nothing. "F5" finds key 96 although "A" finds none. Numbers are converted
  // before the range check, so 12.9 becomes 12 and the text "36" becomes 36. The range check must
  // see the full value: 1 << 40 has 32 zero low bits, so cutting it to 16 or 32 bits first would
  // press key 0.
  const std::vector<KeyCase> cases = {
      {"keychar beats keycode",
       textRecord({{"keycode", Number::int32(1)}, {"keychar", "a"}}),
       {"key down 0", "key up 0"}},
      {"command and option",
       textRecord({{"keycode", Number::int32(0)}, {"modifierkeylist", texts({"option", "command"})}}),
       {"key down 55", "key down 58", "key down 0", "key up 0", "key up 55", "key up 58"}},
      {"all four modifiers go down and up as command, shift, control, option",
       textRecord(
           {{"keycode", Number::int32(49)}, {"modifierkeylist", texts({"option", "control", "shift", "command"})}}),
       {"key down 55", "key down 56", "key down 59", "key down 58", "key down 49", "key up 49", "key up 55",
        "key up 56", "key up 59", "key up 58"}},
      {"modifier names are exact",
       textRecord({{"keycode", Number::int32(3)}, {"modifierkeylist", texts({"Command"})}}),
       {"key down 3", "key up 3"}},
      {"other words and kinds in the list are skipped",
       textRecord({{"keycode", Number::int32(3)},
                   {"modifierkeylist", List{"cmd", Number::int32(55), ScriptValue::missing(), "shift"}}}),
       {"key down 56", "key down 3", "key up 3", "key up 56"}},
      {"only modifiers",
       textRecord({{"modifierkeylist", texts({"shift", "control"})}}),
       {"key down 56", "key down 59", "key up 56", "key up 59"}},
      {"one name for the list",
       textRecord({{"keycode", Number::int32(3)}, {"modifierkeylist", "shift"}}),
       {"key down 56", "key down 3", "key up 3", "key up 56"}},
      {"record keys in any case",
       textRecord({{"KeyCode", Number::int32(3)}, {"ModifierKeyList", texts({"shift"})}}),
       {"key down 56", "key down 3", "key up 3", "key up 56"}},
      {"a key name, lower-cased", textRecord({{"keychar", "F5"}}), {"key down 96", "key up 96"}},
      {"an upper-case letter names no key", textRecord({{"keychar", "A"}}), {}},
      {"an unknown keychar leaves no key, whatever keycode said",
       textRecord({{"keycode", Number::int32(5)}, {"keychar", "no such key"}, {"modifierkeylist", texts({"shift"})}}),
       {"key down 56", "key up 56"}},
      {"a text of many characters names no key", textRecord({{"keychar", std::string(100000, 'x')}}), {}},
      {"an empty keychar names no key", textRecord({{"keychar", ""}, {"keycode", Number::int32(4)}}), {}},
      {"a keycode of another kind reads as an integer",
       textRecord({{"keycode", Number::float64(12.9)}}),
       {"key down 12", "key up 12"}},
      {"a keycode as text", textRecord({{"keycode", "36"}}), {"key down 36", "key up 36"}},
      {"the highest key code", textRecord({{"keycode", Number::int32(128)}}), {"key down 128", "key up 128"}},
      {"65535 is no key", textRecord({{"keycode", Number::int32(65535)}}), {}},
      // Not the key of its low 16 bits (0, the "a" key).
      {"beyond 16 bits is no key", textRecord({{"keycode", Number::int32(65536)}}), {}},
      {"far beyond 16 bits is no key", textRecord({{"keycode", Number::int64(int64_t{1} << 40)}}), {}},
      {"negative is no key", textRecord({{"keycode", Number::int32(-1)}}), {}},
      {"NaN is key 0", textRecord({{"keycode", Number::float64(kNaN)}}), {"key down 0", "key up 0"}},
      {"an empty app is the system-wide target",
       textRecord({{"app", ""}, {"keycode", Number::int32(1)}}),
       {"key down 1", "key up 1"}},
      {"an app by its name",
       textRecord({{"app", "Terminal"}, {"keycode", Number::int32(1)}}),
       {"key down 1 to 44", "key up 1 to 44"}},
      {"an app by its bundle identifier, before names",
       textRecord(
           {{"app", "org.example.Editor"}, {"keycode", Number::int32(1)}, {"modifierkeylist", texts({"shift"})}}),
       {"key down 56 to 42", "key down 1 to 42", "key up 1 to 42", "key up 56 to 42"}},
      {"an app that does not run gets nothing, not even the modifiers",
       textRecord({{"app", "Nowhere"}, {"keycode", Number::int32(1)}, {"modifierkeylist", texts({"shift"})}}),
       {}},
      {"names of apps are case-sensitive", textRecord({{"app", "terminal"}, {"keycode", Number::int32(1)}}), {}},
      {"nothing at all", Record{}, {}},
  };
  for (const KeyCase& c : cases) {
    // The matcher compares length and order as well as content, so an extra event fails a row just
    // as a missing one does.
    EXPECT_THAT(post("KeyE", ScriptValue(c.record)), ElementsAreArray(c.events)) << c.name;
  }
}

// The record has to be the parameter itself: one wrapped in a list is not unwrapped, and the text
// "a" is not taken as a keychar.
TEST_F(InputEventsTest, KeyEventWithoutARecordPostsNothing) {
  // The elements are spelled out as optionals because a braced list in a range-for needs one
  // common element type. The list and its values live until the loop ends, so the reference stays
  // valid.
  for (const std::optional<ScriptValue>& parameter :
       {std::optional<ScriptValue>(),
        std::optional<ScriptValue>(ScriptValue(List{textRecord({{"keycode", Number::int32(1)}})})),
        std::optional<ScriptValue>("a"), std::optional<ScriptValue>(ScriptValue::missing())}) {
    EXPECT_THAT(post("KeyE", parameter), IsEmpty()) << test::shown(parameter);
  }
  // post() clears events but not the log, so a line written for one of the four parameters would
  // still be here.
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

// The list must have two elements, but they need not be numbers: "5" and "-6" are read as 5 and
// -6, and a missing value or a nested list counts as 0. Coordinates end up in single precision, so
// 1e30 is kept while -1e300, beyond the float limit of about 3.4e38, becomes -inf and is still
// posted.
TEST_F(InputEventsTest, MoveTakesExactlyTwoNumbers) {
  struct Case {
    const char* name;
    // Optional, unlike the record in the key and click rows, so that a command sent with no
    // parameter fits in the table.
    std::optional<ScriptValue> parameter;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"two numbers", ScriptValue(List{Number::int32(10), Number::float64(20.5)}), {"move 10,20.5"}},
      {"texts read as numbers", ScriptValue(texts({"5", "-6"})), {"move 5,-6"}},
      {"other kinds are 0", ScriptValue(List{ScriptValue::missing(), List{}}), {"move 0,0"}},
      {"far outside every screen",
       ScriptValue(List{Number::float64(1e30), Number::float64(-1e300)}),
       {"move 1e+30,-inf"}},
      {"three numbers", ScriptValue(List{Number::int32(1), Number::int32(2), Number::int32(3)}), {}},
      {"one number", ScriptValue(Number::int32(1)), {}},
      {"an empty list", ScriptValue(List{}), {}},
      {"no parameter", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(post("Move", c.parameter), ElementsAreArray(c.events)) << c.name;
  }
}

// Same shape as KeyCase, but the rows here expect three events: press, wait and release.
struct ClickCase {
  const char* name;
  Record record;
  std::vector<std::string> events;
};

// A click falls back field by field: left button, point 0,0, count 1, no flags and 0.1 seconds. An
// unknown button name or one of another kind also gives the left button, so a bad value does not
// suppress the click. Count and flags show on the press, and the release repeats the button and
// point.
TEST_F(InputEventsTest, ClicksPressWaitAndRelease) {
  // Flags add up as bits: shift alone is 0x4, and command, option and control together are 0xb, so
  // the two rows cover four separate bits. A count of 1 << 40 is held at 2147483647, the largest
  // 32-bit int, where plain truncation would give 0. Negative and NaN times become a wait of 0,
  // which still posts its wait event.
  const std::vector<ClickCase> cases = {
      {"an empty record is a left click at 0,0",
       Record{},
       {"press left 0,0 count 1 flags 0x0", "wait 0.1", "release left 0,0"}},
      {"right",
       textRecord({{"button", "right"}}),
       {"press right 0,0 count 1 flags 0x0", "wait 0.1", "release right 0,0"}},
      {"middle",
       textRecord({{"button", "middle"}}),
       {"press middle 0,0 count 1 flags 0x0", "wait 0.1", "release middle 0,0"}},
      {"button names are case-sensitive",
       textRecord({{"button", "Right"}}),
       {"press left 0,0 count 1 flags 0x0", "wait 0.1", "release left 0,0"}},
      {"a button of another kind is the left one",
       textRecord({{"button", Number::int32(1)}}),
       {"press left 0,0 count 1 flags 0x0", "wait 0.1", "release left 0,0"}},
      {"a double click with its point and time",
       textRecord({{"x", Number::float64(100.5)},
                   {"y", Number::int32(-20)},
                   {"clickcount", Number::int32(2)},
                   {"presssec", Number::float64(0.25)}}),
       {"press left 100.5,-20 count 2 flags 0x0", "wait 0.25", "release left 100.5,-20"}},
      {"record keys in any case",
       textRecord({{"X", Number::int32(7)}, {"ClickCount", "3"}, {"PressSec", "0"}}),
       {"press left 7,0 count 3 flags 0x0", "wait 0", "release left 7,0"}},
      // kModifierShift
      {"modifier words anywhere, in any case: cmd is no word",
       textRecord({{"modifierkeys", "Cmd-Shift"}}),
       {"press left 0,0 count 1 flags 0x4", "wait 0.1", "release left 0,0"}},
      // kModifierCommand | kModifierOption | kModifierControl
      {"every word",
       textRecord({{"modifierkeys", "COMMAND+option+control"}}),
       {"press left 0,0 count 1 flags 0xb", "wait 0.1", "release left 0,0"}},
      {"a negative press time waits nothing",
       textRecord({{"presssec", Number::float64(-3)}}),
       {"press left 0,0 count 1 flags 0x0", "wait 0", "release left 0,0"}},
      {"a NaN press time waits nothing",
       textRecord({{"presssec", Number::float64(kNaN)}}),
       {"press left 0,0 count 1 flags 0x0", "wait 0", "release left 0,0"}},
      {"a huge click count",
       textRecord({{"clickcount", Number::int64(int64_t{1} << 40)}}),
       {"press left 0,0 count 2147483647 flags 0x0", "wait 0.1", "release left 0,0"}},
      {"far outside every screen",
       textRecord({{"x", Number::float64(-1e30)}, {"y", Number::float64(1e300)}}),
       {"press left -1e+30,inf count 1 flags 0x0", "wait 0.1", "release left -1e+30,inf"}},
  };
  for (const ClickCase& c : cases) {
    EXPECT_THAT(post("Clck", ScriptValue(c.record)), ElementsAreArray(c.events)) << c.name;
  }
  // Cutting a long press time is logged, so an empty log also shows that no time in the table was
  // treated as too long.
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

// The limit itself is allowed: 10.5 is cut to 10 and logged, while exactly 10 waits the same time
// without a line.
TEST_F(InputEventsTest, LongPressTimesAreCutToTenSecondsWithALogLine) {
  for (double seconds : {1e9, std::numeric_limits<double>::infinity(), 10.5}) {
    // post() leaves the log alone, so the count of one below would fail in the second round
    // without this.
    sim_.log.lines.clear();
    EXPECT_THAT(post("Clck", ScriptValue(textRecord({{"presssec", Number::float64(seconds)}}))),
                ElementsAre("press left 0,0 count 1 flags 0x0", "wait 10", "release left 0,0"))
        << seconds;
    // Fatal on purpose, because the next check reads the first line and there must be one.
    ASSERT_EQ(sim_.log.lines.size(), 1U) << seconds;
    EXPECT_THAT(sim_.log.lines[0], HasSubstr("cut to 10 s")) << seconds;
  }
  // Drops the line left by the last round, so the final check speaks for the press of exactly 10
  // seconds.
  sim_.log.lines.clear();
  EXPECT_THAT(post("Clck", ScriptValue(textRecord({{"presssec", Number::int32(10)}}))),
              ElementsAre("press left 0,0 count 1 flags 0x0", "wait 10", "release left 0,0"));
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

// No parameter differs from an empty record: the empty record clicks at 0,0 with the defaults,
// while these parameters post nothing, not even the wait.
TEST_F(InputEventsTest, ClickWithoutARecordPostsNothing) {
  for (const std::optional<ScriptValue>& parameter :
       {std::optional<ScriptValue>(), std::optional<ScriptValue>(ScriptValue(texts({"left"}))),
        std::optional<ScriptValue>(Number::int32(1))}) {
    EXPECT_THAT(post("Clck", parameter), IsEmpty()) << test::shown(parameter);
  }
}

// The direct call takes button, count, modifier words, x, y and press time in that order, and
// posts the same three events as the command.
TEST_F(InputEventsTest, MouseClickAnswersZero) {
  // This test bypasses post(), so it empties the recorded events itself.
  sim_.syntheticInput.events.clear();
  EXPECT_EQ(delegate_->inputEvents().mouseClick("right", 2, "shift", 3.5F, 4, 0), 0);
  EXPECT_THAT(sim_.syntheticInput.events,
              ElementsAre("press right 3.5,4 count 2 flags 0x4", "wait 0", "release right 3.5,4"));
}

}  // namespace
}  // namespace quillet
