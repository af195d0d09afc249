// The idle timer and the named delayed handlers, on the sim backend's
// virtual clock: a test of "5 seconds, repeated 3 seconds later" takes no
// real time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/DelayedHandlers.h"
#include "Brindle/HostSettings.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LuaHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using test::FakeScriptEngine;
using test::textRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

/// A handler call and the virtual time at which it ran.
struct TimedCall {
  std::string handler;
  double time;
  List given;  // the arguments before the two trailing records

  bool operator==(const TimedCall& other) const = default;
};

void PrintTo(const TimedCall& call, std::ostream* out) { *out << call.handler << "@" << call.time; }

class TimersTest : public test::FakeHostTest {
 protected:
  TimersTest() : FakeHostTest("Timers", "-- main\n") {
    engine_.respond = [this](const FakeScriptEngine::Call& call) {
      List given;
      if (call.parameters) {
        if (auto list = listFromDescriptor(*call.parameters); list && list->size() >= 2) {
          given.assign(list->begin(), list->end() - 2);
        }
      }
      calls_.push_back({call.handler, sim_.runLoop.now(), given});
      auto answer = answers_.find(call.handler);
      if (answer == answers_.end()) {
        return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
      }
      return HandlerOutcome{descriptorFromScriptValue(answer->second), std::nullopt};
    };
  }

  void apply(const Record& result) { delegate_->handleAppleScriptResult(descriptorFromScriptValue(result)); }

  static Record afterSec(const ScriptValue& handler, const ScriptValue& sec) {
    return textRecord({{"doaftersec", textRecord({{"handler", handler}, {"sec", sec}})}});
  }

  std::vector<std::string> handlers() const {
    std::vector<std::string> names;
    for (const auto& call : calls_) {
      names.push_back(call.handler);
    }
    return names;
  }

  std::vector<double> timesOf(const std::string& handler) const {
    std::vector<double> times;
    for (const auto& call : calls_) {
      if (call.handler == handler) {
        times.push_back(call.time);
      }
    }
    return times;
  }

  const ScriptValue* entry(const std::string& key) const {
    auto found = delegate_->timers().runAfterSecHandlerToSecDic().find(key);
    if (found == delegate_->timers().runAfterSecHandlerToSecDic().end()) {
      return nullptr;
    }
    return std::get_if<ScriptValue>(&found->second);
  }

  bool hasPendingTimer(const std::string& name) const {
    auto found = delegate_->timers().runAfterSecHandlerToSecDic().find("NSTimer=" + name);
    return found != delegate_->timers().runAfterSecHandlerToSecDic().end() &&
           std::holds_alternative<RunLoop::TimerId>(found->second);
  }

  std::vector<TimedCall> calls_;
  /// The result a handler (by its lower-cased name) answers with.
  std::map<std::string, ScriptValue> answers_;
};

TEST_F(TimersTest, IdleHandlerRunsEveryIntervalAndEachIdlesecRestartsTheInterval) {
  apply(textRecord({{"idlesec", ScriptValue::int32(2)}}));
  sim_.runLoop.advance(5);
  EXPECT_THAT(timesOf("doidle"), ElementsAre(2, 4));

  // The same value again, 1 second after the last tick: the next tick is 2
  // seconds from now, not 1.
  apply(textRecord({{"idlesec", ScriptValue::int32(2)}}));
  sim_.runLoop.advance(4);
  EXPECT_THAT(timesOf("doidle"), ElementsAre(2, 4, 7, 9));
  for (const auto& call : calls_) {
    EXPECT_THAT(call.given, IsEmpty());
  }

  // Text reads by its leading number.
  apply(textRecord({{"IdleSec", ScriptValue("0.5 s")}}));
  EXPECT_FLOAT_EQ(delegate_->settings().idleSec, 0.5F);
  sim_.runLoop.advance(1);
  EXPECT_THAT(timesOf("doidle"), ElementsAre(2, 4, 7, 9, 9.5, 10));
}

