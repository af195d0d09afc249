// The X server's keyboard layout, read over XKB on the backend's own
// connection: a key's symbol in the current group at its first level (at
// its Num Lock level for keypad keys), turned into its character by
// xkbcommon. The group and the keycode range are read with the first key.
#pragma once

#include <optional>
#include <string>

#include "Platform/KeyboardLayout.h"

namespace quillet::desktop {

class XConnection;

class XkbKeyboardLayout final : public KeyboardLayout {
 public:
  /// `connection` is the backend's own X connection; without one no key
  /// types a character.
  explicit XkbKeyboardLayout(XConnection* connection) : connection_(connection) {}

  std::optional<std::string> characterOfVirtualKey(int virtualKey) const override;

 private:
  XConnection* connection_;
  /// Read with the first key: the table of characters is built at once.
  mutable bool read_ = false;
  mutable int minKeycode_ = 0;
  mutable int maxKeycode_ = 0;
  mutable unsigned group_ = 0;
};

}  // namespace quillet::desktop
