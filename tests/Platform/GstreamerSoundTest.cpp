// The GStreamer module through its loader, on a fake sink that keeps real
// time: a generated WAV file plays, pauses, reports its position and its
// end, loops; files that are no sound fail to load; an absent module is one
// log line.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Library/FileURL.h"
#include "Platform/Modules.h"
#include "Platform/Sound.h"
#include "Platform/glib/LazySound.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/session/MainLoopPump.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSounds.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using session::pumpFor;
using session::pumpUntil;
using test::toneWav;

// The members are built in declaration order and destroyed in reverse, so log_ exists before
// sound_ receives it and outlives it. Each test gets its own folder, log and loader, so none of
// them starts with a module that another test's loader has started.
class GstreamerSoundTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture is built, so the variable is set before any test of this
  // suite loads the module. The final 1 replaces a value inherited from the environment.
  static void SetUpTestSuite() {
    // One registry for the run, in the build folder, not the user's.
    setenv("GST_REGISTRY", QUILLET_GST_REGISTRY, 1);
  }

  GstreamerSoundTest() {
    tone_ = dir_.path() + "/tone.wav";
    test::writeFile(tone_, toneWav(0.6));
  }

  std::unique_ptr<SoundPlayer> load(const std::string& path, std::string& why) {
    return sound_.load(fileURLStringFromPath(path, false), SoundOptions{}, why);
  }
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
  // null player therefore comes back to the caller, which must check it before use.
  std::unique_ptr<SoundPlayer> loadTone() {
    std::string why;
    auto player = load(tone_, why);
    EXPECT_NE(player, nullptr) << why;
    return player;
  }

  test::TempDir dir_;
  std::string tone_;
  sim::SimSystemLog log_;
  // With sync=true the sink consumes buffers on the pipeline clock. Without it a fakesink takes
  // them as fast as they come, and the checks on position and duration would mean nothing.
  LazySound sound_{log_, "quillet_gstreamer", "fakesink sync=true"};
};

TEST_F(GstreamerSoundTest, AToneFilePlaysPausesKeepsItsPositionAndReportsItsEnd) {
  EXPECT_FALSE(sound_.started());
  auto player = loadTone();
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(sound_.started());
  int finished = 0;
  player->onFinished([&] { ++finished; });

  player->play();
  EXPECT_TRUE(player->isPlaying());
  // The 3 s is only an upper bound; the wait ends as soon as the position passes 0.1 s, which
  // shows that playback really advances.
  ASSERT_TRUE(pumpUntil([&] { return player->currentTime() > 0.1; }, 3s));
  player->pause();
  EXPECT_FALSE(player->isPlaying());
  // Lets the pause take effect before the reference position is read. A player still running would
  // then move on by about 0.2 s during the next pump, ten times the tolerance of 0.02.
  pumpFor(100ms);
  const double paused = player->currentTime();
  pumpFor(200ms);
  EXPECT_NEAR(player->currentTime(), paused, 0.02);
  EXPECT_LT(paused, 0.6);

  player->resume();
  EXPECT_TRUE(player->isPlaying());
  ASSERT_TRUE(pumpUntil([&] { return finished > 0; }, 5s));
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->currentTime(), 0.0);

  // A finished player plays again from the beginning.
  player->play();
  ASSERT_TRUE(pumpUntil([&] { return finished > 1; }, 5s));
  // gtest evaluates the streamed message only when the expectation fails, so front() is never
  // called on an empty list.
  EXPECT_TRUE(log_.lines.empty()) << log_.lines.front();
}

TEST_F(GstreamerSoundTest, ALoopingSoundStartsAgainAtItsEndUntilStopped) {
  auto player = loadTone();
  ASSERT_NE(player, nullptr);
  int finished = 0;
  player->onFinished([&] { ++finished; });
  player->setLoops(true);
  player->setVolume(0.5);
  player->play();
  double latest = 0;
  bool wrapped = false;
  ASSERT_TRUE(pumpUntil(
      [&] {
        const double now = player->currentTime();
        // A wrap is a large fall from a late position: with latest at 0.55, a reading of 0.05 is
        // below 0.35 and counts. The 0.2 margin ignores small backward jitter, and the leading
        // wrapped keeps the result once it is true.
        wrapped = wrapped || (latest > 0.4 && now < latest - 0.2);
        latest = now;
        return wrapped;
      },
      5s));
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(player->isPlaying());
  player->stop();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->currentTime(), 0.0);
  // Gives a callback that was already queued the time to arrive, so the count below would show it.
  pumpFor(100ms);
  EXPECT_EQ(finished, 0);  // a stop is not the end of playback
}

