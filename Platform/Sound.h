// Sound players: one per sound, created from a URI, driven from the main
// loop. End of playback and late errors are reported on the main loop.
// Also the lookup of named sounds: the bundle's resources, the freedesktop
// sound themes and the table of the original's alert names.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define QUILLET_SOUND_EXPORT __attribute__((visibility("default")))

namespace quillet {

class SystemLog;

/// What a player starts with; kept by a player that has given up its
/// pipeline, so that it comes back the same.
struct SoundOptions {
  double volume = 1.0;
  bool loops = false;
};

class QUILLET_SOUND_EXPORT SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  /// Plays from the current position; nothing when playing already.
  virtual void play() = 0;
  /// Keeps the position for resume(); nothing unless playing.
  virtual void pause() = 0;
  /// Continues a paused player; nothing otherwise.
  virtual void resume() = 0;
  /// Back to the beginning, not playing. Not the end of playback: the
  /// finished callback does not run.
  virtual void stop() = 0;
  virtual bool isPlaying() const = 0;
  /// Seconds from the beginning.
  virtual double currentTime() const = 0;
  /// Moves to `seconds` (clamped at 0), playing or not.
  virtual void setCurrentTime(double seconds) = 0;
  /// 0.0 to 1.0 (clamped).
  virtual void setVolume(double volume) = 0;
  /// A looping player starts again at its end and never finishes.
  virtual void setLoops(bool loops) = 0;
  virtual const SoundOptions& options() const = 0;
  /// Runs on the main loop when playback reaches the end of a sound that
  /// does not loop. The player may be destroyed from inside it.
  virtual void onFinished(std::function<void()> finished) = 0;
};

class QUILLET_SOUND_EXPORT SoundSystem {
 public:
  virtual ~SoundSystem() = default;
  /// A player for the sound at `uri` ("file:///..."), prepared for playing
  /// within a bounded time; null when it cannot be (with the reason in
  /// `why`): no such file, not a sound, no way to decode it, no sound
  /// system.
  virtual std::unique_ptr<SoundPlayer> load(const std::string& uri, const SoundOptions& options, std::string& why) = 0;
};

/// For backends without sound: every load fails.
SoundSystem& unavailableSound();

/// The extensions of files taken as sounds, lower case, without the dot.
const std::vector<std::string_view>& soundFileExtensions();

/// The freedesktop sound-theme name that stands for one of the original's
/// alert names ("Basso", "Glass", ...; exact case); none for other names.
std::optional<std::string_view> themeNameForAlert(std::string_view alertName);

/// Where named sounds are looked for, besides the bundle.
struct SoundSearchPaths {
  /// $XDG_DATA_HOME, or ~/.local/share.
  std::string dataHome;
  /// $XDG_DATA_DIRS, or /usr/local/share and /usr/share.
  std::vector<std::string> dataDirs;
  /// From the process's environment.
  static SoundSearchPaths fromEnvironment();
};

/// The file of the named sound `name` (no "/" in it): a file of that name
/// with a sound extension in `resourceFolder`, else the sound of that name
/// (or, for an alert name, of its theme name) in the "freedesktop" theme
/// and the themes it inherits, in the user's data folder and then the
/// system's. None when there is no such file.
std::optional<std::string> findNamedSound(std::string_view name, const std::string& resourceFolder,
                                          const SoundSearchPaths& paths);

}  // namespace quillet
