// Sound for the backends with a GLib main loop: the GStreamer module
// (Platform/gstreamer) is loaded with the first sound, so a utility that
// plays none never maps GStreamer or initialises it.
#pragma once

#include <memory>
#include <string>

#include "Platform/Sound.h"

namespace quillet {

class LazySound final : public SoundSystem {
 public:
  /// The audio sink every player uses, as a pipeline description; empty for
  /// the desktop's default. From QUILLET_AUDIO_SINK when set (the tests and
  /// benchmarks run the host with "fakesink sync=true").
  static std::string audioSinkFromEnvironment();

  /// `module` is the module's name (the real one unless a test asks for
  /// another).
  explicit LazySound(SystemLog& log, std::string module = "quillet_gstreamer",
                     std::string audioSink = audioSinkFromEnvironment());
  ~LazySound() override;
  LazySound(const LazySound&) = delete;
  LazySound& operator=(const LazySound&) = delete;

  /// Loads the module on the first call; when it is absent (the module log
  /// has its one line) or GStreamer cannot start (one line in the system
  /// log), this and every later load fail.
  std::unique_ptr<SoundPlayer> load(const std::string& uri, const SoundOptions& options, std::string& why) override;
  /// Whether the module was loaded and started; never loads it.
  bool started() const { return system_ != nullptr; }

 private:
  SystemLog& log_;
  std::string module_;
  std::string audioSink_;
  std::unique_ptr<SoundSystem> system_;
  bool tried_ = false;
  std::string failure_;
};

}  // namespace quillet
