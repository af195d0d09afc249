/*
 * Input that posts nothing, in two forms: a shared silent instance, and one made for a given log
 * that reports the first dropped event.
 */
#include "Platform/SyntheticInput.h"

#include <utility>

#include "Platform/SystemLog.h"

namespace quillet {

namespace {

class DroppingSyntheticInput final : public SyntheticInput {
 public:
  DroppingSyntheticInput(SystemLog* log, std::string reason) : log_(log), reason_(std::move(reason)) {}

  void postKey(int, bool, const KeyTarget&) override { drop(); }
  void movePointer(Point) override { drop(); }
  void pressButton(MouseButton, Point, int32_t, uint32_t) override { drop(); }
  void releaseButton(MouseButton, Point) override { drop(); }
  // Nothing was pressed, so nothing is held: no wait.
  void waitPressTime(double) override {}

 private:
  void drop() {
    // The flag is set before the write and never cleared, so a long run of dropped events gives
    // one line. The shared instance has no log and stays silent.
    if (log_ != nullptr && !told_) {
      told_ = true;
      log_->write("Synthetic keyboard and mouse input is not available (" + reason_ + "); the events are dropped");
    }
  }

  // Not owned: the log has to outlive this object.
  SystemLog* log_;
  std::string reason_;
  bool told_ = false;
};

}  // namespace

SyntheticInput& unavailableSyntheticInput() {
  static DroppingSyntheticInput input(nullptr, {});
  return input;
}

std::unique_ptr<SyntheticInput> makeDroppingSyntheticInput(SystemLog& log, std::string reason) {
  return std::make_unique<DroppingSyntheticInput>(&log, std::move(reason));
}

}  // namespace quillet
