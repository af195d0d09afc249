#include "Library/MenuText.h"

#include <array>
#include <utility>

namespace quillet {

namespace {

// The length of a line terminator at the start of `text`: the characters a
// regular expression's "." does not match (LF, VT, FF, CR, NEL, LS, PS).
size_t lineTerminatorLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) {
    return 0;
  }
  if (byte(0) >= 0x0A && byte(0) <= 0x0D) {
    return 1;
  }
  if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) == 0x85) {
    return 2;
  }
  if (text.size() >= 3 && byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) {
    return 3;
  }
  return 0;
}

// "(.+)" at the start of `rest`: everything up to the first line terminator;
// none when that is nothing.
bool captureLine(std::string_view rest, std::string& value) {
  size_t end = 0;
  while (end < rest.size() && lineTerminatorLength(rest.substr(end)) == 0) {
    ++end;
  }
  if (end == 0) {
    return false;
  }
  value.assign(rest.substr(0, end));
  return true;
}

// "((?:.|\n|\r)+)" at the start of `rest`: like "(.+)" but carrying on over
// LF and CR, so it stops only at VT, FF, NEL, LS or PS.
bool captureLines(std::string_view rest, std::string& value) {
  size_t end = 0;
  while (end < rest.size()) {
    const size_t terminator = lineTerminatorLength(rest.substr(end));
    if (terminator != 0 && rest[end] != '\n' && rest[end] != '\r') {
      break;
    }
    ++end;
  }
  if (end == 0) {
    return false;
  }
  value.assign(rest.substr(0, end));
  return true;
}

struct ValueDirective {
  std::string_view prefix;  // with its trailing space
  MenuTextDirective directive;
};

// In the order the patterns are tried.
constexpr std::array<ValueDirective, 6> kValueDirectives{{
    {"---contextMenuPositionX ", MenuTextDirective::ContextMenuPositionX},
    {"---contextMenuPositionY ", MenuTextDirective::ContextMenuPositionY},
    {"---imageMaxWidth ", MenuTextDirective::ImageMaxWidth},
    {"---imageMaxHeight ", MenuTextDirective::ImageMaxHeight},
    {"---fontSize ", MenuTextDirective::FontSize},
    {"---baseURL ", MenuTextDirective::BaseURL},
}};

}  // namespace

MenuTextLine parseMenuTextLine(std::string_view line) {
  MenuTextLine parsed;
  if (!line.starts_with("---")) {
    parsed.value.assign(line);
    return parsed;
  }
  for (const ValueDirective& candidate : kValueDirectives) {
    if (line.starts_with(candidate.prefix) && captureLine(line.substr(candidate.prefix.size()), parsed.value)) {
      parsed.directive = candidate.directive;
      return parsed;
    }
  }
  // Keywords without a value ignore whatever follows them.
  if (line.starts_with("---submenu")) {
    parsed.directive = MenuTextDirective::Submenu;
    return parsed;
  }
  if (line.starts_with("---end submenu")) {
    parsed.directive = MenuTextDirective::EndSubmenu;
    return parsed;
  }
  if (line.starts_with("---disable")) {
    parsed.directive = MenuTextDirective::Disable;
    return parsed;
  }
  if (line.starts_with("---state ") && captureLine(line.substr(9), parsed.value)) {
    parsed.directive = MenuTextDirective::State;
    return parsed;
  }
  for (std::string_view kind : {std::string_view("image"), std::string_view("icon")}) {
    const std::string prefix = "---" + std::string(kind) + " ";
    if (line.starts_with(prefix) && captureLine(line.substr(prefix.size()), parsed.value)) {
      parsed.directive = MenuTextDirective::Image;
      parsed.kind.assign(kind);
      return parsed;
    }
  }
  if (line.starts_with("---tag ") && captureLine(line.substr(7), parsed.value)) {
    parsed.directive = MenuTextDirective::Tag;
    return parsed;
  }
  if (line.starts_with("---separatorItem")) {
    parsed.directive = MenuTextDirective::Separator;
    return parsed;
  }
  if (line.starts_with("---html ") && captureLines(line.substr(8), parsed.value)) {
    parsed.directive = MenuTextDirective::HTML;
    return parsed;
  }
  if (!(line.starts_with("---title ") && captureLines(line.substr(9), parsed.value))) {
    parsed.value.assign(line);
  }
  return parsed;
}

bool menuTextStateValue(std::string_view value, int& state) {
  if (value == "on" || value == "1" || value == "true") {
    state = 1;
    return true;
  }
  if (value == "mixed" || value == "-1") {
    state = -1;
    return true;
  }
  return false;
}

}  // namespace quillet
