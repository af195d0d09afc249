// Sound players for tests: no audio, a position the test moves and an end
// of playback the test reports. A file loads when it exists, unless the
// test has listed its URI as one that cannot be decoded.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Sound.h"

namespace quillet::sim {

class SimSound;

class SimSoundPlayer final : public SoundPlayer {
 public:
  enum class State { Stopped, Playing, Paused };

  SimSoundPlayer(SimSound& owner, std::string uri, const SoundOptions& options);
  ~SimSoundPlayer() override;
  SimSoundPlayer(const SimSoundPlayer&) = delete;
  SimSoundPlayer& operator=(const SimSoundPlayer&) = delete;

  void play() override;
  void pause() override;
  void resume() override;
  void stop() override;
  bool isPlaying() const override { return state == State::Playing; }
  double currentTime() const override { return position; }
  void setCurrentTime(double seconds) override { position = seconds < 0 ? 0 : seconds; }
  void setVolume(double volume) override;
  void setLoops(bool loops) override { options_.loops = loops; }
  const SoundOptions& options() const override { return options_; }
  void onFinished(std::function<void()> finished) override { finished_ = std::move(finished); }

  /// The end of the sound, as the test says it came: a looping player
  /// starts again at 0, any other stops at 0 and runs its finished
  /// callback. Nothing unless playing.
  void reachEnd();

  const std::string uri;
  State state = State::Stopped;
  double position = 0;
  /// Every call, in order ("play", "pause", "resume", "stop").
  std::vector<std::string> calls;

 private:
  SimSound& owner_;
  SoundOptions options_;
  std::function<void()> finished_;
};

class SimSound final : public SoundSystem {
 public:
  std::unique_ptr<SoundPlayer> load(const std::string& uri, const SoundOptions& options, std::string& why) override;

  /// The players alive now, oldest first.
  std::vector<SimSoundPlayer*> players;
  /// How many players were ever loaded.
  int loads = 0;
  /// URIs that load fails for, as for a file that is not a sound.
  std::set<std::string> undecodable;
  /// The player for `uri`, null when none is alive.
  SimSoundPlayer* player(const std::string& uri) const;

 private:
  friend class SimSoundPlayer;
};

}  // namespace quillet::sim
