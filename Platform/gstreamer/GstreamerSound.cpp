// Sound players over GStreamer's playbin, built as a module of its own so
// that GStreamer is loaded and initialised with the first sound. Each player
// owns one playbin while it is in use; a stopped or finished one drops its
// pipeline and keeps only its URI and options, and at most
// kMaxLivePipelines pipelines are alive at once. Bus messages arrive through
// a watch on the main loop.
#include <algorithm>
#include <cstdint>
#include <gst/gst.h>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "Platform/SystemLog.h"
#include "Platform/gstreamer/GstreamerPart.h"

namespace quillet::gstreamer {

namespace {

// playbin's flags: audio only (a cover picture in a file needs no video
// sink), with its own volume element.
constexpr guint kPlayFlagAudio = 0x2;
constexpr guint kPlayFlagSoftVolume = 0x10;

std::string messageText(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

class GstSoundSystem;

class GstSoundPlayer final : public SoundPlayer {
 public:
  GstSoundPlayer(GstSoundSystem& system, std::string uri, const SoundOptions& options)
      : system_(system), uri_(std::move(uri)), options_(options) {}
  ~GstSoundPlayer() override;
  GstSoundPlayer(const GstSoundPlayer&) = delete;
  GstSoundPlayer& operator=(const GstSoundPlayer&) = delete;

  /// Makes the pipeline and prerolls it to PAUSED within the bound; false
  /// with the reason when it fails within it.
  bool activate(std::string& why);
  /// Gives up the pipeline: back to the beginning, not playing.
  void drop();
  bool live() const { return pipeline_ != nullptr; }

  void play() override;
  void pause() override;
  void resume() override;
  void stop() override;
  bool isPlaying() const override { return playing_; }
  double currentTime() const override;
  void setCurrentTime(double seconds) override;
  void setVolume(double volume) override;
  void setLoops(bool loops) override { options_.loops = loops; }
  const SoundOptions& options() const override { return options_; }
  void onFinished(std::function<void()> finished) override { finished_ = std::move(finished); }

 private:
  static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  bool handle(GstMessage* message);
  /// Brings the pipeline back for a command; a failure is logged.
  bool ensureLive();
  void finish();

  GstSoundSystem& system_;
  std::string uri_;
  SoundOptions options_;
  GstElement* pipeline_ = nullptr;
  bool watching_ = false;
  bool playing_ = false;
  bool paused_ = false;
  // Where a seek went, answered while the pipeline cannot answer a
  // position query yet (just after a seek).
  gint64 lastSeek_ = 0;
  std::function<void()> finished_;
};

class GstSoundSystem final : public SoundSystem {
 public:
  GstSoundSystem(SystemLog* log, std::string audioSink) : log_(log), audioSink_(std::move(audioSink)) {}

  std::unique_ptr<SoundPlayer> load(const std::string& uri, const SoundOptions& options, std::string& why) override {
    auto player = std::make_unique<GstSoundPlayer>(*this, uri, options);
    if (!player->activate(why)) {
      return nullptr;
    }
    return player;
  }

  void write(const std::string& line) {
    if (log_ != nullptr) {
      log_->write(line);
    }
  }

  /// The sink for a new pipeline; null for playbin's default.
  GstElement* makeSink(std::string& why) const {
    if (audioSink_.empty()) {
      return nullptr;
    }
    GError* error = nullptr;
    GstElement* sink = gst_parse_bin_from_description(audioSink_.c_str(), TRUE, &error);
    if (sink == nullptr) {
      why = "the audio sink \"" + audioSink_ + "\" does not parse: " + messageText(error);
    }
    g_clear_error(&error);
    return sink;
  }
  bool hasCustomSink() const { return !audioSink_.empty(); }

  /// `player` is about to hold a pipeline: it becomes the most recently
  /// used, and the least recently used one beyond the bound gives its up,
  /// one that is not playing first.
  void makeRoom(GstSoundPlayer* player) {
    live_.remove(player);
    while (live_.size() >= kMaxLivePipelines) {
      auto idle = std::find_if(live_.begin(), live_.end(), [](GstSoundPlayer* p) { return !p->isPlaying(); });
      GstSoundPlayer* victim = idle != live_.end() ? *idle : live_.front();
      if (victim->isPlaying()) {
        write("sound: more than " + std::to_string(kMaxLivePipelines) + " sounds at once; the oldest is stopped");
      }
      victim->drop();  // removes it from live_
    }
    live_.push_back(player);
  }
  void touch(GstSoundPlayer* player) {
    auto found = std::find(live_.begin(), live_.end(), player);
    if (found != live_.end()) {
      live_.splice(live_.end(), live_, found);
    }
  }
  void forget(GstSoundPlayer* player) { live_.remove(player); }

 private:
  SystemLog* log_;
  std::string audioSink_;
  std::list<GstSoundPlayer*> live_;
};

GstSoundPlayer::~GstSoundPlayer() { drop(); }

bool GstSoundPlayer::activate(std::string& why) {
  if (pipeline_ != nullptr) {
    system_.touch(this);
    return true;
  }
  GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
  if (pipeline == nullptr) {
    why = "GStreamer has no playbin (gstreamer1.0-plugins-base is missing)";
    return false;
  }
  gst_object_ref_sink(pipeline);
  if (system_.hasCustomSink()) {
    GstElement* sink = system_.makeSink(why);
    if (sink == nullptr) {
      gst_object_unref(pipeline);
      return false;
    }
    g_object_set(pipeline, "audio-sink", sink, nullptr);
  }
  g_object_set(pipeline, "uri", uri_.c_str(), "flags", kPlayFlagAudio | kPlayFlagSoftVolume, "volume",
               std::clamp(options_.volume, 0.0, 1.0), nullptr);

  // Preroll with the bus read directly: the main loop does not run here.
  GstBus* bus = gst_element_get_bus(pipeline);
  const GstStateChangeReturn change = gst_element_set_state(pipeline, GST_STATE_PAUSED);
  bool failed = change == GST_STATE_CHANGE_FAILURE;
  if (change == GST_STATE_CHANGE_ASYNC || failed) {
    const gint64 deadline = g_get_monotonic_time() + gint64{kPrerollMilliseconds} * 1000;
    while (true) {
      const gint64 left = deadline - g_get_monotonic_time();
      GstMessage* message =
          gst_bus_timed_pop_filtered(bus, left > 0 && !failed ? static_cast<GstClockTime>(left) * 1000 : 0,
                                     static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE));
      if (message == nullptr) {
        break;  // still prerolling: it loads, later errors are logged
      }
      const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
      if (error) {
        GError* gerror = nullptr;
        gst_message_parse_error(message, &gerror, nullptr);
        why = messageText(gerror);
        failed = true;
      }
      const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline);
      gst_message_unref(message);
      if (error || fromPipeline) {
        break;
      }
    }
  }
  if (failed) {
    if (why.empty()) {
      why = "it cannot be played";
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return false;
  }
  system_.makeRoom(this);
  pipeline_ = pipeline;
  gst_bus_add_watch(bus, &GstSoundPlayer::onBusMessage, this);
  watching_ = true;
  gst_object_unref(bus);
  lastSeek_ = 0;
  return true;
}

void GstSoundPlayer::drop() {
  playing_ = false;
  paused_ = false;
  lastSeek_ = 0;
  if (pipeline_ == nullptr) {
    return;
  }
  system_.forget(this);
  if (watching_) {
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    watching_ = false;
  }
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
}

bool GstSoundPlayer::ensureLive() {
  std::string why;
  if (activate(why)) {
    return true;
  }
  system_.write("sound: " + uri_ + " cannot be played again: " + why);
  return false;
}

void GstSoundPlayer::play() {
  if (playing_ || !ensureLive()) {
    return;
  }
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  playing_ = true;
  paused_ = false;
}

void GstSoundPlayer::pause() {
  if (!playing_) {
    return;
  }
  system_.touch(this);
  gst_element_set_state(pipeline_, GST_STATE_PAUSED);
  playing_ = false;
  paused_ = true;
}

void GstSoundPlayer::resume() {
  if (!paused_ || !ensureLive()) {
    return;
  }
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  playing_ = true;
  paused_ = false;
}

void GstSoundPlayer::stop() {
  // A player that is stopped already (one just loaded, prerolled at its
  // beginning) keeps its pipeline for the play that follows.
  if (playing_ || paused_) {
    drop();
  }
}

double GstSoundPlayer::currentTime() const {
  if (pipeline_ == nullptr) {
    return 0;
  }
  gint64 position = -1;
  if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position) || position < 0) {
    position = lastSeek_;
  }
  return static_cast<double>(position) / GST_SECOND;
}

