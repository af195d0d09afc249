#include "Brindle/MenuCache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "Library/TextForm.h"

namespace quillet {

namespace {

size_t mix(size_t seed, size_t value) { return (seed ^ value) * 0x9e3779b97f4a7c15ULL + (seed >> 29); }

/// Up to eight bytes of the text from `at`, as one number.
uint64_t bytesAt(std::string_view text, size_t at) {
  uint64_t bytes = 0;
  std::memcpy(&bytes, text.data() + at, std::min<size_t>(8, text.size() - at));
  return bytes;
}

/// A line's length with its first, middle and last eight bytes: a text of
/// up to 24 bytes whole, a longer one in constant time. The hash only picks
/// the entry whose lines are then compared, so two lines that differ
/// elsewhere cost a comparison, never a wrong menu.
size_t textHash(std::string_view text) {
  size_t hash = mix(text.size(), text.empty() ? 0 : bytesAt(text, 0));
  if (text.size() > 8) {
    hash = mix(hash, bytesAt(text, text.size() - 8));
  }
  if (text.size() > 16) {
    hash = mix(hash, bytesAt(text, text.size() / 2 - 4));
  }
  return hash;
}

size_t lineHash(const ScriptValue& line) {
  if (const std::string* text = line.textIf()) {
    return textHash(*text);
  }
  return textHash(textForm(line));
}

bool lineIs(const ScriptValue& line, const std::string& text) {
  if (const std::string* own = line.textIf()) {
    return *own == text;
  }
  return textForm(line) == text;
}

}  // namespace

size_t MenuKey::hashOf(const List& menuText) {
  // Each line's hash covers its length, so where one line ends and the next
  // begins counts: "A", "B" and "AB" hash apart.
  size_t hash = 0;
  for (const ScriptValue& line : menuText) {
    hash = mix(hash, lineHash(line));
  }
  return mix(hash, menuText.size());
}

MenuKey::MenuKey(const List& menuText, size_t hash) : hash_(hash) {
  lines_.reserve(menuText.size());
  for (const ScriptValue& line : menuText) {
    if (const std::string* text = line.textIf()) {
      lines_.push_back(*text);
    } else {
      lines_.push_back(textForm(line));
    }
  }
}

bool MenuKey::matches(const List& menuText, size_t hash) const {
  if (hash != hash_ || menuText.size() != lines_.size()) {
    return false;
  }
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (!lineIs(menuText[i], lines_[i])) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<Menu> MenuCache::find(const List& menuText, size_t hash) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return entry.key.matches(menuText, hash); });
  if (found == entries_.end()) {
    return nullptr;
  }
  std::rotate(entries_.begin(), found, found + 1);
  return entries_.front().menu;
}

void MenuCache::add(const List& menuText, size_t hash, std::shared_ptr<Menu> menu) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.key.matches(menuText, hash); });
  entries_.insert(entries_.begin(), Entry{MenuKey(menuText, hash), std::move(menu)});
  if (entries_.size() > kCapacity) {
    entries_.resize(kCapacity);
  }
}

}  // namespace quillet
