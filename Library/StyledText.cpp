// HTML to styled runs. The HTML comes from scripts and is only read: libxml2's
// HTML parser builds the tree (no network, no entity loading, errors silenced,
// broken markup recovered) and a walk over it turns text into runs, tracking a
// small subset of CSS: the presentational elements, <font>, links, headings
// and the inline `style` attribute. Style sheets are not applied.
//
// Units: sizes are kept in CSS pixels and reported as points one to one, so a
// document's "medium" text is 16 points and <font size="1"> to "7" give 10, 13,
// 16, 18, 24, 32 and 48 as browsers render them. A CSS "pt" length is
// converted as CSS does (1pt = 4/3px), so "12pt" is 16.
//
// Links get the browsers' default look, underlined and blue (#0000EE), unless
// the link's own style or its content says otherwise.
//
// Whitespace is collapsed as HTML lays it out: a run of spaces, tabs and line
// breaks is one space, keeping the style of its first character; none at the
// start or end of a line. Block elements (p, div, li, tr, headings, ...) break
// the line between blocks, never at the very start or end; <br> always breaks
// (a trailing one shows nothing, as in a browser). <pre> keeps its whitespace.
//
// Nesting: libxml2 stops parsing at 256 open elements, keeping the text before
// that point and dropping the rest. That limit stays: without it, stray end
// tags inside deep nesting make the parser quadratic, and a script could hang
// the host with a title.
#include "Library/StyledText.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <memory>
#include <unordered_map>
#include <utility>

#include <unicode/utf8.h>

#include "Library/ValueReadings.h"

