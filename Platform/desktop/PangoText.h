// Styled titles as Pango draws them: in GTK labels (menu items) and in the
// status item's drawn title.
#pragma once

#include <string>

#include "Library/StyledText.h"

typedef struct _PangoAttrList PangoAttrList;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::desktop {

/// Pango markup for `text`: every run's text escaped, its styles as span
/// attributes (weight, style, underline, strikethrough, foreground and
/// background colours with alpha, size in points, font family). Links are
/// shown as their text only.
std::string pangoMarkupFromStyledText(const StyledText& text);

/// The same styles as an attribute list over `text.plainText()`, which the
/// caller frees with pango_attr_list_unref.
PangoAttrList* pangoAttributesFromStyledText(const StyledText& text);

}  // namespace quillet::desktop
