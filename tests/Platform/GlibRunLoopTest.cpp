// The GLib run loop's termination signals: the signal handler raises the
// termination request at once, and the main loop still hears of the signal.
#include <csignal>

#include <gtest/gtest.h>

#include "Library/TerminationRequest.h"
#include "Platform/glib/GlibRunLoop.h"

namespace quillet {
namespace {

TEST(GlibRunLoopTest, TerminationSignalRaisesTheRequestInTheHandlerAndStillReachesTheLoop) {
  TerminationRequest::clear();
  GlibRunLoop loop;
  int delivered = 0;
  loop.onTerminationSignal(SIGUSR1, [&] {
    ++delivered;
    loop.quit();
  });
  // A safety net only: the signal's own source ends the loop long before.
  loop.addTimer(30, false, [&] { loop.quit(); });

  ASSERT_EQ(std::raise(SIGUSR1), 0);
  // Raised before anything ran on the loop: a busy main thread sees it.
  EXPECT_TRUE(TerminationRequest::isRaised());
  EXPECT_EQ(delivered, 0);
  loop.run();
  EXPECT_EQ(delivered, 1);
  TerminationRequest::clear();
}

}  // namespace
}  // namespace quillet
