// Every event source of the host waits at the event gate: a source that
// fires while a handler runs (the host spinning the main loop in a wait, say)
// has its handler run after the running one, never inside it.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/EventGate.h"
#include "Brindle/StatusItemController.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using test::FakeScriptEngine;
using test::textRecord;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class EventSourcesTest : public test::FakeHostTest {
 protected:
  EventSourcesTest() : FakeHostTest("Gate", "-- main\n") {
    engine_.respond = [this](const FakeScriptEngine::Call& call) {
      trace_.push_back(call.handler + " begins");
      if (call.handler == "dotrigger" && trigger_) {
        trigger_();
      }
      trace_.push_back(call.handler + " ends");
      return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
    };
  }

  void apply(const Record& result) { delegate_->handleAppleScriptResult(descriptorFromScriptValue(result)); }

  /// Runs the handler "doTrigger", which fires a source while it runs.
  void runTrigger(std::function<void()> trigger) {
    trigger_ = std::move(trigger);
    delegate_->doAppleScriptWithFunction("doTrigger", {});
  }

  std::shared_ptr<sim::SimStatusItem> item() { return sim_.statusBar.item(); }

  std::vector<std::string> trace_;
  std::function<void()> trigger_;
};

struct SourceCase {
  const char* name;
  /// Result keys applied before the handler runs, to set the source up.
  std::function<Record()> setUp;
  /// Fires the source, from inside the running handler.
  std::function<void(EventSourcesTest&, sim::SimPlatform&)> fire;
  /// The handlers the source runs, in order.
  std::vector<std::string> handlers;

  std::vector<std::string> calls() const {
    std::vector<std::string> trace;
    for (const std::string& handler : handlers) {
      trace.push_back(handler + " begins");
      trace.push_back(handler + " ends");
    }
    return trace;
  }
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

Record itemWithMenu() { return textRecord({{"menubaritemtitle", ScriptValue("A")}}); }

const SourceCase kSources[] = {
    {"Click",
     [] { return itemWithMenu(); },
     [](EventSourcesTest&, sim::SimPlatform& sim) { sim.statusBar.item()->click(); },
     {"doclickmenubaritem"}},
    {"RightClick",
     [] { return itemWithMenu(); },
     [](EventSourcesTest&, sim::SimPlatform& sim) { sim.statusBar.item()->rightMouseDown(); },
     {"dorightclickmenubaritem"}},
    {"MenuChoice",
     [] {
       return textRecord({{"menubaritemtitle", ScriptValue("A")}, {"menuitemlist", ScriptValue(test::texts({"One"}))}});
     },
     [](EventSourcesTest&, sim::SimPlatform& sim) {
       sim.statusBar.item()->click();
       sim.menus.choose({0});
     },
     // Choosing closes the menu first, then runs the item's action.
     {"domenudidclose", "doselectmenuitem"}},
    {"IdleTimer",
     [] {
       return textRecord({{"idlesec", ScriptValue::int32(2)}});
     },
     [](EventSourcesTest&, sim::SimPlatform& sim) { sim.runLoop.advance(2.5); },
     {"doidle"}},
    {"DelayedHandler",
     [] {
       return textRecord({{"doaftersec", ScriptValue(textRecord(
                                             {{"handler", ScriptValue("Later")}, {"sec", ScriptValue::int32(1)}}))}});
     },
     [](EventSourcesTest&, sim::SimPlatform& sim) { sim.runLoop.advance(1.5); },
     {"doafterseclater"}},
};

class EventSourcesWait : public EventSourcesTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(EventSourcesWait, ASourceFiringDuringAHandlerRunsAfterIt) {
  const SourceCase& c = GetParam();
  apply(c.setUp());
  trace_.clear();
  runTrigger([this, &c] { c.fire(*this, sim_); });
  EXPECT_THAT(trace_, ElementsAre("dotrigger begins", "dotrigger ends")) << "nothing ran inside the handler";
  sim_.runLoop.runPending();
  std::vector<std::string> expected{"dotrigger begins", "dotrigger ends"};
  for (const std::string& call : c.calls()) {
    expected.push_back(call);
  }
  EXPECT_THAT(trace_, ElementsAreArray(expected));
  EXPECT_TRUE(delegate_->eventGate().isOpen());
}

TEST_P(EventSourcesWait, ASourceFiringWhileNoHandlerRunsRunsAtOnce) {
  const SourceCase& c = GetParam();
  apply(c.setUp());
  trace_.clear();
  c.fire(*this, sim_);
  EXPECT_THAT(trace_, ElementsAreArray(c.calls()));
}

INSTANTIATE_TEST_SUITE_P(Sources, EventSourcesWait, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<SourceCase>& row) { return row.param.name; });

TEST_F(EventSourcesTest, SourcesThatFireTogetherRunInTheirOrderOneAfterTheOther) {
  apply(textRecord({{"menubaritemtitle", ScriptValue("A")}, {"idlesec", ScriptValue::int32(1)}}));
  trace_.clear();
  runTrigger([this] {
    item()->click();
    sim_.runLoop.advance(1.5);
    item()->rightMouseDown();
  });
  sim_.runLoop.runPending();
  EXPECT_THAT(trace_, ElementsAreArray({"dotrigger begins", "dotrigger ends", "doclickmenubaritem begins",
                                        "doclickmenubaritem ends", "doidle begins", "doidle ends",
                                        "dorightclickmenubaritem begins", "dorightclickmenubaritem ends"}));
}

TEST_F(EventSourcesTest, AHandlerRunByCommandNestsInsteadOfWaiting) {
  // A script that runs another handler by command (Vrax/RunH) is one
  // handler calling another, not an event: it runs inside.
  trace_.clear();
  runTrigger([this] { delegate_->doAppleScriptWithFunction("doNested", {}); });
  EXPECT_THAT(trace_, ElementsAre("dotrigger begins", "donested begins", "donested ends", "dotrigger ends"));
}

TEST_F(EventSourcesTest, ProgramOutputWaitsForTheRunningHandler) {
  apply(textRecord({{"command", ScriptValue(textRecord({{"commandpath", ScriptValue("/bin/echo")},
                                                        {"argvlist", ScriptValue(test::texts({"hi"}))},
                                                        {"handler", ScriptValue("Echo")}}))}}));
  trace_.clear();
  runTrigger([this] {
    // The command's thread hands its report to the main loop while the
    // handler still runs (as it would while the host waits on a page): the
    // report must wait at the gate, and the thread with it.
    for (int i = 0; i < 400 && delegate_->eventGate().queuedCount() == 0; ++i) {
      sim_.runLoop.waitForPosted(0.05);
    }
    EXPECT_EQ(delegate_->eventGate().queuedCount(), 1U);
  });
  EXPECT_THAT(trace_, ElementsAre("dotrigger begins", "dotrigger ends"));
  sim_.runLoop.runPending();
  EXPECT_THAT(trace_, ElementsAre("dotrigger begins", "dotrigger ends", "docommandresultecho begins",
                                  "docommandresultecho ends"));
}

}  // namespace
}  // namespace quillet
