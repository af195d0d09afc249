/*
 * Keeps the list of registered hot keys in step with what the system has granted, and routes each
 * key press to the matching action. A backend supplies grab and ungrab; a combination enters the
 * list only after grab succeeds and is ungrabbed once it leaves.
 */
#include "Platform/HotKeys.h"

#include <algorithm>

#include "Platform/KeyboardLayout.h"

namespace quillet {

bool HotKeyCenter::registerHotKey(std::shared_ptr<HotKey> hotKey) {
  if (!hotKey) {
    return false;
  }
  const KeyCombo combo = hotKey->keyCombo();
  // Bits outside the mask don't count as a modifier: 0x0400 & 0x1B00 is 0, so that combination is
  // refused.
  if (combo.keyCode < 0 || (combo.modifiers & kHotKeyModifierMask) == 0) {
    return false;
  }
  const bool held = std::any_of(hotKeys_.begin(), hotKeys_.end(),
                                [&](const std::shared_ptr<HotKey>& known) { return known->keyCombo() == combo; });
  // The duplicate test comes first, so grab is never asked for a combination already in the list.
  if (held || !grab(combo)) {
    return false;
  }
  hotKeys_.push_back(std::move(hotKey));
  return true;
}

std::shared_ptr<HotKey> HotKeyCenter::hotKeyWithIdentifier(std::string_view identifier) const {
  for (const auto& hotKey : hotKeys_) {
    if (hotKey->identifier() == identifier) {
      return hotKey;
    }
  }
  return nullptr;
}

void HotKeyCenter::unregisterHotKey(const std::shared_ptr<HotKey>& hotKey) {
  auto found = std::find(hotKeys_.begin(), hotKeys_.end(), hotKey);
  if (found == hotKeys_.end()) {
    return;
  }
  // Copied before the erase, which invalidates `found` and may free the hot key.
  const KeyCombo combo = (*found)->keyCombo();
  hotKeys_.erase(found);
  ungrab(combo);
}

bool HotKeyCenter::keyPressed(KeyCombo combo) {
  for (const auto& hotKey : hotKeys_) {
    if (hotKey->keyCombo() == combo) {
      // The action may unregister it, or every hot key.
      const std::shared_ptr<HotKey> pressed = hotKey;
      if (pressed->action) {
        // Running a copy lets the action replace or clear its own `action` member while it
        // executes.
        const HotKeyAction action = pressed->action;
        action(*pressed);
      }
      // Returning here also keeps the loop off iterators the action may have invalidated.
      return true;
    }
  }
  return false;
}

namespace {

class UnavailableHotKeys final : public HotKeyCenter {
 protected:
  // Refusing here makes every registerHotKey call answer false, so the list stays empty.
  bool grab(KeyCombo) override { return false; }
  void ungrab(KeyCombo) override {}
};

class NoKeyboardLayout final : public KeyboardLayout {
 public:
  std::optional<std::string> characterOfVirtualKey(int) const override { return std::nullopt; }
};

}  // namespace

HotKeyCenter& unavailableHotKeys() {
  static UnavailableHotKeys hotKeys;
  return hotKeys;
}

KeyboardLayout& noKeyboardLayout() {
  static NoKeyboardLayout layout;
  return layout;
}

}  // namespace quillet
