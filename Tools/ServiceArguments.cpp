/*
 * Parses a command line that names one target and the files, text or URL to hand over, then packs
 * those into a dictionary. parseServiceArguments makes a single pass in which two flags decide
 * where a bare word goes: to the file list or to the positional words. pasteboardValue later reads
 * only the files, text and URL, so `selection` by itself adds nothing to the dictionary.
 */
#include "Tools/ServiceArguments.h"

#include <glib.h>

#include <cstdlib>

namespace quillet::tools {

namespace {

constexpr const char* kExpected = "expected BUNDLE-ID [--files FILE...] [--text TEXT] [--url URL] [--selection]";

// GVariant strings must be valid UTF-8, yet a file name may hold any bytes. Invalid ones are
// replaced, so a stray 0xFF becomes U+FFFD and the value can still be built.
std::string valid(const std::string& text) {
  gchar* made = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(made);
  g_free(made);
  return result;
}

}  // namespace

std::optional<ServiceArguments> parseServiceArguments(const std::vector<std::string>& arguments, std::string& error) {
  ServiceArguments parsed;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  bool inFiles = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool isOption = !optionsEnded && argument.starts_with("--");
    if (!isOption) {
      if (inFiles) {
        parsed.files->push_back(argument);
      } else {
        positional.push_back(argument);
      }
      continue;
    }
    // Any option ends a run of file names. In "--files a b --text hi id", a and b are files and id
    // is the target.
    inFiles = false;
    // Takes the next word whatever it looks like, even one starting with --, and moves `i` past it
    // so the loop does not read it again.
    const auto value = [&](const char* option) -> const std::string* {
      if (i + 1 >= arguments.size()) {
        error = std::string(option) + " takes a value";
        return nullptr;
      }
      return &arguments[++i];
    };
    if (argument == "--") {
      optionsEnded = true;
      // After --, the remaining words are files if --files was seen anywhere before, even with
      // another option in between; otherwise they are positional.
      inFiles = parsed.files.has_value();
    } else if (argument == "--files") {
      // A repeated --files adds to the same list. Given without names, it leaves a list that is
      // present but empty.
      if (!parsed.files) {
        parsed.files.emplace();
      }
      inFiles = true;
    } else if (argument == "--selection") {
      parsed.selection = true;
    } else if (argument == "--text" || argument == "--url" || argument == "--service" || argument == "--timeout") {
      const std::string* given = value(argument.c_str());
      if (given == nullptr) {
        return std::nullopt;
      }
      if (argument == "--text") {
        parsed.text = *given;
      } else if (argument == "--url") {
        parsed.url = *given;
      } else if (argument == "--service") {
        parsed.service = *given;
      } else {
        char* end = nullptr;
        const long seconds = std::strtol(given->c_str(), &end, 10);
        if (given->empty() || *end != '\0' || seconds < 1 || seconds > 3600) {
          error = "--timeout takes a number of seconds from 1 to 3600";
          return std::nullopt;
        }
        parsed.timeoutSeconds = static_cast<int>(seconds);
      }
    } else {
      error = "unknown option " + argument;
      return std::nullopt;
    }
  }
  if (positional.size() != 1) {
    error = kExpected;
    return std::nullopt;
  }
  if (parsed.selection && parsed.text) {
    error = "--selection and --text both give the text; give one";
    return std::nullopt;
  }
  parsed.target = positional[0];
  return parsed;
}

GVariant* pasteboardValue(const ServiceArguments& arguments) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // A key appears only for what was given, so an empty file list still yields "files" with an
  // empty array, and no options yield an empty dictionary. The result is floating.
  if (arguments.files) {
    GVariantBuilder files;
    g_variant_builder_init(&files, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& file : *arguments.files) {
      g_variant_builder_add(&files, "s", valid(file).c_str());
    }
    g_variant_builder_add(&builder, "{sv}", "files", g_variant_builder_end(&files));
  }
  if (arguments.text) {
    g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(valid(*arguments.text).c_str()));
  }
  if (arguments.url) {
    g_variant_builder_add(&builder, "{sv}", "url", g_variant_new_string(valid(*arguments.url).c_str()));
  }
  return g_variant_builder_end(&builder);
}

}  // namespace quillet::tools
