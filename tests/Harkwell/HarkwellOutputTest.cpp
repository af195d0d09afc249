// The delegate in this process, printing to a pipe the test reads (or leaves unread), on a private bus:
// what it keeps in memory, and what it does when its output stalls.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <gio/gio.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BusFixture.h"
#include "Harkwell/HarkwellAppDelegate.h"
#include "HarkwellProcesses.h"

namespace quillet::harkwell {
namespace {

using namespace std::chrono_literals;
using testing::occurrences;

constexpr auto kPatience = 30s;  // a deadline for things that must happen, not a speed requirement
constexpr std::size_t kEntryText = 2048;

class HarkwellOutputTest : public testing::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    ASSERT_EQ(fcntl(readEnd_, F_SETFL, O_NONBLOCK), 0);
    ASSERT_NE(connection(), nullptr);  // connected before Harkwell listens, so it sees no new name
    options_.busAddress = bus_.address();
    options_.defaultsPath = defaultsPath();
    options_.outputFd = writeEnd_;
    options_.log = [this](const std::string& line) { logged_.push_back(line); };
  }

  void TearDown() override {
    if (delegate_) {
      readOutput();
      delegate_.reset();
    }
    for (int fd : {readEnd_, writeEnd_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    BusFixture::TearDown();
  }

  void launch() {
    delegate_ = std::make_unique<HarkwellAppDelegate>(options_);
    std::string error;
    ASSERT_TRUE(delegate_->applicationDidFinishLaunching(error)) << error;
  }

  void readOutput() {
    char buffer[65536];
    for (ssize_t count = read(readEnd_, buffer, sizeof buffer); count > 0;
         count = read(readEnd_, buffer, sizeof buffer)) {
      out_.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // Runs the main loop until `done()` holds or the deadline passes, reading the output meanwhile unless
  // it is to stall. A heartbeat keeps the loop from blocking.
  bool iterateUntil(const std::function<bool()>& done, bool read = true) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const unsigned heartbeat = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    if (read) {
      readOutput();
    }
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
      if (read) {
        readOutput();
      }
      held = done();
    }
    g_source_remove(heartbeat);
    return held;
  }

  // A Posted notification, sent and routed by the bus.
  void post(const std::string& name, const std::string& object = "", const std::string& text = "") {
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
    if (!text.empty()) {
      g_variant_builder_add(&info, "{sv}", "text", g_variant_new_string(text.c_str()));
    }
    GError* error = nullptr;
    ASSERT_TRUE(g_dbus_connection_emit_signal(connection(), nullptr, "/org/quillet/DistributedNotification",
                                              "org.quillet.DistributedNotification", "Posted",
                                              g_variant_new("(ssa{sv})", name.c_str(), object.c_str(), &info), &error))
        << error->message;
  }

  // Posts a last notification and waits for it: everything posted before it has been handled by then.
  void sync() {
    const std::string name = "test.Sentinel" + std::to_string(++sentinels_);
    post(name);
    const std::string line = "name: " + name + "\n";
    std::size_t from = 0;  // where the line may start in what was not searched yet
    ASSERT_TRUE(iterateUntil([&] {
      const bool found = out_.find(line, from) != std::string::npos;
      from = out_.size() > line.size() ? out_.size() - line.size() : 0;
      return found;
    })) << out_;
  }

  std::size_t printed(const std::string& name, const std::string& object) const {
    return occurrences(out_, "name: " + name + "\nobject: " + object + "\n");
  }

  int readEnd_ = -1;
  int writeEnd_ = -1;
  HarkwellOptions options_;
  std::unique_ptr<HarkwellAppDelegate> delegate_;
  std::vector<std::string> logged_;
  std::string out_;
  int sentinels_ = 0;
};

TEST_F(HarkwellOutputTest, ARepeatPrintsOnceWhileRememberedAndAgainOnceForgotten) {
  options_.seenCapacity = 3;  // the sentinels take places too
  launch();
  post("test.Repeat", "a");
  post("test.Repeat", "a");
  sync();  // seen: S1 a
  EXPECT_EQ(printed("test.Repeat", "a"), 1U) << out_;
  // Each line: what the table holds afterwards, most recently seen first.
  post("test.Repeat", "b");  // b S1 a
  post("test.Repeat", "a");  // a b S1: a repeat, seen again
  post("test.Repeat", "c");  // c a b
  post("test.Repeat", "a");  // a c b
  sync();                    // S2 a c
  EXPECT_EQ(printed("test.Repeat", "a"), 1U) << out_;
  EXPECT_EQ(delegate_->seenCount(), 3U);

  for (const char* other : {"d", "e", "f"}) {
    post("test.Repeat", other);
  }
  post("test.Repeat", "a");  // forgotten: prints again
  sync();
  EXPECT_EQ(printed("test.Repeat", "a"), 2U) << out_;
  EXPECT_EQ(delegate_->seenCount(), 3U);
}

TEST_F(HarkwellOutputTest, DistinctHugeNamesKeepTheSeenTableAtItsCapacity) {
  options_.seenCapacity = 8;
  launch();
  const std::string huge(256 * 1024, 'n');
  for (int n = 0; n < 40; ++n) {
    post(std::to_string(n) + huge);
  }
  sync();
  EXPECT_EQ(delegate_->printedCount(), 41U);
  EXPECT_EQ(delegate_->seenCount(), 8U);
}

TEST_F(HarkwellOutputTest, AStalledOutputDropsAndCountsThenSaysHowManyOnceItResumes) {
  options_.maxOutputBytes = 16 * 1024;
  fcntl(writeEnd_, F_SETPIPE_SZ, 4096);  // the smallest pipe, so the stall comes soon
  launch();
  constexpr int kPosts = 200;
  const std::string text(kEntryText, 't');
  for (int n = 1; n <= kPosts; ++n) {
    post("test.Stall", "s" + std::to_string(n), text);
  }
  roundTrip();
  // Nobody reads: the main loop still takes every notification, printing or dropping it.
  ASSERT_TRUE(iterateUntil([&] { return delegate_->printedCount() + delegate_->unreportedDrops() == kPosts; },
                           /*read=*/false))
      << delegate_->printedCount() << " printed, " << delegate_->unreportedDrops() << " dropped";
  const std::uint64_t drops = delegate_->unreportedDrops();
  const std::uint64_t taken = delegate_->printedCount();
  EXPECT_GT(drops, 0U);
  EXPECT_LE(delegate_->outputQueuedBytes(), options_.maxOutputBytes);
  EXPECT_EQ(delegate_->pendingBytes(), 0U);
  ASSERT_EQ(logged_.size(), 1U);
  EXPECT_NE(logged_[0].find("output is blocked"), std::string::npos) << logged_[0];

  // The reader comes back: what was taken is written, then the count, then what comes next.
  const std::string line = droppedLine(drops);
  ASSERT_TRUE(iterateUntil([&] { return out_.find(line) != std::string::npos; })) << out_.substr(0, 2000);
  sync();
  ASSERT_EQ(occurrences(out_, line), 1U) << out_.substr(0, 2000);
  EXPECT_EQ(occurrences(out_, "harkwell: "), 1U);
  EXPECT_LT(out_.find("object: s" + std::to_string(taken) + "\n"), out_.find(line));
  EXPECT_LT(out_.find(line), out_.find("name: test.Sentinel1\n"));
  EXPECT_EQ(occurrences(out_, "name: test.Stall\n"), taken);
  for (std::uint64_t n = 1; n <= taken; ++n) {
    ASSERT_EQ(printed("test.Stall", "s" + std::to_string(n)), 1U) << "the first ones, in order";
  }
  EXPECT_EQ(delegate_->unreportedDrops(), 0U);

  // A dropped notification was not seen: it prints when it comes again.
  post("test.Stall", "s" + std::to_string(kPosts), text);
  sync();
  EXPECT_EQ(printed("test.Stall", "s" + std::to_string(kPosts)), 1U);
}

TEST_F(HarkwellOutputTest, SignalsBeyondWhatMayWaitForTheMainLoopAreDroppedAndCounted) {
  options_.maxPendingBytes = 1;  // one signal at a time
  launch();
  for (int n = 1; n <= 20; ++n) {
    post("test.Pending", "p" + std::to_string(n));
  }
  roundTrip();
  // Without a turn of the main loop, the first waits and the others are dropped as they arrive.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (delegate_->unreportedDrops() < 19 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(delegate_->unreportedDrops(), 19U);
  // The count comes before the next entry printed.
  ASSERT_TRUE(iterateUntil([&] { return printed("test.Pending", "p1") == 1; })) << out_;
  EXPECT_EQ(out_.rfind(droppedLine(19), 0), 0U) << out_;
  EXPECT_EQ(occurrences(out_, "name: test.Pending\n"), 1U);
}

}  // namespace
}  // namespace quillet::harkwell
