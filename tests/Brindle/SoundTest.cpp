// Play/Snd_ on the sim backend: one player per name, the commands and
// options, the "release" rule and the lookup of names and paths.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/Sound.h"
#include "Library/FileURL.h"
#include "Platform/Sound.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

using sim::SimSoundPlayer;
using test::textRecord;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using State = SimSoundPlayer::State;

// Sends real Play/Snd_ commands through the host, so lookup, options and reply are tested
// together, then inspects the sim backend's players. The search paths lie inside the test's own
// folder, which keeps sounds installed on the machine out of the result.
class SoundTest : public test::FakeHostTest {
 protected:
  SoundTest() : FakeHostTest("Chimes") {
    // A system theme with "bell" (Ping's sound) and "complete"; the user's
    // data folder has none of its own.
    const std::string stereo = dir_.path() + "/share/sounds/freedesktop/stereo";
    // The theme's index must name the stereo folder under Directories for the two files below to
    // belong to the theme.
    test::writeFile(dir_.path() + "/share/sounds/freedesktop/index.theme",
                    "[Sound Theme]\nName=Default\nDirectories=stereo\n\n[stereo]\nOutputProfile=stereo\n");
    // These few letters are enough content for the sim backend to load the sound.
    test::writeFile(stereo + "/bell.oga", "OggS");
    test::writeFile(stereo + "/complete.oga", "OggS");
    test::writeFile(bundle_ + "/Contents/Resources/Chime.wav", "RIFF");
    delegate_->sound().setSearchPaths(SoundSearchPaths{dir_.path() + "/home", {dir_.path() + "/share"}});
    // The sim backend finds its players by file URI, so the tests keep the URI and not the path.
    bell_ = fileURLStringFromPath(stereo + "/bell.oga", false);
  }

  /// Sends Play/Snd_ and answers its reply: true, false or none.
  std::optional<bool> play(const std::optional<ScriptValue>& parameter) {
    const test::CommandAnswer answer =
        test::sendCommand(events_, FourCharCode("Play"), FourCharCode("Snd_"), parameter);
    if (!answer.value) {
      return std::nullopt;
    }
    // An EXPECT does not end the function, so the null check is repeated in the return below. An
    // answer of another type fails the test and counts as false.
    const Number* number = answer.value->numberIf();
    // Booleans reach the script as 1 and 0.
    EXPECT_TRUE(number != nullptr && (number->toInt64() == 0 || number->toInt64() == 1)) << test::shown(answer.value);
    return number != nullptr && number->toInt64() != 0;
  }
  std::optional<bool> play(std::initializer_list<std::pair<std::string, ScriptValue>> options) {
    return play(ScriptValue(textRecord(options)));
  }

  // The player belongs to the backend. A pointer kept from here dangles once a released sound has
  // reached its end, so fetch it again after that.
  SimSoundPlayer* player(const std::string& uri) { return sim_.sound.player(uri); }

  std::string bell_;
};

TEST_F(SoundTest, TheSameNameActsOnOnePlayerAndPauseThenResumeContinuesWhereItPaused) {
  ASSERT_EQ(play({{"sound", "Ping"}}), true);
  SimSoundPlayer* bell = player(bell_);
  ASSERT_NE(bell, nullptr);
  EXPECT_EQ(bell->state, State::Playing);
  // Moved by hand to a place that a restart would lose: resuming must leave 0.75, while starting
  // over would show 0.
  bell->position = 0.75;

  EXPECT_EQ(play({{"sound", "Ping"}, {"command", "pause"}}), true);
  EXPECT_EQ(bell->state, State::Paused);
  EXPECT_EQ(play({{"sound", "Ping"}, {"command", "resume"}}), true);
  EXPECT_EQ(bell->state, State::Playing);
  EXPECT_DOUBLE_EQ(bell->position, 0.75);
  // Three commands for one name, but a single load and a single entry.
  EXPECT_EQ(sim_.sound.loads, 1);
  EXPECT_EQ(delegate_->sound().entryCount(), 1U);
}

TEST_F(SoundTest, OnlyTheSoundRestartsAPlayingSoundFromTheBeginning) {
  ASSERT_EQ(play({{"sound", "Ping"}}), true);
  SimSoundPlayer* bell = player(bell_);
  bell->position = 0.5;
  // Forgets the calls of the first request, so the list below holds only what the second one did:
  // a stop followed by a play, which takes the position from 0.5 back to 0.
  bell->calls.clear();
  ASSERT_EQ(play({{"sound", "Ping"}}), true);
  EXPECT_THAT(bell->calls, ElementsAre("stop", "play"));
  EXPECT_EQ(bell->state, State::Playing);
  EXPECT_DOUBLE_EQ(bell->position, 0.0);
}

