/*
 * Converts between D-Bus values and script values, in both directions by recursion. Reading, in
 * fromBus(), is strict: one item without a script value fails the whole conversion with a reason.
 * Writing, in toBus(), always gives a value and puts the missing value code where nothing better
 * exists. Both directions share the "code" pair for four-character codes and the guillemet form
 * for record keys, so a change to either form has to be made on both sides.
 */
#include "Platform/glib/BusValues.h"

#include <glib.h>

#include <cstring>

#include "Library/Utf8.h"

namespace quillet {

namespace {

constexpr const char* kCodeTag = "code";
// «abcd» in UTF-8: two bytes for each guillemet around the four characters.
constexpr std::string_view kOpenKey = "\u00AB";
constexpr std::string_view kCloseKey = "\u00BB";

std::optional<FourCharCode> codeFromText(std::string_view text) { return FourCharCode::fromString(text); }

// D-Bus strings are valid UTF-8 without NUL; script texts need not be.
GVariant* textValue(std::string_view text) { return g_variant_new_string(makeValidUtf8(text).c_str()); }

// The test counts bytes: 2 + 4 + 2 = 8 for a wrapped key, so «name» is tried as a code while
// «names», with 9, stays a text. When the four characters do not parse as a code, the text is kept
// whole, guillemets included.
RecordKey keyFromText(std::string text) {
  const size_t wrapped = kOpenKey.size() + 4 + kCloseKey.size();
  if (text.size() == wrapped && std::string_view(text).starts_with(kOpenKey) &&
      std::string_view(text).ends_with(kCloseKey)) {
    if (auto code = codeFromText(std::string_view(text).substr(kOpenKey.size(), 4))) {
      return *code;
    }
  }
  return text;
}

// Adds the guillemets that keyFromText() looks for, so a reader can tell a code key from a text
// key.
std::string textOfKey(const RecordKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) {
    return *text;
  }
  return std::string(kOpenKey) + std::get<FourCharCode>(key).toString() + std::string(kCloseKey);
}

// Variants within variants, with no container between, are bounded too.
constexpr int kMaxLevels = 4 * kMaxBusValueDepth;

// Writes out only when it returns true and why only when it returns false. depth counts containers
// and levels counts every step inward, so both have to be passed on. Lists of variants take one
// depth and two levels each: 32 steps of them reach level 64, well under the bound of 128.
bool fromBus(GVariant* value, int depth, int levels, ScriptValue& out, std::string& why) {
  if (depth > kMaxBusValueDepth || levels > kMaxLevels) {
    why = "the value is nested more than " + std::to_string(kMaxBusValueDepth) + " levels deep";
    return false;
  }
  switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BOOLEAN:
      out = ScriptValue::boolean(g_variant_get_boolean(value) != FALSE);
      return true;
    case G_VARIANT_CLASS_BYTE:
      out = ScriptValue::int64(g_variant_get_byte(value));
      return true;
    case G_VARIANT_CLASS_INT16:
      out = ScriptValue::int64(g_variant_get_int16(value));
      return true;
    case G_VARIANT_CLASS_UINT16:
      out = ScriptValue::int64(g_variant_get_uint16(value));
      return true;
    case G_VARIANT_CLASS_INT32:
      out = ScriptValue::int64(g_variant_get_int32(value));
      return true;
    case G_VARIANT_CLASS_UINT32:
      out = ScriptValue::int64(g_variant_get_uint32(value));
      return true;
    case G_VARIANT_CLASS_INT64:
      out = ScriptValue::int64(g_variant_get_int64(value));
      return true;
    case G_VARIANT_CLASS_UINT64:
      // Kept unsigned, because a value above 9223372036854775807 does not fit the signed 64-bit
      // integer that the smaller types share.
      out = ScriptValue(Number::uint64(g_variant_get_uint64(value)));
      return true;
    case G_VARIANT_CLASS_DOUBLE:
      out = ScriptValue::real(g_variant_get_double(value));
      return true;
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE: {
      gsize length = 0;
      const char* text = g_variant_get_string(value, &length);
      out = ScriptValue(std::string(text, length));
      return true;
    }
    case G_VARIANT_CLASS_VARIANT: {
      // A variant only wraps: the containers count, not their wrappers.
      GVariant* inner = g_variant_get_variant(value);
      const bool ok = fromBus(inner, depth, levels + 1, out, why);
      g_variant_unref(inner);
      return ok;
    }
    case G_VARIANT_CLASS_MAYBE: {
      GVariant* inner = g_variant_get_maybe(value);
      if (inner == nullptr) {
        // An empty maybe counts as a value here: it reads as missing value and does not fail the
        // container around it.
        out = ScriptValue::missing();
        return true;
      }
      const bool ok = fromBus(inner, depth, levels + 1, out, why);
      g_variant_unref(inner);
      return ok;
    }
    case G_VARIANT_CLASS_HANDLE:
      why = "a file descriptor has no script value";
      return false;
    case G_VARIANT_CLASS_TUPLE:
      // A pair of strings is a code only when its first is "code" and its second parses; ("size",
      // "large"), or a pair that does not parse, goes on below and becomes a list of two texts.
      if (g_variant_is_of_type(value, G_VARIANT_TYPE("(ss)"))) {
        const char* tag = nullptr;
        const char* code = nullptr;
        g_variant_get(value, "(&s&s)", &tag, &code);
        if (std::strcmp(tag, kCodeTag) == 0) {
          if (auto parsed = codeFromText(code)) {
            out = ScriptValue(*parsed);
            return true;
          }
        }
      }
      [[fallthrough]];
    case G_VARIANT_CLASS_ARRAY: {
      const GVariantType* type = g_variant_get_type(value);
      // Tuples get here too, and g_variant_type_element() does not take a tuple type, so the array
      // test has to come first.
      const bool dictionary =
          g_variant_type_is_array(type) && g_variant_type_is_dict_entry(g_variant_type_element(type));
      const gsize count = g_variant_n_children(value);
      if (dictionary) {
        // The key type is tested before any entry is read, so even an empty dictionary with
        // integer keys is refused.
        if (!g_variant_type_equal(g_variant_type_key(g_variant_type_element(type)), G_VARIANT_TYPE_STRING)) {
          why = "a dictionary whose keys are not strings has no script value";
          return false;
        }
        Record record;
        for (gsize i = 0; i < count; ++i) {
          GVariant* entry = g_variant_get_child_value(value, i);
          GVariant* key = g_variant_get_child_value(entry, 0);
          GVariant* item = g_variant_get_child_value(entry, 1);
          ScriptValue converted;
          const bool ok = fromBus(item, depth + 1, levels + 1, converted, why);
          if (ok) {
            record.set(keyFromText(g_variant_get_string(key, nullptr)), std::move(converted));
          }
          // Released before ok is looked at, so leaving early on a failed item leaks nothing.
          g_variant_unref(item);
          g_variant_unref(key);
          g_variant_unref(entry);
          if (!ok) {
            return false;
          }
        }
        out = ScriptValue(std::move(record));
        return true;
      }
      List list;
      list.reserve(count);
      for (gsize i = 0; i < count; ++i) {
        GVariant* item = g_variant_get_child_value(value, i);
        ScriptValue converted;
        const bool ok = fromBus(item, depth + 1, levels + 1, converted, why);
        g_variant_unref(item);
        if (!ok) {
          return false;
        }
        list.push_back(std::move(converted));
      }
      out = ScriptValue(std::move(list));
      return true;
    }
    // Dictionaries are walked by key and value above, so an entry arrives here only when it stands
    // outside an array.
    case G_VARIANT_CLASS_DICT_ENTRY:
      break;
  }
  why = std::string("a value of type ") + g_variant_get_type_string(value) + " has no script value";
  return false;
}

