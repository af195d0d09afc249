#include "Library/ListEngine.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Library/Comparison.h"
#include "Library/IntegerFormat.h"
#include "Library/RegexCache.h"
#include "Library/TextCase.h"
#include "Library/TextForm.h"
#include "Library/ValueEquality.h"
#include "Library/ValueReadings.h"

namespace quillet {

namespace {

constexpr std::string_view kDefaultIndexFormat = "%d : ";

ScriptValue integerValue(size_t n) {
  return ScriptValue::int32(static_cast<int32_t>(std::min<size_t>(n, std::numeric_limits<int32_t>::max())));
}

ScriptValue truth(bool yes) { return ScriptValue::int32(yes ? 1 : 0); }

/// The item's text, without copying when it already is text.
std::string textOf(const ScriptValue& value) {
  if (const std::string* text = value.textIf()) {
    return *text;
  }
  return textForm(value);
}

/// The zero-based slot a script position names (1 first, -1 last), if it is
/// inside the list. Only numbers and texts are positions.
std::optional<size_t> slotAt(const List& list, const ScriptValue& position) {
  if (!position.isNumber() && !position.isText()) {
    return std::nullopt;
  }
  std::optional<int32_t> i = integerReading(position);
  if (!i || *i == 0) {
    return std::nullopt;
  }
  const auto count = static_cast<int64_t>(list.size());
  const int64_t slot = *i > 0 ? int64_t{*i} - 1 : count + *i;
  if (slot < 0 || slot >= count) {
    return std::nullopt;
  }
  return static_cast<size_t>(slot);
}

/// A count argument; none for a value that is neither number nor text.
std::optional<int32_t> countArgument(const ScriptValue& value) {
  if (!value.isNumber() && !value.isText()) {
    return std::nullopt;
  }
  return integerReading(value);
}

/// The start or step of "prependindextoeveryitem": read from a number or a
/// non-empty text, otherwise the default.
int64_t numberingArgument(const ScriptValue& value, int64_t fallback) {
  if (value.isNumber() || (value.isText() && !value.textIf()->empty())) {
    return integerReading64(value).value_or(fallback);
  }
  return fallback;
}

void keepIf(List& list, const std::function<bool(const ScriptValue&)>& keep) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const ScriptValue& item) { return !keep(item); }),
             list.end());
}

std::string invalidPatternMessage(const std::string& pattern, const std::string& why) {
  return "Invalid regular expression pattern \"" + pattern + "\": " + why;
}

ListOperationResult grep(List& list, const ScriptValue& a1, bool keepMatches) {
  const std::string pattern = textOf(a1);
  if (auto why = regex::patternError(pattern)) {
    return {std::nullopt, invalidPatternMessage(pattern, *why), std::nullopt};
  }
  // Decided aside, so a search that gives up (too long a backtrack) leaves
  // the list whole and is reported.
  List kept;
  for (const ScriptValue& item : list) {
    regex::Outcome<bool> matched = regex::isMatched(pattern, textOf(item));
    if (!matched) {
      // The pattern compiled, so this is a search that ran out of time; the
      // layer's message says so and names the pattern.
      return {std::nullopt, std::move(matched.error), std::nullopt};
    }
    if (matched.value == keepMatches) {
      kept.push_back(item);
    }
  }
  list = std::move(kept);
  return {};
}

ListOperationResult replaceTextInEveryItem(List& list, const ScriptValue& a1, const ScriptValue& a2) {
  const std::string pattern = textOf(a1);
  const std::string replacement = textOf(a2);
  if (auto why = regex::patternError(pattern)) {
    return {std::nullopt, invalidPatternMessage(pattern, *why), std::nullopt};
  }
  // Built aside, so a template that fails on some item leaves the list whole.
  List replaced;
  replaced.reserve(list.size());
  for (const ScriptValue& item : list) {
    regex::Outcome<std::string> text = regex::replace(textOf(item), pattern, replacement);
    if (!text) {
      // A bad template or a search out of time: the layer's message tells
      // which and names the template or the pattern.
      return {std::nullopt, std::move(text.error), std::nullopt};
    }
    replaced.emplace_back(std::move(text.value));
  }
  list = std::move(replaced);
  return {};
}

