// Play/Snd_: sounds by name or file path, one player per name, kept in
// nameToSoundDicDic with the options of the latest command for it.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "Library/ScriptValue.h"

namespace quillet {

namespace ae {
class AppleEvent;
}  // namespace ae

class Bundle;
class SoundPlayer;
class SoundSystem;
class SystemLog;
struct CommandInput;
struct SoundSearchPaths;

class Sound {
 public:
  Sound(SoundSystem& system, Bundle& bundle, SystemLog& log);
  ~Sound();
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  /// Play/Snd_ with a record of options: replies true when the sound was
  /// found and the options applied, false otherwise.
  void handleAppleEvent_playSound(CommandInput& input, ae::AppleEvent& reply);
  /// The command on a record whose keys may be in any case; its reply.
  bool playSound(const Record& options);

  /// The entry's options (keys lower case), null when there is no entry.
  const Record* optionsFor(const std::string& name) const;
  SoundPlayer* playerFor(const std::string& name) const;
  size_t entryCount() const { return nameToSoundDicDic_.size(); }

  /// Where named sounds are looked up besides the bundle's resources; the
  /// environment's unless a test gives others.
  void setSearchPaths(const SoundSearchPaths& paths);

 private:
  struct Entry {
    Record options;
    std::unique_ptr<SoundPlayer> player;
  };

  std::unique_ptr<SoundPlayer> loadSound(const std::string& name);
  /// sound:didFinishPlaying: the entry goes when its "release" is set.
  void soundDidFinishPlaying(const std::string& name, SoundPlayer* player);

  SoundSystem& system_;
  Bundle& bundle_;
  SystemLog& log_;
  std::unique_ptr<SoundSearchPaths> searchPaths_;
  std::unordered_map<std::string, Entry> nameToSoundDicDic_;
};

}  // namespace quillet
