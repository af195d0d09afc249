/*
 * Turns a virtual key code into the text that key types with no modifier but Num Lock, using a
 * keymap xkbcommon compiles from layout names. create makes the context, the keymap and the state
 * in that order, and the finished object owns all three until its destructor. Lookups only read
 * the state, so one key never affects the next.
 */
#include "Platform/headless/NamedKeyboardLayout.h"

#include <array>
#include <xkbcommon/xkbcommon.h>

#include "Library/VirtualKeys.h"

namespace quillet::headless {

namespace {

// X and xkbcommon number keys as the kernel does, plus 8.
constexpr int kEvdevOffset = 8;

}  // namespace

std::unique_ptr<NamedKeyboardLayout> NamedKeyboardLayout::create(const std::string& layout,
                                                                 const std::string& variant) {
  // The flag keeps the XKB_DEFAULT_ environment variables from standing in for names the caller
  // left empty.
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (context == nullptr) {
    return nullptr;
  }
  // Compile errors go nowhere: an unknown layout is simply none.
  xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
  const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) {
    xkb_context_unref(context);
    return nullptr;
  }
  xkb_state* state = xkb_state_new(keymap);
  if (state == nullptr) {
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return nullptr;
  }
  const xkb_mod_index_t numLock = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_NUM);
  if (numLock != XKB_MOD_INVALID) {
    // Locked Num Lock makes keypad keys give digits instead of navigation symbols, which have no
    // character. The mask holds one bit per modifier index: index 4 gives 16.
    xkb_state_update_mask(state, 0, 0, 1u << numLock, 0, 0, 0);
  }
  return std::unique_ptr<NamedKeyboardLayout>(new NamedKeyboardLayout(context, keymap, state));
}

NamedKeyboardLayout::~NamedKeyboardLayout() {
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

std::optional<std::string> NamedKeyboardLayout::characterOfVirtualKey(int virtualKey) const {
  const int evdev = evdevKeyOfVirtualKey(virtualKey);
  if (evdev < 0) {
    return std::nullopt;
  }
  // The kernel's code 30, for example, becomes keycode 38.
  const auto keycode = static_cast<xkb_keycode_t>(evdev + kEvdevOffset);
  // Also XKB_KEY_NoSymbol when the key gives several symbols at once.
  const xkb_keysym_t symbol = xkb_state_key_get_one_sym(state_, keycode);
  if (symbol == XKB_KEY_NoSymbol) {
    return std::nullopt;
  }
  // Room for one UTF-8 character of up to four bytes and its zero; "é" gives size 3 and a string
  // of two bytes.
  std::array<char, 8> utf8{};
  const int size = xkb_keysym_to_utf8(symbol, utf8.data(), utf8.size());
  // The size counts the terminating zero; 0 is a symbol with no character.
  if (size <= 1) {
    return std::nullopt;
  }
  return std::string(utf8.data(), static_cast<size_t>(size - 1));
}

}  // namespace quillet::headless
