/*
 * Implements a number that remembers its kind, a script value that holds one of seven kinds, and a
 * keyed record that keeps insertion order. Lists and records sit behind shared pointers: readers
 * get the shared container, while the mutable accessors first copy one that has other holders.
 * Every keyed operation on a record goes through one position lookup, which scans small records
 * and uses a lazily built hash index for larger ones. That index is only a cache of positions, so
 * whatever moves entries must discard it.
 */
#include "Library/ScriptValue.h"

#include <cmath>
#include <limits>

namespace quillet {

Number Number::uint64(uint64_t v) {
  Number n(NumberKind::UInt64, 0);
  // The constructor has set the integer member of the union; this assignment makes the unsigned
  // member the live one. Readers must check the kind before choosing which member to read.
  n.unsigned_ = v;
  return n;
}

Number Number::float32(float v) {
  Number n(NumberKind::Float32, 0);
  n.real_ = static_cast<double>(v);
  return n;
}

Number Number::float64(double v) {
  Number n(NumberKind::Float64, 0);
  n.real_ = v;
  return n;
}

Number Number::decimal(std::string canonicalText, double approximation) {
  Number n(NumberKind::Decimal, 0);
  n.real_ = approximation;
  n.decimalText_ = std::make_shared<const std::string>(std::move(canonicalText));
  return n;
}

const std::string& Number::decimalText() const {
  // Static, so the reference returned for the other kinds outlives the call.
  static const std::string kNone;
  return decimalText_ ? *decimalText_ : kNone;
}

double Number::toDouble() const {
  if (isReal() || isDecimal()) {
    return real_;
  }
  if (kind_ == NumberKind::UInt64) {
    return static_cast<double>(unsigned_);
  }
  return static_cast<double>(integer_);
}

int64_t Number::toInt64() const {
  if (isReal() || isDecimal()) {
    // NaN must be caught first: it fails both range tests below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(real_)) {
      return 0;
    }
    // 2^63 is exactly representable; anything at or above it clamps.
    if (real_ >= 9223372036854775808.0) {
      return std::numeric_limits<int64_t>::max();
    }
    if (real_ <= -9223372036854775808.0) {
      return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(real_);
  }
  if (kind_ == NumberKind::UInt64) {
    // Compares as unsigned, so 2^63 and above clamp to the maximum and do not turn negative.
    return unsigned_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                  : static_cast<int64_t>(unsigned_);
  }
  return integer_;
}

uint64_t Number::toUInt64() const {
  if (kind_ == NumberKind::UInt64) {
    return unsigned_;
  }
  // Other kinds go through the signed conversion, so negatives give 0 and a real such as 1e19
  // gives 2^63 - 1.
  int64_t v = toInt64();
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

bool Number::operator==(const Number& other) const {
  // The kind counts as part of the value, so int32(1) and int64(1) differ. It also ensures that
  // both sides read the same union member below.
  if (kind_ != other.kind_) {
    return false;
  }
  if (isReal()) {
    return real_ == other.real_;
  }
  if (isDecimal()) {
    // Canonical texts are equal exactly when the decimals are.
    return decimalText() == other.decimalText();
  }
  if (kind_ == NumberKind::UInt64) {
    return unsigned_ == other.unsigned_;
  }
  return integer_ == other.integer_;
}

size_t RecordKeyHash::operator()(const RecordKey& key) const noexcept {
  if (const auto* text = std::get_if<std::string>(&key)) {
    return std::hash<std::string>{}(*text);
  }
  // Mixes codes differently from texts. Equality still decides a match, and a text key never
  // equals a code key because the variant alternatives differ.
  return std::hash<FourCharCode>{}(std::get<FourCharCode>(key)) ^ 0x9e3779b97f4a7c15ULL;
}

ScriptValue::ScriptValue(List list) : value_(std::make_shared<List>(std::move(list))) {}
ScriptValue::ScriptValue(Record record) : value_(std::make_shared<Record>(std::move(record))) {}

const List* ScriptValue::listIf() const {
  const auto* p = std::get_if<std::shared_ptr<List>>(&value_);
  return p ? p->get() : nullptr;
}

const Record* ScriptValue::recordIf() const {
  const auto* p = std::get_if<std::shared_ptr<Record>>(&value_);
  return p ? p->get() : nullptr;
}

std::optional<FourCharCode> ScriptValue::codeIf() const {
  if (const auto* code = std::get_if<FourCharCode>(&value_)) {
    return *code;
  }
  return std::nullopt;
}

List* ScriptValue::mutableListIf() {
  auto* p = std::get_if<std::shared_ptr<List>>(&value_);
  if (!p) {
    return nullptr;
  }
  // Copies one level only: nested lists and records stay shared until they are reached through
  // their own mutable accessor. With two holders, this value moves to the copy and the other keeps
  // the original.
  if (p->use_count() > 1) {
    *p = std::make_shared<List>(**p);
  }
  return p->get();
}

Record* ScriptValue::mutableRecordIf() {
  auto* p = std::get_if<std::shared_ptr<Record>>(&value_);
  if (!p) {
    return nullptr;
  }
  if (p->use_count() > 1) {
    *p = std::make_shared<Record>(**p);
  }
  return p->get();
}

bool operator==(const ScriptValue& a, const ScriptValue& b) {
  if (a.kind() != b.kind()) {
    return false;
  }
  // The kinds match here, so each accessor below finds its alternative and can be dereferenced.
  switch (a.kind()) {
    case ScriptValue::Kind::Null:
      return true;
    case ScriptValue::Kind::Text:
      return *a.textIf() == *b.textIf();
    case ScriptValue::Kind::Number:
      return *a.numberIf() == *b.numberIf();
    // A container shared by both values is equal to itself.
    case ScriptValue::Kind::List:
      return a.listIf() == b.listIf() || *a.listIf() == *b.listIf();
    case ScriptValue::Kind::Record:
      return a.recordIf() == b.recordIf() || *a.recordIf() == *b.recordIf();
    case ScriptValue::Kind::Code:
      return a.codeIf() == b.codeIf();
    case ScriptValue::Kind::Engine:
      return *a.engineValueIf() == *b.engineValueIf();
  }
  return false;
}

Record::Record(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through set keeps keys unique: a=1, b=2, a=3 gives a=3, b=2, with a still in first
  // place.
  for (const auto& entry : entries) {
    set(entry.first, entry.second);
  }
}

namespace {
// Below this size a linear scan beats building and probing a hash index: the
// host's own records (about 25 fields) stay on the scan.
constexpr size_t kIndexThreshold = 32;
}  // namespace

Record& Record::operator=(const Record& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_.clear();
    indexValid_ = false;
  }
  return *this;
}

// Const because lookups call it, yet it writes the mutable index, so a lookup can change the
// object's internal state.
void Record::rebuildIndex() const {
  index_.clear();
  index_.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    index_.emplace(entries_[i].first, i);
  }
  indexValid_ = true;
}

