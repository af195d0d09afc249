/*
 * Plays nothing: a player only tracks its state, position and calls, and the test moves it on
 * through reachEnd. load checks that the URI names a regular file before making a player, and each
 * player lists itself with its SimSound for as long as it lives.
 */
#include "Platform/sim/SimSound.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace quillet::sim {

namespace {

// The path of a file URI, its %XX escapes undone.
std::string pathOfFileUri(std::string_view uri) {
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    // Both digits must lie inside the string, so "%20" becomes a space while a "%2" at the end
    // stays as written.
    if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
      path += static_cast<char>(std::stoi(std::string(uri.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

}  // namespace

SimSoundPlayer::SimSoundPlayer(SimSound& owner, std::string soundUri, const SoundOptions& options)
    : uri(std::move(soundUri)), owner_(owner), options_(options) {
  // The list holds plain pointers that the destructor takes out again, so the SimSound must
  // outlive its players.
  owner_.players.push_back(this);
}

SimSoundPlayer::~SimSoundPlayer() { std::erase(owner_.players, this); }

void SimSoundPlayer::play() {
  calls.emplace_back("play");
  state = State::Playing;
}

void SimSoundPlayer::pause() {
  calls.emplace_back("pause");
  if (state == State::Playing) {
    state = State::Paused;
  }
}

void SimSoundPlayer::resume() {
  calls.emplace_back("resume");
  // Only a paused player resumes; after stop() the call is recorded but changes nothing.
  if (state == State::Paused) {
    state = State::Playing;
  }
}

void SimSoundPlayer::stop() {
  calls.emplace_back("stop");
  state = State::Stopped;
  position = 0;
}

void SimSoundPlayer::setVolume(double volume) { options_.volume = std::clamp(volume, 0.0, 1.0); }

void SimSoundPlayer::reachEnd() {
  if (state != State::Playing) {
    return;
  }
  position = 0;
  // A looping player stays Playing and its finished callback doesn't run.
  if (options_.loops) {
    return;
  }
  state = State::Stopped;
  if (finished_) {
    // The callback may destroy this player.
    std::function<void()> finished = finished_;
    // Calling the local copy keeps the function alive if the player goes; no member may be touched
    // after this.
    finished();
  }
}

std::unique_ptr<SoundPlayer> SimSound::load(const std::string& uri, const SoundOptions& options, std::string& why) {
  constexpr std::string_view kFileScheme = "file://";
  if (uri.rfind(kFileScheme, 0) != 0) {
    why = "not a file";
    return nullptr;
  }
  struct stat info {};
  if (::stat(pathOfFileUri(std::string_view(uri).substr(kFileScheme.size())).c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    why = "no such file";
    return nullptr;
  }
  if (undecodable.contains(uri)) {
    why = "not a sound";
    return nullptr;
  }
  // Failed loads returned earlier and aren't counted.
  ++loads;
  return std::make_unique<SimSoundPlayer>(*this, uri, options);
}

SimSoundPlayer* SimSound::player(const std::string& uri) const {
  // Of several players with the same URI, the oldest alive is found.
  auto found = std::find_if(players.begin(), players.end(), [&](SimSoundPlayer* p) { return p->uri == uri; });
  return found != players.end() ? *found : nullptr;
}

}  // namespace quillet::sim