ListOperationResult prependIndex(List& list, const ScriptValue& a1, const ScriptValue& a2, const ScriptValue& a3) {
  const std::string format = a1.isText() && !a1.textIf()->empty() ? *a1.textIf() : std::string(kDefaultIndexFormat);
  const int64_t start = numberingArgument(a2, 1);
  const int64_t step = numberingArgument(a3, 1);
  // Whether a format is accepted does not depend on the number.
  if (!formatInteger(format, start)) {
    return {std::nullopt, std::nullopt,
            "prependindextoeveryitem: format \"" + format +
                "\" refused: it may hold at most one integer conversion (%d, %i, %u, %x, %X or %o)"};
  }
  int64_t number = start;
  for (ScriptValue& item : list) {
    item = ScriptValue(*formatInteger(format, number) + textOf(item));
    // Wraps past either end of the 64-bit range rather than overflowing.
    number = static_cast<int64_t>(static_cast<uint64_t>(number) + static_cast<uint64_t>(step));
  }
  return {};
}

/// Puts `inserted` after (or before) every item for which `matches` holds;
/// answers how many went in.
size_t insertAround(List& list, const ScriptValue& inserted, bool after,
                    const std::function<bool(const ScriptValue&)>& matches) {
  List result;
  result.reserve(list.size() + 8);
  size_t insertions = 0;
  for (ScriptValue& item : list) {
    const bool hit = matches(item);
    if (hit && !after) {
      result.push_back(inserted);
    }
    result.push_back(std::move(item));
    if (hit && after) {
      result.push_back(inserted);
    }
    insertions += hit ? 1 : 0;
  }
  list = std::move(result);
  return insertions;
}

/// Positions of items, each found again by value (valuesEqual) without a
/// copy of the item: open addressing with linear probing, sized once for at
/// most `most` positions at half load. A slot is 32 bits: the position plus
/// one in its low bits (as many as `most` needs; 0 is an empty slot) and, in
/// the bits left, a tag of the mixed hash taken below the bits that chose
/// the home slot, so that a probe compares items only on a tag match. Small
/// slots keep a large set within fewer pages, and so within the address
/// translation caches. The slots come zeroed from the system (calloc), so
/// the pages a set of few distinct values never probes cost nothing. The
/// caller says how a stored position's item compares, so the positions may
/// point into any list that outlives the set. (Positions are 32-bit: a list
/// of 2^32 items would need far more memory than a host has.)
class PositionSet {
 public:
  explicit PositionSet(size_t most) {
    while ((size_t{1} << bits_) < most * 2) {
      ++bits_;
    }
    while (placeBits_ < 32 && (uint64_t{1} << placeBits_) <= most) {
      ++placeBits_;
    }
    mask_ = (size_t{1} << bits_) - 1;
    slots_.reset(static_cast<uint32_t*>(std::calloc(mask_ + 1, sizeof(uint32_t))));
    if (!slots_) {
      throw std::bad_alloc();
    }
  }

  /// Brings the first slot a hash probes into the cache ahead of its use:
  /// over a large table each probe would otherwise wait on memory.
  void prefetch(size_t hash) const { __builtin_prefetch(&slots_[home(mixed(hash))]); }

  /// The first position in the probe of `hash` that has its tag, plus one
  /// (0 when none has): the item most likely to be the one sought, to be
  /// fetched ahead of the probe itself.
  size_t likelyPlace(size_t hash) const {
    const uint64_t mix = mixed(hash);
    const uint32_t tag = tagOf(mix);
    for (size_t i = home(mix);; i = (i + 1) & mask_) {
      const uint32_t slot = slots_[i];
      if (slot == 0 || (slot & ~placeMask()) == tag) {
        return slot & placeMask();
      }
    }
  }

  /// Whether a position whose item `isEqual` accepts is in the set.
  template <typename IsEqual>
  bool contains(size_t hash, const IsEqual& isEqual) const {
    return probe(hash, isEqual) != 0;
  }

  /// Adds the position unless one whose item `isEqual` accepts is in the
  /// set; answers whether it went in.
  template <typename IsEqual>
  bool insert(size_t hash, size_t position, const IsEqual& isEqual) {
    uint32_t& slot = probe(hash, isEqual);
    if (slot != 0) {
      return false;
    }
    slot = tagOf(mixed(hash)) | static_cast<uint32_t>(position + 1);
    return true;
  }

 private:
  struct Free {
    void operator()(uint32_t* slots) const { std::free(slots); }
  };

