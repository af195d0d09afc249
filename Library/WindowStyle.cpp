/*
 * Translates a script's style and level words into window style bits and a stacking level, using
 * two small tables. Style names must match whole, while level names match by prefix. A named level
 * gets its number from its band, and a numeric level gets its band from its number.
 */
#include "Library/WindowStyle.h"

#include <algorithm>
#include <climits>
#include <string>

#include "Library/TextCase.h"
#include "Library/ValueReadings.h"

namespace quillet {

namespace {

struct StyleName {
  std::string_view name;
  uint32_t bits;
};

// Names here must be lower case, because the input is lower-cased before the comparison.
constexpr StyleName kStyleNames[] = {
    {"borderless", kWindowStyleBorderless}, {"titled", kWindowStyleTitled},   {"closable", kWindowStyleClosable},
    {"resizable", kWindowStyleResizable},   {"utility", kWindowStyleUtility}, {"hud", kWindowStyleHud},
    {"default", kWindowStyleDefault},
};

struct LevelPrefix {
  std::string_view prefix;
  LevelBand band;
};

// Tried in this order: "desktopicon" before "desktop", which it begins with.
constexpr LevelPrefix kLevelPrefixes[] = {
    {"status", LevelBand::StatusLevel},   {"floating", LevelBand::FloatingLevel},
    {"normal", LevelBand::NormalLevel},   {"desktopicon", LevelBand::DesktopIconLevel},
    {"desktop", LevelBand::DesktopLevel},
};

}  // namespace

std::optional<uint32_t> styleBitsForName(std::string_view name) {
  const std::string lower = lowercaseString(name);
  for (const StyleName& style : kStyleNames) {
    if (style.name == lower) {
      return style.bits;
    }
  }
  return std::nullopt;
}

uint32_t styleMaskWithArray(const List* names) {
  if (!names || names->empty()) {
    return kWindowStyleDefault;
  }
  uint32_t mask = 0;
  for (const ScriptValue& item : *names) {
    // "titled" and "closable" together give 3. A list holding only "borderless" or unknown words
    // gives 0, not the default that an empty list gets.
    if (const std::string* name = item.textIf()) {
      mask |= styleBitsForName(*name).value_or(0);
    }
  }
  return mask;
}

// The keys do not rise with the bands: desktop icon has 18, a number that bandForNumericLevel
// places in the status band. A band therefore cannot be recovered from its key.
int32_t levelKeyForBand(LevelBand band) {
  switch (band) {
    case LevelBand::DesktopLevel:
      return 2;
    case LevelBand::DesktopIconLevel:
      return 18;
    case LevelBand::NormalLevel:
      return 4;
    case LevelBand::FloatingLevel:
      return 5;
    case LevelBand::StatusLevel:
      return 9;
  }
  return 9;
}

LevelBand bandForNumericLevel(int32_t level) {
  if (level <= 2) {
    return LevelBand::DesktopLevel;
  }
  if (level <= 4) {
    return LevelBand::NormalLevel;
  }
  if (level <= 8) {
    return LevelBand::FloatingLevel;
  }
  return LevelBand::StatusLevel;
}

std::optional<WindowLevel> windowLevelFor(const ScriptValue& level, int32_t levelPlus) {
  if (const std::string* text = level.textIf()) {
    const std::string lower = lowercaseString(*text);
    for (const LevelPrefix& entry : kLevelPrefixes) {
      if (lower.starts_with(entry.prefix)) {
        // The sum is made in 64 bits so that a large levelPlus cannot overflow before the clamp.
        // The offset never changes the band: "normal" plus 10 is 14, still in the normal band,
        // though the plain number 14 is a status level.
        const int64_t value = int64_t{levelKeyForBand(entry.band)} + levelPlus;
        return WindowLevel{entry.band, static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX))};
      }
    }
    return std::nullopt;
  }
  if (level.isNumber()) {
    const int32_t value = integerReading(level).value_or(0);
    return WindowLevel{bandForNumericLevel(value), value};
  }
  return std::nullopt;
}

}  // namespace quillet
