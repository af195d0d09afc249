// Play/Snd_ of a short file until it plays (its position moves), through
// the host's sound subsystem and the GStreamer module on a fake sink that
// keeps real time, beside the floor: a bare playbin taken to PLAYING in the
// same program. Also the process's resident memory before and after the
// first sound (VmRSS from /proc/self/status, Private_Dirty from
// /proc/self/smaps_rollup).
// Usage: quillet_sound_bench   (prints medians of 5 and their ratio)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gst/gst.h>
#include <string>
#include <vector>

#include "Brindle/Sound.h"
#include "Library/FileURL.h"
#include "Platform/Sound.h"
#include "Platform/SystemLog.h"
#include "Platform/glib/LazySound.h"
#include "Platform/memory/PlistBundle.h"
#include "bench/BenchFigures.h"
#include "tests/support/TestSounds.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRepetitions = 5;

class PrintingLog final : public quillet::SystemLog {
 public:
  void write(std::string_view line) override { std::fprintf(stderr, "log: %.*s\n", int(line.size()), line.data()); }
};

// A figure in kB from a "Key:   N kB" line of a /proc file.
long kilobytes(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Runs the default main context until `done` or two seconds.
template <typename Done>
bool pumpUntil(Done done) {
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (Clock::now() > end) {
      return false;
    }
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(200);
  }
  return true;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using quillet::bench::median;

// A bare playbin on the same file and sink, to PLAYING and a moving position.
double floorRun(const std::string& uri) {
  const auto start = Clock::now();
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = gst_parse_bin_from_description("fakesink sync=true", TRUE, nullptr);
  g_object_set(playbin, "uri", uri.c_str(), "audio-sink", sink, "flags", 0x2 | 0x10, nullptr);
  gst_element_set_state(playbin, GST_STATE_PLAYING);
  pumpUntil([&] {
    gint64 position = -1;
    return gst_element_query_position(playbin, GST_FORMAT_TIME, &position) && position > 0;
  });
  const double ms = millisecondsSince(start);
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(playbin);
  return ms;
}

}  // namespace

int main() {
  setenv("GST_REGISTRY", QUILLET_GST_REGISTRY, 0);
  char folderTemplate[] = "/tmp/quillet-sound-bench-XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  std::vector<std::string> files;
  for (int i = 0; i <= kRepetitions; ++i) {
    files.push_back(folder + "/tone" + std::to_string(i) + ".wav");
    std::ofstream(files.back(), std::ios::binary) << quillet::test::toneWav(0.3);
  }

  PrintingLog log;
  quillet::memory::PlistBundle bundle(folder + "/None.app");
  quillet::LazySound system(log, "quillet_gstreamer", "fakesink sync=true");
  quillet::Sound sound(system, bundle, log);
  auto playing = [&](const std::string& name) {
    quillet::SoundPlayer* player = sound.playerFor(name);
    return player != nullptr && player->currentTime() > 0;
  };

  const long rssBefore = kilobytes("/proc/self/status", "VmRSS");
  const long dirtyBefore = kilobytes("/proc/self/smaps_rollup", "Private_Dirty");
  auto start = Clock::now();
  if (!sound.playSound(quillet::Record{{quillet::RecordKey("sound"), files[0]}}) ||
      !pumpUntil([&] { return playing(files[0]); })) {
    std::fprintf(stderr, "the first sound did not play\n");
    return 1;
  }
  const double first = millisecondsSince(start);
  const long rssAfter = kilobytes("/proc/self/status", "VmRSS");
  const long dirtyAfter = kilobytes("/proc/self/smaps_rollup", "Private_Dirty");

  std::vector<double> host;
  std::vector<double> floor;
  for (int i = 1; i <= kRepetitions; ++i) {
    start = Clock::now();
    sound.playSound(quillet::Record{{quillet::RecordKey("sound"), files[i]}});
    pumpUntil([&] { return playing(files[i]); });
    host.push_back(millisecondsSince(start));
    floor.push_back(floorRun(quillet::fileURLStringFromPath(files[i], false)));
  }
  const double hostMedian = median(host);
  const double floorMedian = median(floor);
  std::printf("first Play/Snd_ to playing (GStreamer loaded and initialised): %.2f ms\n", first);
  std::printf("Play/Snd_ of a new short file to playing: median of %d %.2f ms\n", kRepetitions, hostMedian);
  std::printf("floor, a bare playbin to playing:          median of %d %.2f ms\n", kRepetitions, floorMedian);
  std::printf("ratio to the floor: %.2f\n", hostMedian / floorMedian);
  std::printf("VmRSS before the first sound %ld kB, after %ld kB (+%ld kB)\n", rssBefore, rssAfter,
              rssAfter - rssBefore);
  std::printf("Private_Dirty before the first sound %ld kB, after %ld kB (+%ld kB)\n", dirtyBefore, dirtyAfter,
              dirtyAfter - dirtyBefore);
  for (const std::string& file : files) {
    std::remove(file.c_str());
  }
  std::remove(folder.c_str());
  return 0;
}
