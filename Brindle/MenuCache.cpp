#include "Brindle/MenuCache.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "Library/ByteWords.h"
#include "Library/TextForm.h"

namespace quillet {

namespace {

size_t mix(size_t seed, size_t value) { return (seed ^ value) * 0x9e3779b97f4a7c15ULL + (seed >> 29); }

/// The bytes of a text shorter than eight, as one number that holds every
/// one of them: two overlapping four-byte reads from four bytes on, the
/// first, middle and last byte below.
uint64_t shortBytes(const char* at, size_t size) {
  if (size >= 4) {
    return (loadWord32(at) << 32) | loadWord32(at + size - 4);
  }
  if (size == 0) {
    return 0;
  }
  return (uint64_t{static_cast<unsigned char>(at[0])} << 16) |
         (uint64_t{static_cast<unsigned char>(at[size / 2])} << 8) | static_cast<unsigned char>(at[size - 1]);
}

/// A line's length with its first, middle and last eight bytes: a text of
/// up to 24 bytes whole, a longer one in constant time. The hash only picks
/// the entry whose lines are then compared, so two lines that differ
/// elsewhere cost a comparison, never a wrong menu.
size_t lineHash(std::string_view text) {
  const char* at = text.data();
  const size_t size = text.size();
  if (size < 8) {
    return mix(size, shortBytes(at, size));
  }
  size_t hash = mix(mix(size, loadWord64(at)), loadWord64(at + size - 8));
  if (size > 16) {
    hash = mix(hash, loadWord64(at + size / 2 - 4));
  }
  return hash;
}

/// Whether `size` bytes at `a` and at `b` are the same, eight at a time
/// (the last eight overlapping the ones before), with no call for a line of
/// a few dozen bytes.
bool sameBytes(const char* a, const char* b, size_t size) {
  if (size < 8) {
    return shortBytes(a, size) == shortBytes(b, size);
  }
  for (size_t i = 0; i + 8 < size; i += 8) {
    if (loadWord64(a + i) != loadWord64(b + i)) {
      return false;
    }
  }
  return loadWord64(a + size - 8) == loadWord64(b + size - 8);
}

}  // namespace

MenuLines::MenuLines(const List& menuText) {
  lines_.reserve(menuText.size());
  // Where the lines of formed texts go once every text is formed: their
  // strings may still move while `formed_` grows.
  std::vector<size_t> formedAt;
  // Each line's hash covers its length, so where one line ends and the next
  // begins counts: "A", "B" and "AB" hash apart.
  size_t hash = 0;
  for (const ScriptValue& item : menuText) {
    if (const std::string* text = item.textIf()) {
      lines_.emplace_back(*text);
      hash = mix(hash, lineHash(*text));
      continue;
    }
    std::string& formed = formed_.emplace_back(textForm(item));
    hash = mix(hash, lineHash(formed));
    formedAt.push_back(lines_.size());
    lines_.emplace_back();
  }
  for (size_t i = 0; i < formedAt.size(); ++i) {
    lines_[formedAt[i]] = formed_[i];
  }
  hash_ = mix(hash, menuText.size());
}

MenuLines::MenuLines(const List& menuText, size_t hash) : MenuLines(menuText) { hash_ = hash; }

MenuKey::MenuKey(const MenuLines& lines) : hash_(lines.hash()) {
  size_t length = 0;
  for (std::string_view line : lines) {
    length += line.size();
  }
  text_.reserve(length);
  ends_.reserve(lines.size());
  for (std::string_view line : lines) {
    text_.append(line);
    ends_.push_back(text_.size());
  }
}

bool MenuKey::matches(const MenuLines& lines) const {
  if (lines.hash() != hash_ || lines.size() != ends_.size()) {
    return false;
  }
  // Lengths first: a list with one line longer or shorter is told apart
  // without reading a byte of text, and the bytes then compare in place.
  size_t start = 0;
  for (size_t i = 0; i < ends_.size(); ++i) {
    if (lines[i].size() != ends_[i] - start) {
      return false;
    }
    start = ends_[i];
  }
  const char* at = text_.data();
  for (std::string_view line : lines) {
    if (!sameBytes(line.data(), at, line.size())) {
      return false;
    }
    at += line.size();
  }
  return true;
}

std::shared_ptr<Menu> MenuCache::find(const MenuLines& lines) {
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.key.matches(lines); });
  if (found == entries_.end()) {
    return nullptr;
  }
  std::rotate(entries_.begin(), found, found + 1);
  return entries_.front().menu;
}

void MenuCache::add(const MenuLines& lines, std::shared_ptr<Menu> menu) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.key.matches(lines); });
  entries_.insert(entries_.begin(), Entry{MenuKey(lines), std::move(menu)});
  if (entries_.size() > kCapacity) {
    entries_.resize(kCapacity);
  }
}

}  // namespace quillet