std::optional<size_t> Record::indexOf(const RecordKey& key) const {
  // The append that brings a record to 32 entries still scans 31; the next lookup builds the
  // index.
  if (entries_.size() < kIndexThreshold) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) {
        return i;
      }
    }
    return std::nullopt;
  }
  if (!indexValid_) {
    rebuildIndex();
  }
  auto it = index_.find(key);
  if (it == index_.end()) {
    return std::nullopt;
  }
  return it->second;
}

// The pointer leads into the entry vector, so appending or erasing entries can invalidate it.
const ScriptValue* Record::find(const RecordKey& key) const {
  auto i = indexOf(key);
  return i ? &entries_[*i].second : nullptr;
}

ScriptValue* Record::find(const RecordKey& key) {
  auto i = indexOf(key);
  return i ? &entries_[*i].second : nullptr;
}

void Record::set(RecordKey key, ScriptValue value) {
  if (auto i = indexOf(key)) {
    entries_[*i].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  if (indexValid_) {
    // The key was moved into the entry, so it is read back from there.
    index_.emplace(entries_.back().first, entries_.size() - 1);
  }
}

bool Record::erase(const RecordKey& key) {
  auto i = indexOf(key);
  if (!i) {
    return false;
  }
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*i));
  // Erasing shifts every later entry down by one, leaving their indexed positions stale.
  indexValid_ = false;
  index_.clear();
  return true;
}

void Record::clear() {
  entries_.clear();
  index_.clear();
  indexValid_ = false;
}

bool operator==(const Record& a, const Record& b) {
  if (a.size() != b.size()) {
    return false;
  }
  // Records built the same way hold their keys in the same order: compare
  // entry by entry, and look keys up only from the first difference on.
  size_t same = 0;
  while (same < a.entries_.size() && a.entries_[same].first == b.entries_[same].first) {
    if (!(a.entries_[same].second == b.entries_[same].second)) {
      return false;
    }
    ++same;
  }
  // Order does not matter here. Sizes are equal and keys unique, so finding each remaining entry
  // of a in b is enough.
  for (size_t i = same; i < a.entries_.size(); ++i) {
    const auto& [key, value] = a.entries_[i];
    const ScriptValue* other = b.find(key);
    if (!other || !(*other == value)) {
      return false;
    }
  }
  return true;
}

}  // namespace quillet
