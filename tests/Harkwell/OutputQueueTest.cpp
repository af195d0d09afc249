/*
 * Runs OutputQueue against a real pipe whose reading end the test holds, so that a slow, stalled
 * or vanished reader can be staged. drain() plays the reader, and settle() turns the default main
 * context, where the queue writes what had to wait. Queues are locals of the test bodies, so they
 * are gone before TearDown closes the descriptors they use.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "Harkwell/OutputQueue.h"

namespace quillet::harkwell {
namespace {

class OutputQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    // Lets drain() end on an empty pipe: read() then returns -1 instead of waiting for more.
    ASSERT_EQ(fcntl(readEnd_, F_SETFL, O_NONBLOCK), 0);
    // The kernel may round the size up and returns what it really set, so the tests scale with
    // capacity_ rather than with 4096.
    capacity_ = static_cast<std::size_t>(fcntl(writeEnd_, F_SETPIPE_SZ, 4096));
  }
  void TearDown() override {
    close(readEnd_);
    close(writeEnd_);
  }

  std::string drain() {
    std::string text;
    char buffer[8192];
    for (ssize_t count = read(readEnd_, buffer, sizeof buffer); count > 0;
         count = read(readEnd_, buffer, sizeof buffer)) {
      text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
  }

  // Turns of the default main context until nothing is ready.
  static void settle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  int readEnd_ = -1;
  int writeEnd_ = -1;
  std::size_t capacity_ = 0;
  int resumed_ = 0;
  std::string logged_;
};

TEST_F(OutputQueueTest, KeepsWhatTheReaderDoesNotTakeUpToItsBoundAndSaysWhenItHasEmptied) {
  std::string out;
  {
    OutputQueue queue(
        writeEnd_, 1000, [this] { ++resumed_; }, [this](const std::string& line) { logged_ = line; });
    const std::string fill(capacity_, 'f');
    ASSERT_TRUE(queue.append(fill));  // the pipe takes it all
    EXPECT_EQ(queue.queuedBytes(), 0U);
    EXPECT_FALSE(queue.blocked());

    ASSERT_TRUE(queue.append(std::string(600, 'a')));  // waits
    EXPECT_EQ(queue.queuedBytes(), 600U);
    EXPECT_FALSE(queue.blocked());
    // 600 + 600 = 1200 exceeds the bound of 1000, so the text is refused whole and blocks the
    // queue; "c" is then refused too, though 601 would fit.
    EXPECT_FALSE(queue.append(std::string(600, 'b'))) << "does not fit";
    EXPECT_TRUE(queue.blocked());
    EXPECT_FALSE(queue.append("c")) << "blocked until it has emptied";
    EXPECT_EQ(queue.queuedBytes(), 600U);

    settle();
    EXPECT_EQ(resumed_, 0) << "still nobody reads";
    out = drain();
    settle();
    EXPECT_EQ(queue.queuedBytes(), 0U);
    EXPECT_FALSE(queue.blocked());
    EXPECT_EQ(resumed_, 1);
    ASSERT_TRUE(queue.append("d"));
  }
  out += drain();
  EXPECT_EQ(out, std::string(capacity_, 'f') + std::string(600, 'a') + "d");
  EXPECT_TRUE(logged_.empty()) << logged_;
}

TEST_F(OutputQueueTest, AnEmptyQueueTakesATextLargerThanItsBoundWhole) {
  OutputQueue queue(writeEnd_, 10, {}, {});
  const std::string big(3 * capacity_, 'x');
  // The pipe takes about a third at once; the rest stays queued beyond the bound of 10, so the
  // queue accepts the text and is blocked straight away.
  ASSERT_TRUE(queue.append(big));
  EXPECT_TRUE(queue.blocked());
  std::string out;
  while (out.size() < big.size()) {
    out += drain();
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_EQ(out, big);
}

TEST_F(OutputQueueTest, MakesTheDescriptorNonBlockingOnlyWhileItIsInUse) {
  ASSERT_EQ(fcntl(writeEnd_, F_GETFL) & O_NONBLOCK, 0);
  {
    OutputQueue queue(writeEnd_, 10, {}, {});
    // The flag belongs to the open file description, which other holders of the pipe share, so the
    // queue has to put it back when it goes.
    EXPECT_NE(fcntl(writeEnd_, F_GETFL) & O_NONBLOCK, 0);
  }
  EXPECT_EQ(fcntl(writeEnd_, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(OutputQueueTest, ALostReaderIsLoggedOnceAndTheOutputDiscarded) {
  close(readEnd_);
  // Gives TearDown a descriptor of its own to close in place of the one closed above.
  readEnd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct sigaction ignore {};
  struct sigaction previous {};
  // By default SIGPIPE would end the test program; ignored, it leaves write() to fail with EPIPE.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  {
    OutputQueue queue(writeEnd_, 10, {}, [this](const std::string& line) { logged_ += line + "\n"; });
    EXPECT_TRUE(queue.append("lost"));
    EXPECT_TRUE(queue.append("lost too"));
    EXPECT_EQ(queue.queuedBytes(), 0U);
    EXPECT_FALSE(queue.blocked());
  }
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(logged_, "cannot write the output: Broken pipe; the rest is discarded\n");
}

}  // namespace
}  // namespace quillet::harkwell