TEST_F(SoundTest, PauseresumeAlternatesBetweenPausingAndResuming) {
  ASSERT_EQ(play({{"sound", "Ping"}}), true);
  SimSoundPlayer* bell = player(bell_);
  // Two full rounds, beginning with a playing sound, show that the same command follows the
  // player's present state each time.
  const State expected[] = {State::Paused, State::Playing, State::Paused, State::Playing};
  for (State state : expected) {
    EXPECT_EQ(play({{"sound", "Ping"}, {"command", "pauseresume"}}), true);
    EXPECT_EQ(bell->state, state);
  }
}

TEST_F(SoundTest, AReleasedSoundIsForgottenAtItsEndAndLoadsAgainNextTime) {
  ASSERT_EQ(play({{"sound", "Ping"}, {"release", Number::int32(1)}}), true);
  // Reaching the end frees this player, which is why no pointer to it is kept across the call.
  player(bell_)->reachEnd();
  EXPECT_EQ(delegate_->sound().entryCount(), 0U);
  EXPECT_TRUE(sim_.sound.players.empty());  // freed with its entry

  ASSERT_EQ(play({{"sound", "Ping"}}), true);
  EXPECT_EQ(sim_.sound.loads, 2);
  // Options do not carry over: without "release" this time the entry stays.
  player(bell_)->reachEnd();
  EXPECT_EQ(delegate_->sound().entryCount(), 1U);
  ASSERT_NE(delegate_->sound().optionsFor("Ping"), nullptr);
  EXPECT_FALSE(delegate_->sound().optionsFor("Ping")->contains("release"));
}

TEST_F(SoundTest, ALoopingSoundRepeatsUntilALaterCommandStopsIt) {
  // With "loops" set, reaching the end is not the final end, so "release" must not remove the
  // entry even though it is given as well.
  ASSERT_EQ(play({{"sound", "Ping"}, {"loops", Number::int32(1)}, {"release", Number::int32(1)}}), true);
  SimSoundPlayer* bell = player(bell_);
  bell->reachEnd();
  bell->reachEnd();
  EXPECT_EQ(bell->state, State::Playing);
  EXPECT_EQ(delegate_->sound().entryCount(), 1U);
  EXPECT_EQ(play({{"sound", "Ping"}, {"command", "stop"}}), true);
  EXPECT_EQ(bell->state, State::Stopped);
  // A later "loops" 0 plays it once.
  EXPECT_EQ(play({{"sound", "Ping"}, {"loops", Number::int32(0)}, {"release", Number::int32(1)}}), true);
  // Now the end is final and "release" applies. The pointer stayed usable until here because the
  // entry survived the stop; after this call it must not be used.
  bell->reachEnd();
  EXPECT_EQ(delegate_->sound().entryCount(), 0U);
}

TEST_F(SoundTest, KeysAndCommandsAreAcceptedInAnyCase) {
  ASSERT_EQ(play({{"SOUND", "Ping"}, {"Volume", ScriptValue::real(0.25)}, {"CurrentTime", ScriptValue::real(1.5)}}),
            true);
  SimSoundPlayer* bell = player(bell_);
  EXPECT_DOUBLE_EQ(bell->options().volume, 0.25);
  EXPECT_DOUBLE_EQ(bell->position, 1.5);  // set after the command ran
  EXPECT_EQ(play({{"Sound", "Ping"}, {"COMMAND", "PAUSE"}}), true);
  EXPECT_EQ(bell->state, State::Paused);
  // The key was sent as "COMMAND" but is found in lower case among the stored options.
  EXPECT_TRUE(delegate_->sound().optionsFor("Ping")->contains("command"));
}

TEST_F(SoundTest, AnUnknownCommandChangesNoStateButTheOtherOptionsApply) {
  ASSERT_EQ(play({{"sound", "Ping"}}), true);
  SimSoundPlayer* bell = player(bell_);
  bell->calls.clear();
  // The reply is still true and the volume changes. A request with no command at all would have
  // restarted the sound, so the empty call list shows that an unknown command is not treated like
  // a missing one.
  EXPECT_EQ(play({{"sound", "Ping"}, {"command", "rewind"}, {"volume", ScriptValue::real(0.5)}}), true);
  EXPECT_TRUE(bell->calls.empty());
  EXPECT_EQ(bell->state, State::Playing);
  EXPECT_DOUBLE_EQ(bell->options().volume, 0.5);
  // "stop" comes after everything else.
  EXPECT_EQ(play({{"sound", "Ping"}, {"command", "play"}, {"stop", Number::int32(1)}}), true);
  EXPECT_EQ(bell->state, State::Stopped);
}

