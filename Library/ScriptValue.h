// ScriptValue: a value the host exchanges with the script engine.
//
// Lists and records are shared copy-on-write: copying a ScriptValue is cheap,
// and the mutable accessors detach a shared container before handing it out,
// so a value never changes behind the back of another holder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Library/FourCharCode.h"

namespace quillet {

/// The platform code of the script's missing value.
inline constexpr FourCharCode kMissingValueCode("msng");

/// A value that belongs to the script engine and that the host hands back
/// unchanged (a function of the script, for example).
class OpaqueEngineValue {
 public:
  virtual ~OpaqueEngineValue() = default;
  /// The value as text when the engine can coerce it to text.
  virtual std::optional<std::string> coerceToText() const { return std::nullopt; }
  /// A short description for logs.
  virtual std::string describe() const = 0;
};
using EngineValuePtr = std::shared_ptr<const OpaqueEngineValue>;

/// The kinds of number the host distinguishes; each one travels to the
/// engine as its own engine type.
enum class NumberKind : uint8_t {
  Boolean,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Float32,
  Float64,
  /// An exact decimal (the arithmetic of the number command), kept as its
  /// canonical text beside its nearest double; it travels as a 64-bit real.
  Decimal,
};

class Number {
 public:
  static Number boolean(bool v) { return Number(NumberKind::Boolean, static_cast<int64_t>(v)); }
  static Number int8(int8_t v) { return Number(NumberKind::Int8, v); }
  static Number uint8(uint8_t v) { return Number(NumberKind::UInt8, static_cast<int64_t>(v)); }
  static Number int16(int16_t v) { return Number(NumberKind::Int16, v); }
  static Number uint16(uint16_t v) { return Number(NumberKind::UInt16, static_cast<int64_t>(v)); }
  static Number int32(int32_t v) { return Number(NumberKind::Int32, v); }
  static Number uint32(uint32_t v) { return Number(NumberKind::UInt32, static_cast<int64_t>(v)); }
  static Number int64(int64_t v) { return Number(NumberKind::Int64, v); }
  static Number uint64(uint64_t v);
  static Number float32(float v);
  static Number float64(double v);
  /// A decimal from its canonical text (see Library/DecimalArithmetic.h) and
  /// the double nearest to it.
  static Number decimal(std::string canonicalText, double approximation);

  NumberKind kind() const { return kind_; }
  bool isBoolean() const { return kind_ == NumberKind::Boolean; }
  bool isReal() const { return kind_ == NumberKind::Float32 || kind_ == NumberKind::Float64; }
  bool isUnsigned64() const { return kind_ == NumberKind::UInt64; }
  /// Decimals are not reals here, but everything that treats reals treats
  /// them like 64-bit reals with their approximation.
  bool isDecimal() const { return kind_ == NumberKind::Decimal; }
  /// The canonical text of a decimal; empty for the other kinds.
  const std::string& decimalText() const;

  /// A decimal gives its approximation.
  double toDouble() const;
  /// The value (of a decimal, its approximation) cut toward zero and clamped to the 64-bit range (NaN gives 0).
  int64_t toInt64() const;
  /// The exact value of an unsigned 64-bit number.
  uint64_t toUInt64() const;

  bool operator==(const Number& other) const;

 private:
  Number(NumberKind kind, int64_t v) : kind_(kind), integer_(v) {}
  NumberKind kind_;
  union {
    int64_t integer_;
    uint64_t unsigned_;
    double real_;
  };
  // Only decimals carry text; for the other kinds it stays empty, so copying
  // them costs no reference count.
  std::shared_ptr<const std::string> decimalText_;
};

class ScriptValue;
class Record;
using List = std::vector<ScriptValue>;

/// A record key: text, or a four-character keyword.
using RecordKey = std::variant<std::string, FourCharCode>;

struct RecordKeyHash {
  size_t operator()(const RecordKey& key) const noexcept;
};

class ScriptValue {
 public:
  enum class Kind : uint8_t { Null, Text, Number, List, Record, Code, Engine };

  /// The engine's null value.
  ScriptValue() = default;
  // Implicit on purpose: values are built inline in lists and records.
  // NOLINTBEGIN(google-explicit-constructor, hicpp-explicit-conversions)
  ScriptValue(std::string text) : value_(std::move(text)) {}
  ScriptValue(std::string_view text) : value_(std::string(text)) {}
  ScriptValue(const char* text) : value_(std::string(text)) {}
  ScriptValue(Number number) : value_(number) {}
  ScriptValue(List list);
  ScriptValue(Record record);
  ScriptValue(FourCharCode code) : value_(code) {}
  ScriptValue(EngineValuePtr engineValue) : value_(std::move(engineValue)) {}
  // NOLINTEND(google-explicit-constructor, hicpp-explicit-conversions)

