// The menus built last, most recently used first, each kept with the lines
// of the MenuText list it was built from.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Library/ScriptValue.h"

namespace quillet {

class Menu;

/// A MenuText list's lines as the menu builder reads them: texts as they
/// stand, other values by their text form. Two lists with the same lines in
/// the same order build the same menu, so they are one key; any other pair,
/// even one whose lines join to the same text, is two keys.
class MenuKey {
 public:
  /// The hash of the list's lines, in one pass without copying a text:
  /// each line's hash mixed in order, then the number of lines.
  static size_t hashOf(const List& menuText);

  MenuKey() = default;
  /// The key of a list whose hash is already known (`hashOf`).
  MenuKey(const List& menuText, size_t hash);

  size_t hash() const { return hash_; }
  const std::vector<std::string>& lines() const { return lines_; }
  /// Whether `menuText`, of hash `hash`, has these lines: the hash decides
  /// at once when it differs, the lines item by item when it matches.
  bool matches(const List& menuText, size_t hash) const;

 private:
  std::vector<std::string> lines_;
  size_t hash_ = 0;
};

class MenuCache {
 public:
  struct Entry {
    MenuKey key;
    std::shared_ptr<Menu> menu;
  };
  static constexpr size_t kCapacity = 4;

  /// The menu cached for the lines of `menuText` (of hash `hash`, see
  /// MenuKey::hashOf), moved to the front; none when absent.
  std::shared_ptr<Menu> find(const List& menuText, size_t hash);
  std::shared_ptr<Menu> find(const List& menuText) { return find(menuText, MenuKey::hashOf(menuText)); }
  /// Puts the menu at the front under the lines of `menuText`, replacing an
  /// entry of the same lines; the oldest entry goes beyond the capacity.
  void add(const List& menuText, size_t hash, std::shared_ptr<Menu> menu);
  void add(const List& menuText, std::shared_ptr<Menu> menu) {
    add(menuText, MenuKey::hashOf(menuText), std::move(menu));
  }
  /// The entries, most recently used first.
  const std::vector<Entry>& entries() const { return entries_; }
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace quillet
