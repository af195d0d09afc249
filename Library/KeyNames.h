// Key names: a key's name ("f5", "space", "pageup") or a character it types
// ("a", "/") turned into its virtual key code. Two tables answer: the fixed
// names, and the characters of the keyboard layout that was current when the
// table was first needed, each to the key that types it without modifiers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillet {

/// The character `virtualKey` types with no modifier held (keypad keys as
/// with Num Lock on), in the current layout; none for a key that types
/// nothing (a modifier, a dead key, a code with no key).
using KeyTranslator = std::function<std::optional<std::string>(int virtualKey)>;

/// A hash that finds std::string keys by std::string_view.
struct KeyTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using KeyCodeTable = std::unordered_map<std::string, int, KeyTextHash, std::equal_to<>>;

/// The fixed names and characters, lower case, to their virtual key codes
/// (47 rows; the punctuation rows are keys of a Japanese keyboard).
const KeyCodeTable& keyNameToKeyCodeDic();

/// The layout table: every virtual key code from 0 to 128 in increasing
/// order, each character `translator` gives mapped to its code, a later
/// code replacing an earlier one with the same character (so a character
/// that several keys type maps to the highest of their codes).
KeyCodeTable buildNSStringToKeyCodeDic(const KeyTranslator& translator);

/// The key-name lookup of one process: the layout table is built from the
/// translator on the first lookup and never again.
class KeyNames {
 public:
  explicit KeyNames(KeyTranslator translator) : translator_(std::move(translator)) {}

  /// The virtual key code `text` names: its lower-case form among the fixed
  /// names first, then the text unchanged among the layout's characters (so
  /// an upper-case letter is not found); -1 when neither has it.
  int NSStringToKeyCode(std::string_view text) const;

  /// The layout table, built now if it was not yet.
  const KeyCodeTable& NSStringToKeyCodeDic() const;

 private:
  KeyTranslator translator_;
  mutable std::optional<KeyCodeTable> layout_;
};

}  // namespace quillet
