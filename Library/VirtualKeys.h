// The keys of the original keyboard by their virtual key codes (0 is the key
// at the position of "a" on a US keyboard, 36 return, 49 space, 55 command),
// matched to the Linux input-event key codes of the keys at the same
// physical position, so that scripts and the key codes they store stay
// portable whatever keyboard layout is in use.
#pragma once

namespace quillet {

/// The highest virtual key code a key can have.
inline constexpr int kLastVirtualKey = 128;

/// The Linux input-event key code (the `KEY_…` numbers of the kernel's
/// input events) of the key at the position of `virtualKey`; -1 for a code
/// outside 0–128 or one that names no key. Keypad keys give the keypad's own
/// codes, command gives the left "meta" (Super) key and option the left Alt.
int evdevKeyOfVirtualKey(int virtualKey);

/// The virtual key code of the Linux key `evdevKey`; -1 when no virtual key
/// stands at its position.
int virtualKeyOfEvdevKey(int evdevKey);

}  // namespace quillet