TEST_F(GstreamerSoundTest, APositionSetOnAStoppedPlayerIsWherePlayingStarts) {
  auto player = loadTone();
  ASSERT_NE(player, nullptr);
  player->setCurrentTime(0.4);
  EXPECT_NEAR(player->currentTime(), 0.4, 0.05);
  bool done = false;
  player->onFinished([&] { done = true; });
  player->resume();
  // The whole 0.6 s tone cannot finish within the 550 ms allowed below, so a start from zero would
  // fail. The expected 0.2 s leaves about 0.35 s for delays.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pumpUntil([&] { return done; }, 5s));
  // Only the last 0.2 s of the tone played.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 550ms);
}

TEST_F(GstreamerSoundTest, MoreSoundsThanLivePipelinesAllStillPlay) {
  // The vector keeps every player alive, so all 20 exist together instead of each one releasing
  // its resources before the next is loaded.
  std::vector<std::unique_ptr<SoundPlayer>> players;
  for (int i = 0; i < 20; ++i) {
    players.push_back(loadTone());
    ASSERT_NE(players.back(), nullptr) << i;
  }
  // The first gave its pipeline up; it takes one again.
  int finished = 0;
  players.front()->onFinished([&] { ++finished; });
  players.front()->play();
  ASSERT_TRUE(pumpUntil([&] { return finished == 1; }, 5s));
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(GstreamerSoundTest, FilesThatAreNoSoundFailToLoadWithAReason) {
  const std::string text = dir_.path() + "/notes.wav";
  test::writeFile(text, "This is not a sound at all, only some words.\n");
  const std::string truncated = dir_.path() + "/cut.wav";
  // Twenty bytes hold the 12-byte RIFF header and one 8-byte chunk header, so the file starts like
  // a WAV but has no chunk body.
  test::writeFile(truncated, toneWav(0.5).substr(0, 20));
  const std::string sparse = dir_.path() + "/huge.wav";
  const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Gives the file a size of 2 GiB without writing the data. The off_t operand comes first so that
  // the product, 2^31, is not computed in int, where it would overflow by one.
  ASSERT_EQ(::ftruncate(fd, off_t{2} * 1024 * 1024 * 1024), 0);
  ::close(fd);
  const std::string cases[] = {text, truncated, sparse, dir_.path() + "/absent.wav", dir_.path()};
  for (const std::string& path : cases) {
    std::string why;
    EXPECT_EQ(load(path, why), nullptr) << path;
    EXPECT_FALSE(why.empty()) << path;
  }
  // Still usable afterwards.
  EXPECT_NE(loadTone(), nullptr);
}

TEST(GstreamerSoundLoaderTest, AnAbsentModuleIsOneLogLineAndEveryLoadFails) {
  std::vector<std::string> lines;
  // The handler refers to the local vector, so it must be replaced before this test returns. The
  // loop below uses only EXPECT, which does not leave the function early, so the reset is reached.
  setModuleLog([&](std::string_view line) { lines.emplace_back(line); });
  sim::SimSystemLog log;
  LazySound sound(log, "quillet_no_such_sound_module", "fakesink");
  // The second load must fail with the module's name in its reason as well, yet add no second line
  // to the module log.
  for (int i = 0; i < 2; ++i) {
    std::string why;
    EXPECT_EQ(sound.load("file:///nowhere.wav", SoundOptions{}, why), nullptr);
    EXPECT_NE(why.find("quillet_no_such_sound_module"), std::string::npos) << why;
  }
  setModuleLog({});
  EXPECT_EQ(lines.size(), 1U);
  EXPECT_FALSE(sound.started());
}

}  // namespace
}  // namespace quillet