  // A multiplicative mix: value hashes of integers are close to the
  // integers themselves, and their low bits alone would pile up. Its top
  // bits choose the home slot, the bits below them make the tag.
  static uint64_t mixed(size_t hash) { return uint64_t{hash} * 0x9e3779b97f4a7c15ULL; }
  size_t home(uint64_t mix) const { return static_cast<size_t>(mix >> (64 - bits_)); }
  uint32_t placeMask() const { return placeBits_ >= 32 ? ~uint32_t{0} : (uint32_t{1} << placeBits_) - 1; }
  uint32_t tagOf(uint64_t mix) const {
    if (placeBits_ >= 32) {
      return 0;
    }
    // (A set has at most 2^32 slots: positions are 32-bit.)
    return static_cast<uint32_t>(mix >> (32 - std::min(bits_, 32U))) & ~placeMask();
  }

  /// The slot of a position whose item `isEqual` accepts, or the empty slot
  /// where one of this hash goes.
  template <typename IsEqual>
  uint32_t& probe(size_t hash, const IsEqual& isEqual) const {
    const uint64_t mix = mixed(hash);
    const uint32_t tag = tagOf(mix);
    for (size_t i = home(mix);; i = (i + 1) & mask_) {
      uint32_t& slot = slots_[i];
      if (slot == 0 || ((slot & ~placeMask()) == tag && isEqual(size_t{slot & placeMask()} - 1))) {
        return slot;
      }
    }
  }

  std::unique_ptr<uint32_t[], Free> slots_;
  unsigned bits_ = 4;
  /// The low bits of a slot that hold the position plus one.
  unsigned placeBits_ = 1;
  size_t mask_ = 0;
};

/// Items are hashed, and their slots fetched, this many at a time.
constexpr size_t kBlock = 8;

/// Calls `visit(i, hash)` for every item in order. Items are hashed two
/// blocks before their visit, and the first slot of each fetched in one
/// burst once its block is hashed: over a large set nearly every probe
/// misses both the cache and the address translation, and fetches issued
/// together wait on memory together rather than one after the other. One
/// block before its visit, `prepare(hash)` may fetch what the visit will
/// compare, the item's slots being in the cache by then. Items after the
/// one visited are not touched meanwhile, so `visit` may move earlier items
/// about.
template <typename Prepare, typename Visit>
void forEachHash(const List& list, const PositionSet& set, const Prepare& prepare, const Visit& visit) {
  constexpr size_t kRing = 3 * kBlock;
  std::array<size_t, kRing> hashes{};
  const size_t count = list.size();
  const auto hashBlock = [&](size_t from) {
    const size_t to = std::min(count, from + kBlock);
    for (size_t i = from; i < to; ++i) {
      hashes[i % kRing] = valueHash(list[i]);
    }
    for (size_t i = from; i < to; ++i) {
      set.prefetch(hashes[i % kRing]);
    }
  };
  const auto prepareBlock = [&](size_t from) {
    const size_t to = std::min(count, from + kBlock);
    for (size_t i = from; i < to; ++i) {
      prepare(hashes[i % kRing]);
    }
  };
  hashBlock(0);
  hashBlock(kBlock);
  prepareBlock(0);
  for (size_t from = 0; from < count; from += kBlock) {
    hashBlock(from + 2 * kBlock);
    prepareBlock(from + kBlock);
    const size_t to = std::min(count, from + kBlock);
    for (size_t i = from; i < to; ++i) {
      visit(i, hashes[i % kRing]);
    }
  }
}

template <typename Visit>
void forEachHash(const List& list, const PositionSet& set, const Visit& visit) {
  forEachHash(
      list, set, [](size_t) {}, visit);
}

/// Keeps the first of every run of equal items, in order, moving each kept
/// item down to its place as it goes; the set holds the places of the kept
/// items, which no later move touches.
void keepFirstOfEach(List& list) {
  PositionSet kept(list.size());
  size_t count = 0;
  forEachHash(list, kept, [&](size_t i, size_t hash) {
    if (!kept.insert(hash, count, [&](size_t place) { return valuesEqual(list[place], list[i]); })) {
      return;  // an equal item came earlier
    }
    if (count != i) {
      list[count] = std::move(list[i]);
    }
    ++count;
  });
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(count), list.end());
}

