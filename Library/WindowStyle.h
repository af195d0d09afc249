// The words a script uses for a web-view window's style and level, and the
// values they stand for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Library/ScriptValue.h"

namespace quillet {

/// Style bits of a window, as the script's style names give them.
enum WindowStyleBit : uint32_t {
  kWindowStyleBorderless = 0,
  kWindowStyleTitled = 1,
  kWindowStyleClosable = 2,
  kWindowStyleResizable = 8,
  kWindowStyleUtility = 16,
  kWindowStyleHud = 8192,
  /// Titled, closable, resizable and utility.
  kWindowStyleDefault = 27,
};

/// The bits of one style name, matched without regard to case; none for a
/// word that is not a style name.
std::optional<uint32_t> styleBitsForName(std::string_view name);
/// The OR of the bits of every style name in `names`; other words and items
/// add nothing. No list, or an empty one, gives kWindowStyleDefault.
uint32_t styleMaskWithArray(const List* names);

/// The five bands of window levels, lowest first: a window of a higher band
/// is always stacked above one of a lower band.
enum class LevelBand : uint8_t { DesktopLevel, DesktopIconLevel, NormalLevel, FloatingLevel, StatusLevel };

/// The numeric level keys of the bands: desktop 2, desktop icon 18, normal
/// 4, floating 5, status 9.
int32_t levelKeyForBand(LevelBand band);

/// A window level: its band, and an order inside the band (higher above).
/// A named level is its band's key plus "levelplus"; a numeric level is the
/// number itself, in the band the number falls into.
struct WindowLevel {
  LevelBand band = LevelBand::StatusLevel;
  int32_t value = 9;
  bool operator==(const WindowLevel&) const = default;
};

/// The band of a numeric level: up to 2 desktop, up to 4 normal, 5 to 8
/// floating, 9 and above status. The desktop icon band has no number of its
/// own: only its name reaches it.
LevelBand bandForNumericLevel(int32_t level);

/// The level a "level" value asks for. A text is lower-cased and tried
/// against the prefixes "status", "floating", "normal", "desktopicon" and
/// "desktop" in that order: the first one it begins with gives the band, at
/// its key plus `levelPlus`. A number is the level itself, without
/// `levelPlus`. None for text without a known prefix and for any other
/// value: the level stays as it is.
std::optional<WindowLevel> windowLevelFor(const ScriptValue& level, int32_t levelPlus);

}  // namespace quillet
