/*
 * Parses a command line into a target, two codes and an optional parameter, and converts between
 * that parameter or a reply and GVariant values. On the way out, parameterValue passes text
 * through or parses JSON and walks the tree with fromJson. On the way back, replyText prints
 * simple values directly and sends the rest through toJson and jsonText. Both directions share the
 * tagged string pair that stands for a code, with 'msng' matching JSON null. The parsers and
 * converters report failure through an empty result and one line in `error`.
 */
#include "Tools/SendArguments.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <json-glib/json-glib.h>

namespace quillet::tools {

namespace {

// The same markers the host reads (see Platform/glib/BusValues.h).
constexpr const char* kCodeTag = "code";
// This marker has the same (ss) type as a code, so only the tag tells the two apart.
constexpr const char* kNoParameterTag = "none";
constexpr int kMaxDepth = 32;

// The result is floating, as are the values fromJson builds, so whichever container or call
// receives it takes ownership.
GVariant* codeVariant(const char* code) { return g_variant_new("(ss)", kCodeTag, code); }

GVariant* fromJson(JsonNode* node, int depth, std::string& error) {
  // The root has depth 0 and each array or object adds one, so a number inside 32 nested arrays is
  // at depth 32 and passes, while one inside 33 is refused. This also bounds the recursion.
  if (depth > kMaxDepth) {
    error = "the JSON is nested more than " + std::to_string(kMaxDepth) + " levels deep";
    return nullptr;
  }
  switch (json_node_get_node_type(node)) {
    case JSON_NODE_NULL:
      return codeVariant("msng");
    case JSON_NODE_VALUE: {
      const GType type = json_node_get_value_type(node);
      if (type == G_TYPE_BOOLEAN) {
        return g_variant_new_boolean(json_node_get_boolean(node));
      }
      if (type == G_TYPE_INT64) {
        return g_variant_new_int64(json_node_get_int(node));
      }
      if (type == G_TYPE_DOUBLE) {
        return g_variant_new_double(json_node_get_double(node));
      }
      // Booleans, integers and doubles are handled above, which leaves strings as the remaining
      // JSON value type.
      return g_variant_new_string(json_node_get_string(node));
    }
    case JSON_NODE_ARRAY: {
      GVariantBuilder builder;
      // Items are boxed as variants, so one list can mix types and an empty list still has a
      // definite type: [1, "a"] becomes an av of an int64 and a string.
      g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
      JsonArray* array = json_node_get_array(node);
      for (guint i = 0; i < json_array_get_length(array); ++i) {
        GVariant* item = fromJson(json_array_get_element(array, i), depth + 1, error);
        if (item == nullptr) {
          // Clearing the builder frees the items already added. `error` was set by the nested call
          // that failed, and each level above just passes the null on.
          g_variant_builder_clear(&builder);
          return nullptr;
        }
        g_variant_builder_add(&builder, "v", item);
      }
      return g_variant_builder_end(&builder);
    }
    case JSON_NODE_OBJECT: {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
      JsonObject* object = json_node_get_object(node);
      GList* members = json_object_get_members(object);
      for (GList* member = members; member != nullptr; member = member->next) {
        const char* name = static_cast<const char*>(member->data);
        GVariant* item = fromJson(json_object_get_member(object, name), depth + 1, error);
        if (item == nullptr) {
          // The list is ours but the names in it belong to the object, so only the list cells are
          // freed.
          g_list_free(members);
          g_variant_builder_clear(&builder);
          return nullptr;
        }
        g_variant_builder_add(&builder, "{sv}", name, item);
      }
      g_list_free(members);
      return g_variant_builder_end(&builder);
    }
  }
  error = "the JSON holds a value of no known kind";
  return nullptr;
}

// A code as the channel writes it; none for any other value.
const char* codeOf(GVariant* value) {
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE("(ss)"))) {
    return nullptr;
  }
  const char* tag = nullptr;
  const char* code = nullptr;
  // The & forms borrow the strings from `value`, so the returned pointer is good only while the
  // caller keeps `value` alive.
  g_variant_get(value, "(&s&s)", &tag, &code);
  return std::strcmp(tag, kCodeTag) == 0 && std::strlen(code) == 4 ? code : nullptr;
}

// The order of the tests matters: a code and a record are containers too, so both must be
// recognised before the general container branch would turn them into arrays. The caller owns the
// returned node.
JsonNode* toJson(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    JsonNode* node = toJson(inner);
    g_variant_unref(inner);
    return node;
  }
  if (const char* code = codeOf(value)) {
    if (std::strcmp(code, "msng") == 0) {
      return json_node_new(JSON_NODE_NULL);
    }
    JsonNode* node = json_node_new(JSON_NODE_VALUE);
    json_node_set_string(node, (std::string("\u00AB") + code + "\u00BB").c_str());
    return node;
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{sv}"))) {
    JsonObject* object = json_object_new();
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const char* key = nullptr;
    GVariant* item = nullptr;
    // The key is borrowed from the dictionary, but each item comes with a reference of its own
    // that must be dropped every round. The object takes over the node made from it.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &item)) {
      json_object_set_member(object, key, toJson(item));
      g_variant_unref(item);
    }
    JsonNode* node = json_node_new(JSON_NODE_OBJECT);
    json_node_take_object(node, object);
    return node;
  }
  // Covers lists of variants, typed arrays such as as, and tuples, including an (ss) pair that
  // codeOf did not accept.
  if (g_variant_is_container(value)) {
    JsonArray* array = json_array_new();
    const gsize count = g_variant_n_children(value);
    for (gsize i = 0; i < count; ++i) {
      GVariant* item = g_variant_get_child_value(value, i);
      json_array_add_element(array, toJson(item));
      g_variant_unref(item);
    }
    JsonNode* node = json_node_new(JSON_NODE_ARRAY);
    json_node_take_array(node, array);
    return node;
  }
  // Every scalar of the channel has a JSON form of its own.
  return json_gvariant_serialize(value);
}

