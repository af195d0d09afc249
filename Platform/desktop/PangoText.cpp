/*
 * Turns styled text into the two forms Pango takes: a markup string, and an attribute list over
 * the plain text. Both walk the runs in order and apply the same tests to each style, so a change
 * to one usually belongs in the other. They share the helpers that bound sizes, colours and alpha.
 * Solid colours differ in precision: markup carries 8 bits a channel, the list 16.
 */
#include "Platform/desktop/PangoText.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <pango/pango.h>

namespace quillet::desktop {

namespace {

// Sizes a script gives are passed on, within what Pango can lay out without
// overflowing its 32-bit units.
constexpr double kMinPoints = 0.5;
// At this limit a size is 1000 * 1024 = 1,024,000 Pango units, well inside an int.
constexpr double kMaxPoints = 1000;

// NaN has to be caught first, because std::clamp would hand it back and rounding it gives no
// defined number. Infinities also become 0, not 1.
double unit(double component) {
  if (!std::isfinite(component)) {
    return 0;
  }
  return std::clamp(component, 0.0, 1.0);
}

// Scales 0..1 to the full 16-bit range: 1.0 gives 65535 and 0.5 gives 32768.
uint16_t pangoComponent(double component) { return static_cast<uint16_t>(std::lround(unit(component) * 65535.0)); }

// The buffer holds exactly '#', six digits and the terminator. That is enough only because unit()
// keeps each channel at 255 or less. Red 1, green 0.5, blue 0 gives #ff8000.
std::string hexColor(const TextColor& color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(std::lround(unit(color.red) * 255)),
                static_cast<unsigned>(std::lround(unit(color.green) * 255)),
                static_cast<unsigned>(std::lround(unit(color.blue) * 255)));
  return text;
}

// Alpha above 1 counts as opaque and gets no attribute; NaN counts as 0, so it does get one.
bool hasAlpha(const TextColor& color) { return unit(color.alpha) < 1.0; }

// Pango reads an alpha of 0 as "unset", so a fully transparent colour is
// kept at the smallest visible value instead.
uint16_t pangoAlpha(const TextColor& color) { return std::max<uint16_t>(1, pangoComponent(color.alpha)); }

// No value means the run sets no size and takes the surrounding one. 12 points gives 12288, while
// 0.2 is raised to 0.5 and gives 512.
std::optional<int> pangoSize(const std::optional<double>& points) {
  if (!points || !std::isfinite(*points) || *points <= 0) {
    return std::nullopt;
  }
  return static_cast<int>(std::lround(std::clamp(*points, kMinPoints, kMaxPoints) * PANGO_SCALE));
}

std::string escaped(const std::string& text) {
  gchar* escapedText = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(escapedText);
  g_free(escapedText);
  return result;
}

// The leading space lets the result follow the tag name or another attribute. Escaping covers
// quotes too, so a font family containing one cannot end the value early.
void attribute(std::string& span, const char* name, const std::string& value) {
  span += ' ';
  span += name;
  span += "=\"";
  span += escaped(value);
  span += '"';
}

// Offsets are in bytes, with the end exclusive. The list takes ownership of the attribute, so it
// must not be used or freed afterwards.
void insert(PangoAttrList* list, PangoAttribute* attr, size_t start, size_t end) {
  attr->start_index = static_cast<guint>(start);
  attr->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attr);
}

}  // namespace

std::string pangoMarkupFromStyledText(const StyledText& text) {
  std::string markup;
  for (const TextRun& run : text.runs) {
    std::string span;
    if (run.bold) {
      attribute(span, "weight", "bold");
    }
    if (run.italic) {
      attribute(span, "style", "italic");
    }
    if (run.underline) {
      attribute(span, "underline", "single");
    }
    if (run.strikethrough) {
      attribute(span, "strikethrough", "true");
    }
    if (run.color) {
      attribute(span, "foreground", hexColor(*run.color));
      if (hasAlpha(*run.color)) {
        // Written as a plain number on the 16-bit scale: alpha 0.5 gives 32768.
        attribute(span, "fgalpha", std::to_string(pangoAlpha(*run.color)));
      }
    }
    if (run.backgroundColor) {
      attribute(span, "background", hexColor(*run.backgroundColor));
      if (hasAlpha(*run.backgroundColor)) {
        attribute(span, "bgalpha", std::to_string(pangoAlpha(*run.backgroundColor)));
      }
    }
    if (std::optional<int> size = pangoSize(run.fontSize)) {
      attribute(span, "size", std::to_string(*size));
    }
    if (run.fontFamily && !run.fontFamily->empty()) {
      attribute(span, "font_family", *run.fontFamily);
    }
    if (span.empty()) {
      markup += escaped(run.text);
    } else {
      markup += "<span" + span + ">" + escaped(run.text) + "</span>";
    }
  }
  return markup;
}

PangoAttrList* pangoAttributesFromStyledText(const StyledText& text) {
  PangoAttrList* list = pango_attr_list_new();
  size_t start = 0;
  for (const TextRun& run : text.runs) {
    const size_t end = start + run.text.size();
    // An empty run covers no bytes, so its styles have nothing to apply to and the offset stays
    // where it is.
    if (end == start) {
      continue;
    }
    if (run.bold) {
      insert(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
    }
    if (run.italic) {
      insert(list, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
    }
    if (run.underline) {
      insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
    }
    if (run.strikethrough) {
      insert(list, pango_attr_strikethrough_new(TRUE), start, end);
    }
    if (run.color) {
      insert(list,
             pango_attr_foreground_new(pangoComponent(run.color->red), pangoComponent(run.color->green),
                                       pangoComponent(run.color->blue)),
             start, end);
      // Pango keeps alpha as an attribute of its own, so it sits beside the colour over the same
      // range.
      if (hasAlpha(*run.color)) {
        insert(list, pango_attr_foreground_alpha_new(pangoAlpha(*run.color)), start, end);
      }
    }
    if (run.backgroundColor) {
      const TextColor& color = *run.backgroundColor;
      insert(
          list,
          pango_attr_background_new(pangoComponent(color.red), pangoComponent(color.green), pangoComponent(color.blue)),
          start, end);
      if (hasAlpha(color)) {
        insert(list, pango_attr_background_alpha_new(pangoAlpha(color)), start, end);
      }
    }
    if (std::optional<int> size = pangoSize(run.fontSize)) {
      insert(list, pango_attr_size_new(*size), start, end);
    }
    if (run.fontFamily && !run.fontFamily->empty()) {
      insert(list, pango_attr_family_new(run.fontFamily->c_str()), start, end);
    }
    // Counted in UTF-8 bytes, not characters: after a run of one two-byte letter, the next run
    // starts at 2.
    start = end;
  }
  return list;
}

}  // namespace quillet::desktop