TEST_F(TimersTest, IdlesecOfZeroNegativeOrNonNumericTextStopsTheIdleHandler) {
  const struct {
    const char* name;
    ScriptValue value;
    float stored;
  } cases[] = {
      {"zero", ScriptValue::int32(0), 0.0F},
      {"negative", ScriptValue::real(-3), -3.0F},
      {"text without a number", ScriptValue("soon"), 0.0F},
  };
  for (const auto& c : cases) {
    calls_.clear();
    apply(textRecord({{"idlesec", ScriptValue::int32(1)}}));
    sim_.runLoop.advance(1);
    ASSERT_THAT(timesOf("doidle"), SizeIs(1)) << c.name;

    apply(textRecord({{"idlesec", c.value}}));
    EXPECT_FLOAT_EQ(delegate_->settings().idleSec, c.stored) << c.name;
    EXPECT_FALSE(delegate_->timers().idleTimer().has_value()) << c.name;
    sim_.runLoop.advance(60);
    EXPECT_THAT(timesOf("doidle"), SizeIs(1)) << c.name;
  }
  // The idle timer is the only timer there was.
  EXPECT_EQ(sim_.runLoop.activeTimerCount(), 0U);
}

TEST_F(TimersTest, IdleHandlerKeepsFiringAfterScriptErrors) {
  engine_.respond = [this](const FakeScriptEngine::Call& call) {
    calls_.push_back({call.handler, sim_.runLoop.now(), {}});
    return test::errorOutcome(-2700, "boom");
  };
  apply(textRecord({{"idlesec", ScriptValue::int32(10)}}));
  sim_.runLoop.advance(30);
  EXPECT_THAT(timesOf("doidle"), ElementsAre(10, 20, 30));
  EXPECT_THAT(sim_.log.linesContaining("Hanlder 'doIdle' : boom"), SizeIs(3));
}

TEST_F(TimersTest, RepeatedRequestForANameRestartsItsDelay) {
  apply(afterSec("tick", ScriptValue::int32(5)));
  sim_.runLoop.advance(3);
  apply(afterSec("tick", ScriptValue::int32(5)));
  sim_.runLoop.advance(20);
  EXPECT_THAT(timesOf("doaftersectick"), ElementsAre(8));
}

TEST_F(TimersTest, StateTableHoldsTheDelayAsGivenTheUserInfoAndThePendingTimer) {
  apply(textRecord(
      {{"doaftersec",
        textRecord({{"handler", "tick"}, {"sec", ScriptValue("5")}, {"userinfo", ScriptValue::int32(42)}})}}));
  ASSERT_NE(entry("tick"), nullptr);
  EXPECT_EQ(*entry("tick"), ScriptValue("5"));  // exactly as given, text and all
  ASSERT_NE(entry("UserInfo=tick"), nullptr);
  EXPECT_EQ(*entry("UserInfo=tick"), ScriptValue::int32(42));
  EXPECT_TRUE(hasPendingTimer("tick"));
  EXPECT_THAT(delegate_->timers().runAfterSecHandlerToSecDic(), SizeIs(3));

  sim_.runLoop.advance(5);
  ASSERT_THAT(calls_, SizeIs(1));
  EXPECT_EQ(calls_[0].handler, "doaftersectick");
  EXPECT_THAT(calls_[0].given, ElementsAre(ScriptValue::int32(42)));
  // Fired: the timer entry goes, the delay and user info stay.
  EXPECT_FALSE(hasPendingTimer("tick"));
  EXPECT_THAT(delegate_->timers().runAfterSecHandlerToSecDic(), SizeIs(2));
  EXPECT_EQ(*entry("tick"), ScriptValue("5"));
}

