// Styled text: a title made of runs that share one style each, as a status
// item or a menu item shows it. Made from HTML that a script supplies; the
// HTML is only read for its text and styles, never run or fetched from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// A colour with components from 0 to 1.
struct TextColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const TextColor&) const = default;
};

struct TextRun {
  std::string text;  ///< UTF-8
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  std::optional<TextColor> color;
  std::optional<TextColor> backgroundColor;
  /// In points.
  std::optional<double> fontSize;
  /// The first family of the font list the HTML named.
  std::optional<std::string> fontFamily;
  /// The absolute target of the link the run sits in.
  std::optional<std::string> link;
  bool operator==(const TextRun&) const = default;
};

struct StyledText {
  std::vector<TextRun> runs;

  /// The runs' texts joined.
  std::string plainText() const;
  bool empty() const { return runs.empty(); }
  bool operator==(const StyledText&) const = default;
};

/// The styled text of an HTML document or fragment in UTF-8. Relative link
/// targets are resolved against `baseURL` when it is given and absolute.
/// Scripts, styles sheets and other non-text content are dropped; malformed
/// HTML gives whatever text the parser recovers, never an error.
StyledText styledTextFromHTML(std::string_view html, const std::optional<std::string>& baseURL = std::nullopt);

}  // namespace quillet
