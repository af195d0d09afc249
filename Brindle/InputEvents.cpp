/*
 * Carries out the Post commands by posting synthetic events. A handler reads the command's record
 * or item list, fills in defaults and passes the values to postKeyEvent, to mouseClick or straight
 * to the pointer. Record keys are lowercased before a lookup, so the keys searched for are written
 * in lowercase. Pressed keys and buttons belong to a local HeldKeys or HeldButton, whose
 * destructor posts the release however the scope is left.
 */
#include "Brindle/InputEvents.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brindle/CommandChannel.h"
#include "Brindle/RunningApplicationLookup.h"
#include "Library/RecordUtilities.h"
#include "Library/TextCase.h"
#include "Library/ValueReadings.h"
#include "Platform/InputState.h"
#include "Platform/SyntheticInput.h"
#include "Platform/SystemLog.h"
#include "Platform/Workspace.h"

namespace quillet {

namespace {

/// The modifier keys of a key event, in the order they go down and come up.
struct ModifierKey {
  std::string_view name;
  int virtualKey;
};
constexpr ModifierKey kModifierKeys[] = {{"command", 55}, {"shift", 56}, {"control", 59}, {"option", 58}};

/// The modifier words of a click and their flags.
struct ModifierWord {
  std::string_view word;
  uint32_t flag;
};
constexpr ModifierWord kModifierWords[] = {{"command", kModifierCommand},
                                           {"shift", kModifierShift},
                                           {"option", kModifierOption},
                                           {"control", kModifierControl}};

/// Keys pressed for one key event, released in the order they went down
/// when the event is done, whatever happened in between.
class HeldKeys {
 public:
  HeldKeys(SyntheticInput& input, KeyTarget target) : input_(input), target_(target) {}
  ~HeldKeys() {
    for (int key : held_) {
      input_.postKey(key, false, target_);
    }
  }
  // A copy would post each release a second time.
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

  void press(int key) {
    // Noted before it is posted, so the destructor still sends the release if posting throws.
    held_.push_back(key);
    input_.postKey(key, true, target_);
  }
  /// Releases `key` now, ahead of the others.
  void release(int key) {
    // Taken off the list, or the destructor would send a second key-up.
    std::erase(held_, key);
    input_.postKey(key, false, target_);
  }

 private:
  SyntheticInput& input_;
  KeyTarget target_;
  std::vector<int> held_;
};

/// A button pressed for one click, released when the click is done.
class HeldButton {
 public:
  // Presses nothing itself; it is made right after pressButton and answers for the release alone.
  HeldButton(SyntheticInput& input, MouseButton button, Point point) : input_(input), button_(button), point_(point) {}
  ~HeldButton() { input_.releaseButton(button_, point_); }
  HeldButton(const HeldButton&) = delete;
  HeldButton& operator=(const HeldButton&) = delete;

