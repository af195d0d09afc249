#include "Harkwell/TextForm.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace quillet::harkwell {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026, marks every cut
// GVariant already refuses deeper values; this guards the recursion whatever GLib's limit becomes.
constexpr int kMaxDepth = 256;

void appendHexByte(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

void appendCodeEscape(std::string& out, unsigned code) {
  out += "\\u00";
  appendHexByte(out, static_cast<unsigned char>(code));
}

// Appends `text` with control characters and stray bytes escaped. Stops on a character boundary once
// `maxBytes` of the input are shown and returns whether it stopped early.
bool appendEscaped(std::string& out, std::string_view text, bool quoted, std::size_t maxBytes) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (i >= maxBytes) {
      return true;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '"':
          out += quoted ? "\\\"" : "\"";
          break;
        case '\\':
          out += quoted ? "\\\\" : "\\";
          break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            appendCodeEscape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    const gunichar character = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
      out += "\\x";
      appendHexByte(out, byte);
      ++i;
      continue;
    }
    const auto length = static_cast<std::size_t>(g_unichar_to_utf8(character, nullptr));
    if (character <= 0x9F) {
      appendCodeEscape(out, character);  // C1 controls: invisible, and some terminals act on them
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return false;
}

template <typename Number>
void appendNumber(std::string& out, Number number) {
  std::array<char, 64> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  if (error == std::errc()) {
    out.append(buffer.data(), end);
  }
}

void appendCutNote(std::string& out, std::size_t total, std::string_view unit) {
  out += " (";
  appendNumber(out, total);
  out += ' ';
  out += unit;
  out += ')';
}

bool isBareKey(std::string_view key) {
  if (key.empty() || g_ascii_isdigit(key.front())) {
    return false;
  }
  for (char c : key) {
    if (!g_ascii_isalnum(c) && c != '_') {
      return false;
    }
  }
  return true;
}

bool isTextClass(GVariantClass kind) {
  return kind == G_VARIANT_CLASS_STRING || kind == G_VARIANT_CLASS_OBJECT_PATH || kind == G_VARIANT_CLASS_SIGNATURE;
}

class Describer {
 public:
  explicit Describer(const TextFormLimits& limits) : limits_(limits) {}

  std::string take(GVariant* value) {
    describe(value, 0);
    if (full_) {
      out_ += '\n';
      out_ += kEllipsis;
      out_ += " (the rest is left out)";
    }
    return std::move(out_);
  }

 private:
  bool roomLeft() {
    if (out_.size() >= limits_.maxTotalBytes) {
      full_ = true;
    }
    return !full_;
  }

  void newline(int level) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * 4, ' ');
  }

  void text(std::string_view value) {
    out_ += '"';
    const bool cut = appendEscaped(out_, value, true, limits_.maxTextBytes);
    if (cut) {
      out_ += kEllipsis;
    }
    out_ += '"';
    if (cut) {
      appendCutNote(out_, value.size(), "bytes");
    }
  }

  void key(GVariant* keyValue, int level) {
    if (isTextClass(g_variant_classify(keyValue))) {
      gsize length = 0;
      const char* name = g_variant_get_string(keyValue, &length);
      const std::string_view view(name, length);
      if (isBareKey(view) && view.size() <= limits_.maxTextBytes) {
        out_.append(view);
      } else {
        text(view);
      }
      return;
    }
    describe(keyValue, level);
  }

  void bytes(GVariant* value) {
    gsize count = 0;
    const auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(value, &count, 1));
    out_ += '<';
    const std::size_t shown = count < limits_.maxDataBytes ? count : limits_.maxDataBytes;
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0 && i % 4 == 0) {
        out_ += ' ';
      }
      appendHexByte(out_, data[i]);
    }
    if (shown < count) {
      out_ += ' ';
      out_ += kEllipsis;
    }
    out_ += '>';
    if (shown < count) {
      appendCutNote(out_, count, "bytes");
    }
  }

  // Lists, tuples and records share the layout: an opening mark, one indented line per item, the
  // closing mark on a line of its own.
  void container(GVariant* value, int level, bool record) {
    const gsize count = g_variant_n_children(value);
    const char* open = record ? "{" : "(";
    const char* close = record ? "}" : ")";
    out_ += open;
    if (count == 0) {
      out_ += close;
      return;
    }
    const gsize shown = count < limits_.maxItems ? count : limits_.maxItems;
    for (gsize i = 0; i < shown && roomLeft(); ++i) {
      newline(level + 1);
      GVariant* child = g_variant_get_child_value(value, i);
      if (record) {
        GVariant* entryKey = g_variant_get_child_value(child, 0);
        GVariant* entryValue = g_variant_get_child_value(child, 1);
        key(entryKey, level + 1);
        out_ += " = ";
        describe(entryValue, level + 1);
        out_ += ';';
        g_variant_unref(entryValue);
        g_variant_unref(entryKey);
      } else {
        describe(child, level + 1);
        if (i + 1 < count) {
          out_ += ',';
        }
      }
      g_variant_unref(child);
    }
    if (full_) {
      return;
    }
    if (shown < count) {
      newline(level + 1);
      out_ += kEllipsis;
      out_ += " (";
      appendNumber(out_, count - shown);
      out_ += " more)";
    }
    newline(level);
    out_ += close;
  }

  void describe(GVariant* value, int level) {
    if (!roomLeft()) {
      return;
    }
    if (value == nullptr) {
      out_ += kNoneText;
      return;
    }
    if (depth_ >= kMaxDepth) {
      out_ += kEllipsis;
      return;
    }
    ++depth_;
    describeKnown(value, level);
    --depth_;
  }

  void describeKnown(GVariant* value, int level) {
    switch (g_variant_classify(value)) {
      case G_VARIANT_CLASS_BOOLEAN:
        out_ += g_variant_get_boolean(value) ? "true" : "false";
        break;
      case G_VARIANT_CLASS_BYTE:
        appendNumber(out_, g_variant_get_byte(value));
        break;
      case G_VARIANT_CLASS_INT16:
        appendNumber(out_, g_variant_get_int16(value));
        break;
      case G_VARIANT_CLASS_UINT16:
        appendNumber(out_, g_variant_get_uint16(value));
        break;
      case G_VARIANT_CLASS_INT32:
        appendNumber(out_, g_variant_get_int32(value));
        break;
      case G_VARIANT_CLASS_UINT32:
        appendNumber(out_, g_variant_get_uint32(value));
        break;
      case G_VARIANT_CLASS_INT64:
        appendNumber(out_, g_variant_get_int64(value));
        break;
      case G_VARIANT_CLASS_UINT64:
        appendNumber(out_, g_variant_get_uint64(value));
        break;
      case G_VARIANT_CLASS_HANDLE:
        appendNumber(out_, g_variant_get_handle(value));
        break;
      case G_VARIANT_CLASS_DOUBLE:
        appendNumber(out_, g_variant_get_double(value));
        break;
      case G_VARIANT_CLASS_STRING:
      case G_VARIANT_CLASS_OBJECT_PATH:
      case G_VARIANT_CLASS_SIGNATURE: {
        gsize length = 0;
        const char* chars = g_variant_get_string(value, &length);
        text(std::string_view(chars, length));
        break;
      }
      case G_VARIANT_CLASS_VARIANT: {
        GVariant* inner = g_variant_get_variant(value);
        describe(inner, level);
        g_variant_unref(inner);
        break;
      }
      case G_VARIANT_CLASS_MAYBE: {
        GVariant* inner = g_variant_get_maybe(value);
        describe(inner, level);
        if (inner != nullptr) {
          g_variant_unref(inner);
        }
        break;
      }
      case G_VARIANT_CLASS_ARRAY: {
        const GVariantType* element = g_variant_type_element(g_variant_get_type(value));
        if (g_variant_type_equal(element, G_VARIANT_TYPE_BYTE)) {
          bytes(value);
        } else {
          container(value, level, g_variant_type_is_dict_entry(element));
        }
        break;
      }
      case G_VARIANT_CLASS_TUPLE:
      case G_VARIANT_CLASS_DICT_ENTRY:
        container(value, level, false);
        break;
    }
  }

  const TextFormLimits& limits_;
  std::string out_;
  bool full_ = false;
  int depth_ = 0;  // nesting of describe calls, variants included
};

}  // namespace

std::string describeValue(GVariant* value, const TextFormLimits& limits) { return Describer(limits).take(value); }

std::string plainText(std::string_view text, const TextFormLimits& limits) {
  std::string out;
  out.reserve(text.size() < limits.maxTextBytes ? text.size() : limits.maxTextBytes);
  if (appendEscaped(out, text, false, limits.maxTextBytes)) {
    out += kEllipsis;
    appendCutNote(out, text.size(), "bytes");
  }
  return out;
}

}  // namespace quillet::harkwell
