/*
 * Converts page values to ScriptValue and back by recursive descent: fromVariant and
 * fromJavaScript build a ScriptValue, toVariant builds a GVariant. The public functions at the end
 * start the descent at depth 0. List items and record entries go one level deeper, and a level
 * past kMaxPageValueDepth ends the descent with the reason in `why`. A failure anywhere inside
 * drops the whole value, so no partly converted list or record is handed out. No state is kept
 * between calls.
 */
#include "Platform/webkit/PageValues.h"

#include <glib.h>

#include <cmath>
#include <jsc/jsc.h>
#include <utility>

#include "Platform/webkit/BridgeProtocol.h"

namespace quillet::webkit {

namespace {

constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53

// Null (missing value) is an empty byte array: D-Bus has no empty tuple.
GVariant* nullVariant() {
  return g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, nullptr, 0, TRUE, nullptr, nullptr);
}

// The outermost value has depth 0. With a limit of 3, the number in [[[1]]] sits at depth 3 and
// passes; one more pair of brackets puts it at depth 4 and the whole value fails.
std::string tooDeep() { return "the value is nested deeper than " + std::to_string(kMaxPageValueDepth) + " levels"; }

ScriptValue numberValue(double number) {
  if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= kLargestExactInteger) {
    return ScriptValue::int64(static_cast<int64_t>(number));
  }
  return ScriptValue::real(number);
}

// Writes `out` only on success; on failure `why` is set and `out` keeps what it had.
bool fromVariant(GVariant* value, int depth, ScriptValue& out, std::string& why) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    // A "v" wrapper is not a level of its own, so the depth is passed on unchanged. Items of an
    // "av" arrive wrapped like this.
    GVariant* inner = g_variant_get_variant(value);
    const bool done = fromVariant(inner, depth, out, why);
    g_variant_unref(inner);
    return done;
  }
  if (depth > kMaxPageValueDepth) {
    why = tooDeep();
    return false;
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) {
    out = ScriptValue::missing();
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    out = ScriptValue::boolean(g_variant_get_boolean(value) != FALSE);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
    out = numberValue(g_variant_get_double(value));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    gsize length = 0;
    const char* text = g_variant_get_string(value, &length);
    out = ScriptValue(std::string(text, length));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("av"))) {
    List list;
    const gsize count = g_variant_n_children(value);
    list.reserve(count);
    for (gsize i = 0; i < count; ++i) {
      GVariant* item = g_variant_get_child_value(value, i);
      ScriptValue converted;
      const bool done = fromVariant(item, depth + 1, converted, why);
      g_variant_unref(item);
      if (!done) {
        return false;
      }
      list.push_back(std::move(converted));
    }
    out = ScriptValue(std::move(list));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{sv}"))) {
    Record record;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const char* key = nullptr;
    GVariant* item = nullptr;
    // "&s" lends the key from the container, while "v" hands out a new reference to the unwrapped
    // item. That reference has to be released in each round, also before the early return.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &item)) {
      ScriptValue converted;
      const bool done = fromVariant(item, depth + 1, converted, why);
      std::string keyText(key);
      g_variant_unref(item);
      if (!done) {
        return false;
      }
      record.set(RecordKey(std::move(keyText)), std::move(converted));
    }
    out = ScriptValue(std::move(record));
  } else {
    why = std::string("a page value of the type ") + g_variant_get_type_string(value) + " is not known";
    return false;
  }
  return true;
}

// A key is either text or a four-character code; the bridge's dictionaries have text keys only, so
// a code goes as its text.
std::string keyText(const RecordKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) {
    return *text;
  }
  return std::get<FourCharCode>(key).toString();
}