TEST_F(SoundTest, NamesComeFromTheBundleThenTheThemesAndPathsAreOpenedAsTheyAre) {
  // Given without folder or extension, the name is found as Chime.wav in the bundle's resources;
  // "complete" below exists only in the theme.
  ASSERT_EQ(play({{"sound", "Chime"}}), true);
  EXPECT_NE(player(fileURLStringFromPath(bundle_ + "/Contents/Resources/Chime.wav", false)), nullptr);
  ASSERT_EQ(play({{"sound", "complete"}}), true);
  // The space has to be escaped in a URI, so the player is found only if the path was converted
  // and not just prefixed.
  const std::string path = dir_.path() + "/my sound.wav";
  test::writeFile(path, "RIFF");
  ASSERT_EQ(play({{"sound", path}}), true);
  EXPECT_NE(player(fileURLStringFromPath(path, false)), nullptr);
  EXPECT_EQ(delegate_->sound().entryCount(), 3U);
}

TEST_F(SoundTest, WhatCannotBeLoadedRepliesFalseAndAddsNoEntry) {
  const std::string notAudio = dir_.path() + "/notes.wav";
  test::writeFile(notAudio, "plain text");
  // The file exists, so lookup succeeds and the failure comes from decoding alone.
  sim_.sound.undecodable.insert(fileURLStringFromPath(notAudio, false));
  struct Case {
    const char* what;
    Record options;
    const char* logged;  // a part of the one line logged, or none
  };
  // A missing, empty or unknown name fails without a log line, since nothing was found to open. A
  // text with a slash in it logs one line, whether it is an absolute path that cannot be played or
  // a relative one that is refused.
  const std::vector<Case> cases = {
      {"no sound", textRecord({{"command", "play"}}), nullptr},
      {"empty sound", textRecord({{"sound", ""}}), nullptr},
      {"unknown name", textRecord({{"sound", "NoSuchSound"}}), nullptr},
      {"missing file", textRecord({{"sound", dir_.path() + "/absent.wav"}}), "absent.wav cannot be played"},
      {"not audio", textRecord({{"sound", notAudio}}), "notes.wav cannot be played"},
      {"a folder", textRecord({{"sound", dir_.path()}}), "cannot be played"},
      {"a relative path", textRecord({{"sound", "sounds/Ping"}}), "neither a sound name nor an absolute path"},
      {"a parent folder", textRecord({{"sound", "../Ping"}}), "neither a sound name nor an absolute path"},
  };
  for (const Case& c : cases) {
    sim_.log.lines.clear();
    EXPECT_EQ(play(ScriptValue(c.options)), false) << c.what;
    EXPECT_EQ(delegate_->sound().entryCount(), 0U) << c.what;
    if (c.logged != nullptr) {
      EXPECT_EQ(sim_.log.linesContaining(c.logged).size(), 1U) << c.what;
      // Together with the check above, this proves that the expected line is the only one logged
      // for the case.
      EXPECT_EQ(sim_.log.lines.size(), 1U) << c.what;
    } else {
      EXPECT_TRUE(sim_.log.lines.empty()) << c.what;
    }
  }
  EXPECT_TRUE(sim_.sound.players.empty());
  // A parameter that is not a record gets no reply.
  EXPECT_EQ(play(ScriptValue("Ping")), std::nullopt);
  // No reply differs from the reply false: play() answers nullopt here, whereas every record in
  // the table above got false.
  EXPECT_EQ(play(std::nullopt), std::nullopt);
  EXPECT_EQ(delegate_->sound().entryCount(), 0U);
}

TEST_F(SoundTest, FiveHundredReleasedSoundsLeaveNoPlayerBehind) {
  std::vector<std::string> uris;
  for (int i = 0; i < 500; ++i) {
    const std::string path = dir_.path() + "/s" + std::to_string(i) + ".wav";
    test::writeFile(path, "RIFF");
    ASSERT_EQ(play({{"sound", path}, {"release", Number::int32(1)}}), true) << i;
    uris.push_back(fileURLStringFromPath(path, false));
  }
  // No sound has ended yet, so all 500 entries and players exist at once despite "release". The
  // ends follow in a second pass, and each must remove its own entry and no other.
  EXPECT_EQ(delegate_->sound().entryCount(), 500U);
  EXPECT_EQ(sim_.sound.players.size(), 500U);
  for (const std::string& uri : uris) {
    player(uri)->reachEnd();
  }
  EXPECT_EQ(delegate_->sound().entryCount(), 0U);
  EXPECT_TRUE(sim_.sound.players.empty());
}

}  // namespace
}  // namespace quillet