TEST_F(TimersTest, ZeroOrUnreadableDelayCancelsThePendingCallAndKeepsTheStoredValues) {
  const struct {
    const char* name;
    ScriptValue sec;
    size_t logLines;
  } cases[] = {
      {"zero", ScriptValue::int32(0), 0},
      {"negative", ScriptValue::real(-1), 0},
      {"text without a number", ScriptValue("later"), 0},
      {"a list", ScriptValue(List{ScriptValue::int32(5)}), 1},
  };
  for (const auto& c : cases) {
    calls_.clear();
    sim_.log.lines.clear();
    apply(afterSec("job", ScriptValue::int32(5)));
    apply(afterSec("job", c.sec));
    EXPECT_FALSE(hasPendingTimer("job")) << c.name;
    sim_.runLoop.advance(10);
    EXPECT_THAT(calls_, IsEmpty()) << c.name;
    ASSERT_NE(entry("job"), nullptr) << c.name;
    EXPECT_EQ(*entry("job"), ScriptValue::int32(5)) << c.name;
    EXPECT_NE(entry("UserInfo=job"), nullptr) << c.name;
    EXPECT_THAT(sim_.log.lines, SizeIs(c.logLines)) << c.name;
  }
}

TEST_F(TimersTest, RequestWithoutHandlerOrSecIsIgnoredSilently) {
  apply(textRecord({{"doaftersec", textRecord({{"sec", ScriptValue::int32(1)}})}}));
  apply(textRecord({{"doaftersec", textRecord({{"handler", "x"}})}}));
  sim_.runLoop.advance(5);
  EXPECT_THAT(calls_, IsEmpty());
  EXPECT_THAT(delegate_->timers().runAfterSecHandlerToSecDic(), IsEmpty());
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(TimersTest, UserInfoDefaultsToMissingValueAndRecordsArriveWithLowerCasedKeys) {
  apply(afterSec("plain", ScriptValue::int32(1)));
  apply(textRecord(
      {{"DoAfterSec",
        textRecord({{"Handler", "rec"},
                    {"Sec", ScriptValue::int32(2)},
                    {"UserInfo", textRecord({{"Path", "/tmp/A"},
                                             {"Inner", textRecord({{"MixedCase", ScriptValue::int32(1)}})},
                                             {"Items", List{textRecord({{"Kept", ScriptValue::int32(1)}})}}})}})}}));
  sim_.runLoop.advance(2);
  ASSERT_THAT(handlers(), ElementsAre("doaftersecplain", "doaftersecrec"));
  ASSERT_THAT(calls_[0].given, SizeIs(1));
  EXPECT_TRUE(calls_[0].given[0].isMissing());

  ASSERT_THAT(calls_[1].given, SizeIs(1));
  const Record* info = calls_[1].given[0].recordIf();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(*info, textRecord({{"path", "/tmp/A"},
                               {"inner", textRecord({{"mixedcase", ScriptValue::int32(1)}})},
                               // records inside lists keep their keys
                               {"items", List{textRecord({{"Kept", ScriptValue::int32(1)}})}}}));
}

TEST_F(TimersTest, NamesAreRewrittenIntoHandlerNamesAndRunInDelayOrder) {
  apply(textRecord({{"doaftersec", textRecord({{"handler", "my timer"}, {"sec", ScriptValue::int32(2)}})}}));
  apply(afterSec("first", ScriptValue::real(1)));
  apply(afterSec(ScriptValue::int32(7), ScriptValue::real(1.5)));
  sim_.runLoop.advance(3);
  EXPECT_THAT(handlers(), ElementsAre("doaftersecfirst", "doaftersec7", "doaftersecmy_timer"));
  EXPECT_THAT(timesOf("doaftersecmy_timer"), ElementsAre(2));
  // The table keeps the name as the script gave it.
  EXPECT_NE(entry("my timer"), nullptr);
}

TEST_F(TimersTest, UserInfoStaysInTheTableWholeAfterEachCall) {
  // The table keeps the user info after the call it is given to: the call
  // gets it whole, the table still holds it whole, and so does the next
  // call that gives the same value.
  const std::string big = std::string(256 * 1024, 'u') + std::string(1, '\0') + "end";
  const ScriptValue info = List{ScriptValue(big), List{ScriptValue(big)}};
  apply(textRecord(
      {{"doaftersec", textRecord({{"handler", "keep"}, {"sec", ScriptValue::int32(1)}, {"userinfo", info}})}}));
  sim_.runLoop.advance(1);
  ASSERT_THAT(handlers(), ElementsAre("doafterseckeep"));
  ASSERT_THAT(calls_[0].given, SizeIs(1));
  EXPECT_TRUE(calls_[0].given[0] == info);
  ASSERT_NE(entry("UserInfo=keep"), nullptr);
  EXPECT_TRUE(*entry("UserInfo=keep") == info);

  apply(textRecord(
      {{"doaftersec", textRecord({{"handler", "keep"}, {"sec", ScriptValue::int32(1)}, {"userinfo", info}})}}));
  sim_.runLoop.advance(1);
  ASSERT_THAT(handlers(), ElementsAre("doafterseckeep", "doafterseckeep"));
  EXPECT_TRUE(calls_[1].given[0] == info);
  EXPECT_TRUE(*entry("UserInfo=keep") == info);
}

TEST_F(TimersTest, DelayedHandlerRunsAgainOnlyWhenItAsksForItself) {
  answers_["doaftersecpoll"] =
      textRecord({{"doaftersec", textRecord({{"handler", "poll"}, {"sec", ScriptValue::int32(3)}})}});
  apply(afterSec("poll", ScriptValue::int32(1)));
  sim_.runLoop.advance(10);
  EXPECT_THAT(timesOf("doaftersecpoll"), ElementsAre(1, 4, 7, 10));

  answers_.erase("doaftersecpoll");
  sim_.runLoop.advance(10);
  EXPECT_THAT(timesOf("doaftersecpoll"), SizeIs(5));
  EXPECT_FALSE(hasPendingTimer("poll"));
}

TEST_F(TimersTest, NamesThatLookLikeTheTableKeysShareItsEntriesWithoutHarm) {
  // "NSTimer=job" stores its delay where the timer of "job" is kept, and
  // "UserInfo=job" its delay where the user info of "job" is kept: the keys are
  // the literal prefix followed by the name.
  apply(afterSec("job", ScriptValue::int32(1)));
  apply(afterSec("NSTimer=job", ScriptValue::int32(2)));
  apply(afterSec("UserInfo=job", ScriptValue::int32(3)));
  sim_.runLoop.advance(5);
  EXPECT_THAT(handlers(), ElementsAre("doaftersecjob", "doaftersecnstimer_job", "doaftersecuserinfo_job"));
  EXPECT_THAT(timesOf("doaftersecnstimer_job"), ElementsAre(2));
  // Every name ran once, on time; "job" finds the other name's delay as its user info.
  ASSERT_THAT(calls_, SizeIs(3));
  EXPECT_DOUBLE_EQ(calls_[0].time, 1);
  EXPECT_THAT(calls_[0].given, ElementsAre(ScriptValue::int32(3)));
  EXPECT_DOUBLE_EQ(calls_[2].time, 3);
}

TEST_F(TimersTest, TimersWaitWhileAMenuOfTheHostIsShownThenFireOnceEachInOrder) {
  const struct {
    const char* name;
    Record opens;  // the result that shows the menu; none: a click on the item
  } cases[] = {
      {"the item's menu", {}},
      {"a pop-up menu", textRecord({{"popupmenuitemlist", ScriptValue(test::texts({"P"}))}})},
      {"a context menu", textRecord({{"contextmenuitemlist", ScriptValue(test::texts({"C"}))}})},
  };
  for (const auto& c : cases) {
    apply(textRecord({{"menubaritemtitle", ScriptValue("T")},
                      {"menuitemlist", ScriptValue(test::texts({"One"}))},
                      {"idlesec", ScriptValue::int32(0)}}));
    if (c.opens.empty()) {
      sim_.statusBar.item()->click();
    } else {
      apply(c.opens);
      sim_.runLoop.advance(0.2);  // a context menu appears a tenth of a second later
    }
    ASSERT_TRUE(sim_.menus.shown().has_value()) << c.name;
    calls_.clear();
    const double opened = sim_.runLoop.now();
    apply(textRecord({{"idlesec", ScriptValue::int32(2)}}));
    apply(afterSec("later", ScriptValue::int32(3)));
    apply(afterSec("soon", ScriptValue::int32(1)));
    sim_.runLoop.advance(7);
    EXPECT_THAT(calls_, IsEmpty()) << c.name;

    ASSERT_TRUE(sim_.menus.close()) << c.name;
    sim_.runLoop.runPending();
    // In the order they fell due, the idle timer once for its three intervals.
    EXPECT_THAT(handlers(), ElementsAre("domenudidclose", "doaftersecsoon", "doidle", "doafterseclater")) << c.name;
    EXPECT_DOUBLE_EQ(calls_.back().time, opened + 7) << c.name;

    // Closed, the timers keep their interval again.
    calls_.clear();
    sim_.runLoop.advance(1);
    EXPECT_THAT(handlers(), ElementsAre("doidle")) << c.name;
  }
}

TEST_F(TimersTest, AChoiceOnAMenuRunsAtOnceAndTheTimersThatWaitedFireAfterIt) {
  apply(textRecord({{"menubaritemtitle", ScriptValue("T")},
                    {"menuitemlist", ScriptValue(test::texts({"One"}))},
                    {"idlesec", ScriptValue::int32(2)}}));
  sim_.statusBar.item()->click();
  sim_.runLoop.advance(3);
  EXPECT_THAT(calls_, IsEmpty());
  ASSERT_TRUE(sim_.menus.choose({0}));
  EXPECT_THAT(handlers(), ElementsAre("domenudidclose", "doselectmenuitem"));
  sim_.runLoop.runPending();
  EXPECT_THAT(handlers(), ElementsAre("domenudidclose", "doselectmenuitem", "doidle"));
}

TEST(TimersLifetimeTest, TimersEndWithTheDelegate) {
  test::TempDir dir;
  const std::string bundle = test::makeBundle(dir.path(), "Gone");
  test::writeFile(test::scriptPath(bundle), "-- main\n");
  sim::SimPlatform sim(bundle);
  FakeScriptEngine engine;
  ae::EventManager events;
  {
    BrindleAppDelegate delegate(sim.view(), engine, events);
    delegate.awakeFromNib();
    delegate.handleAppleScriptResult(descriptorFromScriptValue(
        textRecord({{"idlesec", ScriptValue::int32(1)},
                    {"doaftersec", textRecord({{"handler", "later"}, {"sec", ScriptValue::int32(2)}})}})));
    ASSERT_EQ(sim.runLoop.activeTimerCount(), 2U);
  }
  EXPECT_EQ(sim.runLoop.activeTimerCount(), 0U);
  sim.runLoop.advance(5);
  EXPECT_THAT(engine.calls, IsEmpty());
}

// The example of docs/SCRIPTING.md, with the real engine.
class TimersLuaTest : public ::testing::Test, protected test::LuaHost {};

TEST_F(TimersLuaTest, CountdownReArmsItselfUntilItIsDone) {
  writeMainScript(R"(
function doRun()
  return { doaftersec = { handler = "countdown", sec = 1, userinfo = { Left = 3 } } }
end

function doAfterSecCountdown(info)
  local left = info.left - 1          -- "Left" arrives as "left"
  if left == 0 then
    return { menubaritemtitle = "lift-off" }
  end
  return { menubaritemtitle = tostring(left),
           doaftersec = { handler = "countdown", sec = 1, userinfo = { left = left } } }
end
)");
  delegate.doAppleScriptWithFunction("doRun", {});
  std::vector<std::string> titles;
  for (int second = 0; second < 5; ++second) {
    sim.runLoop.advance(1);
    titles.push_back(sim.statusBar.item() ? sim.statusBar.item()->title() : "<no item>");
  }
  EXPECT_THAT(titles, ElementsAre("2", "1", "lift-off", "lift-off", "lift-off"));
  EXPECT_THAT(results, SizeIs(4));  // doRun and three countdown calls
  EXPECT_THAT(sim.log.lines, IsEmpty());
}

}  // namespace
}  // namespace quillet