// FALSE asks for compact output, so a reply stays on one line.
std::string jsonText(JsonNode* node) {
  char* text = json_to_string(node, FALSE);
  std::string result(text);
  g_free(text);
  return result;
}

}  // namespace

std::optional<SendArguments> parseSendArguments(const std::vector<std::string>& arguments, std::string& error) {
  SendArguments parsed;
  std::vector<std::string> positional;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--json") {
      parsed.json = true;
    } else if (argument == "--timeout") {
      char* end = nullptr;
      // With no argument after --timeout, `end` stays null and the test below fails. "12x" fails
      // because parsing stops at the x, and empty text fails as 0 is out of range.
      const long seconds = i + 1 < arguments.size() ? std::strtol(arguments[i + 1].c_str(), &end, 10) : 0;
      if (end == nullptr || *end != '\0' || seconds < 1 || seconds > 3600) {
        error = "--timeout takes a number of seconds from 1 to 3600";
        return std::nullopt;
      }
      parsed.timeoutSeconds = static_cast<int>(seconds);
      ++i;
    } else if (argument == "--") {
      // Everything after -- is positional, which is the way to pass a parameter that reads --json
      // or --timeout.
      positional.insert(positional.end(), arguments.begin() + static_cast<long>(i) + 1, arguments.end());
      break;
    } else if (argument.size() > 1 && argument[0] == '-' && positional.size() < 3) {
      error = "unknown option " + argument;
      return std::nullopt;
    } else {
      // A lone dash lands here, and so does a leading dash once the three required words are
      // present: after target, class and ID, -5 is the parameter and not an unknown option.
      positional.push_back(argument);
    }
  }
  if (positional.size() < 3 || positional.size() > 4) {
    error = "expected BUNDLE-ID CLASS ID [PARAMETER]";
    return std::nullopt;
  }
  parsed.target = positional[0];
  parsed.eventClass = positional[1];
  parsed.eventID = positional[2];
  for (const std::string* code : {&parsed.eventClass, &parsed.eventID}) {
    // The size is in bytes, so a character outside ASCII counts as more than one.
    if (code->size() != 4) {
      error = "the class and the ID are four characters each (\"" + *code + "\" is not)";
      return std::nullopt;
    }
  }
  if (positional.size() == 4) {
    parsed.parameter = positional[3];
  }
  return parsed;
}

GVariant* parameterValue(const SendArguments& arguments, std::string& error) {
  if (!arguments.parameter) {
    return g_variant_new("(ss)", kNoParameterTag, "");
  }
  // GVariant strings must be valid UTF-8, so this check has to come before either form is built.
  if (!g_utf8_validate(arguments.parameter->data(), static_cast<gssize>(arguments.parameter->size()), nullptr)) {
    error = "the parameter is not valid UTF-8";
    return nullptr;
  }
  if (!arguments.json) {
    return g_variant_new_string(arguments.parameter->c_str());
  }
  JsonParser* parser = json_parser_new();
  GError* parseError = nullptr;
  GVariant* value = nullptr;
  if (!json_parser_load_from_data(parser, arguments.parameter->data(), static_cast<gssize>(arguments.parameter->size()),
                                  &parseError)) {
    error = std::string("the parameter is not JSON: ") + parseError->message;
    g_clear_error(&parseError);
  } else if (JsonNode* root = json_parser_get_root(parser); root == nullptr) {
    error = "the parameter is empty JSON";
  } else {
    // The values built here copy what they need from the tree, so the parser that owns `root` can
    // be released below.
    value = fromJson(root, 0, error);
  }
  g_object_unref(parser);
  return value;
}

std::string replyText(GVariant* reply, bool json) {
  // Both arms yield a reference of our own, so one unref at the end fits either case. `code`
  // points into `value` and must not be used after it.
  GVariant* value =
      g_variant_is_of_type(reply, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(reply) : g_variant_ref(reply);
  std::string text;
  const char* code = codeOf(value);
  if (!json && code != nullptr && std::strcmp(code, "msng") == 0) {
    text.clear();
  } else if (!json && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    text = g_variant_get_string(value, nullptr);
  } else if (!json && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    text = g_variant_get_boolean(value) ? "true" : "false";
  } else {
    // Reached for all JSON output and, in plain mode, for numbers, lists, records and codes other
    // than 'msng'. Such a code prints with its JSON quotes.
    JsonNode* node = toJson(value);
    text = jsonText(node);
    json_node_unref(node);
  }
  g_variant_unref(value);
  return text;
}

}  // namespace quillet::tools