// g_variant_new() copies the strings, so the temporary text may go when the statement ends.
GVariant* codeValue(FourCharCode code) {
  return g_variant_new("(ss)", kCodeTag, makeValidUtf8(code.toString()).c_str());
}

// Gives a floating reference that the enclosing builder or variant takes over, which is why
// nothing is released here. An item at depth 33 becomes the missing value code, and its siblings
// are still written.
GVariant* toBus(const ScriptValue& value, int depth) {
  if (depth > kMaxBusValueDepth) {
    return codeValue(kMissingValueCode);
  }
  switch (value.kind()) {
    case ScriptValue::Kind::Text:
      return textValue(*value.textIf());
    case ScriptValue::Kind::Number: {
      const Number& number = *value.numberIf();
      // A boolean is held as a number, so it has to be picked out before the numeric types.
      if (number.isBoolean()) {
        return g_variant_new_boolean(number.toInt64() != 0 ? TRUE : FALSE);
      }
      if (number.isUnsigned64()) {
        return g_variant_new_uint64(number.toUInt64());
      }
      // D-Bus has no decimal type, so decimals go out as doubles.
      if (number.isReal() || number.isDecimal()) {
        return g_variant_new_double(number.toDouble());
      }
      return g_variant_new_int64(number.toInt64());
    }
    case ScriptValue::Kind::List: {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
      for (const ScriptValue& item : *value.listIf()) {
        // Array elements on the bus share one type, so each item is wrapped in a variant: 1 and
        // "a" can then stand in one list. fromBus() unwraps them without adding to depth.
        g_variant_builder_add_value(&builder, g_variant_new_variant(toBus(item, depth + 1)));
      }
      return g_variant_builder_end(&builder);
    }
    case ScriptValue::Kind::Record: {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
      for (const auto& [key, item] : *value.recordIf()) {
        // The v in the format does the wrapping that the list case does by hand.
        g_variant_builder_add(&builder, "{@sv}", textValue(textOfKey(key)), toBus(item, depth + 1));
      }
      return g_variant_builder_end(&builder);
    }
    case ScriptValue::Kind::Code:
      return codeValue(*value.codeIf());
    case ScriptValue::Kind::Engine:
      // The pointer is tested before it is asked for a text; no pointer and no text both end in
      // the missing value code.
      if (auto text = value.engineValueIf() != nullptr ? (*value.engineValueIf())->coerceToText() : std::nullopt) {
        return textValue(*text);
      }
      return codeValue(kMissingValueCode);
    case ScriptValue::Kind::Null:
      break;
  }
  return codeValue(kMissingValueCode);
}

}  // namespace

// On failure out keeps what the caller had in it, even when some items had already converted.
bool scriptValueFromBusValue(GVariant* value, ScriptValue& out, std::string& why) {
  return fromBus(value, 0, 0, out, why);
}

GVariant* busValueFromScriptValue(const ScriptValue& value) { return toBus(value, 0); }

}  // namespace quillet