  static ScriptValue null() { return {}; }
  static ScriptValue missing() { return ScriptValue(kMissingValueCode); }
  static ScriptValue boolean(bool v) { return Number::boolean(v); }
  static ScriptValue int32(int32_t v) { return Number::int32(v); }
  static ScriptValue int64(int64_t v) { return Number::int64(v); }
  static ScriptValue real(double v) { return Number::float64(v); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isText() const { return kind() == Kind::Text; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isList() const { return kind() == Kind::List; }
  bool isRecord() const { return kind() == Kind::Record; }
  bool isCode() const { return kind() == Kind::Code; }
  bool isEngineValue() const { return kind() == Kind::Engine; }
  bool isMissing() const { return isCode() && std::get<FourCharCode>(value_) == kMissingValueCode; }

  const std::string* textIf() const { return std::get_if<std::string>(&value_); }
  const Number* numberIf() const { return std::get_if<Number>(&value_); }
  const List* listIf() const;
  const Record* recordIf() const;
  std::optional<FourCharCode> codeIf() const;
  const EngineValuePtr* engineValueIf() const { return std::get_if<EngineValuePtr>(&value_); }

  /// Mutable access; detaches a container shared with other values first.
  /// A text is the value's own, so moving out of it touches no other value.
  std::string* mutableTextIf() { return std::get_if<std::string>(&value_); }
  List* mutableListIf();
  /// The list when no other value shares it, so its items may be taken;
  /// null for a shared list (left as it is, not detached) and other kinds.
  List* unsharedListIf() {
    auto* list = std::get_if<std::shared_ptr<List>>(&value_);
    return list && list->use_count() == 1 ? list->get() : nullptr;
  }
  Record* mutableRecordIf();

  /// Deep, kind-exact equality (1 and 1.0 differ; engine values compare by identity).
  friend bool operator==(const ScriptValue& a, const ScriptValue& b);

 private:
  std::variant<std::monostate, std::string, Number, std::shared_ptr<List>, std::shared_ptr<Record>, FourCharCode,
               EngineValuePtr>
      value_;
};

/// Entries in insertion order, with a hash index built once a record grows.
class Record {
 public:
  using Entry = std::pair<RecordKey, ScriptValue>;

  Record() = default;
  Record(std::initializer_list<Entry> entries);
  // Copies carry the entries only; a copy builds its own index when it needs one.
  Record(const Record& other) : entries_(other.entries_) {}
  Record(Record&& other) noexcept = default;
  Record& operator=(const Record& other);
  Record& operator=(Record&& other) noexcept = default;
  ~Record() = default;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  const ScriptValue* find(const RecordKey& key) const;
  ScriptValue* find(const RecordKey& key);
  // Text keys come as views, strings and literals alike; the overloads keep
  // such calls from being ambiguous between RecordKey and string_view.
  const ScriptValue* find(std::string_view textKey) const { return find(RecordKey(std::string(textKey))); }
  ScriptValue* find(std::string_view textKey) { return find(RecordKey(std::string(textKey))); }
  const ScriptValue* find(const std::string& textKey) const { return find(RecordKey(textKey)); }
  ScriptValue* find(const std::string& textKey) { return find(RecordKey(textKey)); }
  const ScriptValue* find(const char* textKey) const { return find(RecordKey(std::string(textKey))); }
  ScriptValue* find(const char* textKey) { return find(RecordKey(std::string(textKey))); }
  bool contains(const RecordKey& key) const { return find(key) != nullptr; }
  bool contains(std::string_view textKey) const { return find(textKey) != nullptr; }
  bool contains(const std::string& textKey) const { return find(textKey) != nullptr; }
  bool contains(const char* textKey) const { return find(textKey) != nullptr; }

  /// Replaces the value of an existing key in place, or appends a new entry.
  void set(RecordKey key, ScriptValue value);
  /// Removes the key; answers whether it was there.
  bool erase(const RecordKey& key);
  void clear();

  friend bool operator==(const Record& a, const Record& b);

 private:
  std::optional<size_t> indexOf(const RecordKey& key) const;
  void rebuildIndex() const;

  std::vector<Entry> entries_;
  mutable std::unordered_map<RecordKey, size_t, RecordKeyHash> index_;
  mutable bool indexValid_ = false;
};

}  // namespace quillet
