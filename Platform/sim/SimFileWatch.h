// A FileChangeWatch that a test drives: it reports a change when the test
// says there was one, so the host's fallbacks can be tried on purpose.
#pragma once

#include <memory>
#include <utility>

#include "Platform/FileChanges.h"

namespace quillet::sim {

struct SimFileWatchState {
  /// Set by the test; taken (and cleared) by the next takeChange.
  bool changed = false;
  /// Set by the test: the watch reports nothing more.
  bool lost = false;
  /// How many times the host asked.
  int takes = 0;
};

class SimFileWatch final : public FileChangeWatch {
 public:
  explicit SimFileWatch(std::shared_ptr<SimFileWatchState> state) : state_(std::move(state)) {}

  bool takeChange() override {
    ++state_->takes;
    const bool changed = state_->changed;
    state_->changed = false;
    return changed;
  }
  bool isLost() const override { return state_->lost; }

 private:
  std::shared_ptr<SimFileWatchState> state_;
};

}  // namespace quillet::sim
