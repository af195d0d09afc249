// Hot keys: the ResultRecord keys "hotkeylist" and "removehotkeynamelist",
// the press of a registered combination, and the key-name lookup the host
// shares (keyNames(): "f5", "space" or a typed character to a virtual key
// code). Registrations are held by the platform's hot-key center; a name
// may hold several combinations, each running the handler "doHotKey"
// followed by the name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Library/KeyNames.h"
#include "Library/ScriptValue.h"
#include "Platform/HotKeys.h"

namespace quillet {

class HandlerCaller;
class KeyboardLayout;

class HotKeys {
 public:
  /// The key names' layout table comes from `layout` with the first lookup.
  HotKeys(HotKeyCenter& center, const KeyboardLayout& layout, HandlerCaller& handlers);
  /// Unregisters every combination registered here.
  ~HotKeys();
  HotKeys(const HotKeys&) = delete;
  HotKeys& operator=(const HotKeys&) = delete;

  /// "hotkeylist": each entry of the list in order. An entry with "enable"
  /// 0 removes its name; otherwise its key ("keychar" through the key names,
  /// winning over "keycode") and its modifiers ("modifierkeylist":
  /// command, option, control, shift) are registered under its "name".
  /// Entries without a name, a key or a modifier, and combinations the
  /// system refuses, are skipped silently.
  void registerHotKey(const ScriptValue& entries);
  /// "removehotkeynamelist": for each name, one registration with exactly
  /// that identifier is unregistered, when there is one.
  void removeHotKey(const ScriptValue& names);
  /// A registered combination was pressed: its name's handler runs on the
  /// main thread, as an event (after a handler that runs already).
  void hitHotKey(const HotKey& hotKey);
  /// Runs "doHotKey" followed by `name`, with no arguments.
  void doHotKeyWithName(const std::string& name);

  /// The key-name lookup: NSStringToKeyCode(text) is the virtual key code
  /// of a key name or character, -1 for none.
  const KeyNames& keyNames() const { return keyNames_; }

 private:
  void removeOne(std::string_view name);

  HotKeyCenter& center_;
  HandlerCaller& handlers_;
  KeyNames keyNames_;
};

}  // namespace quillet
