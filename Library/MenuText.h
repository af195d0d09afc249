// The MenuText line format: each line of a menu description is either a
// directive, beginning with "---", or the title of a new item. Lines are
// classified by a fixed, ordered list of patterns, the first match winning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

enum class MenuTextDirective : uint8_t {
  ContextMenuPositionX,  ///< "---contextMenuPositionX V"
  ContextMenuPositionY,  ///< "---contextMenuPositionY V"
  ImageMaxWidth,         ///< "---imageMaxWidth N"
  ImageMaxHeight,        ///< "---imageMaxHeight N"
  FontSize,              ///< "---fontSize N": read, applied to nothing
  BaseURL,               ///< "---baseURL U"
  Submenu,               ///< "---submenu..."
  EndSubmenu,            ///< "---end submenu..."
  Disable,               ///< "---disable..."
  State,                 ///< "---state V"
  Image,                 ///< "---image S" or "---icon S" (kind in `kind`)
  Tag,                   ///< "---tag N"
  Separator,             ///< "---separatorItem..."
  HTML,                  ///< "---html H", which may span lines
  Title,                 ///< any other line: a new item titled `value`
};

struct MenuTextLine {
  MenuTextDirective directive = MenuTextDirective::Title;
  /// The directive's value; for a title line the title ("---title T" gives T).
  std::string value;
  /// For Image: "image" or "icon".
  std::string kind;
};

/// Classifies one line. A value runs to the end of the line's first line
/// (it stops at a line break) except for "---html" and "---title", whose
/// values may hold line breaks; a directive whose value would be empty is
/// not that directive.
MenuTextLine parseMenuTextLine(std::string_view line);

/// The state a "---state" value asks for: 1 for "on", "1" or "true"; -1 for
/// "mixed" or "-1"; none (no change) for anything else.
bool menuTextStateValue(std::string_view value, int& state);

}  // namespace quillet
