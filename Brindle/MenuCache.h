// The lines of a MenuText list as the menu builder reads them, and the menus
// built last, most recently used first, each kept with the lines it was
// built from.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Library/ScriptValue.h"

namespace quillet {

class Menu;

/// A MenuText list turned into its lines: texts as they stand (viewed, not
/// copied), other values by their text form. The hash of the lines is taken
/// in the same pass, each line's mixed in as it is converted, so looking the
/// lines up in the menu cache reads no line again unless an entry has the
/// same hash. The lines view the list's texts: the list must outlive them.
class MenuLines {
 public:
  explicit MenuLines(const List& menuText);
  /// Lines whose hash the caller already knows (to make lists share a hash).
  MenuLines(const List& menuText, size_t hash);
  MenuLines(const MenuLines&) = delete;
  MenuLines& operator=(const MenuLines&) = delete;

  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  std::string_view operator[](size_t i) const { return lines_[i]; }
  std::vector<std::string_view>::const_iterator begin() const { return lines_.begin(); }
  std::vector<std::string_view>::const_iterator end() const { return lines_.end(); }
  size_t hash() const { return hash_; }

 private:
  std::vector<std::string_view> lines_;
  /// The text forms of the items that are not texts, which the lines view.
  std::vector<std::string> formed_;
  size_t hash_ = 0;
};

/// The lines a cached menu was built from: one list with the same lines in
/// the same order finds it; any other, even one whose lines join to the
/// same text, does not.
class MenuKey {
 public:
  MenuKey() = default;
  explicit MenuKey(const MenuLines& lines);

  size_t hash() const { return hash_; }
  size_t size() const { return ends_.size(); }
  std::string_view line(size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(start, ends_[i] - start);
  }
  /// Whether `lines` are these lines: the hash and the number of lines
  /// decide at once when they differ; on a match every line's length is
  /// compared before any byte is.
  bool matches(const MenuLines& lines) const;

 private:
  /// The lines one after the other, and where each ends.
  std::string text_;
  std::vector<size_t> ends_;
  size_t hash_ = 0;
};

class MenuCache {
 public:
  struct Entry {
    MenuKey key;
    std::shared_ptr<Menu> menu;
  };
  static constexpr size_t kCapacity = 4;

  /// The menu cached for `lines`, moved to the front; none when absent.
  std::shared_ptr<Menu> find(const MenuLines& lines);
  std::shared_ptr<Menu> find(const List& menuText) { return find(MenuLines(menuText)); }
  /// Puts the menu at the front under `lines`, replacing an entry of the
  /// same lines; the oldest entry goes beyond the capacity.
  void add(const MenuLines& lines, std::shared_ptr<Menu> menu);
  void add(const List& menuText, std::shared_ptr<Menu> menu) { add(MenuLines(menuText), std::move(menu)); }
  /// The entries, most recently used first.
  const std::vector<Entry>& entries() const { return entries_; }
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace quillet
