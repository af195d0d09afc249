// Descriptors: engine values in the form of the platform's event descriptors,
// a four-character type code plus its data. The script engine speaks only
// descriptors; DescriptorConversion turns them into ScriptValues and back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Library/FourCharCode.h"
#include "Library/ScriptValue.h"

namespace quillet::ae {

using DescType = FourCharCode;
using AEKeyword = FourCharCode;

// Type codes.
inline constexpr DescType typeUnicodeText("utxt");
inline constexpr DescType typeText("TEXT");
inline constexpr DescType typeIntlText("itxt");
inline constexpr DescType typeUTF8Text("utf8");
inline constexpr DescType typeUTF16ExternalRepresentation("ut16");
inline constexpr DescType typeCString("cstr");
inline constexpr DescType typePString("pstr");
inline constexpr DescType typeBoolean("bool");
inline constexpr DescType typeTrue("true");
inline constexpr DescType typeFalse("fals");
inline constexpr DescType typeSInt16("shor");
inline constexpr DescType typeSInt32("long");
inline constexpr DescType typeUInt32("magn");
inline constexpr DescType typeSInt64("comp");
inline constexpr DescType typeIEEE32BitFloatingPoint("sing");
inline constexpr DescType typeIEEE64BitFloatingPoint("doub");
inline constexpr DescType typeAEList("list");
inline constexpr DescType typeAERecord("reco");
inline constexpr DescType typeNull("null");
inline constexpr DescType typeType("type");
inline constexpr DescType typeEnumerated("enum");
inline constexpr DescType typeKeyword("keyw");
inline constexpr DescType typeApplSignature("sign");
inline constexpr DescType typeScript("scpt");

// Keywords.
inline constexpr AEKeyword keyDirectObject("----");
inline constexpr AEKeyword keyASUserRecordFields("usrf");
inline constexpr AEKeyword keyASSubroutineName("snam");

class Descriptor {
 public:
  using Field = std::pair<AEKeyword, Descriptor>;

  /// The null descriptor.
  Descriptor() = default;

  static Descriptor null() { return {}; }
  /// Text of one of the text types; the data is UTF-8 whatever the type code.
  static Descriptor text(std::string utf8, DescType type = typeUnicodeText);
  static Descriptor boolean(bool v);
  /// The data-less boolean types 'true' and 'fals'.
  static Descriptor trueValue() { return Descriptor(typeTrue, std::monostate{}); }
  static Descriptor falseValue() { return Descriptor(typeFalse, std::monostate{}); }
  static Descriptor int16(int16_t v) { return Descriptor(typeSInt16, static_cast<int64_t>(v)); }
  static Descriptor int32(int32_t v) { return Descriptor(typeSInt32, static_cast<int64_t>(v)); }
  static Descriptor uint32(uint32_t v) { return Descriptor(typeUInt32, static_cast<int64_t>(v)); }
  static Descriptor int64(int64_t v) { return Descriptor(typeSInt64, v); }
  static Descriptor float32(float v) { return Descriptor(typeIEEE32BitFloatingPoint, static_cast<double>(v)); }
  static Descriptor float64(double v) { return Descriptor(typeIEEE64BitFloatingPoint, v); }
  /// A code-valued descriptor: 'type', 'enum', 'keyw' or 'sign'.
  static Descriptor code(FourCharCode value, DescType type = typeType) { return Descriptor(type, value); }
  static Descriptor code(const char (&value)[5], DescType type = typeType) { return code(FourCharCode(value), type); }
  static Descriptor missingValue() { return code(kMissingValueCode); }
  static Descriptor list(std::vector<Descriptor> items);
  static Descriptor record(std::vector<Field> fields);
  /// A value of the engine's own that the host does not look into.
  static Descriptor opaque(DescType type, EngineValuePtr value) { return Descriptor(type, std::move(value)); }

  /// Makes this the null descriptor, letting go of what it held.
  void reset() noexcept {
    type_ = typeNull;
    // Destroyed and made again rather than assigned: both steps are
    // noexcept, so an event can drop its parameters in a destructor.
    std::destroy_at(&data_);
    std::construct_at(&data_);
  }

  DescType type() const { return type_; }
  bool isNull() const { return type_ == typeNull; }
  bool isList() const { return type_ == typeAEList; }
  bool isRecord() const { return type_ == typeAERecord; }

  // Inline: a conversion asks these of every value it meets.
  const std::string* textIf() const { return std::get_if<std::string>(&data_); }
  std::optional<int64_t> integerIf() const {
    const auto* v = std::get_if<int64_t>(&data_);
    return v != nullptr ? std::optional<int64_t>(*v) : std::nullopt;
  }
  std::optional<double> realIf() const {
    const auto* v = std::get_if<double>(&data_);
    return v != nullptr ? std::optional<double>(*v) : std::nullopt;
  }
  std::optional<bool> booleanIf() const {
    if (type_ == typeTrue || type_ == typeFalse) {
      return type_ == typeTrue;
    }
    const auto* v = std::get_if<bool>(&data_);
    return v != nullptr ? std::optional<bool>(*v) : std::nullopt;
  }
  std::optional<FourCharCode> codeIf() const {
    const auto* v = std::get_if<FourCharCode>(&data_);
    return v != nullptr ? std::optional<FourCharCode>(*v) : std::nullopt;
  }
  const std::vector<Descriptor>* listIf() const {
    const auto* p = std::get_if<ListPtr>(&data_);
    return p != nullptr ? p->get() : nullptr;
  }
  const std::vector<Field>* recordIf() const {
    const auto* p = std::get_if<RecordPtr>(&data_);
    return p != nullptr ? p->get() : nullptr;
  }
  const EngineValuePtr* opaqueIf() const { return std::get_if<EngineValuePtr>(&data_); }

  /// Mutable access to list items and record fields (detaching shared data).
  std::vector<Descriptor>* mutableListIf();
  std::vector<Field>* mutableRecordIf();

  /// The first field of a record with this keyword.
  const Descriptor* field(AEKeyword keyword) const;

  friend bool operator==(const Descriptor& a, const Descriptor& b);

 private:
  using ListPtr = std::shared_ptr<std::vector<Descriptor>>;
  using RecordPtr = std::shared_ptr<std::vector<Field>>;
  using Data = std::variant<std::monostate, std::string, int64_t, double, bool, FourCharCode, ListPtr, RecordPtr,
                            EngineValuePtr>;

  // The value goes straight into its alternative, with no variant of its own
  // moved in after it.
  template <class T>
  Descriptor(DescType type, T&& value)
      : type_(type), data_(std::in_place_type<std::decay_t<T>>, std::forward<T>(value)) {}

  DescType type_ = typeNull;
  Data data_;
};

}  // namespace quillet::ae
