/*
 * Turns a script value into text by walking it recursively and appending each piece to one output
 * string. Lists and records call the walker again for their items, one level deeper, while numbers
 * branch by kind to the conversion that keeps their digits. No state is kept between calls.
 */
#include "Library/TextForm.h"

#include <charconv>
#include <cmath>

namespace quillet {

std::string realText(double value) {
  // Handled before to_chars, which may write a NaN with its sign bit set as "-nan".
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  char buffer[64];
  // Without a precision argument, to_chars picks the fewest digits that read back as the same
  // double. It writes no terminating null, so the string is built from the end pointer.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) {
    return "0";
  }
  return std::string(buffer, end);
}

namespace {

// Widening a NaN or an infinity to double keeps it what it is, so realText can name those.
std::string floatText(float value) {
  if (std::isnan(value) || std::isinf(value)) {
    return realText(static_cast<double>(value));
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) {
    return "0";
  }
  return std::string(buffer, end);
}

void appendTextForm(std::string& out, const ScriptValue& value, int depth);

void appendKey(std::string& out, const RecordKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) {
    out += *text;
  } else {
    out += std::get<FourCharCode>(key).toString();
  }
}

void appendTextForm(std::string& out, const ScriptValue& value, int depth) {
  // Deep nesting is cut short rather than risking the stack on a log line.
  constexpr int kMaxDepth = 64;
  // The outermost value has depth 0, so containers at depths 0 to 64 are written and an item at
  // depth 65 becomes "...".
  if (depth > kMaxDepth) {
    out += "...";
    return;
  }
  switch (value.kind()) {
    case ScriptValue::Kind::Null:
      out += "<null>";
      return;
    case ScriptValue::Kind::Text:
      out += *value.textIf();
      return;
    case ScriptValue::Kind::Number: {
      const Number& n = *value.numberIf();
      if (n.kind() == NumberKind::Float32) {
        // Shortest for the float itself: 0.1f is "0.1", not its widened digits.
        out += floatText(static_cast<float>(n.toDouble()));
      } else if (n.isReal()) {
        out += realText(n.toDouble());
      } else if (n.isDecimal()) {
        // Decimals bring their own text, which avoids rounding them through a double.
        out += n.decimalText();
      } else if (n.isUnsigned64()) {
        out += std::to_string(n.toUInt64());
      } else {
        out += std::to_string(n.toInt64());
      }
      return;
    }
    case ScriptValue::Kind::List: {
      out += '(';
      bool first = true;
      for (const auto& item : *value.listIf()) {
        if (!first) {
          out += ", ";
        }
        first = false;
        appendTextForm(out, item, depth + 1);
      }
      out += ')';
      return;
    }
    case ScriptValue::Kind::Record: {
      out += '{';
      for (const auto& [key, item] : *value.recordIf()) {
        appendKey(out, key);
        out += " = ";
        appendTextForm(out, item, depth + 1);
        // The separator follows the last entry too, so a record with a = 1 and b = 2 gives "{a =
        // 1; b = 2; }".
        out += "; ";
      }
      out += '}';
      return;
    }
    case ScriptValue::Kind::Code:
      // The missing value has the kind Code as well, so it is tested first; otherwise its code's
      // characters would be written.
      out += value.isMissing() ? std::string("missing value") : value.codeIf()->toString();
      return;
    case ScriptValue::Kind::Engine:
      if (const EngineValuePtr& engineValue = *value.engineValueIf()) {
        out += engineValue->describe();
      } else {
        out += "<null>";
      }
      return;
  }
}

}  // namespace

std::string textForm(const ScriptValue& value) {
  if (const auto* text = value.textIf()) {
    return *text;
  }
  std::string out;
  appendTextForm(out, value, 0);
  return out;
}

}  // namespace quillet
