/*
 * Puts off loading the sound module until the first sound is asked for, then passes each request
 * to the sound system it made. The outcome of that first attempt, a system or a failure text, is
 * kept for later calls.
 */
#include "Platform/glib/LazySound.h"

#include <cstdlib>
#include <utility>

#include "Platform/Modules.h"
#include "Platform/SystemLog.h"
#include "Platform/gstreamer/GstreamerPart.h"

namespace quillet {

std::string LazySound::audioSinkFromEnvironment() {
  const char* sink = std::getenv("QUILLET_AUDIO_SINK");
  return sink != nullptr ? sink : "";
}

LazySound::LazySound(SystemLog& log, std::string module, std::string audioSink)
    : log_(log), module_(std::move(module)), audioSink_(std::move(audioSink)) {}

LazySound::~LazySound() = default;

std::unique_ptr<SoundPlayer> LazySound::load(const std::string& uri, const SoundOptions& options, std::string& why) {
  if (!tried_) {
    // Set before the attempt, so a failure is neither retried nor logged again for later sounds.
    tried_ = true;
    if (const Module* module = loadModule(module_, {gstreamer::kNewSoundSystemEntry})) {
      auto make = reinterpret_cast<gstreamer::NewSoundSystem>(module->symbol(gstreamer::kNewSoundSystemEntry));
      std::string reason;
      system_.reset(make(&log_, audioSink_.c_str(), &reason));
      if (!system_) {
        failure_ = reason;
        log_.write("sound: " + reason + "; no sound is played");
      }
    } else {
      failure_ = "the module " + module_ + " could not be loaded";  // the module log has said so, once
    }
  }
  if (!system_) {
    // Later calls get the stored reason of the first failure.
    why = failure_;
    return nullptr;
  }
  return system_->load(uri, options, why);
}

}  // namespace quillet
