// The menus built last, most recently used first, each kept with the key of
// the MenuText it was built from.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

class Menu;

class MenuCache {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<Menu>>;
  static constexpr size_t kCapacity = 4;

  /// The menu cached under the key, moved to the front; none when absent.
  std::shared_ptr<Menu> find(const std::string& key);
  /// Puts the menu at the front under the key, replacing an entry of the
  /// same key; the oldest entry goes beyond the capacity.
  void add(std::string key, std::shared_ptr<Menu> menu);
  /// The entries, most recently used first.
  const std::vector<Entry>& entries() const { return entries_; }
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace quillet
