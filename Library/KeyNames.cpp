/*
 * Resolves key text to a virtual key code by trying a fixed name table, then a table of characters
 * obtained from the translator. The fixed table is one static shared by all callers, while each
 * KeyNames object caches its own layout table. A lookup fetches both before searching, so even
 * "f5" triggers the layout build on the first call. Because fixed names win, "/" gives 44 wherever
 * the layout puts it.
 */
#include "Library/KeyNames.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Library/TextCase.h"
#include "Library/VirtualKeys.h"

namespace quillet {

namespace {

// Names must be lower case, because lookups fold the text before searching. A name over 12 bytes
// also needs kLongestKeyName raised, or it is never found.
constexpr std::array<std::pair<std::string_view, int>, 47> kKeyNames = {{
    {"tab", 48},   {"space", 49}, {"delete", 51}, {"esc", 53}, {"return", 36}, {"keypad enter", 76}, {"home", 115},
    {"end", 119},  {"left", 123}, {"right", 124}, {"up", 126}, {"down", 125},  {"pageup", 116},      {"pagedown", 121},
    {"help", 114}, {"/", 44},     {"f1", 122},    {"f2", 120}, {"f3", 99},     {"f4", 118},          {"f5", 96},
    {"f6", 97},    {"f7", 98},    {"f8", 100},    {"f9", 101}, {"f10", 109},   {"f11", 103},         {"f12", 111},
    {"f13", 105},  {",", 43},     {".", 47},      {"_", 94},   {"f14", 107},   {"f15", 113},         {"f16", 106},
    {"f17", 64},   {"f18", 79},   {"f19", 80},    {"-", 27},   {"^", 24},      {"\xC2\xA5", 93},     {"\\", 93},
    {"@", 33},     {"[", 30},     {";", 41},      {":", 39},   {"]", 42},
}};

// No fixed name is longer than this; a longer text is never one.
constexpr size_t kLongestKeyName = 12;

}  // namespace

const KeyCodeTable& keyNameToKeyCodeDic() {
  static const KeyCodeTable table = [] {
    KeyCodeTable built;
    for (const auto& [name, code] : kKeyNames) {
      built.emplace(name, code);
    }
    return built;
  }();
  return table;
}

KeyCodeTable buildNSStringToKeyCodeDic(const KeyTranslator& translator) {
  KeyCodeTable table;
  // Calling an empty std::function would throw, so without a translator the table stays empty and
  // only fixed names resolve.
  if (!translator) {
    return table;
  }
  for (int code = 0; code <= kLastVirtualKey; ++code) {
    std::optional<std::string> character = translator(code);
    // Skipping empty strings keeps "" out of the table, so looking up empty text ends at -1.
    if (character && !character->empty()) {
      table.insert_or_assign(std::move(*character), code);
    }
  }
  return table;
}

const KeyCodeTable& KeyNames::NSStringToKeyCodeDic() const {
  if (!layout_) {
    layout_ = buildNSStringToKeyCodeDic(translator_);
  }
  return *layout_;
}

int KeyNames::NSStringToKeyCode(std::string_view text) const {
  const KeyCodeTable& layout = NSStringToKeyCodeDic();
  const KeyCodeTable& names = keyNameToKeyCodeDic();
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    // The size check also keeps the transform inside the 12-byte buffer: "F5" is folded there to
    // "f5", without building a std::string, and gives 96.
    if (text.size() <= kLongestKeyName) {
      std::array<char, kLongestKeyName> lower{};
      std::transform(text.begin(), text.end(), lower.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      if (auto found = names.find(std::string_view(lower.data(), text.size())); found != names.end()) {
        return found->second;
      }
    }
  } else if (auto found = names.find(lowercaseString(text)); found != names.end()) {
    return found->second;
  }
  if (auto found = layout.find(text); found != layout.end()) {
    return found->second;
  }
  return -1;
}

}  // namespace quillet
