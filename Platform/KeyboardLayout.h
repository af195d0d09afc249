// The keyboard layout in use: which character each key types.
#pragma once

#include <optional>
#include <string>

namespace quillet {

class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  /// The character (UTF-8) the key of `virtualKey` (Library/VirtualKeys.h)
  /// types in the current layout with no modifier held and no dead key
  /// pending; keypad keys as with Num Lock on, so they give their digits.
  /// None for a key that types nothing: a modifier, a dead key, a function
  /// key, a code with no key.
  virtual std::optional<std::string> characterOfVirtualKey(int virtualKey) const = 0;
};

/// A layout in which no key types a character (only the fixed key names
/// are then known).
KeyboardLayout& noKeyboardLayout();

}  // namespace quillet
