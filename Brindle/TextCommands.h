// The text commands, which keep no state: case conversion and number
// formatting (Text/Util), URI and HTML escaping and URL parsing (Text/URL_),
// paths (Text/Path, TextCommands+Path.cpp) and regular expressions
// (Text/Regx, TextCommands+Regex.cpp).
#pragma once

#include "Brindle/CommandChannel.h"

namespace quillet {

class SystemLog;

class TextCommands {
 public:
  explicit TextCommands(SystemLog& log) : log_(log) {}

  // Inbound commands; the dispatcher has checked the parameter's shape.
  void handleAppleEvent_textUtil(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_textURL(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_textPath(CommandInput& input, ae::AppleEvent& reply);
  void handleAppleEvent_regex(CommandInput& input, ae::AppleEvent& reply);

 private:
  SystemLog& log_;
};

}  // namespace quillet
