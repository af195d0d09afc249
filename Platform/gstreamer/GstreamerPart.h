// What the GStreamer module hands the backends: its sound system. The
// module (GstreamerSound.cpp, over playbin) is loaded with the first sound,
// so a utility that plays none maps no GStreamer library and never
// initialises it.
#pragma once

#include <string>

#include "Platform/Sound.h"

namespace quillet::gstreamer {

inline constexpr const char* kGstreamerModule = "quillet_gstreamer";

/// The module's entry: a new sound system, which the caller deletes, or
/// null with the reason in `why` (GStreamer cannot start, the audio sink
/// does not parse). `log` takes the lines about sounds that fail while
/// playing. `audioSink` is a pipeline description of the sink every player
/// uses ("fakesink sync=true"); empty for the desktop's default sink.
using NewSoundSystem = SoundSystem* (*)(SystemLog* log, const char* audioSink, std::string* why);
inline constexpr const char* kNewSoundSystemEntry = "quillet_new_sound_system";

/// At most this many players hold a pipeline at once; the least recently
/// used one gives its up beyond that.
inline constexpr size_t kMaxLivePipelines = 16;
/// A sound that has not prerolled in this time loads all the same and
/// reports later errors in the log.
inline constexpr int kPrerollMilliseconds = 500;

}  // namespace quillet::gstreamer