 private:
  SyntheticInput& input_;
  MouseButton button_;
  Point point_;
};

/// A record field's text: a text as it stands, another value by its text
/// form; none when the field is absent.
std::optional<std::string> textField(const Record& record, std::string_view key) {
  const ScriptValue* value = record.find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return nameOfItem(*value);
}

// `otherwise` stands in only for an absent field; one that is present but has no number reading
// gives 0.
float realField(const Record& record, std::string_view key, float otherwise) {
  const ScriptValue* value = record.find(key);
  return value != nullptr ? realReading(*value).value_or(0) : otherwise;
}

MouseButton buttonNamed(std::string_view name) {
  if (name == "right") {
    return MouseButton::Right;
  }
  if (name == "middle") {
    return MouseButton::Middle;
  }
  return MouseButton::Left;
}

}  // namespace

InputEvents::InputEvents(SyntheticInput& input, Workspace& workspace, SystemLog& log, KeyCodeLookup keyCodeForName)
    : input_(input), workspace_(workspace), log_(log), keyCodeForName_(std::move(keyCodeForName)) {}

void InputEvents::postKeyEvent(const Record& record) {
  const Record r = lowercaseKeyDictionary(record);

  KeyTarget target = KeyTarget::systemWide();
  // An absent or empty "app" leaves the event system-wide. If several running applications match,
  // the first one gets the keys; if none does, the method leaves before anything is pressed.
  if (std::optional<std::string> app = textField(r, "app"); app && !app->empty()) {
    const std::vector<RunningApplication> found =
        runningApplicationsWithNameOrBundleIdentifier(workspace_.runningApplications(), *app);
    if (found.empty()) {
      return;
    }
    target = KeyTarget::application(found.front().processIdentifier);
  }

  // A single name stands for a list of one, as everywhere on the channel.
  List modifiers;
  if (const ScriptValue* list = r.find("modifierkeylist")) {
    modifiers = list->isList() ? *list->listIf() : List{*list};
  }
  // Entries that are not text are passed over, and names have to match exactly.
  const auto holds = [&modifiers](std::string_view name) {
    for (const ScriptValue& entry : modifiers) {
      if (const std::string* text = entry.textIf(); text && *text == name) {
        return true;
      }
    }
    return false;
  };

  // Codes beyond 16 bits name no key rather than the key of their low bits.
  int key = kNoKey;
  if (const ScriptValue* code = r.find("keycode")) {
    const int32_t value = integerReading(*code).value_or(kNoKey);
    // 0 is a valid code, so having no key needs a value of its own: 0 to 65534 pass, while -1,
    // 65535 and 65536 all become kNoKey.
    key = value >= 0 && value < kNoKey ? value : kNoKey;
  }
  // "keychar" wins over "keycode" even when it names no key; the result is then kNoKey and not the
  // code read above. An empty lookup function also counts as no key, since calling it would throw.
  if (std::optional<std::string> name = textField(r, "keychar")) {
    const int value = keyCodeForName_ ? keyCodeForName_(*name) : -1;
    key = value >= 0 && value < kNoKey ? value : kNoKey;
  }

  // With command and shift listed and key code 8, this posts 55, 56 and 8 down, then 8, 55 and 56
  // up. Without a key the modifiers alone go down and up.
  HeldKeys held(input_, target);
  for (const ModifierKey& modifier : kModifierKeys) {
    if (holds(modifier.name)) {
      held.press(modifier.virtualKey);
    }
  }
  if (key != kNoKey) {
    held.press(key);
    held.release(key);
  }
}

int InputEvents::mouseClick(std::string_view buttonName, int32_t clickCount, std::string_view modifierText, float x,
                            float y, float pressSeconds) {
  const MouseButton button = buttonNamed(buttonName);
  const std::string lower = lowercaseString(modifierText);
  uint32_t flags = 0;
  for (const ModifierWord& modifier : kModifierWords) {
    // The words are searched for inside the text, so "Command, Shift" and "shiftcommand" set the
    // same two flags.
    if (lower.find(modifier.word) != std::string::npos) {
      flags |= modifier.flag;
    }
  }
  const double seconds = boundedPressSeconds(pressSeconds);
  // Tests the time as given, because `seconds` is already bounded.
  if (pressSeconds > kLongestPressSeconds) {
    char line[128];
    std::snprintf(line, sizeof line, "Post/Clck : press time %g s cut to %g s", static_cast<double>(pressSeconds),
                  kLongestPressSeconds);
    log_.write(line);
  }
  const Point point{x, y};
  input_.pressButton(button, point, clickCount, flags);
  // Made after the press and kept through the wait, so the button comes up when the method returns
  // or the wait throws.
  const HeldButton held(input_, button, point);
  input_.waitPressTime(seconds);
  return 0;
}

void InputEvents::handleAppleEvent_postKeyEvent(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;  // Post/KeyE never replies
  if (const Record* record = input.value.recordIf()) {
    postKeyEvent(*record);
  }
}

void InputEvents::handleAppleEvent_moveMouse(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;  // Post/Move never replies
  // Exactly two items are required; an item with no number reading counts as 0.
  if (input.items.size() != 2) {
    return;
  }
  const float x = realReading(input.items[0]).value_or(0);
  const float y = realReading(input.items[1]).value_or(0);
  input_.movePointer(Point{x, y});
}

void InputEvents::handleAppleEvent_mouseClick(CommandInput& input, ae::AppleEvent& reply) {
  (void)reply;  // Post/Clck never replies
  const Record* record = input.value.recordIf();
  if (record == nullptr) {
    return;
  }
  const Record r = lowercaseKeyDictionary(*record);
  const ScriptValue* button = r.find("button");
  const std::string* buttonText = button != nullptr ? button->textIf() : nullptr;
  const ScriptValue* count = r.find("clickcount");
  // An absent count means one click, but a count with no integer reading becomes 0.
  const int32_t clickCount = count != nullptr ? integerReading(*count).value_or(0) : 1;
  // `buttonText` points into `r`, which outlives the call. A button that is absent or not text is
  // taken as left.
  mouseClick(buttonText != nullptr ? std::string_view(*buttonText) : std::string_view("left"), clickCount,
             textField(r, "modifierkeys").value_or(""), realField(r, "x", 0), realField(r, "y", 0),
             realField(r, "presssec", 0.1F));
}

}  // namespace quillet