namespace quillet {

std::string StyledText::plainText() const {
  std::string text;
  for (const TextRun& run : runs) {
    text += run.text;
  }
  return text;
}

namespace {

// Elements nested deeper than this still give their text, in the style of
// the last level that could change it. The parser's own limit is lower; this
// bounds the style stack should a parser ever let deeper trees through.
constexpr size_t kMaxStyleDepth = 256;

constexpr double kMediumFontSize = 16;
constexpr double kSmallerRatio = 1.2;
constexpr std::array<double, 7> kFontSizeAttributeSizes = {10, 13, 16, 18, 24, 32, 48};

// The style of a run; a TextRun whose text is unused.
using Style = TextRun;

bool sameStyle(const Style& a, const Style& b) {
  return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.strikethrough == b.strikethrough &&
         a.color == b.color && a.backgroundColor == b.backgroundColor && a.fontSize == b.fontSize &&
         a.fontFamily == b.fontFamily && a.link == b.link;
}

bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isHTMLSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isHTMLSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string lowerASCII(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowerASCII(a) == lowerASCII(b);
}

// Makes the bytes valid UTF-8 for the parser: every ill-formed sequence
// becomes U+FFFD, NUL is dropped (HTML ignores it in text) and line ends are
// normalised to LF as HTML's input stream does. libxml2 itself would pass
// bad bytes through into the runs, and some of its versions re-read the rest
// of the document as Latin-1 after one.
std::string sanitizedUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else if (c == 0) {
      continue;
    } else if (c == '\r') {
      out += '\n';
      if (i < length && s[i] == '\n') {
        ++i;
      }
    } else {
      out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

// ---- CSS values ------------------------------------------------------------

struct NamedColor {
  const char* name;
  uint32_t rgb;
};

// The sixteen basic CSS colours and a few names scripts commonly use.
constexpr NamedColor kNamedColors[] = {
    {"black", 0x000000},    {"silver", 0xC0C0C0},   {"gray", 0x808080},      {"grey", 0x808080},
    {"white", 0xFFFFFF},    {"maroon", 0x800000},   {"red", 0xFF0000},       {"purple", 0x800080},
    {"fuchsia", 0xFF00FF},  {"magenta", 0xFF00FF},  {"green", 0x008000},     {"lime", 0x00FF00},
    {"olive", 0x808000},    {"yellow", 0xFFFF00},   {"navy", 0x000080},      {"blue", 0x0000FF},
    {"teal", 0x008080},     {"aqua", 0x00FFFF},     {"cyan", 0x00FFFF},      {"orange", 0xFFA500},
    {"darkgray", 0xA9A9A9}, {"darkgrey", 0xA9A9A9}, {"lightgray", 0xD3D3D3}, {"lightgrey", 0xD3D3D3},
    {"brown", 0xA52A2A},    {"pink", 0xFFC0CB},
};

TextColor colorFromRGB(uint32_t rgb, double alpha = 1) {
  return TextColor{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

// "rgb", "rgba", "rrggbb" or "rrggbbaa" hex digits, without the "#".
std::optional<TextColor> colorFromHex(std::string_view hex) {
  if (hex.size() != 3 && hex.size() != 4 && hex.size() != 6 && hex.size() != 8) {
    return std::nullopt;
  }
  std::array<int, 8> digits{};
  for (size_t i = 0; i < hex.size(); ++i) {
    digits[i] = hexDigitValue(hex[i]);
    if (digits[i] < 0) {
      return std::nullopt;
    }
  }
  std::array<double, 4> components = {0, 0, 0, 1};
  const bool shortForm = hex.size() <= 4;
  const size_t count = shortForm ? hex.size() : hex.size() / 2;
  for (size_t i = 0; i < count; ++i) {
    const int value = shortForm ? digits[i] * 17 : digits[2 * i] * 16 + digits[2 * i + 1];
    components[i] = value / 255.0;
  }
  return TextColor{components[0], components[1], components[2], components[3]};
}

std::optional<double> parseNumber(std::string_view text) {
  text = trimSpace(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// One component of rgb(): 0-255 or a percentage; `alpha` takes 0-1 or a
// percentage. Out-of-range values are clamped as CSS does.
std::optional<double> colorComponent(std::string_view text, bool alpha) {
  text = trimSpace(text);
  const bool percent = !text.empty() && text.back() == '%';
  if (percent) {
    text.remove_suffix(1);
  }
  auto number = parseNumber(text);
  if (!number) {
    return std::nullopt;
  }
  double value = percent ? *number / 100 : (alpha ? *number : *number / 255);
  return std::clamp(value, 0.0, 1.0);
}

std::optional<TextColor> colorFromFunction(std::string_view text) {
  const auto open = text.find('(');
  if (open == std::string_view::npos || text.back() != ')') {
    return std::nullopt;
  }
  const std::string name = lowerASCII(trimSpace(text.substr(0, open)));
  if (name != "rgb" && name != "rgba") {
    return std::nullopt;
  }
  // Both the comma form "r, g, b, a" and the space form "r g b / a".
  std::string arguments(text.substr(open + 1, text.size() - open - 2));
  std::replace(arguments.begin(), arguments.end(), ',', ' ');
  std::replace(arguments.begin(), arguments.end(), '/', ' ');
  std::vector<std::string_view> parts;
  std::string_view rest = arguments;
  while (true) {
    rest = trimSpace(rest);
    if (rest.empty()) {
      break;
    }
    size_t end = 0;
    while (end < rest.size() && !isHTMLSpace(rest[end])) {
      ++end;
    }
    parts.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (parts.size() != 3 && parts.size() != 4) {
    return std::nullopt;
  }
  std::array<double, 4> components = {0, 0, 0, 1};
  for (size_t i = 0; i < parts.size(); ++i) {
    auto value = colorComponent(parts[i], i == 3);
    if (!value) {
      return std::nullopt;
    }
    components[i] = *value;
  }
  return TextColor{components[0], components[1], components[2], components[3]};
}

// A CSS colour value; `legacy` also takes the bare hex digits that old HTML
// colour attributes allow ("ff0000").
std::optional<TextColor> parseColor(std::string_view text, bool legacy) {
  text = trimSpace(text);
  if (text.empty()) {
    return std::nullopt;
  }
  if (text.front() == '#') {
    return colorFromHex(text.substr(1));
  }
  const std::string lower = lowerASCII(text);
  if (lower == "transparent") {
    return TextColor{0, 0, 0, 0};
  }
  for (const NamedColor& named : kNamedColors) {
    if (lower == named.name) {
      return colorFromRGB(named.rgb);
    }
  }
  if (lower.find('(') != std::string::npos) {
    return colorFromFunction(text);
  }
  if (legacy && (text.size() == 3 || text.size() == 6)) {
    return colorFromHex(text);
  }
  return std::nullopt;
}

double inheritedSize(const Style& style) { return style.fontSize.value_or(kMediumFontSize); }

// A CSS font-size value against the inherited style.
std::optional<double> parseFontSize(std::string_view text, const Style& parent) {
  const std::string lower = lowerASCII(trimSpace(text));
  static constexpr std::pair<const char*, double> kKeywords[] = {
      {"xx-small", 9}, {"x-small", 10}, {"small", 13},    {"medium", 16},
      {"large", 18},   {"x-large", 24}, {"xx-large", 32}, {"xxx-large", 48},
  };
  for (const auto& [name, size] : kKeywords) {
    if (lower == name) {
      return size;
    }
  }
  if (lower == "smaller") {
    return inheritedSize(parent) / kSmallerRatio;
  }
  if (lower == "larger") {
    return inheritedSize(parent) * kSmallerRatio;
  }
  // Each unit as a fraction of a pixel count: the number times `numerator`
  // divided by `denominator`, which keeps "12pt" exactly 16.
  std::string_view number = lower;
  double numerator = 1;
  double denominator = 1;
  auto strip = [&](std::string_view unit) {
    if (number.size() > unit.size() && number.ends_with(unit)) {
      number.remove_suffix(unit.size());
      return true;
    }
    return false;
  };
  if (strip("pt")) {
    numerator = 4;
    denominator = 3;
  } else if (strip("rem")) {
    numerator = kMediumFontSize;
  } else if (strip("em")) {
    numerator = inheritedSize(parent);
  } else if (strip("%")) {
    numerator = inheritedSize(parent);
    denominator = 100;
  } else if (!strip("px")) {
    return std::nullopt;  // a length without a unit is not valid CSS
  }
  auto value = parseNumber(number);
  if (!value || *value <= 0) {
    return std::nullopt;
  }
  const double size = *value * numerator / denominator;
  return size > 0 && size < 100000 ? std::optional<double>(size) : std::nullopt;
}

// The first family of a font-family list, without quotes.
std::optional<std::string> firstFontFamily(std::string_view text) {
  text = trimSpace(text);
  std::string family;
  if (!text.empty() && (text.front() == '"' || text.front() == '\'')) {
    const char quote = text.front();
    const auto end = text.find(quote, 1);
    family = std::string(text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  } else {
    // An unquoted name is its words joined by single spaces.
    std::string_view name = text.substr(0, text.find(','));
    bool space = false;
    for (char c : trimSpace(name)) {
      if (isHTMLSpace(c)) {
        space = true;
        continue;
      }
      if (space) {
        family += ' ';
        space = false;
      }
      family += c;
    }
  }
  family = std::string(trimSpace(family));
  if (family.empty()) {
    return std::nullopt;
  }
  return family;
}

struct Declaration {
  std::string property;  // lower case
  std::string_view value;
};

// The declarations of a `style` attribute. Semicolons inside quotes or
// parentheses do not end a declaration; "!important" is ignored.
std::vector<Declaration> parseDeclarations(std::string_view text) {
  std::vector<Declaration> declarations;
  size_t start = 0;
  char quote = 0;
  int parens = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ';';
    if (quote) {
      if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++parens;
    } else if (c == ')' && parens > 0) {
      --parens;
    } else if (c == ';' && (parens == 0 || i == text.size())) {
      std::string_view declaration = text.substr(start, i - start);
      start = i + 1;
      const auto colon = declaration.find(':');
      if (colon == std::string_view::npos) {
        continue;
      }
      std::string_view value = trimSpace(declaration.substr(colon + 1));
      const auto bang = value.rfind('!');
      if (bang != std::string_view::npos && equalsIgnoringCase(trimSpace(value.substr(bang + 1)), "important")) {
        value = trimSpace(value.substr(0, bang));
      }
      declarations.push_back({lowerASCII(trimSpace(declaration.substr(0, colon))), value});
    }
  }
  return declarations;
}

// Applies a `style` attribute; answers false when it hides the element.
bool applyInlineStyle(std::string_view text, const Style& parent, Style& style) {
  bool visible = true;
  for (const Declaration& declaration : parseDeclarations(text)) {
    const std::string value = lowerASCII(declaration.value);
    const std::string& property = declaration.property;
    if (property == "font-weight") {
      if (value == "bold" || value == "bolder") {
        style.bold = true;
      } else if (value == "normal" || value == "lighter") {
        style.bold = false;
      } else if (auto weight = parseNumber(value)) {
        // CSS font matching picks the bold face for 600 and up.
        style.bold = *weight >= 600;
      }
    } else if (property == "font-style") {
      if (value == "normal") {
        style.italic = false;
      } else if (value.starts_with("italic") || value.starts_with("oblique")) {
        style.italic = true;
      }
    } else if (property == "text-decoration" || property == "text-decoration-line") {
      if (value.starts_with("none")) {
        style.underline = false;
        style.strikethrough = false;
      }
      if (value.find("underline") != std::string::npos) {
        style.underline = true;
      }
      if (value.find("line-through") != std::string::npos) {
        style.strikethrough = true;
      }
    } else if (property == "color") {
      if (auto color = parseColor(declaration.value, false)) {
        style.color = color;
      }
    } else if (property == "background-color" || property == "background") {
      if (auto color = parseColor(declaration.value, false)) {
        style.backgroundColor = color;
      }
    } else if (property == "font-size") {
      if (auto size = parseFontSize(declaration.value, parent)) {
        style.fontSize = size;
      }
    } else if (property == "font-family") {
      if (auto family = firstFontFamily(declaration.value)) {
        style.fontFamily = family;
      }
    } else if (property == "display") {
      if (value == "none") {
        visible = false;
      }
    }
  }
  return visible;
}

// ---- Elements --------------------------------------------------------------

enum class ElementKind { Inline, Block, Cell, LineBreak, Dropped };

bool nameIn(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

ElementKind elementKind(std::string_view name) {
  static const std::unordered_map<std::string_view, ElementKind> kKinds = [] {
    std::unordered_map<std::string_view, ElementKind> kinds;
    kinds.emplace("br", ElementKind::LineBreak);
    kinds.emplace("td", ElementKind::Cell);
    kinds.emplace("th", ElementKind::Cell);
    // Content that is not text, or text that a page never shows as such.
    for (std::string_view dropped :
         {"script", "style",  "head",   "title", "template", "iframe",   "object",   "embed",   "applet",
          "svg",    "math",   "canvas", "audio", "video",    "select",   "datalist", "noembed", "noframes",
          "param",  "source", "track",  "img",   "input",    "textarea", "meta",     "link"}) {
      kinds.emplace(dropped, ElementKind::Dropped);
    }
    for (std::string_view block :
         {"p",      "div",       "li",         "tr",    "h1",      "h2",      "h3",      "h4",
          "h5",     "h6",        "ul",         "ol",    "dl",      "dt",      "dd",      "blockquote",
          "pre",    "table",     "thead",      "tbody", "tfoot",   "caption", "section", "article",
          "header", "footer",    "nav",        "aside", "address", "hr",      "form",    "fieldset",
          "legend", "figure",    "figcaption", "main",  "center",  "details", "summary", "listing",
          "xmp",    "plaintext", "menu",       "dir",   "hgroup",  "body",    "html"}) {
      kinds.emplace(block, ElementKind::Block);
    }
    return kinds;
  }();
  const auto found = kKinds.find(name);
  return found == kKinds.end() ? ElementKind::Inline : found->second;
}

bool preservesWhitespace(std::string_view name) { return nameIn(name, {"pre", "listing", "xmp", "plaintext"}); }

std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) {
    return {};
  }
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

bool hasAttribute(xmlNode* node, const char* name) {
  return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

// Resolves link targets against the base URL, parsed once when first needed.
class LinkResolver {
 public:
  explicit LinkResolver(const std::optional<std::string>& baseURL) : baseURL_(baseURL) {}
  ~LinkResolver() {
    if (base_) {
      g_uri_unref(base_);
    }
  }
  LinkResolver(const LinkResolver&) = delete;
  LinkResolver& operator=(const LinkResolver&) = delete;

  /// The target of an href; none for an empty one or a script URL, which
  /// would only ever mean running code.
  std::optional<std::string> resolve(std::string_view href) {
    std::string target;
    for (char c : trimSpace(href)) {
      if (c != '\t' && c != '\n') {  // browsers drop these inside URLs
        target += c;
      }
    }
    if (target.empty()) {
      return std::nullopt;
    }
    const std::string lower = lowerASCII(target);
    if (lower.starts_with("javascript:") || lower.starts_with("vbscript:")) {
      return std::nullopt;
    }
    GUri* base = baseURI();
    if (!base) {
      return target;
    }
    GUri* resolved = g_uri_parse_relative(base, target.c_str(), kFlags, nullptr);
    if (!resolved) {
      return target;
    }
    char* text = g_uri_to_string(resolved);
    g_uri_unref(resolved);
    std::string result = text ? text : target;
    g_free(text);
    return result;
  }

 private:
  static constexpr GUriFlags kFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);

  GUri* baseURI() {
    if (!parsed_) {
      parsed_ = true;
      if (baseURL_) {
        // g_uri_parse takes only absolute URIs; a relative base is ignored.
        base_ = g_uri_parse(std::string(trimSpace(*baseURL_)).c_str(), kFlags, nullptr);
      }
    }
    return base_;
  }

  const std::optional<std::string>& baseURL_;
  GUri* base_ = nullptr;
  bool parsed_ = false;
};

// The style inside an element; answers false when the element is hidden.
bool elementStyle(xmlNode* node, std::string_view name, const Style& parent, LinkResolver& links, Style& style) {
  style = parent;
  if (nameIn(name, {"b", "strong"})) {
    style.bold = true;
  } else if (nameIn(name, {"i", "em", "cite", "var", "dfn", "address"})) {
    style.italic = true;
  } else if (nameIn(name, {"u", "ins"})) {
    style.underline = true;
  } else if (nameIn(name, {"s", "strike", "del"})) {
    style.strikethrough = true;
  } else if (nameIn(name, {"code", "tt", "kbd", "samp", "pre", "listing", "xmp", "plaintext"})) {
    style.fontFamily = "monospace";
  } else if (name == "small") {
    style.fontSize = inheritedSize(parent) / kSmallerRatio;
  } else if (name == "big") {
    style.fontSize = inheritedSize(parent) * kSmallerRatio;
  } else if (name == "mark") {
    style.backgroundColor = colorFromRGB(0xFFFF00);
  } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    static constexpr std::array<double, 6> kHeadingScale = {2, 1.5, 1.17, 1, 0.83, 0.67};
    style.bold = true;
    const double scale = kHeadingScale[static_cast<size_t>(name[1] - '1')];
    if (scale != 1) {
      style.fontSize = inheritedSize(parent) * scale;
    }
  } else if (name == "font") {
    if (auto color = parseColor(attribute(node, "color"), true)) {
      style.color = color;
    }
    if (auto family = firstFontFamily(attribute(node, "face"))) {
      style.fontFamily = family;
    }
    const std::string sizeText(trimSpace(attribute(node, "size")));
    if (!sizeText.empty()) {
      // "+n" and "-n" count from the default size 3.
      const bool relative = sizeText.front() == '+' || sizeText.front() == '-';
      long size = 0;
      const char* begin = sizeText.data() + (sizeText.front() == '+' ? 1 : 0);
      auto [end, error] = std::from_chars(begin, sizeText.data() + sizeText.size(), size);
      if (error == std::errc() && end != begin) {
        size = std::clamp(relative ? 3 + size : size, 1L, 7L);
        style.fontSize = kFontSizeAttributeSizes[static_cast<size_t>(size - 1)];
      }
    }
  } else if (name == "a" && hasAttribute(node, "href")) {
    if (auto target = links.resolve(attribute(node, "href"))) {
      style.link = std::move(target);
      style.underline = true;
      style.color = colorFromRGB(0x0000EE);
    }
  }
  if (hasAttribute(node, "style")) {
    return applyInlineStyle(attribute(node, "style"), parent, style);
  }
  return true;
}

// ---- Output ----------------------------------------------------------------

// Builds the runs, collapsing whitespace and placing line breaks.
class RunBuilder {
 public:
  void text(std::string_view text, const Style& style, bool preserveWhitespace) {
    if (preserveWhitespace) {
      if (!text.empty()) {
        flushPending();
        append(text, style);
        lineStart_ = text.back() == '\n';
      }
      return;
    }
    size_t i = 0;
    while (i < text.size()) {
      if (isHTMLSpace(text[i])) {
        space(style);
        ++i;
        continue;
      }
      size_t end = i;
      while (end < text.size() && !isHTMLSpace(text[end])) {
        ++end;
      }
      flushPending();
      append(text.substr(i, end - i), style);
      lineStart_ = false;
      i = end;
    }
  }

  /// A collapsible space, as between two table cells.
  void space(const Style& style) {
    if (!lineStart_ && pendingNewlines_ == 0 && !pendingSpace_) {
      pendingSpace_ = true;
      pendingSpaceStyle_ = style;
    }
  }

  void blockBoundary(const Style& style) {
    pendingSpace_ = false;
    if (!lineStart_ && pendingNewlines_ == 0) {
      pendingNewlines_ = 1;
      pendingNewlineStyle_ = style;
    }
  }

  void lineBreak(const Style& style) {
    pendingSpace_ = false;
    if (pendingNewlines_ == 0) {
      pendingNewlineStyle_ = style;
    }
    ++pendingNewlines_;
  }

  /// The runs; what is still pending at the end (trailing spaces and line
  /// breaks) is dropped.
  std::vector<TextRun> finish() { return std::move(runs_); }

 private:
  void flushPending() {
    if (pendingNewlines_ > 0) {
      append(std::string(pendingNewlines_, '\n'), pendingNewlineStyle_);
      pendingNewlines_ = 0;
      pendingSpace_ = false;
      lineStart_ = true;
    } else if (pendingSpace_) {
      append(" ", pendingSpaceStyle_);
      pendingSpace_ = false;
    }
  }

  void append(std::string_view text, const Style& style) {
    if (text.empty()) {
      return;
    }
    if (!runs_.empty() && sameStyle(runs_.back(), style)) {
      runs_.back().text += text;
      return;
    }
    TextRun run = style;
    run.text = std::string(text);
    runs_.push_back(std::move(run));
  }

  std::vector<TextRun> runs_;
  bool lineStart_ = true;
  bool pendingSpace_ = false;
  Style pendingSpaceStyle_;
  size_t pendingNewlines_ = 0;
  Style pendingNewlineStyle_;
};

bool isDocumentNode(const xmlNode* node) {
  return node->type == XML_HTML_DOCUMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

std::string_view nodeName(const xmlNode* node) {
  return node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}

// Walks the tree without recursion, so that no nesting depth can exhaust the
// stack.
class TreeWalker {
 public:
  explicit TreeWalker(const std::optional<std::string>& baseURL) : links_(baseURL) { styles_.emplace_back(); }

  std::vector<TextRun> walk(xmlDoc* doc) {
    xmlNode* node = doc->children;
    while (node) {
      const bool descend = visit(node);
      if (descend) {
        node = node->children;
        continue;
      }
      // Up to the next sibling, leaving every element finished on the way.
      while (node) {
        if (node->next) {
          node = node->next;
          break;
        }
        xmlNode* parent = node->parent;
        if (!parent || isDocumentNode(parent)) {
          node = nullptr;
          break;
        }
        node = parent;
        leave(node);
      }
    }
    return builder_.finish();
  }

 private:
  const Style& style() const { return styles_.back(); }

  // Handles a node; answers whether to go into its children.
  bool visit(xmlNode* node) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content) {
        std::string_view text(reinterpret_cast<const char*>(node->content));
        // HTML ignores a line break right after the start tag of a <pre>.
        if (preDepth_ > 0 && !node->prev && node->parent && preservesWhitespace(nodeName(node->parent)) &&
            text.starts_with('\n')) {
          text.remove_prefix(1);
        }
        builder_.text(text, style(), preDepth_ > 0);
      }
      return false;
    }
    if (node->type != XML_ELEMENT_NODE) {
      return false;
    }
    const std::string_view name = nodeName(node);
    const ElementKind kind = elementKind(name);
    if (kind == ElementKind::Dropped) {
      return false;
    }
    if (kind == ElementKind::LineBreak) {
      builder_.lineBreak(style());
      return false;
    }
    Style inner;
    const bool canStyle = depth_ < kMaxStyleDepth;
    if (canStyle && !elementStyle(node, name, style(), links_, inner)) {
      return false;
    }
    if (kind == ElementKind::Block) {
      builder_.blockBoundary(style());
    } else if (kind == ElementKind::Cell) {
      builder_.space(style());
    }
    if (canStyle) {
      styles_.push_back(std::move(inner));
    }
    ++depth_;
    if (preservesWhitespace(name)) {
      ++preDepth_;
    }
    if (node->children) {
      return true;
    }
    leave(node);
    return false;
  }

  void leave(xmlNode* node) {
    const std::string_view name = nodeName(node);
    --depth_;
    if (depth_ < kMaxStyleDepth) {
      styles_.pop_back();
    }
    if (preservesWhitespace(name)) {
      --preDepth_;
    }
    if (elementKind(name) == ElementKind::Block) {
      builder_.blockBoundary(style());
    }
  }

  LinkResolver links_;
  RunBuilder builder_;
  std::vector<Style> styles_;
  size_t depth_ = 0;
  size_t preDepth_ = 0;
};

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

}  // namespace

StyledText styledTextFromHTML(std::string_view html, const std::optional<std::string>& baseURL) {
  // The parser takes an int length; anything that large is not a title.
  if (html.empty() || html.size() > static_cast<size_t>(INT_MAX)) {
    return {};
  }
  const std::string input = sanitizedUTF8(html);
  if (input.empty() || input.size() > static_cast<size_t>(INT_MAX)) {
    return {};
  }
  // The document's own charset declarations are ignored: the text is UTF-8.
  constexpr int kOptions =
      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC;
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, "UTF-8", kOptions));
  if (!doc) {
    return {};
  }
  TreeWalker walker(baseURL);
  return StyledText{walker.walk(doc.get())};
}

}  // namespace quillet