void GstSoundPlayer::setCurrentTime(double seconds) {
  // A stopped player keeps its place only while it holds a pipeline: it
  // comes back paused at the new position.
  const bool wasStopped = !playing_ && !paused_;
  if (!ensureLive()) {
    return;
  }
  if (wasStopped) {
    paused_ = true;
  }
  const double clamped = std::clamp(seconds, 0.0, 1.0e9);
  lastSeek_ = static_cast<gint64>(clamped * GST_SECOND);
  gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), lastSeek_);
}

void GstSoundPlayer::setVolume(double volume) {
  options_.volume = std::clamp(volume, 0.0, 1.0);
  if (pipeline_ != nullptr) {
    g_object_set(pipeline_, "volume", options_.volume, nullptr);
  }
}

void GstSoundPlayer::finish() {
  drop();
  if (finished_) {
    // The callback may destroy this player: nothing of it is used after.
    std::function<void()> finished = finished_;
    finished();
  }
}

gboolean GstSoundPlayer::onBusMessage(GstBus*, GstMessage* message, gpointer self) {
  return static_cast<GstSoundPlayer*>(self)->handle(message) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool GstSoundPlayer::handle(GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      if (options_.loops && playing_) {
        lastSeek_ = 0;
        gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
        return true;
      }
      watching_ = false;  // the watch goes with this answer
      finish();
      return false;
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      system_.write("sound: " + uri_ + " stopped: " + messageText(error));
      // An error ends playback as the end of the sound does.
      watching_ = false;
      finish();
      return false;
    }
    default:
      return true;
  }
}

}  // namespace

}  // namespace quillet::gstreamer

extern "C" QUILLET_SOUND_EXPORT quillet::SoundSystem* quillet_new_sound_system(quillet::SystemLog* log,
                                                                               const char* audioSink,
                                                                               std::string* why) {
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    if (why != nullptr) {
      *why = "GStreamer cannot start: " + quillet::gstreamer::messageText(error);
    }
    return nullptr;
  }
  return new quillet::gstreamer::GstSoundSystem(log, audioSink != nullptr ? audioSink : "");
}
