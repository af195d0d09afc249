// Synthetic keyboard and mouse events: the inbound commands Post/KeyE,
// Post/Move and Post/Clck, which type keys and move and click the mouse as
// if the user did.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "Library/ScriptValue.h"
#include "ScriptEngine/AppleEvent.h"

namespace quillet {

class SyntheticInput;
class SystemLog;
class Workspace;
struct CommandInput;

class InputEvents {
 public:
  /// The virtual key code of a key name or character; -1 when it names no key.
  using KeyCodeLookup = std::function<int(std::string_view)>;

  /// The virtual key code that stands for no key.
  static constexpr int kNoKey = 65535;

  InputEvents(SyntheticInput& input, Workspace& workspace, SystemLog& log, KeyCodeLookup keyCodeForName);

  /// Post/KeyE with a KeyEventRecord: the modifiers of "modifierkeylist"
  /// down (command, shift, control, option), the key of "keychar" or else
  /// "keycode" down and up, the modifiers up in the same order. With an
  /// "app" that names no running application nothing is posted.
  void postKeyEvent(const Record& record);
  /// Presses `buttonName` ("right", "middle", anything else the left
  /// button) at (x, y) with the modifier words found in `modifierText`,
  /// waits `pressSeconds` (bounded, see boundedPressSeconds) and releases
  /// it. Answers 0.
  int mouseClick(std::string_view buttonName, int32_t clickCount, std::string_view modifierText, float x, float y,
                 float pressSeconds);

  void handleAppleEvent_postKeyEvent(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_moveMouse(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_mouseClick(CommandInput& input, ae::AppleEvent& reply);

 private:
  SyntheticInput& input_;
  Workspace& workspace_;
  SystemLog& log_;
  KeyCodeLookup keyCodeForName_;
};

}  // namespace quillet
