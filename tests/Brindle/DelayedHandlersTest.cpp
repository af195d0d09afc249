// The entries of the delayed handlers: for a name N, N holds the delay as
// the script gave it, "UserInfo=" N the user info, and "NSTimer=" N the timer
// while a call is pending, whatever order the requests and the calls come in.
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/DelayedHandlers.h"
#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Library/TextForm.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Replays scripted requests and clock moves against a DelayedHandlers on a simulated run loop, one
// table row per test. After a row's last step the entries are read back and compared, along with
// the timers still on the loop, while the object is alive. The object is then destroyed, and the
// loop must hold no timer. The calls are compared last: this caller keeps them in order and
// outlives the object, so they can still be read then.
class RecordingCaller final : public HandlerCaller {
 public:
  void doAppleScriptWithFunction(std::string_view name, List argv) override {
    calls.emplace_back(std::string(name), std::move(argv));
  }
  void doAppleScriptWithArray(List) override {}
  void runEventHandler(std::string_view, List) override {}
  // Runs the work before returning, so a call handed over while the clock moves is recorded before
  // that advance ends.
  void submitEvent(std::function<void()> work) override { work(); }
  // Drops the timer's name, so two firings under one name are never merged into one here.
  void submitTimerEvent(std::string, std::function<void()> work) override { work(); }

  std::vector<std::pair<std::string, List>> calls;
};

/// One step: a "doaftersec" request, or the clock moved on.
struct Step {
  /// Empty: no request, only the clock.
  std::optional<Record> request;
  // Added to the clock after the step's request is made, in the same unit as "sec". With 0 the
  // next step's request comes at the same moment.
  double advance = 0;
};

/// What an entry holds: the script's value, or a timer.
using Expected = std::map<std::string, std::optional<ScriptValue>>;

// The last two fields have defaults: a row that stops after its calls expects no log line and no
// pending call.
struct EntriesCase {
  const char* name;
  std::vector<Step> steps;
  /// The entries afterwards; none for a timer.
  Expected entries;
  /// The handlers called, with their user info.
  std::vector<std::pair<std::string, ScriptValue>> calls;
  // Only the number of lines is compared, not their text.
  size_t logLines = 0;
  /// The calls still pending at the end.
  size_t pendingCalls = 0;
};

// Leaves the "userinfo" key out altogether; rows built this way expect the missing value in the
// "UserInfo=" entry.
Record request(const ScriptValue& handler, const ScriptValue& sec) {
  return test::textRecord({{"handler", handler}, {"sec", sec}});
}

Record request(const ScriptValue& handler, const ScriptValue& sec, const ScriptValue& userInfo) {
  return test::textRecord({{"handler", handler}, {"sec", sec}, {"userinfo", userInfo}});
}

// A row cannot spell out a timer, so an empty optional marks one. Which timer the entry holds goes
// unchecked.
const std::optional<ScriptValue> kTimer = std::nullopt;

class DelayedHandlersEntriesTest : public ::testing::TestWithParam<EntriesCase> {};

// Replays the row, then turns the object's entries into the table's form: a script value is copied
// as it is, and anything else becomes kTimer.
TEST_P(DelayedHandlersEntriesTest, EachNameKeepsItsThreeEntries) {
  const EntriesCase& c = GetParam();
  sim::SimRunLoop runLoop;
  sim::SimSystemLog log;
  HostSettings settings;
  RecordingCaller caller;
  {
    // The inner block ends this object before the loop, log, settings and caller it was given, so
    // the loop can be asked afterwards whether a timer outlived it.
    DelayedHandlers timers(runLoop, log, settings, caller);
    for (const Step& step : c.steps) {
      if (step.request) {
        timers.startRunAfterSecTimer(*step.request);
      }
      // The clock moves after the request: a delay of 5 followed by an advance of 1 is still
      // pending, while 0.5 followed by 1 has run.
      runLoop.advance(step.advance);
    }

    Expected seen;
    size_t timerCount = 0;
    for (const auto& [key, entry] : timers.runAfterSecHandlerToSecDic()) {
      if (const ScriptValue* value = std::get_if<ScriptValue>(&entry)) {
        seen[key] = *value;
      } else {
        seen[key] = kTimer;
        // Counted apart from the pending calls because the two can differ: when "x" and then
        // "NSTimer=x" are requested, the second delay overwrites the timer entry of "x", leaving
        // one timer entry for two pending calls.
        ++timerCount;
      }
    }
    // The maps are compared whole, so a leftover entry fails the row just as an absent or wrong
    // one does.
    EXPECT_EQ(seen, c.entries);
    // Every timer entry is a pending call, and every pending call is a timer
    // the loop still holds; no other runs.
    EXPECT_LE(timerCount, timers.pendingCallCount());
    EXPECT_EQ(runLoop.activeTimerCount(), timers.pendingCallCount());
    EXPECT_EQ(runLoop.activeTimerCount(), c.pendingCalls);
  }
  // Gone with its object: nothing fires into it later.
  EXPECT_EQ(runLoop.activeTimerCount(), 0U);

  std::vector<std::pair<std::string, ScriptValue>> calls;
  for (const auto& [name, argv] : caller.calls) {
    // Ends the test before argv[0] is read from an empty list.
    ASSERT_EQ(argv.size(), 1U) << name;
    calls.emplace_back(name, argv[0]);
  }
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(log.lines.size(), c.logLines);
}

const ScriptValue kMissing = ScriptValue::missing();