/// Removes every item equal to some item of `unwanted`, which is not `list`:
/// one pass puts the positions of the distinct unwanted items in a set, a
/// second walks the list once, moving each item that no unwanted one equals
/// down to its place. In the walk the unwanted item an item's slot names is
/// fetched a block ahead too, since the comparison reads it.
void removeEvery(List& list, const List& unwanted) {
  PositionSet set(unwanted.size());
  forEachHash(unwanted, set, [&](size_t j, size_t hash) {
    set.insert(hash, j, [&](size_t at) { return valuesEqual(unwanted[at], unwanted[j]); });
  });
  size_t kept = 0;
  forEachHash(
      list, set,
      [&](size_t hash) {
        if (const size_t place = set.likelyPlace(hash)) {
          __builtin_prefetch(&unwanted[place - 1]);
        }
      },
      [&](size_t i, size_t hash) {
        if (set.contains(hash, [&](size_t at) { return valuesEqual(unwanted[at], list[i]); })) {
          return;
        }
        if (kept != i) {
          list[kept] = std::move(list[i]);
        }
        ++kept;
      });
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
}

bool listsEqual(const List& a, const List& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), valuesEqual);
}

using Operation = std::function<ListOperationResult(List&, const ScriptValue&, const ScriptValue&, const ScriptValue&)>;

ListOperationResult answer(ScriptValue value) { return {std::move(value), std::nullopt, std::nullopt}; }

