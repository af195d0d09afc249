#include "Harkwell/PostArguments.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace quillet::harkwell {

const char* const kPostUsage =
    "Usage: harkwell-post [--object OBJECT] [--repeat COUNT] [--] NAME [KEY=TEXT | KEY:=VALUE]...\n"
    "Posts the distributed notification NAME on the session bus (the signal\n"
    "org.quillet.DistributedNotification.Posted) and returns once the bus has it.\n"
    "\n"
    "  -o, --object OBJECT   the notification's object (a text; none when empty)\n"
    "  -n, --repeat COUNT    post COUNT times; \"{n}\" in NAME, OBJECT and the entries\n"
    "                        becomes the post's number, 1 to COUNT\n"
    "  -h, --help            show this text\n"
    "\n"
    "User information, one entry per argument:\n"
    "  KEY=TEXT              the text TEXT\n"
    "  KEY:=VALUE            VALUE in GVariant text format: 42, -1.5, true,\n"
    "                        \"'quoted text'\", \"['a', 'b']\", \"{'k': <1>}\", \"int64 7\"\n"
    "A later entry with the same KEY replaces an earlier one.\n"
    "See docs/NOTIFICATIONS.md for what a notification is.\n";

namespace {

bool parseCount(std::string_view text, std::size_t& count) {
  std::size_t value = 0;
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (problem != std::errc() || end != text.data() + text.size() || value == 0 || value > kMaxRepeat) {
    return false;
  }
  count = value;
  return true;
}

std::string numbered(const std::string& text, const std::string& number) {
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", from)) {
    result.append(text, from, at - from).append(number);
    from = at + 3;
  }
  return result.append(text, from);
}

}  // namespace

bool parsePostArguments(const std::vector<std::string>& arguments, PostCommand& command, std::string& error) {
  command = PostCommand();
  for (const std::string& argument : arguments) {
    // Every part of a notification travels as a D-Bus text, which must be UTF-8.
    if (!g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr)) {
      error = "an argument is not valid UTF-8";
      return false;
    }
  }
  bool optionsEnded = false;
  bool haveName = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      if (argument == "--") {
        optionsEnded = true;
        continue;
      }
      if (argument == "-h" || argument == "--help") {
        command.help = true;
        return true;
      }
      std::string option = argument;
      std::string value;
      bool hasValue = false;
      if (auto equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
        option = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        hasValue = true;
      }
      const bool isObject = option == "-o" || option == "--object";
      const bool isRepeat = option == "-n" || option == "--repeat";
      if (!isObject && !isRepeat) {
        error = "unknown option " + argument;
        return false;
      }
      if (!hasValue) {
        if (i + 1 >= arguments.size()) {
          error = option + " needs a value";
          return false;
        }
        value = arguments[++i];
      }
      if (isObject) {
        command.object = value;
      } else if (!parseCount(value, command.repeat)) {
        error = "--repeat needs a whole number from 1 to " + std::to_string(kMaxRepeat) + ", not \"" + value + "\"";
        return false;
      } else {
        command.numbered = true;
      }
      continue;
    }
    if (!haveName) {
      if (argument.empty()) {
        error = "the notification name is empty";
        return false;
      }
      command.name = argument;
      haveName = true;
      continue;
    }
    const auto equals = argument.find('=');
    if (equals == std::string::npos) {
      error = "\"" + argument + "\" is not KEY=TEXT or KEY:=VALUE";
      return false;
    }
    PostEntry entry;
    entry.typed = equals > 0 && argument[equals - 1] == ':';
    entry.key = argument.substr(0, entry.typed ? equals - 1 : equals);
    entry.value = argument.substr(equals + 1);
    if (entry.key.empty()) {
      error = "\"" + argument + "\" has an empty key";
      return false;
    }
    command.entries.push_back(std::move(entry));
  }
  if (!haveName) {
    error = "no notification name given";
    return false;
  }
  return true;
}

VariantPtr postedArguments(const PostCommand& command, std::size_t number, std::string& error) {
  const std::string digits = std::to_string(number);
  auto expand = [&](const std::string& text) { return command.numbered ? numbered(text, digits) : text; };

  // Later entries replace earlier ones with the same key, keeping the first one's place.
  std::vector<std::pair<std::string, VariantPtr>> values;
  for (const PostEntry& entry : command.entries) {
    const std::string text = expand(entry.value);
    VariantPtr value;
    if (entry.typed) {
      GError* parseError = nullptr;
      GVariant* parsed = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &parseError);
      if (parsed == nullptr) {
        error = entry.key + ":=" + text + ": " + (parseError ? parseError->message : "not a value");
        if (parseError) {
          g_error_free(parseError);
        }
        return nullptr;
      }
      value = sinkVariant(parsed);
      if (std::string_view(g_variant_get_type_string(value.get())).find('m') != std::string_view::npos) {
        error = entry.key + ":=" + text + ": maybe values (nothing, just ...) cannot be sent over the bus";
        return nullptr;
      }
    } else {
      value = sinkVariant(g_variant_new_string(text.c_str()));
    }
    const std::string key = expand(entry.key);
    auto found = std::find_if(values.begin(), values.end(), [&](const auto& pair) { return pair.first == key; });
    if (found != values.end()) {
      found->second = std::move(value);
    } else {
      values.emplace_back(key, std::move(value));
    }
  }

  GVariantBuilder userInfo;
  g_variant_builder_init(&userInfo, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : values) {
    g_variant_builder_add(&userInfo, "{sv}", key.c_str(), value.get());
  }
  const std::string name = expand(command.name);
  const std::string object = expand(command.object);
  return sinkVariant(g_variant_new("(ssa{sv})", name.c_str(), object.c_str(), &userInfo));
}

}  // namespace quillet::harkwell
