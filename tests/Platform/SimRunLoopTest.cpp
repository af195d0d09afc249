/*
 * Checks the simulated run loop, whose clock moves only when a test advances it. Timers and posted
 * work append a name and the loop's current time to a shared list, which the tests compare with
 * the expected sequence, so both order and timing are covered without real waiting. The exception
 * is the hand-over between threads, where a real worker blocks until the main thread runs its
 * task.
 */
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/sim/SimPlatform.h"

namespace quillet::sim {
namespace {

struct Fired {
  std::string name;
  double at;
  // Times are compared exactly, which works because the expected ones, such as 1.5 and 4.5, have
  // exact binary forms.
  bool operator==(const Fired&) const = default;
};

// GoogleTest finds this by its name and prints a mismatch as "b2@2" instead of raw bytes.
void PrintTo(const Fired& fired, std::ostream* out) { *out << fired.name << "@" << fired.at; }

class SimRunLoopTest : public ::testing::Test {
 protected:
  RunLoop::TimerId timer(double interval, bool repeats, const std::string& name) {
    return loop.addTimer(interval, repeats, [this, name] { fired.push_back({name, loop.now()}); });
  }

  SimRunLoop loop;
  std::vector<Fired> fired;
};

TEST_F(SimRunLoopTest, TimersFireAtTheirVirtualTimesInTimeOrder) {
  timer(3, false, "c");
  timer(1, false, "a");
  timer(2, false, "b");
  timer(2, false, "b2");  // same time: creation order
  // Stops short of "c" at 3. During a callback now() is the timer's own due time, and only
  // afterwards 2.5.
  loop.advance(2.5);
  EXPECT_EQ(fired, (std::vector<Fired>{{"a", 1}, {"b", 2}, {"b2", 2}}));
  EXPECT_EQ(loop.now(), 2.5);
  loop.advance(10);
  EXPECT_EQ(fired.back(), (Fired{"c", 3}));
  EXPECT_EQ(loop.activeTimerCount(), 0u);
}

TEST_F(SimRunLoopTest, RepeatingTimersFireEveryIntervalUntilCancelled) {
  RunLoop::TimerId repeating = timer(1.5, true, "r");
  timer(2, false, "once");
  // The repeats fall at 1.5, 3 and 4.5; the next, at 6, is cancelled first, so the count stays at
  // 4.
  loop.advance(4.6);
  EXPECT_EQ(fired, (std::vector<Fired>{{"r", 1.5}, {"once", 2}, {"r", 3}, {"r", 4.5}}));
  loop.cancelTimer(repeating);
  loop.advance(10);
  EXPECT_EQ(fired.size(), 4u);
  loop.cancelTimer(repeating);  // already gone: ignored
  loop.cancelTimer(12345);
}

TEST_F(SimRunLoopTest, ATimerMayCancelItselfOrAnotherWhileItRuns) {
  RunLoop::TimerId other = timer(5, false, "other");
  RunLoop::TimerId self = 0;
  int runs = 0;
  // Captures self by reference because the id is known only once addTimer returns. The second run,
  // at 2, also cancels the timer due at 5.
  self = loop.addTimer(1, true, [&] {
    ++runs;
    if (runs == 2) {
      loop.cancelTimer(self);
      loop.cancelTimer(other);
    }
  });
  loop.advance(10);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(loop.activeTimerCount(), 0u);
}

TEST_F(SimRunLoopTest, WorkPostedFromATimerRunsBeforeLaterTimers) {
  loop.addTimer(1, false, [this] {
    fired.push_back({"timer", loop.now()});
    // Runs with the clock still at 1, before it moves on to the timer at 2.
    loop.post([this] { fired.push_back({"posted", loop.now()}); });
  });
  timer(2, false, "later");
  loop.advance(3);
  EXPECT_EQ(fired, (std::vector<Fired>{{"timer", 1}, {"posted", 1}, {"later", 2}}));
}

TEST_F(SimRunLoopTest, AZeroDelayRunsAtTheNextPass) {
  loop.performAfterDelay(0, [this] { fired.push_back({"now", loop.now()}); });
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(loop.runPending(), 1u);
  EXPECT_EQ(fired, (std::vector<Fired>{{"now", 0}}));
}

TEST_F(SimRunLoopTest, RunOnMainThreadAndWaitFromAnotherThread) {
  EXPECT_TRUE(loop.isMainThread());
  std::atomic<bool> ran{false};
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> sawItRunBeforeReturning{false};
  std::thread worker([&] {
    EXPECT_FALSE(loop.isMainThread());
    loop.runOnMainThreadAndWait([&] {
      // Stored before ran, so once the main thread sees ran set, this result is there too.
      ranOnMain = loop.isMainThread();
      ran = true;
    });
    sawItRunBeforeReturning = ran.load();
  });
  // The wait ends as soon as the work arrives; the timeout only bounds a broken loop.
  for (int tries = 0; tries < 12 && !ran.load(); ++tries) {
    loop.waitForPosted(5);
  }
  if (!ran.load()) {
    // Destroying a thread that is neither joined nor detached would terminate the whole test
    // program.
    worker.detach();  // still blocked in the call; nothing more to learn
    FAIL() << "the posted task never ran";
  }
  worker.join();
  EXPECT_TRUE(ranOnMain.load());
  EXPECT_TRUE(sawItRunBeforeReturning.load());
}

TEST_F(SimRunLoopTest, RunOnMainThreadAndWaitOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  // Queueing the task and waiting would block the main thread on itself; the 0 from runPending
  // shows nothing was left in the queue.
  loop.runOnMainThreadAndWait([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(loop.runPending(), 0u);
}

}  // namespace
}  // namespace quillet::sim