// Returns a floating variant, which the builder of the enclosing container takes over when it is
// added. Null means failure, never a null value: that one is the empty byte array of nullVariant.
GVariant* toVariant(const ScriptValue& value, int depth, std::string& why) {
  if (depth > kMaxPageValueDepth) {
    why = tooDeep();
    return nullptr;
  }
  switch (value.kind()) {
    case ScriptValue::Kind::Null:
      return nullVariant();
    case ScriptValue::Kind::Text:
      return g_variant_new_string(value.textIf()->c_str());
    case ScriptValue::Kind::Number: {
      const Number& number = *value.numberIf();
      // Booleans are numbers in ScriptValue, so they must be picked out first, or the page would
      // get 1 or 0 instead of true or false.
      if (number.isBoolean()) {
        return g_variant_new_boolean(number.toInt64() != 0);
      }
      // Numbers travel as doubles only, the one number type fromVariant accepts. Beyond 2^53 this
      // rounds: the unsigned 9007199254740993 goes as 9007199254740992.
      return g_variant_new_double(number.isUnsigned64() ? static_cast<double>(number.toUInt64()) : number.toDouble());
    }
    case ScriptValue::Kind::List: {
      GVariantBuilder builder;
      // The full type is given up front so that an empty list can be ended as well; with no items
      // there would be nothing to infer the type from.
      g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
      for (const ScriptValue& item : *value.listIf()) {
        GVariant* converted = toVariant(item, depth + 1, why);
        if (converted == nullptr) {
          // Releases the items added so far; an unfinished builder still owns them.
          g_variant_builder_clear(&builder);
          return nullptr;
        }
        g_variant_builder_add(&builder, "v", converted);
      }
      return g_variant_builder_end(&builder);
    }
    case ScriptValue::Kind::Record: {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
      for (const auto& [key, item] : *value.recordIf()) {
        GVariant* converted = toVariant(item, depth + 1, why);
        if (converted == nullptr) {
          g_variant_builder_clear(&builder);
          return nullptr;
        }
        g_variant_builder_add(&builder, "{sv}", keyText(key).c_str(), converted);
      }
      return g_variant_builder_end(&builder);
    }
    case ScriptValue::Kind::Code:
      // Missing value is itself a code, so it is caught before the codes that go as text.
      if (value.isMissing()) {
        return nullVariant();
      }
      return g_variant_new_string(value.codeIf()->toString().c_str());
    case ScriptValue::Kind::Engine: {
      const std::optional<std::string> text = (*value.engineValueIf())->coerceToText();
      return text ? g_variant_new_string(text->c_str()) : nullVariant();
    }
  }
  return nullVariant();
}

// The order of the tests matters: functions and arrays are objects in JavaScript too, so both are
// tested before the object branch. As in fromVariant, `out` is written only on success.
bool fromJavaScript(JSCValue* value, int depth, ScriptValue& out, std::string& why) {
  // This also ends the descent into an object that contains itself, which would otherwise never
  // finish.
  if (depth > kMaxPageValueDepth) {
    why = tooDeep();
    return false;
  }
  if (jsc_value_is_undefined(value) || jsc_value_is_null(value) || jsc_value_is_function(value)) {
    out = ScriptValue::missing();
  } else if (jsc_value_is_boolean(value)) {
    out = ScriptValue::boolean(jsc_value_to_boolean(value) != FALSE);
  } else if (jsc_value_is_number(value)) {
    out = numberValue(jsc_value_to_double(value));
  } else if (jsc_value_is_array(value)) {
    JSCValue* lengthValue = jsc_value_object_get_property(value, "length");
    const auto length = static_cast<guint>(jsc_value_to_double(lengthValue));
    g_object_unref(lengthValue);
    List list;
    for (guint i = 0; i < length; ++i) {
      // A hole reads as undefined and becomes missing value, so [1,,3] keeps its three items and
      // their positions.
      JSCValue* item = jsc_value_object_get_property_at_index(value, i);
      ScriptValue converted;
      const bool done = fromJavaScript(item, depth + 1, converted, why);
      g_object_unref(item);
      if (!done) {
        return false;
      }
      list.push_back(std::move(converted));
    }
    out = ScriptValue(std::move(list));
  } else if (jsc_value_is_object(value) && !jsc_value_is_string(value)) {
    Record record;
    char** names = jsc_value_object_enumerate_properties(value);
    // The name list may be null for an object without enumerable properties; the result is then an
    // empty record, and g_strfreev accepts null.
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
      JSCValue* item = jsc_value_object_get_property(value, *name);
      ScriptValue converted;
      const bool done = fromJavaScript(item, depth + 1, converted, why);
      g_object_unref(item);
      if (!done) {
        g_strfreev(names);
        return false;
      }
      record.set(RecordKey(std::string(*name)), std::move(converted));
    }
    g_strfreev(names);
    out = ScriptValue(std::move(record));
  } else {
    // Strings end up here, with whatever matched no test above. The returned text belongs to the
    // caller and is freed once copied.
    char* text = jsc_value_to_string(value);
    out = ScriptValue(std::string(text != nullptr ? text : ""));
    g_free(text);
  }
  return true;
}

}  // namespace

bool scriptValueFromVariant(GVariant* value, ScriptValue& out, std::string& why) {
  return fromVariant(value, 0, out, why);
}

GVariant* variantFromScriptValue(const ScriptValue& value, std::string& why) { return toVariant(value, 0, why); }

bool scriptValueFromJavaScript(JSCValue* value, ScriptValue& out, std::string& why) {
  return fromJavaScript(value, 0, out, why);
}

}  // namespace quillet::webkit
