// System-wide hot keys: key combinations that reach the host whichever
// application is in front. A registration carries an identifier, the
// combination and the action its key press sends; the center makes the
// combination system-wide and calls the action, on the main thread, each
// time the key goes down (the key going up does nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// Modifier bits of a key combination.
enum HotKeyModifier : uint32_t {
  kHotKeyCommand = 0x0100,  ///< Super (Mod4) on X11
  kHotKeyShift = 0x0200,
  kHotKeyOption = 0x0800,  ///< Alt (Mod1) on X11
  kHotKeyControl = 0x1000,
};
inline constexpr uint32_t kHotKeyModifierMask = kHotKeyCommand | kHotKeyShift | kHotKeyOption | kHotKeyControl;

/// A virtual key code (Library/VirtualKeys.h) with modifier bits.
struct KeyCombo {
  int keyCode = -1;
  uint32_t modifiers = 0;
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

class HotKey;
using HotKeyAction = std::function<void(const HotKey&)>;

/// One registration.
class HotKey {
 public:
  HotKey(std::string identifier, KeyCombo combo) : identifier_(std::move(identifier)), combo_(combo) {}
  const std::string& identifier() const { return identifier_; }
  KeyCombo keyCombo() const { return combo_; }

  /// What a key press sends, with this registration as its argument.
  HotKeyAction action;
  /// The name shown for it.
  std::string name;

 private:
  std::string identifier_;
  KeyCombo combo_;
};

class HotKeyCenter {
 public:
  virtual ~HotKeyCenter() = default;

  /// Makes the combination system-wide. Refused, leaving nothing
  /// registered: a negative key code, no modifier, a combination this
  /// center holds already, one the system refuses (another program holds
  /// it, no key has the code). Answers whether it was registered.
  bool registerHotKey(std::shared_ptr<HotKey> hotKey);
  /// The first registration whose identifier equals `identifier`.
  std::shared_ptr<HotKey> hotKeyWithIdentifier(std::string_view identifier) const;
  /// The combination no longer fires; nothing when it is not registered.
  void unregisterHotKey(const std::shared_ptr<HotKey>& hotKey);
  /// Every registration, oldest first.
  const std::vector<std::shared_ptr<HotKey>>& hotKeys() const { return hotKeys_; }

  /// The key of `combo` went down: sends the action of its registration.
  /// Answers whether one was registered.
  bool keyPressed(KeyCombo combo);

 protected:
  /// Asks the system for the combination; false when it refuses.
  virtual bool grab(KeyCombo combo) = 0;
  virtual void ungrab(KeyCombo combo) = 0;

 private:
  std::vector<std::shared_ptr<HotKey>> hotKeys_;
};

/// A center that refuses every combination, for a backend without hot keys.
HotKeyCenter& unavailableHotKeys();

}  // namespace quillet
