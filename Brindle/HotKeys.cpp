/*
 * Turns script records into key combinations registered with the platform's hot-key center, and
 * turns a press back into a script handler call. No list of registrations is kept here: the center
 * holds them, so removal and teardown ask it. A press runs the registered action, which queues
 * work at the event gate; that work calls the handler.
 */
#include "Brindle/HotKeys.h"

#include <utility>

#include "Brindle/HandlerCaller.h"
#include "Library/RecordUtilities.h"
#include "Library/TextCase.h"
#include "Library/ValueReadings.h"
#include "Platform/KeyboardLayout.h"

namespace quillet {

namespace {

/// The modifier bits of the names in `value` (a list of texts).
uint32_t modifierMaskOf(const ScriptValue* value) {
  // A missing or non-list value gives 0. Case is ignored and unknown words add no bit, so
  // "Command", "shift" and "foo" give kHotKeyCommand | kHotKeyShift.
  const List* list = value != nullptr ? value->listIf() : nullptr;
  if (list == nullptr) {
    return 0;
  }
  uint32_t mask = 0;
  for (const ScriptValue& item : *list) {
    const std::string* text = item.textIf();
    if (text == nullptr) {
      continue;
    }
    const std::string word = lowercaseString(*text);
    if (word == "command") {
      mask |= kHotKeyCommand;
    } else if (word == "shift") {
      mask |= kHotKeyShift;
    } else if (word == "option") {
      mask |= kHotKeyOption;
    } else if (word == "control") {
      mask |= kHotKeyControl;
    }
  }
  return mask;
}

}  // namespace

// The lookup function keeps a reference to layout and is first used after construction, so layout
// must outlive this object.
HotKeys::HotKeys(HotKeyCenter& center, const KeyboardLayout& layout, HandlerCaller& handlers)
    : center_(center),
      handlers_(handlers),
      keyNames_([&layout](int virtualKey) { return layout.characterOfVirtualKey(virtualKey); }) {}

HotKeys::~HotKeys() {
  // The actions point here, and the center outlives this object.
  const auto registered = center_.hotKeys();
  for (const auto& hotKey : registered) {
    center_.unregisterHotKey(hotKey);
  }
}

void HotKeys::registerHotKey(const ScriptValue& entries) {
  const List* list = entries.listIf();
  if (list == nullptr) {
    return;
  }
  for (const ScriptValue& item : *list) {
    const Record* given = item.recordIf();
    if (given == nullptr) {
      continue;
    }
    const Record entry = lowercaseKeyDictionary(*given);
    const ScriptValue* nameValue = entry.find("name");
    const std::string* name = nameValue != nullptr ? nameValue->textIf() : nullptr;
    // Only a readable 0 removes; an unreadable or other value goes on to registration. With 0 and
    // no text name, the entry is just skipped.
    if (const ScriptValue* enable = entry.find("enable")) {
      if (std::optional<int32_t> on = integerReading(*enable); on && *on == 0) {
        if (name != nullptr) {
          removeOne(*name);
        }
        continue;
      }
    }
    int keyCode = -1;
    if (const ScriptValue* code = entry.find("keycode")) {
      keyCode = integerReading(*code).value_or(-1);
    }
    // A "keychar" that is present replaces "keycode" even when it gives no key: keycode 3 with a
    // non-text keychar ends as -1 and is skipped. Code 0 passes the check below.
    if (const ScriptValue* character = entry.find("keychar")) {
      const std::string* text = character->textIf();
      keyCode = text != nullptr ? keyNames_.NSStringToKeyCode(*text) : -1;
    }
    const uint32_t modifiers = modifierMaskOf(entry.find("modifierkeylist"));
    if (name == nullptr || keyCode < 0) {
      continue;
    }
    auto hotKey = std::make_shared<HotKey>(*name, KeyCombo{keyCode, modifiers});
    hotKey->action = [this](const HotKey& pressed) { hitHotKey(pressed); };
    hotKey->name = *name;
    center_.registerHotKey(std::move(hotKey));
  }
}

void HotKeys::removeHotKey(const ScriptValue& names) {
  const List* list = names.listIf();
  if (list == nullptr) {
    return;
  }
  for (const ScriptValue& item : *list) {
    if (const std::string* name = item.textIf()) {
      removeOne(*name);
    }
  }
}

void HotKeys::removeOne(std::string_view name) {
  if (std::shared_ptr<HotKey> hotKey = center_.hotKeyWithIdentifier(name)) {
    center_.unregisterHotKey(hotKey);
  }
}

void HotKeys::hitHotKey(const HotKey& hotKey) {
  // The name is copied because the work may wait at the gate until after this hot key is
  // unregistered.
  handlers_.submitEvent([this, name = hotKey.name] { doHotKeyWithName(name); });
}

void HotKeys::doHotKeyWithName(const std::string& name) { handlers_.doAppleScriptWithFunction("doHotKey" + name, {}); }

}  // namespace quillet
