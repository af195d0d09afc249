// The event gate's order and nesting rules, one scenario per row: what the
// sources submit, what holds the gate meanwhile, and the order in which the
// work ran.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/EventGate.h"
#include "Platform/sim/SimPlatform.h"

namespace quillet {
namespace {

using Hold = EventGate::Hold;
using ::testing::ElementsAreArray;

// Runs each scenario against a fresh gate and simulated main loop, and compares the trace its work
// leaves with the expected order. A scenario's steps submit work and open or end holds; work that
// finds the gate open notes itself at once, while work that had to wait is run by a later turn of
// the loop. Plain entries such as "released" mark where the driving code stood between the two.
// After the steps the test turns the loop once more and checks that the gate is open and empty,
// unless the scenario destroyed it.
struct World {
  // Declared before the gate so that it is destroyed after it, since the gate is built on this
  // loop.
  sim::SimRunLoop runLoop;
  // Held by pointer so that a scenario can end the gate midway with reset(); code that runs after
  // the steps must check it for null.
  std::unique_ptr<EventGate> gate = std::make_unique<EventGate>(runLoop);
  std::vector<std::string> trace;

  /// Work that only notes that it ran.
  EventGate::Work note(const std::string& name) {
    // Copies the name, because queued work can run long after the caller's string is gone. The
    // World is captured by address and must stay in place until the work has run or been dropped.
    return [this, name]() { trace.push_back(name); };
  }
  /// A firing of the timer `name` that notes that it ran.
  void fire(const std::string& name) { gate->submit(note(name), EventGate::Kind::Timer, name); }
  /// Opens a menu; closed by resetting the returned hold.
  std::unique_ptr<EventGate::Scope> openMenu() { return std::make_unique<EventGate::Scope>(*gate, Hold::Menu); }
};

struct Scenario {
  const char* name;
  /// Drives the gate; the main loop runs once more after it.
  std::function<void(World&)> steps;
  std::vector<std::string> expected;
};

// GoogleTest finds this through the argument's namespace and prints the row's name instead of the
// struct's raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Holds that are locals of a steps function end when it returns, before the test's last turn of
// the loop. Rows that never turn the loop themselves rely on this: their queued work runs in that
// last turn.
const Scenario kScenarios[] = {
    {"OpenGateRunsWorkAtOnce",
     [](World& w) {
       w.gate->submit(w.note("A"));
       w.trace.emplace_back("submitted");
     },
     {"A", "submitted"}},
    {"WorkWaitsForTheRunningHandlerThenRunsInArrivalOrder",
     [](World& w) {
       {
         EventGate::Scope handler(*w.gate, Hold::Handler);
         w.gate->submit(w.note("A"));
         w.gate->submit(w.note("B"));
         w.gate->submit(w.note("C"));
         w.trace.emplace_back("handler ends");
       }
       // The hold is already gone here, yet "A" is still waiting: ending a hold leaves the queue
       // to the next turn of the loop.
       w.trace.emplace_back("released");
     },
     {"handler ends", "released", "A", "B", "C"}},
    {"ASynchronousWaitHoldsTheGateLikeAHandler",
     [](World& w) {
       EventGate::Scope wait(*w.gate, Hold::Wait);
       w.gate->submit(w.note("A"));
       // Turns the loop with the hold still in place, so "A" would show up before "wait ends" if
       // the wait did not hold it back.
       w.runLoop.runPending();
       w.trace.emplace_back("wait ends");
     },
     {"wait ends", "A"}},
    {"NestedHoldsOpenTheGateOnlyWhenTheOutermostEnds",
     [](World& w) {
       EventGate::Scope outer(*w.gate, Hold::Handler);
       {
         EventGate::Scope nested(*w.gate, Hold::Handler);
         w.gate->submit(w.note("A"));
       }
       // One of two holds has ended, and this turn must still run nothing.
       w.runLoop.runPending();
       w.trace.emplace_back("nested ended");
     },
     {"nested ended", "A"}},
    {"WorkSubmittedByARunningItemRunsAfterWorkAlreadyQueued",
     [](World& w) {
       EventGate::Scope handler(*w.gate, Hold::Handler);
       w.gate->submit([&w]() {
         w.trace.emplace_back("A");
         // Submitted while "A" is running and "B" is queued, so it joins behind "B" instead of
         // running inside "A".
         w.gate->submit(w.note("C"));
       });
       w.gate->submit(w.note("B"));
     },
     {"A", "B", "C"}},
    {"AnItemThatSpinsTheLoopWhileWaitingRunsNoOtherItemMeanwhile",
     [](World& w) {
       // No hold is in place yet, so this item runs inside submit(); the wait it opens is what
       // makes "B" queue.
       w.gate->submit([&w]() {
         w.trace.emplace_back("A begins");
         EventGate::Scope wait(*w.gate, Hold::Wait);
         w.gate->submit(w.note("B"));
         w.runLoop.runPending();
         w.trace.emplace_back("A ends");
       });
     },
     {"A begins", "A ends", "B"}},
    {"AHandlerNestedInAnItemDoesNotOpenTheGate",
     [](World& w) {
       w.gate->submit([&w]() {
         EventGate::Scope handler(*w.gate, Hold::Handler);
         w.gate->submit(w.note("B"));
         {
           EventGate::Scope nested(*w.gate, Hold::Handler);
           w.trace.emplace_back("nested handler");
         }
         w.runLoop.runPending();
         w.trace.emplace_back("A ends");
       });
     },
     {"nested handler", "A ends", "B"}},
    {"AnItemThatLeavesTheGateHeldStopsTheQueueUntilReleased",
     [](World& w) {
       // The hold must outlive the item that takes it and be reached from the posted work too. The
       // shared pointer also keeps both lambdas copyable, as std::function requires, which a
       // captured unique_ptr would not.
       auto held = std::make_shared<std::unique_ptr<EventGate::Scope>>();
       EventGate::Scope handler(*w.gate, Hold::Handler);
       w.gate->submit([&w, held]() {
         w.trace.emplace_back("A holds");
         *held = std::make_unique<EventGate::Scope>(*w.gate, Hold::Wait);
         // The item returns with its hold still open, so "B" stays queued until this posted work
         // ends the hold.
         w.runLoop.post([&w, held]() {
           w.trace.emplace_back("released");
           held->reset();
         });
       });
       w.gate->submit(w.note("B"));
     },
     {"A holds", "released", "B"}},
    {"QueuedWorkIsDroppedWhenTheGateGoes",
     [](World& w) {
       {
         EventGate::Scope handler(*w.gate, Hold::Handler);
         w.gate->submit(w.note("A"));
       }
       // The hold has ended but the loop has not turned, so "A" is still queued when the gate goes
       // and must never run.
       w.gate.reset();
     },
     {}},
    {"AnItemThatEndsTheGateStopsTheQueue",
     [](World& w) {
       EventGate::Scope handler(*w.gate, Hold::Handler);
       w.gate->submit([&w]() {
         w.trace.emplace_back("A ends the host");
         // Destroys the gate from inside work that the gate itself is running; "B", still queued
         // behind it, is dropped.
         w.gate.reset();
       });
       w.gate->submit(w.note("B"));
     },
     {"A ends the host"}},
    {"AMenuHoldsOnlyTimerWorkWhileOtherWorkRunsAtOnce",
     [](World& w) {
       auto menu = w.openMenu();
       w.fire("idle");
       w.gate->submit(w.note("output"));
       w.runLoop.runPending();
       w.trace.emplace_back("menu closes");
       menu.reset();
       w.trace.emplace_back("closed");
     },
     {"output", "menu closes", "closed", "idle"}},
    {"TimersThatFellDueOnAMenuFireOnceEachInArrivalOrder",
     [](World& w) {
       auto menu = w.openMenu();
       // Six firings under three names leave three items, each in the place of its name's first
       // firing: "idle", "NSTimer=later", "quit".
       w.fire("idle");
       w.fire("NSTimer=later");
       w.fire("idle");
       w.fire("idle");
       w.fire("quit");
       w.fire("NSTimer=later");
       w.runLoop.runPending();
       w.trace.emplace_back("menu closes");
     },
     {"menu closes", "idle", "NSTimer=later", "quit"}},
    {"AChoiceThatClosesTheMenuRunsBeforeTheTimersThatWaited",
     [](World& w) {
       auto menu = w.openMenu();
       w.fire("idle");
       menu.reset();
       // The menu is closed but the loop has not turned, so "idle" is still waiting while this
       // work finds the gate open and runs at once.
       w.gate->submit(w.note("choice"));
     },
     {"choice", "idle"}},
    {"AMenuOpenedAgainAtOnceKeepsTheTimersWaiting",
     [](World& w) {
       auto menu = w.openMenu();
       w.fire("idle");
       // The new hold is made before the assignment destroys the old one, so the two overlap and
       // there is no moment without a menu.
       menu = w.openMenu();
       w.runLoop.runPending();
       w.trace.emplace_back("second menu closes");
     },
     {"second menu closes", "idle"}},
    {"TimersThatWaitedOnAMenuStillWaitForARunningHandler",
     [](World& w) {
       EventGate::Scope handler(*w.gate, Hold::Handler);
       {
         auto menu = w.openMenu();
         w.fire("idle");
       }
       w.runLoop.runPending();
       w.trace.emplace_back("handler ends");
     },
     {"handler ends", "idle"}},
    {"WithoutAMenuEveryFiringOfATimerRuns",
     [](World& w) {
       EventGate::Scope handler(*w.gate, Hold::Handler);
       // Both firings are kept although they wait under the same name, since merging applies only
       // while a menu is open.
       w.fire("idle");
       w.fire("idle");
     },
     {"idle", "idle"}},
    {"AFiringQueuedBeforeTheMenuOpenedCountsAsTheOneThatWaits",
     [](World& w) {
       auto handler = std::make_unique<EventGate::Scope>(*w.gate, Hold::Handler);
       w.fire("idle");
       auto menu = w.openMenu();
       handler.reset();
       // The "idle" queued under the handler is still waiting because of the menu, so this firing
       // merges into it and one run is left.
       w.fire("idle");
       // Overtakes the waiting "idle", since the handler's hold has ended and the menu holds back
       // timer work only.
       w.gate->submit(w.note("choice"));
       w.runLoop.runPending();
       w.trace.emplace_back("menu closes");
     },
     {"choice", "menu closes", "idle"}},
};

class EventGateOrder : public ::testing::TestWithParam<Scenario> {};

TEST_P(EventGateOrder, RunsWorkInItsOrder) {
  World world;
  GetParam().steps(world);
  world.runLoop.runPending();
  EXPECT_THAT(world.trace, ElementsAreArray(GetParam().expected));
  // Two scenarios destroy the gate, leaving nothing to ask.
  if (world.gate) {
    EXPECT_TRUE(world.gate->isOpen());
    EXPECT_FALSE(world.gate->isMenuHeld());
    EXPECT_EQ(world.gate->queuedCount(), 0U);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EventGateOrder, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& row) { return row.param.name; });

TEST(EventGate, ReleasingTheLastHoldNeverRunsWorkInsideTheReleasingCode) {
  World world;
  {
    EventGate::Scope handler(*world.gate, Hold::Handler);
    world.gate->submit(world.note("A"));
  }
  EXPECT_TRUE(world.trace.empty());
  // The hold has ended, but the item stays counted until the loop turns.
  EXPECT_EQ(world.gate->queuedCount(), 1U);
  world.runLoop.runPending();
  EXPECT_THAT(world.trace, ElementsAreArray({"A"}));
}

}  // namespace
}  // namespace quillet
