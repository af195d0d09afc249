// A keyboard layout compiled by xkbcommon from its names ("us", "de",
// "fr", "jp"), with no display server: the headless backend types with a US
// layout, and tests check other layouts with it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/KeyboardLayout.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace quillet::headless {

class NamedKeyboardLayout final : public KeyboardLayout {
 public:
  /// The layout `layout` (with `variant`) of the evdev rules on a pc105
  /// keyboard; none when xkbcommon cannot compile it (no keyboard data on
  /// the machine, an unknown name).
  static std::unique_ptr<NamedKeyboardLayout> create(const std::string& layout, const std::string& variant = "");
  ~NamedKeyboardLayout() override;
  NamedKeyboardLayout(const NamedKeyboardLayout&) = delete;
  NamedKeyboardLayout& operator=(const NamedKeyboardLayout&) = delete;

  std::optional<std::string> characterOfVirtualKey(int virtualKey) const override;

 private:
  NamedKeyboardLayout(xkb_context* context, xkb_keymap* keymap, xkb_state* state)
      : context_(context), keymap_(keymap), state_(state) {}

  xkb_context* context_;
  xkb_keymap* keymap_;
  /// No modifier but Num Lock, locked.
  xkb_state* state_;
};

}  // namespace quillet::headless
