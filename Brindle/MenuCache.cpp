#include "Brindle/MenuCache.h"

#include <algorithm>

namespace quillet {

std::shared_ptr<Menu> MenuCache::find(const std::string& key) {
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.first == key; });
  if (found == entries_.end()) {
    return nullptr;
  }
  std::rotate(entries_.begin(), found, found + 1);
  return entries_.front().second;
}

void MenuCache::add(std::string key, std::shared_ptr<Menu> menu) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.first == key; });
  entries_.insert(entries_.begin(), Entry(std::move(key), std::move(menu)));
  if (entries_.size() > kCapacity) {
    entries_.resize(kCapacity);
  }
}

}  // namespace quillet