const std::unordered_map<std::string_view, Operation>& operations() {
  static const std::unordered_map<std::string_view, Operation> table = [] {
    std::unordered_map<std::string_view, Operation> t;
    t["objectatindex"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      auto slot = slotAt(list, a1);
      return slot ? answer(list[*slot]) : ListOperationResult{};
    };
    t["indexofobject"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      auto it = std::find_if(list.begin(), list.end(), [&](const ScriptValue& item) { return valuesEqual(item, a1); });
      if (it == list.end()) {
        return answer(ScriptValue::int32(-1));
      }
      return answer(integerValue(static_cast<size_t>(it - list.begin()) + 1));
    };
    t["containsobject"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      return answer(
          truth(std::any_of(list.begin(), list.end(), [&](const ScriptValue& item) { return valuesEqual(item, a1); })));
    };
    t["count"] = [](List& list, const ScriptValue&, const ScriptValue&, const ScriptValue&) {
      return answer(integerValue(list.size()));
    };
    t["length"] = t["count"];
    t["pop"] = [](List& list, const ScriptValue&, const ScriptValue&, const ScriptValue&) {
      if (list.empty()) {
        return ListOperationResult{};
      }
      ScriptValue last = std::move(list.back());
      list.pop_back();
      return answer(std::move(last));
    };
    t["shift"] = [](List& list, const ScriptValue&, const ScriptValue&, const ScriptValue&) {
      if (list.empty()) {
        return ListOperationResult{};
      }
      ScriptValue first = std::move(list.front());
      list.erase(list.begin());
      return answer(std::move(first));
    };
    t["push"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      list.push_back(a1);
      return ListOperationResult{};
    };
    t["addobject"] = t["push"];
    t["unshift"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      list.insert(list.begin(), a1);
      return ListOperationResult{};
    };
    t["addobjectsfromarray"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      if (const List* items = a1.listIf()) {
        list.insert(list.end(), items->begin(), items->end());
      }
      return ListOperationResult{};
    };
    t["addobjectsfromlist"] = t["addobjectsfromarray"];
    t["setlist"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      if (const List* items = a1.listIf()) {
        list = *items;
      }
      return ListOperationResult{};
    };
    t["setarray"] = t["setlist"];
    t["trim"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      auto n = countArgument(a1);
      if (n && *n >= 0 && list.size() > static_cast<size_t>(*n)) {
        list.resize(static_cast<size_t>(*n));
      }
      return ListOperationResult{};
    };
    t["head"] = t["trim"];
    t["tail"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      auto n = countArgument(a1);
      if (n && *n >= 0 && list.size() > static_cast<size_t>(*n)) {
        list.erase(list.begin(), list.end() - *n);
      }
      return ListOperationResult{};
    };
    t["removelastobject"] = [](List& list, const ScriptValue&, const ScriptValue&, const ScriptValue&) {
      if (!list.empty()) {
        list.pop_back();
      }
      return ListOperationResult{};
    };
    t["removeobject"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      keepIf(list, [&](const ScriptValue& item) { return !valuesEqual(item, a1); });
      return ListOperationResult{};
    };
    t["removeallobjects"] = [](List& list, const ScriptValue&, const ScriptValue&, const ScriptValue&) {
      list.clear();
      return ListOperationResult{};
    };
    t["removeobjectsinarray"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      const List* unwanted = a1.listIf();
      if (!unwanted || unwanted->empty()) {
        return ListOperationResult{};
      }
      if (unwanted == &list) {
        // Removing the list from itself: the items are compared aside.
        const List copy = list;
        removeEvery(list, copy);
      } else {
        removeEvery(list, *unwanted);
      }
      return ListOperationResult{};
    };
    t["removeobjectsinlist"] = t["removeobjectsinarray"];
    t["sort"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      std::optional<Comparison> order = a1.isText() ? comparisonNamed(*a1.textIf()) : std::nullopt;
      sortValues(list, order.value_or(Comparison::Compare));
      return ListOperationResult{};
    };
    t["join"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      const std::string separator = textOf(a1);
      std::string joined;
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
          joined += separator;
        }
        joined += textOf(list[i]);
      }
      return answer(ScriptValue(std::move(joined)));
    };
    t["uniq"] = [](List& list, const ScriptValue&, const ScriptValue&, const ScriptValue&) {
      keepFirstOfEach(list);
      return ListOperationResult{};
    };
    t["grep"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      return grep(list, a1, true);
    };
    t["notgrep"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      return grep(list, a1, false);
    };
    t["insertaftereveryitem"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      insertAround(list, a1, true, [](const ScriptValue&) { return true; });
      return ListOperationResult{};
    };
    t["insertbeforeeveryitem"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      insertAround(list, a1, false, [](const ScriptValue&) { return true; });
      return ListOperationResult{};
    };
    t["insertaftertheitem"] = [](List& list, const ScriptValue& a1, const ScriptValue& a2, const ScriptValue&) {
      return answer(
          integerValue(insertAround(list, a2, true, [&](const ScriptValue& item) { return valuesEqual(item, a1); })));
    };
    t["insertbefortheitem"] = [](List& list, const ScriptValue& a1, const ScriptValue& a2, const ScriptValue&) {
      return answer(
          integerValue(insertAround(list, a2, false, [&](const ScriptValue& item) { return valuesEqual(item, a1); })));
    };
    t["appendtexttoeveryitem"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      const std::string suffix = textOf(a1);
      for (ScriptValue& item : list) {
        item = ScriptValue(textOf(item) + suffix);
      }
      return ListOperationResult{};
    };
    t["prependtexttoeveryitem"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      const std::string prefix = textOf(a1);
      for (ScriptValue& item : list) {
        item = ScriptValue(prefix + textOf(item));
      }
      return ListOperationResult{};
    };
    t["replacetexttoeveryitem"] = [](List& list, const ScriptValue& a1, const ScriptValue& a2, const ScriptValue&) {
      return replaceTextInEveryItem(list, a1, a2);
    };
    t["prependindextoeveryitem"] = prependIndex;
    t["isequaltoarray"] = [](List& list, const ScriptValue& a1, const ScriptValue&, const ScriptValue&) {
      const List* other = a1.listIf();
      return answer(truth(other && listsEqual(list, *other)));
    };
    t["isequaltolist"] = t["isequaltoarray"];
    return t;
  }();
  return table;
}

}  // namespace

ListOperationResult handleNSMutableArray(List& list, std::string_view operation, const ScriptValue& a1,
                                         const ScriptValue& a2, const ScriptValue& a3) {
  const std::string name = lowercaseString(operation);
  const auto& table = operations();
  auto it = table.find(name);
  if (it == table.end()) {
    return {};
  }
  // An argument that is an item of the list itself would change under the
  // operation's feet; such an argument is copied first.
  auto inList = [&](const ScriptValue& argument) {
    return !list.empty() && &argument >= list.data() && &argument < list.data() + list.size();
  };
  if (inList(a1) || inList(a2) || inList(a3)) {
    // The copies are the point: they must not alias the list.
    const ScriptValue c1 = a1;  // NOLINT(performance-unnecessary-copy-initialization)
    const ScriptValue c2 = a2;  // NOLINT(performance-unnecessary-copy-initialization)
    const ScriptValue c3 = a3;  // NOLINT(performance-unnecessary-copy-initialization)
    return it->second(list, c1, c2, c3);
  }
  return it->second(list, a1, a2, a3);
}

}  // namespace quillet