// Advances after a cancel go past the old due time, so a timer left behind would show up as an
// extra call. In the row where a cancel meets a taken-over entry, "x" is due at 5 and "NSTimer=x"
// at 10; at 1 the zero delay stops "x", although its timer is no longer among the entries, and the
// clock then runs to 21, past both. Row names become test names, so they must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, DelayedHandlersEntriesTest,
    ::testing::Values(
        EntriesCase{"PendingCallHasAllThree",
                    {{request("a", ScriptValue::int32(5), "info"), 1}},
                    {{"a", ScriptValue::int32(5)}, {"UserInfo=a", ScriptValue("info")}, {"NSTimer=a", kTimer}},
                    {},
                    0,
                    1},
        EntriesCase{"TheCallTakesTheTimerAndLeavesTheRest",
                    {{request("a", ScriptValue::real(0.5), "info"), 1}},
                    {{"a", ScriptValue::real(0.5)}, {"UserInfo=a", ScriptValue("info")}},
                    {{"doAfterSeca", ScriptValue("info")}}},
        EntriesCase{"WithoutUserInfoItIsMissingValue",
                    {{request("a", ScriptValue::int32(1)), 2}},
                    {{"a", ScriptValue::int32(1)}, {"UserInfo=a", kMissing}},
                    {{"doAfterSeca", kMissing}}},
        EntriesCase{"ZeroCancelsAndKeepsTheEarlierDelay",
                    {{request("a", ScriptValue::int32(5), "info"), 1}, {request("a", ScriptValue::int32(0)), 10}},
                    {{"a", ScriptValue::int32(5)}, {"UserInfo=a", ScriptValue("info")}},
                    {}},
        EntriesCase{"ANewRequestReplacesDelayInfoAndTimer",
                    {{request("a", ScriptValue::int32(5), "old"), 1}, {request("a", ScriptValue::int32(2), "new"), 1}},
                    {{"a", ScriptValue::int32(2)}, {"UserInfo=a", ScriptValue("new")}, {"NSTimer=a", kTimer}},
                    {},
                    0,
                    1},
        EntriesCase{"ADelayThatIsNotANumberCancelsWithALogLine",
                    {{request("a", ScriptValue::int32(5)), 1}, {request("a", List{}), 10}},
                    {{"a", ScriptValue::int32(5)}, {"UserInfo=a", kMissing}},
                    {},
                    1},
        EntriesCase{"ANumberNamesItsHandlerByItsTextForm",
                    {{request(ScriptValue::int32(7), ScriptValue::int32(1), "x"), 2}},
                    {{"7", ScriptValue::int32(1)}, {"UserInfo=7", ScriptValue("x")}},
                    {{"doAfterSec7", ScriptValue("x")}}},
        EntriesCase{"NamesKeepEntriesOfTheirOwn",
                    {{request("a", ScriptValue::int32(1), "A"), 0}, {request("b", ScriptValue::int32(3), "B"), 2}},
                    {{"a", ScriptValue::int32(1)},
                     {"UserInfo=a", ScriptValue("A")},
                     {"b", ScriptValue::int32(3)},
                     {"UserInfo=b", ScriptValue("B")},
                     {"NSTimer=b", kTimer}},
                    {{"doAfterSeca", ScriptValue("A")}},
                    0,
                    1},
        EntriesCase{"ANameStartingWithNSTimerSharesAnEntryWithoutTakingItForATimer",
                    {{request("x", ScriptValue::int32(5)), 0}, {request("NSTimer=x", ScriptValue::int32(1)), 6}},
                    {{"x", ScriptValue::int32(5)},
                     {"UserInfo=x", kMissing},
                     {"NSTimer=x", ScriptValue::int32(1)},
                     {"UserInfo=NSTimer=x", kMissing}},
                    // Both run on time; the delay of "NSTimer=x" stays
                    // where the timer of "x" was.
                    {{"doAfterSecNSTimer=x", kMissing}, {"doAfterSecx", kMissing}}},
        EntriesCase{"ACancelStopsATimerWhoseEntryANameStartingWithNSTimerTookOver",
                    {{request("x", ScriptValue::int32(5)), 0},
                     {request("NSTimer=x", ScriptValue::int32(10)), 1},
                     {request("x", ScriptValue::int32(0)), 20}},
                    {{"x", ScriptValue::int32(5)},
                     {"UserInfo=x", kMissing},
                     {"NSTimer=x", ScriptValue::int32(10)},
                     {"UserInfo=NSTimer=x", kMissing}},
                    {{"doAfterSecNSTimer=x", kMissing}}},
        EntriesCase{"ATimerWhoseEntryWasTakenOverIsStillPendingAndCancelledWithItsObject",
                    {{request("x", ScriptValue::int32(5)), 0}, {request("NSTimer=x", ScriptValue::int32(10)), 1}},
                    {{"x", ScriptValue::int32(5)},
                     {"UserInfo=x", kMissing},
                     {"NSTimer=x", ScriptValue::int32(10)},
                     {"UserInfo=NSTimer=x", kMissing},
                     {"NSTimer=NSTimer=x", kTimer}},
                    {},
                    0,
                    2},
        EntriesCase{
            "ARequestWithoutHandlerOrSecDoesNothing",
            {{test::textRecord({{"handler", "a"}}), 1}, {test::textRecord({{"sec", ScriptValue::int32(1)}}), 1}},
            {},
            {}}),
    [](const ::testing::TestParamInfo<EntriesCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quillet
