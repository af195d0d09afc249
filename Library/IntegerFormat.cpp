#include "Library/IntegerFormat.h"

#include <cstdio>
#include <string>

namespace quillet {

namespace {

// A width or precision beyond this is a mistake or an attack (a format of
// "%999999999d" asks for a gigabyte); such formats are refused.
constexpr int kMaxFieldSize = 4096;

enum class ArgumentKind : uint8_t { Integer, Real };

/// A format split around its one conversion, with the conversion rebuilt in
/// a form that is safe to hand to snprintf; without a conversion, all of its
/// text is `before`.
struct ParsedFormat {
  std::string before;
  std::string conversion;
  std::string after;
  char type = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Reads digits at `i` into `value`; false when the number is too large.
bool readField(std::string_view format, size_t& i, int& value) {
  value = 0;
  while (i < format.size() && isDigit(format[i])) {
    value = value * 10 + (format[i] - '0');
    if (value > kMaxFieldSize) {
      return false;
    }
    ++i;
  }
  return true;
}

/// Skips the length modifiers that the argument kind allows.
void skipLengthModifier(std::string_view format, size_t& i, ArgumentKind kind) {
  if (i >= format.size()) {
    return;
  }
  const char c = format[i];
  if (kind == ArgumentKind::Integer) {
    if (c == 'h' || c == 'l') {
      ++i;
      if (i < format.size() && format[i] == c) {
        ++i;
      }
    } else if (c == 'j' || c == 'z' || c == 't') {
      ++i;
    }
  } else if (c == 'l' || c == 'L') {
    ++i;
  }
}

bool isConversionOf(char c, ArgumentKind kind) {
  const std::string_view types = kind == ArgumentKind::Integer ? "diuxXo" : "fFeEgGaA";
  return types.find(c) != std::string_view::npos;
}

std::optional<ParsedFormat> parse(std::string_view format, ArgumentKind kind) {
  ParsedFormat parsed;
  bool seenConversion = false;
  // Literal text is kept as it will be printed; only the conversion goes
  // through snprintf.
  std::string* literal = &parsed.before;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      *literal += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      return std::nullopt;  // a lone '%' at the end
    }
    if (format[i] == '%') {
      *literal += '%';
      ++i;
      continue;
    }
    if (seenConversion) {
      return std::nullopt;
    }
    std::string conversion = "%";
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) {
      conversion += format[i];
      ++i;
    }
    int width = 0;
    if (!readField(format, i, width)) {
      return std::nullopt;
    }
    if (width > 0) {
      conversion += std::to_string(width);
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      int precision = 0;
      if (!readField(format, i, precision)) {
        return std::nullopt;
      }
      // GCC 12 at -O3 takes the string copy here for an overlapping one: a known false -Wrestrict.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      conversion += "." + std::to_string(precision);
#pragma GCC diagnostic pop
    }
    skipLengthModifier(format, i, kind);
    if (i >= format.size() || !isConversionOf(format[i], kind)) {
      return std::nullopt;  // "*", %n, %s, %c, %p, a conversion of the other kind, ...
    }
    parsed.type = format[i];
    conversion += kind == ArgumentKind::Integer ? "ll" : "";
    conversion += format[i];
    parsed.conversion = std::move(conversion);
    ++i;
    seenConversion = true;
    literal = &parsed.after;
  }
  return parsed;
}

template <typename Argument>
std::optional<std::string> render(const ParsedFormat& parsed, Argument argument) {
  if (parsed.conversion.empty()) {
    return parsed.before;  // a format with no conversion is its own text
  }
  // The only format snprintf sees is one conversion rebuilt from checked
  // pieces, whose argument type matches it.
  const char* conversion = parsed.conversion.c_str();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int size = std::snprintf(nullptr, 0, conversion, argument);
  if (size < 0) {
    return std::nullopt;
  }
  std::string number(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(number.data(), number.size(), conversion, argument);
#pragma GCC diagnostic pop
  number.resize(static_cast<size_t>(size));
  return parsed.before + number + parsed.after;
}

}  // namespace

std::optional<std::string> formatInteger(std::string_view format, int64_t value) {
  std::optional<ParsedFormat> parsed = parse(format, ArgumentKind::Integer);
  if (!parsed) {
    return std::nullopt;
  }
  if (parsed->type == 'd' || parsed->type == 'i') {
    return render(*parsed, static_cast<long long>(value));
  }
  return render(*parsed, static_cast<unsigned long long>(value));
}

std::optional<std::string> formatReal(std::string_view format, double value) {
  std::optional<ParsedFormat> parsed = parse(format, ArgumentKind::Real);
  if (!parsed) {
    return std::nullopt;
  }
  return render(*parsed, value);
}

}  // namespace quillet
