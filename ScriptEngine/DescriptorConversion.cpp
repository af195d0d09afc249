/*
 * Translates values between the script engine's descriptors and the host's ScriptValues, in both
 * directions. Inbound, convert branches on the type code and recurses through convertItems and
 * convertRecord; a type with no branch of its own ends in convertOpaque, and the list and record
 * entry points reshape what these routines give. Outbound, toDescriptor and recordToDescriptor
 * recurse in the same way, with toDescriptorMoving in front for values the caller gives up.
 * Failure in either direction is a nullopt handed up from level to level, while appendForRunner
 * has looser rules and substitutes or leaves out what it cannot express.
 */
#include "ScriptEngine/DescriptorConversion.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Library/TextForm.h"

namespace quillet {

namespace {

using ae::Descriptor;

// Opaque types of the engine: a value the host only hands back ('lref'), and a
// table of the script that has no host form ('ltab'), which never converts.
constexpr ae::DescType kEngineReferenceType("lref");
constexpr ae::DescType kUnconvertibleTableType("ltab");

// Values nest only as deep as the script builds them; past this depth the
// conversion fails instead of exhausting the stack.
constexpr int kMaxDepth = 1000;

// Stands in for a null, code or engine value in the script-file runner's list, so such an item
// keeps its place as text instead of failing the conversion.
constexpr std::string_view kInvalidClassText = "ERROR : invalid Class";

/// An engine value that must travel back as exactly the descriptor it came in.
class HeldDescriptor final : public OpaqueEngineValue {
 public:
  explicit HeldDescriptor(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

  const Descriptor& descriptor() const { return descriptor_; }

  // Text data in the descriptor itself wins over asking an engine value inside it; nullopt means
  // there is no text form.
  std::optional<std::string> coerceToText() const override {
    if (const auto* text = descriptor_.textIf()) {
      return *text;
    }
    if (const auto* inner = descriptor_.opaqueIf(); inner && *inner) {
      return (*inner)->coerceToText();
    }
    return std::nullopt;
  }

  std::string describe() const override { return "«engine value " + descriptor_.type().toString() + "»"; }

 private:
  Descriptor descriptor_;
};

bool isTextType(ae::DescType type) {
  return type == ae::typeUnicodeText || type == ae::typeText || type == ae::typeIntlText || type == ae::typeUTF8Text ||
         type == ae::typeUTF16ExternalRepresentation || type == ae::typeCString || type == ae::typePString;
}

// The four codes share one ScriptValue kind, so which of them a value came in as is not kept: an
// 'enum' goes back out as a 'type'.
bool isCodeType(ae::DescType type) {
  return type == ae::typeType || type == ae::typeEnumerated || type == ae::typeKeyword || type == ae::typeApplSignature;
}

// An integer descriptor whose value lies in [low, high]; a value outside the
// range of its type code is a damaged descriptor, not something to wrap.
std::optional<int64_t> integerInRange(const Descriptor& descriptor, int64_t low, int64_t high) {
  // A descriptor without integer data fails here too. Callers rely on the check for their
  // narrowing casts: 40000 under 'shor' gives nullopt, where a bare cast to int16_t would make it
  // -25536.
  auto value = descriptor.integerIf();
  if (!value || *value < low || *value > high) {
    return std::nullopt;
  }
  return value;
}

// Declared ahead because the list and record helpers below call back into it.
std::optional<ScriptValue> convert(const Descriptor& descriptor, int depth);

// `depth` is the level of the list itself, so its items convert one level further down. The first
// item that fails drops the whole list.
std::optional<List> convertItems(const std::vector<Descriptor>& items, int depth) {
  List out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto value = convert(item, depth + 1);
    if (!value) {
      return std::nullopt;
    }
    out.push_back(std::move(*value));
  }
  return out;
}

// The user-field list of a record, when it has one; fails (outer nullopt) when
// the field is there but is not a list of label and value pairs.
std::optional<const std::vector<Descriptor>*> userFields(const Descriptor& record) {
  // Three answers are possible: an outer nullopt for a malformed field, a null pointer for a
  // record without the field, and otherwise a pointer to the items. That pointer borrows from
  // `record` and must not outlive it.
  const Descriptor* field = record.field(ae::keyASUserRecordFields);
  if (!field) {
    return nullptr;
  }
  const auto* items = field->listIf();
  // Labels and values alternate in one flat list, so an odd count leaves a label without its
  // value. The pair loop in convertRecord depends on this check when it reads items[i + 1].
  if (!items || items->size() % 2 != 0) {
    return std::nullopt;
  }
  return items;
}

std::optional<Record> convertRecord(const Descriptor& descriptor, int depth) {
  const auto* fields = descriptor.recordIf();
  if (!fields) {
    return std::nullopt;
  }
  auto user = userFields(descriptor);
  if (!user) {
    return std::nullopt;
  }
  Record out;
  if (*user) {
    // Labels of the script's own: the record is exactly these pairs, and the
    // engine's own fields beside them are dropped.
    const auto& items = **user;
    // With the items "name", "Ann", "age", 7 the loop runs at i = 0 and i = 2 and sets name to
    // "Ann" and age to 7.
    for (size_t i = 0; i < items.size(); i += 2) {
      auto label = convert(items[i], depth + 1);
      // The value is converted only once its label has been, so the single test below covers a
      // failure of either.
      auto value = label ? convert(items[i + 1], depth + 1) : std::nullopt;
      if (!value) {
        return std::nullopt;
      }
      // A label that is not text is turned into text, so keys from this branch are strings and
      // never codes. recordToDescriptor relies on a record having one kind of key throughout.
      std::string key = label->isText() ? *label->textIf() : textForm(*label);
      out.set(RecordKey(std::move(key)), std::move(*value));
    }
    return out;
  }
  // Without user fields the keywords themselves become the keys, as codes, which lets the record
  // go back out with the same keywords.
  for (const auto& [keyword, field] : *fields) {
    auto value = convert(field, depth + 1);
    if (!value) {
      return std::nullopt;
    }
    out.set(RecordKey(keyword), std::move(*value));
  }
  return out;
}

// Takes the types convert has no branch for. The order matters: the table type is refused before
// the text fallbacks, since otherwise a table carrying text would arrive as that text.
std::optional<ScriptValue> convertOpaque(const Descriptor& descriptor) {
  const ae::DescType type = descriptor.type();
  if (type == kEngineReferenceType) {
    // Hand the engine's own object out as it is, so that it goes back as an
    // equal descriptor and two conversions of one value compare equal; only a
    // reference without such an object needs the descriptor kept whole.
    if (const auto* inner = descriptor.opaqueIf(); inner && *inner) {
      return ScriptValue(*inner);
    }
    return ScriptValue(EngineValuePtr(std::make_shared<HeldDescriptor>(descriptor)));
  }
  if (type == kUnconvertibleTableType) {
    return std::nullopt;
  }
  if (const auto* text = descriptor.textIf()) {
    return ScriptValue(*text);
  }
  // Last resort for other engine types: the value's own text form, if it has one. The host then
  // gets plain text, and going back it is text as well, not the engine's object.
  if (const auto* inner = descriptor.opaqueIf(); inner && *inner) {
    if (auto text = (*inner)->coerceToText()) {
      return ScriptValue(std::move(*text));
    }
  }
  return std::nullopt;
}

// The type code picks the branch and the data must then fit it: a 'utxt' without string data fails
// and is not tried as anything else. The outermost value has depth 0, so depth 1000 still converts
// and 1001 fails.
std::optional<ScriptValue> convert(const Descriptor& descriptor, int depth) {
  if (depth > kMaxDepth) {
    return std::nullopt;
  }
  const ae::DescType type = descriptor.type();
  if (isTextType(type)) {
    const auto* text = descriptor.textIf();
    return text ? std::optional<ScriptValue>(*text) : std::nullopt;
  }
  if (type == ae::typeBoolean || type == ae::typeTrue || type == ae::typeFalse) {
    if (auto value = descriptor.booleanIf()) {
      return ScriptValue(Number::boolean(*value));
    }
    // Integer data under a boolean code is accepted as well, with anything but zero counting as
    // true.
    if (auto value = descriptor.integerIf()) {
      return ScriptValue(Number::boolean(*value != 0));
    }
    return std::nullopt;
  }
  if (type == ae::typeSInt16) {
    auto value = integerInRange(descriptor, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
    return value ? std::optional<ScriptValue>(Number::int16(static_cast<int16_t>(*value))) : std::nullopt;
  }
  if (type == ae::typeSInt32) {
    auto value = integerInRange(descriptor, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return value ? std::optional<ScriptValue>(Number::int32(static_cast<int32_t>(*value))) : std::nullopt;
  }
  if (type == ae::typeUInt32) {
    auto value = integerInRange(descriptor, 0, std::numeric_limits<uint32_t>::max());
    return value ? std::optional<ScriptValue>(Number::uint32(static_cast<uint32_t>(*value))) : std::nullopt;
  }
  // No range check is needed, as the integer data is already an int64_t.
  if (type == ae::typeSInt64) {
    auto value = descriptor.integerIf();
    return value ? std::optional<ScriptValue>(Number::int64(*value)) : std::nullopt;
  }
  // Descriptor::float32 widened its float to fill the double, so narrowing it here gives back the
  // same float.
  if (type == ae::typeIEEE32BitFloatingPoint) {
    auto value = descriptor.realIf();
    return value ? std::optional<ScriptValue>(Number::float32(static_cast<float>(*value))) : std::nullopt;
  }
  if (type == ae::typeIEEE64BitFloatingPoint) {
    auto value = descriptor.realIf();
    return value ? std::optional<ScriptValue>(Number::float64(*value)) : std::nullopt;
  }
  if (type == ae::typeAEList) {
    const auto* items = descriptor.listIf();
    if (!items) {
      return std::nullopt;
    }
    // Passed on without adding one, because convertItems counts the step down itself.
    auto list = convertItems(*items, depth);
    return list ? std::optional<ScriptValue>(std::move(*list)) : std::nullopt;
  }
  if (type == ae::typeAERecord) {
    auto record = convertRecord(descriptor, depth);
    return record ? std::optional<ScriptValue>(std::move(*record)) : std::nullopt;
  }
  if (type == ae::typeNull) {
    return ScriptValue::null();
  }
  if (isCodeType(type)) {
    auto code = descriptor.codeIf();
    return code ? std::optional<ScriptValue>(*code) : std::nullopt;
  }
  return convertOpaque(descriptor);
}

// Picks a type code that can hold the value, not one that names its kind, so a number may return
// as another kind. A boolean leaves as a 'shor' of 1 or 0 and would come back as an int16 number.
Descriptor descriptorFromNumber(const Number& number) {
  switch (number.kind()) {
    case NumberKind::Boolean:
      return Descriptor::int16(number.toInt64() != 0 ? 1 : 0);
    case NumberKind::Int8:
    case NumberKind::UInt8:
    case NumberKind::Int16:
      return Descriptor::int16(static_cast<int16_t>(number.toInt64()));
    case NumberKind::UInt16:
      // 'shor' is signed: the upper half of the range would arrive negative.
      if (number.toInt64() > std::numeric_limits<int16_t>::max()) {
        // 40000 goes as a 'long', while 32767 still fits the 'shor' below.
        return Descriptor::int32(static_cast<int32_t>(number.toInt64()));
      }
      return Descriptor::int16(static_cast<int16_t>(number.toInt64()));
    case NumberKind::Int32:
      return Descriptor::int32(static_cast<int32_t>(number.toInt64()));
    case NumberKind::UInt32:
      return Descriptor::uint32(static_cast<uint32_t>(number.toInt64()));
    case NumberKind::Int64:
      // Integers go across as integers: a double holds only 53 bits.
      return Descriptor::int64(number.toInt64());
    case NumberKind::UInt64:
      // Compared as unsigned, so values above the signed range are not mistaken for negative ones.
      // Up to 2^63 - 1 the integer crosses exactly; beyond that it becomes a double, which cannot
      // tell 2^63 from 2^63 + 1.
      if (number.toUInt64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Descriptor::int64(static_cast<int64_t>(number.toUInt64()));
      }
      return Descriptor::float64(number.toDouble());
    case NumberKind::Float32:
      return Descriptor::float32(static_cast<float>(number.toDouble()));
    case NumberKind::Float64:
    // The engine has no decimal type; a decimal goes across as its nearest real.
    case NumberKind::Decimal:
      break;
  }
  return Descriptor::float64(number.toDouble());
}

std::optional<Descriptor> toDescriptor(const ScriptValue& value, int depth);

// The first key decides the form of the whole record: text keys become a single user-field list,
// code keys become fields of their own. A later key of the other kind fails the conversion, as
// neither form can hold both.
std::optional<Descriptor> recordToDescriptor(const Record& record, int depth) {
  if (record.empty()) {
    // Has to come before the look at the first entry, since front() of an empty sequence is
    // undefined.
    return Descriptor::record({});
  }
  const bool textKeys = std::holds_alternative<std::string>(record.entries().front().first);
  if (textKeys) {
    std::vector<Descriptor> userItems;
    userItems.reserve(record.size() * 2);
    for (const auto& [key, item] : record) {
      const auto* text = std::get_if<std::string>(&key);
      if (!text) {
        return std::nullopt;
      }
      auto converted = toDescriptor(item, depth + 1);
      if (!converted) {
        return std::nullopt;
      }
      // Label, then value: this is the flat pairing convertRecord reads back. Two entries give
      // four items under the one user-field keyword.
      userItems.push_back(Descriptor::text(*text));
      userItems.push_back(std::move(*converted));
    }
    std::vector<Descriptor::Field> fields;
    fields.emplace_back(ae::keyASUserRecordFields, Descriptor::list(std::move(userItems)));
    return Descriptor::record(std::move(fields));
  }
  std::vector<Descriptor::Field> fields;
  fields.reserve(record.size());
  for (const auto& [key, item] : record) {
    const auto* code = std::get_if<FourCharCode>(&key);
    if (!code) {
      return std::nullopt;
    }
    auto converted = toDescriptor(item, depth + 1);
    if (!converted) {
      return std::nullopt;
    }
    fields.emplace_back(*code, std::move(*converted));
  }
  return Descriptor::record(std::move(fields));
}

std::optional<Descriptor> toDescriptor(const ScriptValue& value, int depth) {
  if (depth > kMaxDepth) {
    return std::nullopt;
  }
  switch (value.kind()) {
    case ScriptValue::Kind::Null:
      return Descriptor::null();
    case ScriptValue::Kind::Text:
      return Descriptor::text(*value.textIf());
    case ScriptValue::Kind::Number:
      return descriptorFromNumber(*value.numberIf());
    case ScriptValue::Kind::List: {
      std::vector<Descriptor> items;
      items.reserve(value.listIf()->size());
      for (const auto& item : *value.listIf()) {
        auto converted = toDescriptor(item, depth + 1);
        if (!converted) {
          return std::nullopt;
        }
        items.push_back(std::move(*converted));
      }
      return Descriptor::list(std::move(items));
    }
    case ScriptValue::Kind::Record:
      return recordToDescriptor(*value.recordIf(), depth);
    case ScriptValue::Kind::Code:
      return Descriptor::code(*value.codeIf());
    // An engine value kept whole by convertOpaque returns as a copy of its descriptor, with the
    // original type code. Others are wrapped as a reference, which convertOpaque unwraps to the
    // same object; an empty pointer has nothing to send and fails.
    case ScriptValue::Kind::Engine: {
      const EngineValuePtr& engineValue = *value.engineValueIf();
      if (!engineValue) {
        return std::nullopt;
      }
      if (const auto* held = dynamic_cast<const HeldDescriptor*>(engineValue.get())) {
        return held->descriptor();
      }
      return Descriptor::opaque(kEngineReferenceType, engineValue);
    }
  }
  return std::nullopt;
}

// toDescriptor of a value the caller gives up. Only what belongs to it
// alone moves: its text, and the items of a list no other value shares. A
// shared list, records, codes, numbers and engine values convert as copies:
// the others' values stay as they are, and records are small.
std::optional<Descriptor> toDescriptorMoving(ScriptValue& value, int depth) {
  if (depth > kMaxDepth) {
    return std::nullopt;
  }
  if (std::string* text = value.mutableTextIf()) {
    return Descriptor::text(std::move(*text));
  }
  if (List* list = value.unsharedListIf()) {
    std::vector<Descriptor> items;
    items.reserve(list->size());
    for (ScriptValue& item : *list) {
      // If an item fails here, the ones before it have already given up their text, which is why
      // the caller may not use the value after a failure.
      auto converted = toDescriptorMoving(item, depth + 1);
      if (!converted) {
        return std::nullopt;
      }
      items.push_back(std::move(*converted));
    }
    return Descriptor::list(std::move(items));
  }
  // A shared list is copied from here down, including lists nested in it that nothing else holds.
  // The depth stays the same because this is still the same value.
  return toDescriptor(std::as_const(value), depth);
}

// The leading integer of a text (blanks, a sign, digits) is non-zero.
bool leadingIntegerIsNonZero(std::string_view text) {
  // Looks for a digit other than 0 instead of computing the number, so a long run of digits cannot
  // overflow. " -007x" is true at the 7; "0.5" is false because the point ends the scan, and so
  // are "abc" and an empty text.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
    ++i;
  }
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (text[i] != '0') {
      return true;
    }
  }
  return false;
}

// Reals and decimals are compared as doubles so that a fraction counts: the number 0.5 is non-zero
// although the text "0.5" is not. Values other than numbers and text count as zero.
bool isNonZero(const ScriptValue& value) {
  if (const auto* number = value.numberIf()) {
    if (number->isReal() || number->isDecimal()) {
      return number->toDouble() != 0.0;
    }
    return number->isUnsigned64() ? number->toUInt64() != 0 : number->toInt64() != 0;
  }
  if (const auto* text = value.textIf()) {
    return leadingIntegerIsNonZero(*text);
  }
  return false;
}

// Reports no failure: a value nested too deep adds nothing, and the caller can tell only from the
// length of the list.
void appendForRunner(std::vector<Descriptor>& list, const ScriptValue& value, int depth) {
  if (depth > kMaxDepth) {
    return;
  }
  switch (value.kind()) {
    case ScriptValue::Kind::List: {
      // May end up shorter than the source list, since a record without a "boolean" entry adds no
      // item: such a record followed by the text "a" gives a list of one.
      std::vector<Descriptor> items;
      for (const auto& item : *value.listIf()) {
        appendForRunner(items, item, depth + 1);
      }
      list.push_back(Descriptor::list(std::move(items)));
      return;
    }
    case ScriptValue::Kind::Text:
      list.push_back(Descriptor::text(*value.textIf()));
      return;
    case ScriptValue::Kind::Number: {
      int64_t whole = value.numberIf()->toInt64();
      // Clamped to the int32 range before the cast, so 3000000000 is sent as 2147483647 and does
      // not wrap to a negative number.
      if (whole > std::numeric_limits<int32_t>::max()) {
        whole = std::numeric_limits<int32_t>::max();
      } else if (whole < std::numeric_limits<int32_t>::min()) {
        whole = std::numeric_limits<int32_t>::min();
      }
      list.push_back(Descriptor::int32(static_cast<int32_t>(whole)));
      return;
    }
    case ScriptValue::Kind::Record:
      // Only the entry under the text key "boolean" is looked at; the others are ignored.
      if (const ScriptValue* flag = value.recordIf()->find("boolean")) {
        list.push_back(Descriptor::boolean(isNonZero(*flag)));
      }
      return;
    case ScriptValue::Kind::Null:
    case ScriptValue::Kind::Code:
    case ScriptValue::Kind::Engine:
      break;
  }
  list.push_back(Descriptor::text(std::string(kInvalidClassText)));
}

}  // namespace

std::optional<ScriptValue> scriptValueFromDescriptor(const ae::Descriptor& descriptor) {
  return convert(descriptor, 0);
}

std::optional<List> listFromDescriptor(const ae::Descriptor& descriptor) {
  if (descriptor.isList()) {
    const auto* items = descriptor.listIf();
    return items ? convertItems(*items, 0) : std::nullopt;
  }
  if (descriptor.isRecord()) {
    const auto* fields = descriptor.recordIf();
    if (!fields) {
      return std::nullopt;
    }
    auto user = userFields(descriptor);
    if (!user) {
      return std::nullopt;
    }
    if (*user) {
      // Starts at depth 1 because these items sit inside the record. The pairs stay flat: two
      // labelled values give one item that is itself a list of four.
      auto items = convertItems(**user, 1);
      if (!items) {
        return std::nullopt;
      }
      return List{ScriptValue(std::move(*items))};
    }
    List out;
    out.reserve(fields->size());
    for (const auto& field : *fields) {
      // Only the field values are kept, in field order; their keywords are lost.
      auto value = convert(field.second, 1);
      if (!value) {
        return std::nullopt;
      }
      out.push_back(std::move(*value));
    }
    return out;
  }
  auto value = convert(descriptor, 0);
  // An engine value is refused even though it converted. A null descriptor is not, and gives a
  // list holding one null.
  if (!value || value->isEngineValue()) {
    return std::nullopt;
  }
  return List{std::move(*value)};
}

std::optional<Record> recordFromDescriptor(const ae::Descriptor& descriptor) {
  if (descriptor.isRecord()) {
    return convertRecord(descriptor, 0);
  }
  if (descriptor.isList()) {
    const auto* items = descriptor.listIf();
    if (items && items->empty()) {
      return Record();
    }
    return std::nullopt;
  }
  // Converted only to learn whether it can be, and the result is dropped. A number or an engine
  // reference therefore gives an empty record, while an unconvertible table fails.
  if (!convert(descriptor, 0)) {
    return std::nullopt;
  }
  return Record();
}

std::optional<ae::Descriptor> descriptorFromScriptValue(const ScriptValue& value) { return toDescriptor(value, 0); }

std::optional<ae::Descriptor> descriptorFromScriptValue(ScriptValue&& value) { return toDescriptorMoving(value, 0); }

void appendForScriptFileRunner(std::vector<ae::Descriptor>& list, const ScriptValue& value) {
  appendForRunner(list, value, 0);
}

}  // namespace quillet
