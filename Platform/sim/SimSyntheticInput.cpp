/*
 * Formats each key, pointer and wait call as one line and appends it to events, so the lines stand
 * in call order. Coordinates and seconds share one number format. Nothing is paired or checked: a
 * release without a press is written as it comes.
 */
#include "Platform/sim/SimSyntheticInput.h"

#include <cstdio>

namespace quillet::sim {

namespace {

std::string number(double value) {
  char buffer[64];
  // Six significant digits, no trailing zeros: 10.0 gives "10", but 1234567 gives "1.23457e+06",
  // so finer differences are lost.
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

std::string pointText(Point point) { return number(point.x) + "," + number(point.y); }

const char* buttonName(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "left";
    case MouseButton::Right:
      return "right";
    case MouseButton::Middle:
      return "middle";
  }
  // A value that matches no case is written as left.
  return "left";
}

}  // namespace

void SimSyntheticInput::postKey(int virtualKey, bool down, const KeyTarget& target) {
  std::string line = std::string(down ? "key down " : "key up ") + std::to_string(virtualKey);
  if (target.processIdentifier) {
    line += " to " + std::to_string(*target.processIdentifier);
  }
  events.push_back(std::move(line));
}

void SimSyntheticInput::movePointer(Point point) { events.push_back("move " + pointText(point)); }

void SimSyntheticInput::pressButton(MouseButton button, Point point, int32_t clickCount, uint32_t modifierFlags) {
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%x", modifierFlags);
  events.push_back(std::string("press ") + buttonName(button) + " " + pointText(point) + " count " +
                   std::to_string(clickCount) + " flags " + flags);
}

void SimSyntheticInput::releaseButton(MouseButton button, Point point) {
  events.push_back(std::string("release ") + buttonName(button) + " " + pointText(point));
}

void SimSyntheticInput::waitPressTime(double seconds) { events.push_back("wait " + number(seconds)); }

}  // namespace quillet::sim
