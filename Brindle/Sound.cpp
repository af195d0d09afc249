/*
 * Plays sounds on command and remembers a player and the latest options under each name. playSound
 * takes the stored player or loads a new one, stores it with the new options, then applies them in
 * a fixed order. When a player reports its end, soundDidFinishPlaying reads those stored options
 * to decide whether the entry goes. An entry without "release" stays, so a later command can
 * pause, resume or replay the same player.
 */
#include "Brindle/Sound.h"

#include <optional>
#include <utility>

#include "Brindle/CommandChannel.h"
#include "Library/FileURL.h"
#include "Library/RecordUtilities.h"
#include "Library/TextCase.h"
#include "Library/ValueReadings.h"
#include "Platform/Bundle.h"
#include "Platform/Sound.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

// Room for this many names before the table rehashes.
constexpr size_t kInitialSounds = 32;

// Absent and unreadable differ: no key gives no value, and the player's setting is left as it is,
// while a value that is neither number nor text counts as 0 and is applied.
std::optional<double> realOption(const Record& options, const char* key) {
  const ScriptValue* value = options.find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (const Number* number = value->numberIf()) {
    return number->toDouble();
  }
  if (const std::string* text = value->textIf()) {
    return leadingReal(*text);
  }
  return 0.0;
}

// The integer value of an option; 0 for a value that has none.
std::optional<int64_t> integerOption(const Record& options, const char* key) {
  const ScriptValue* value = options.find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return integerReading64(*value).value_or(0);
}

}  // namespace

Sound::Sound(SoundSystem& system, Bundle& bundle, SystemLog& log)
    : system_(system),
      bundle_(bundle),
      log_(log),
      searchPaths_(std::make_unique<SoundSearchPaths>(SoundSearchPaths::fromEnvironment())) {
  nameToSoundDicDic_.reserve(kInitialSounds);
}

Sound::~Sound() = default;

void Sound::setSearchPaths(const SoundSearchPaths& paths) { *searchPaths_ = paths; }

void Sound::handleAppleEvent_playSound(CommandInput& input, ae::AppleEvent& reply) {
  const Record* options = input.value.recordIf();
  if (options == nullptr) {
    return;  // the dispatcher lets records only through
  }
  replyValue(log_, reply, Number::boolean(playSound(*options)));
}

std::unique_ptr<SoundPlayer> Sound::loadSound(const std::string& name) {
  std::optional<std::string> path;
  // front() needs a name that is not empty, which playSound has checked. "/a/b.aiff" is used as it
  // stands, "b.aiff" or "Ping" is searched for by name, and "a/b.aiff" is refused because it is
  // neither.
  if (name.front() == '/') {
    path = name;
  } else if (name.find('/') != std::string::npos) {
    log_.write("Play sound : \"" + name + "\" is neither a sound name nor an absolute path");
    return nullptr;
  } else {
    path = findNamedSound(name, bundle_.resourcePath(), *searchPaths_);
    if (!path) {
      return nullptr;  // no sound of that name: the reply says so
    }
  }
  std::string why;
  std::unique_ptr<SoundPlayer> player = system_.load(fileURLStringFromPath(*path, false), SoundOptions{}, why);
  if (!player) {
    log_.write("Play sound : " + *path + " cannot be played: " + why);
  }
  return player;
}

bool Sound::playSound(const Record& rawOptions) {
  Record options = lowercaseKeyDictionary(rawOptions);
  const ScriptValue* soundValue = options.find("sound");
  if (soundValue == nullptr) {
    return false;
  }
  // The sound may be given as something other than text; the name derived from it then serves as
  // the key, so later commands must lead to the same name to reach this player.
  const std::string name = soundValue->isText() ? *soundValue->textIf() : nameOfItem(*soundValue);
  if (name.empty()) {
    return false;
  }

  std::unique_ptr<SoundPlayer> player;
  auto found = nameToSoundDicDic_.find(name);
  if (found != nameToSoundDicDic_.end() && found->second.player) {
    // The player leaves its entry for a moment and is put back below. Loading happens where no
    // player is stored, so a failed load returns without touching the options of a sound that has
    // one.
    player = std::move(found->second.player);
  } else {
    player = loadSound(name);
    if (!player) {
      return false;
    }
  }
  SoundPlayer* sound = player.get();
  // Set again for a stored player as well. The callback holds a plain pointer, which
  // soundDidFinishPlaying uses just to recognise the player.
  sound->onFinished([this, name, sound] { soundDidFinishPlaying(name, sound); });
  Entry& entry = nameToSoundDicDic_[name];
  // The options replace the earlier ones whole. A "release" given with one command is forgotten if
  // the next command for that sound leaves it out.
  entry.options = std::move(options);
  entry.player = std::move(player);
  const Record& opts = entry.options;

  const ScriptValue* command = opts.find("command");
  // Without a command the sound is stopped here and played further down, so a sound already under
  // way is played anew. An explicit "play" skips this stop.
  if (command == nullptr) {
    sound->stop();
  }
  if (auto loops = integerOption(opts, "loops")) {
    sound->setLoops(*loops != 0);
  }
  if (auto volume = realOption(opts, "volume")) {
    sound->setVolume(*volume);
  }
  // A command that is not text gives an empty verb: no branch below matches, but loops, volume and
  // the other options still take effect.
  const std::string verb = command == nullptr ? "play" : command->isText() ? asciiLowercase(*command->textIf()) : "";
  if (verb == "play") {
    sound->play();
  } else if (verb == "stop") {
    sound->stop();
  } else if (verb == "pause") {
    sound->pause();
  } else if (verb == "resume") {
    sound->resume();
  } else if (verb == "pauseresume") {
    if (sound->isPlaying()) {
      sound->pause();
    } else {
      sound->resume();
    }
  }
  // Comes after the verb, so the position applies to a sound that has just been started or
  // stopped.
  if (auto seconds = realOption(opts, "currenttime")) {
    sound->setCurrentTime(*seconds);
  }
  // Last of all, so a "stop" other than 0 prevails even over the command "play" in the same
  // record.
  if (auto stop = integerOption(opts, "stop"); stop && *stop != 0) {
    sound->stop();
  }
  return true;
}

void Sound::soundDidFinishPlaying(const std::string& name, SoundPlayer* player) {
  auto found = nameToSoundDicDic_.find(name);
  // A late report from a player that the entry no longer holds is ignored; otherwise it could
  // remove the entry of its successor.
  if (found == nameToSoundDicDic_.end() || found->second.player.get() != player) {
    return;
  }
  auto release = integerOption(found->second.options, "release");
  if (release && *release != 0) {
    // The player goes with its entry; it is calling from its own callback
    // and uses nothing of itself after it.
    nameToSoundDicDic_.erase(found);
  }
}

// The pointer leads into the stored entry: the next command for the name changes what it shows,
// and it ends with the entry.
const Record* Sound::optionsFor(const std::string& name) const {
  auto found = nameToSoundDicDic_.find(name);
  return found != nameToSoundDicDic_.end() ? &found->second.options : nullptr;
}

// The entry keeps ownership, so callers must not hold the pointer past a release of the sound.
SoundPlayer* Sound::playerFor(const std::string& name) const {
  auto found = nameToSoundDicDic_.find(name);
  return found != nameToSoundDicDic_.end() ? found->second.player.get() : nullptr;
}

}  // namespace quillet
