#include "Library/PropertyList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <plist/plist.h>

#include "Library/RegularFile.h"
#include "Library/Utf8.h"

namespace quillet {

namespace {

constexpr size_t kMaxNesting = kMaxPropertyListNesting;
// A binary property list may refer to one object many times, and libplist
// copies it for each reference; this bounds the nodes one parse may create.
constexpr uint64_t kMaxBinaryNodes = uint64_t{1} << 20;

// Dates count seconds from 2001-01-01T00:00:00Z; this is that moment in Unix time.
constexpr int64_t kReferenceDateUnixSeconds = 978307200;

struct PlistFree {
  void operator()(plist_t node) const {
    if (node) {
      plist_free(node);
    }
  }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct MallocFree {
  void operator()(void* memory) const { std::free(memory); }
};

// libplist's binary writer turns a string that is not ASCII into UTF-16,
// which changes bytes that are not valid UTF-8, and takes strings as C
// strings, cut at the first NUL. Such a text is written as data behind this
// prefix instead. No value of ours is ever written as data otherwise, so
// none can be taken for it; data of other tools' files does not begin so.
constexpr std::string_view kExactTextPrefix("\0quillet-text\0", 14);
// A dictionary key can only be a string: such a key is written as this
// prefix and the key's bytes in hexadecimal. A key that begins with the
// prefix itself is written so too, so reading back is exact for every key.
constexpr std::string_view kExactKeyPrefix("\x1Bquillet-key:");

/// Whether libplist's binary form keeps `text` byte for byte.
bool binaryKeepsText(std::string_view text) { return text.find('\0') == std::string_view::npos && isValidUtf8(text); }

std::string hexKey(std::string_view key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(kExactKeyPrefix);
  for (char c : key) {
    const auto byte = static_cast<uint8_t>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

/// The key a stored key stands for: the bytes behind the prefix, or the
/// stored key itself when it is not in that form.
std::string keyFromStored(std::string_view stored) {
  if (stored.substr(0, kExactKeyPrefix.size()) != kExactKeyPrefix) {
    return std::string(stored);
  }
  const std::string_view hex = stored.substr(kExactKeyPrefix.size());
  if (hex.size() % 2 != 0) {
    return std::string(stored);
  }
  std::string key;
  key.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigitValue(hex[i]);
    const int low = hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      return std::string(stored);
    }
    key += static_cast<char>((high << 4) | low);
  }
  return key;
}

// --- Nesting checks on the raw data

bool startsWith(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

bool isTagNameEnd(char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// Whether the XML nests arrays and dictionaries no deeper than the limit.
/// The scan is rough (it knows comments, CDATA and self-closing tags, not
/// more), which can only make it count too deep, never too shallow. An
/// unterminated comment, CDATA section or tag answers false: no valid
/// document has one, and the scan cannot vouch for what follows it.
bool xmlNestingWithinLimit(std::string_view xml) {
  size_t depth = 0;
  size_t i = 0;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    if (startsWith(xml, i, "<!--")) {
      size_t end = xml.find("-->", i + 4);
      if (end == std::string_view::npos) {
        return false;
      }
      i = end + 3;
      continue;
    }
    if (startsWith(xml, i, "<![CDATA[")) {
      size_t end = xml.find("]]>", i + 9);
      if (end == std::string_view::npos) {
        return false;
      }
      i = end + 3;
      continue;
    }
    const bool closing = startsWith(xml, i, "</");
    size_t nameStart = i + (closing ? 2 : 1);
    size_t nameLength = 0;
    if (startsWith(xml, nameStart, "array")) {
      nameLength = 5;
    } else if (startsWith(xml, nameStart, "dict")) {
      nameLength = 4;
    }
    i = nameStart;
    if (nameLength == 0 || nameStart + nameLength >= xml.size() || !isTagNameEnd(xml[nameStart + nameLength])) {
      continue;
    }
    if (closing) {
      if (depth > 0) {
        --depth;
      }
      continue;
    }
    size_t tagEnd = xml.find('>', nameStart);
    if (tagEnd == std::string_view::npos) {
      return false;
    }
    if (xml[tagEnd - 1] == '/') {
      continue;  // <array/>: empty, opens nothing
    }
    if (++depth > kMaxNesting) {
      return false;
    }
    i = tagEnd;
  }
  return true;
}

/// Reads a big-endian unsigned integer of `size` bytes (at most 8).
bool readBigEndian(std::string_view data, uint64_t at, uint64_t size, uint64_t& out) {
  if (size == 0 || size > 8 || at > data.size() || data.size() - at < size) {
    return false;
  }
  out = 0;
  for (uint64_t k = 0; k < size; ++k) {
    out = (out << 8) | static_cast<uint8_t>(data[at + k]);
  }
  return true;
}

/// Binary property lists: whether the object graph nests containers no
/// deeper than the limit and expands to no more nodes than the limit.
/// Malformed tables answer false; libplist would refuse them as well.
bool binaryShapeWithinLimits(std::string_view data) {
  constexpr size_t kHeaderSize = 8;
  constexpr size_t kTrailerSize = 32;
  if (data.size() < kHeaderSize + kTrailerSize) {
    return false;
  }
  const uint64_t trailer = data.size() - kTrailerSize;
  const auto offsetSize = static_cast<uint8_t>(data[trailer + 6]);
  const auto refSize = static_cast<uint8_t>(data[trailer + 7]);
  uint64_t objectCount = 0;
  uint64_t topObject = 0;
  uint64_t tableOffset = 0;
  if (!readBigEndian(data, trailer + 8, 8, objectCount) || !readBigEndian(data, trailer + 16, 8, topObject) ||
      !readBigEndian(data, trailer + 24, 8, tableOffset)) {
    return false;
  }
  if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || objectCount == 0 ||
      topObject >= objectCount || tableOffset > trailer || (trailer - tableOffset) / offsetSize < objectCount) {
    return false;
  }

  // The references of a container object; false for anything unreadable.
  auto containerRefs = [&](uint64_t object, bool& isContainer, uint64_t& refsAt, uint64_t& refCount) {
    uint64_t offset = 0;
    if (!readBigEndian(data, tableOffset + object * offsetSize, offsetSize, offset) || offset >= trailer) {
      return false;
    }
    const auto marker = static_cast<uint8_t>(data[offset]);
    const uint8_t type = marker >> 4;
    isContainer = type == 0xA || type == 0xB || type == 0xC || type == 0xD;
    if (!isContainer) {
      return true;
    }
    uint64_t count = marker & 0x0F;
    refsAt = offset + 1;
    if (count == 0x0F) {
      if (refsAt >= trailer) {
        return false;
      }
      const auto intMarker = static_cast<uint8_t>(data[refsAt]);
      if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) {
        return false;
      }
      const uint64_t intSize = uint64_t{1} << (intMarker & 0x0F);
      if (!readBigEndian(data, refsAt + 1, intSize, count)) {
        return false;
      }
      refsAt += 1 + intSize;
    }
    refCount = type == 0xD ? count * 2 : count;
    if (count > trailer || refsAt > trailer || (trailer - refsAt) / refSize < refCount) {
      return false;
    }
    return true;
  };

  // Depth-first walk with one frame per open container. libplist makes a
  // node for every reference to an object, so besides the depth the walk
  // adds up the nodes the parse will create (a few shared objects can stand
  // for billions). A finished object keeps its height and node count, so a
  // shared sub-graph is walked once; an object met again while it is still
  // open is a cycle.
  enum : uint8_t { kUnseen, kOpen, kDone };
  std::vector<uint8_t> state(objectCount, kUnseen);
  std::vector<uint16_t> height(objectCount, 0);
  std::vector<uint32_t> nodes(objectCount, 0);
  struct Frame {
    uint64_t object;
    uint64_t refsAt;
    uint64_t refCount;
    uint64_t next;
    uint16_t height;
    uint64_t nodes;
  };
  std::vector<Frame> stack;

  // Opens an unseen object: a container gets a frame, anything else is done at once.
  auto openObject = [&](uint64_t object) {
    bool isContainer = false;
    uint64_t refsAt = 0;
    uint64_t refCount = 0;
    if (!containerRefs(object, isContainer, refsAt, refCount)) {
      return false;
    }
    if (!isContainer) {
      state[object] = kDone;
      nodes[object] = 1;
      return true;
    }
    if (stack.size() >= kMaxNesting) {
      return false;
    }
    state[object] = kOpen;
    stack.push_back(Frame{object, refsAt, refCount, 0, 1, 1});
    return true;
  };
  // Counts a finished child into the frame on top of the stack.
  auto addChild = [&](uint64_t child) {
    Frame& parent = stack.back();
    if (height[child] + stack.size() > kMaxNesting) {
      return false;
    }
    if (height[child] + 1 > parent.height) {
      parent.height = static_cast<uint16_t>(height[child] + 1);
    }
    parent.nodes += nodes[child];
    return parent.nodes <= kMaxBinaryNodes;
  };

  if (!openObject(topObject)) {
    return false;
  }
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.refCount) {
      const uint64_t finished = frame.object;
      state[finished] = kDone;
      height[finished] = frame.height;
      nodes[finished] = static_cast<uint32_t>(frame.nodes);
      stack.pop_back();
      if (!stack.empty() && !addChild(finished)) {
        return false;
      }
      continue;
    }
    uint64_t child = 0;
    if (!readBigEndian(data, frame.refsAt + frame.next * refSize, refSize, child) || child >= objectCount) {
      return false;
    }
    ++frame.next;
    if (state[child] == kOpen) {
      return false;
    }
    if (state[child] == kUnseen) {
      if (!openObject(child)) {
        return false;
      }
      if (state[child] == kOpen) {
        continue;
      }
    }
    if (!addChild(child)) {
      return false;
    }
  }
  return true;
}

// --- libplist nodes to ScriptValues

std::string base64Text(const uint8_t* bytes, uint64_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(static_cast<size_t>((length + 2) / 3 * 4));
  uint64_t i = 0;
  for (; i + 2 < length; i += 3) {
    const uint32_t triple = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(triple >> 18) & 0x3F];
    out += kAlphabet[(triple >> 12) & 0x3F];
    out += kAlphabet[(triple >> 6) & 0x3F];
    out += kAlphabet[triple & 0x3F];
  }
  if (i < length) {
    uint32_t triple = uint32_t{bytes[i]} << 16;
    if (i + 1 < length) {
      triple |= uint32_t{bytes[i + 1]} << 8;
    }
    out += kAlphabet[(triple >> 18) & 0x3F];
    out += kAlphabet[(triple >> 12) & 0x3F];
    out += i + 1 < length ? kAlphabet[(triple >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

/// "YYYY-MM-DDTHH:MM:SSZ", the form XML property lists write dates in.
std::string isoDateText(int32_t secondsSinceReference) {
  const int64_t unixSeconds = kReferenceDateUnixSeconds + secondsSinceReference;
  int64_t days = unixSeconds / 86400;
  int64_t secondsOfDay = unixSeconds % 86400;
  if (secondsOfDay < 0) {
    secondsOfDay += 86400;
    --days;
  }
  // Civil date from a day count (proleptic Gregorian calendar, eras of 400 years).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  // Sized for the widest 64-bit fields, so the compiler can see nothing is cut.
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secondsOfDay / 3600),
                static_cast<long long>(secondsOfDay / 60 % 60), static_cast<long long>(secondsOfDay % 60));
  return buffer;
}

ScriptValue integerValue(plist_t node) {
  uint64_t raw = 0;
  plist_get_uint_val(node, &raw);
  if (raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    // libplist keeps negative integers as their 64-bit pattern and marks
    // unsigned values above the signed range with a wider width, which only
    // shows in a comparison with a plain node of the same bits.
    PlistPtr plain(plist_new_uint(raw));
    if (!plist_compare_node_value(node, plain.get())) {
      return Number::uint64(raw);
    }
  }
  const auto value = static_cast<int64_t>(raw);
  if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
    return Number::int32(static_cast<int32_t>(value));
  }
  return Number::int64(value);
}

std::optional<ScriptValue> valueFromNode(plist_t node, size_t depth);

std::optional<ScriptValue> listFromNode(plist_t node, size_t depth) {
  List list;
  const uint32_t size = plist_array_get_size(node);
  list.reserve(size);
  for (uint32_t i = 0; i < size; ++i) {
    auto item = valueFromNode(plist_array_get_item(node, i), depth + 1);
    if (!item) {
      return std::nullopt;
    }
    list.push_back(std::move(*item));
  }
  return ScriptValue(std::move(list));
}

std::optional<ScriptValue> recordFromNode(plist_t node, size_t depth) {
  Record record;
  plist_dict_iter rawIter = nullptr;
  plist_dict_new_iter(node, &rawIter);
  std::unique_ptr<void, MallocFree> iter(rawIter);
  if (!iter) {
    return ScriptValue(std::move(record));
  }
  for (;;) {
    char* rawKey = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, iter.get(), &rawKey, &item);
    std::unique_ptr<char, MallocFree> key(rawKey);
    if (!item) {
      break;
    }
    auto value = valueFromNode(item, depth + 1);
    if (!value) {
      return std::nullopt;
    }
    record.set(RecordKey(keyFromStored(key ? key.get() : "")), std::move(*value));
  }
  return ScriptValue(std::move(record));
}

std::optional<ScriptValue> valueFromNode(plist_t node, size_t depth) {
  if (!node || depth > kMaxNesting) {
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return ScriptValue(Number::boolean(flag != 0));
    }
    case PLIST_UINT:
      return integerValue(node);
    case PLIST_UID: {
      // Only keyed archives hold these; their value is an object index.
      uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      if (uid <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return ScriptValue(Number::int32(static_cast<int32_t>(uid)));
      }
      return ScriptValue(Number::uint64(uid));
    }
    case PLIST_REAL: {
      double real = 0;
      plist_get_real_val(node, &real);
      return ScriptValue(Number::float64(real));
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return ScriptValue(text ? std::string(text, static_cast<size_t>(length)) : std::string());
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return ScriptValue(isoDateText(seconds));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      if (!bytes) {
        return ScriptValue(std::string());
      }
      const std::string_view data(bytes, static_cast<size_t>(length));
      if (data.substr(0, kExactTextPrefix.size()) == kExactTextPrefix) {
        return ScriptValue(std::string(data.substr(kExactTextPrefix.size())));
      }
      return ScriptValue(base64Text(reinterpret_cast<const uint8_t*>(bytes), length));
    }
    case PLIST_ARRAY:
      return listFromNode(node, depth);
    case PLIST_DICT:
      return recordFromNode(node, depth);
    case PLIST_NONE:
      break;
  }
  return std::nullopt;
}

// --- ScriptValues to libplist nodes

enum class Form { kXml, kBinary };

/// An integer node for an unsigned value above the signed 64-bit range.
/// plist_new_uint gives such a value the signed width, so it would be written
/// as a negative number; parsing its decimal form gives the wide node.
PlistPtr wideUnsignedNode(uint64_t value) {
  std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(value) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
  return PlistPtr(node);
}

PlistPtr nodeFromNumber(const Number& number) {
  switch (number.kind()) {
    case NumberKind::Boolean:
      return PlistPtr(plist_new_bool(number.toInt64() != 0 ? 1 : 0));
    case NumberKind::Float32:
    case NumberKind::Float64:
    // The property list has no decimal; the nearest real is what a decimal
    // can be saved as.
    case NumberKind::Decimal:
      return PlistPtr(plist_new_real(number.toDouble()));
    case NumberKind::UInt64:
      if (number.toUInt64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return wideUnsignedNode(number.toUInt64());
      }
      return PlistPtr(plist_new_uint(number.toUInt64()));
    default:
      return PlistPtr(plist_new_uint(static_cast<uint64_t>(number.toInt64())));
  }
}

PlistPtr nodeFromValue(const ScriptValue& value, size_t depth, Form form) {
  if (depth > kMaxNesting) {
    return nullptr;
  }
  if (const std::string* text = value.textIf()) {
    if (form == Form::kBinary && !binaryKeepsText(*text)) {
      std::string data(kExactTextPrefix);
      data += *text;
      return PlistPtr(plist_new_data(data.data(), data.size()));
    }
    // XML has no way to write a NUL character; cutting the text short there
    // would lose data silently.
    if (text->find('\0') != std::string::npos) {
      return nullptr;
    }
    return PlistPtr(plist_new_string(text->c_str()));
  }
  if (const Number* number = value.numberIf()) {
    return nodeFromNumber(*number);
  }
  if (const List* list = value.listIf()) {
    PlistPtr array(plist_new_array());
    for (const ScriptValue& item : *list) {
      PlistPtr child = nodeFromValue(item, depth + 1, form);
      if (!child) {
        return nullptr;
      }
      plist_array_append_item(array.get(), child.release());
    }
    return array;
  }
  if (const Record* record = value.recordIf()) {
    PlistPtr dict(plist_new_dict());
    for (const auto& [key, item] : *record) {
      const auto* textKey = std::get_if<std::string>(&key);
      if (!textKey) {
        return nullptr;
      }
      std::string stored = *textKey;
      if (form == Form::kXml && stored.find('\0') != std::string::npos) {
        return nullptr;
      }
      if ((form == Form::kBinary && !binaryKeepsText(stored)) || stored.starts_with(kExactKeyPrefix)) {
        stored = hexKey(stored);
      }
      PlistPtr child = nodeFromValue(item, depth + 1, form);
      if (!child) {
        return nullptr;
      }
      plist_dict_set_item(dict.get(), stored.c_str(), child.release());
    }
    return dict;
  }
  return nullptr;
}

}  // namespace

std::optional<ScriptValue> propertyListFromData(std::string_view data) {
  if (data.empty() || data.size() > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  const auto length = static_cast<uint32_t>(data.size());
  plist_t root = nullptr;
  if (plist_is_binary(data.data(), length)) {
    if (!binaryShapeWithinLimits(data)) {
      return std::nullopt;
    }
    plist_from_bin(data.data(), length, &root);
  } else {
    if (!xmlNestingWithinLimit(data)) {
      return std::nullopt;
    }
    plist_from_xml(data.data(), length, &root);
  }
  PlistPtr owned(root);
  if (!owned) {
    return std::nullopt;
  }
  return valueFromNode(owned.get(), 0);
}

std::optional<ScriptValue> propertyListFromFile(const std::string& path) {
  // Never a FIFO (which would block) or a device (which would not end).
  std::optional<std::string> data = readRegularFile(path, std::numeric_limits<uint32_t>::max());
  if (!data) {
    return std::nullopt;
  }
  return propertyListFromData(*data);
}

std::optional<std::string> xmlDataFromPropertyList(const ScriptValue& value) {
  PlistPtr root = nodeFromValue(value, 0, Form::kXml);
  if (!root) {
    return std::nullopt;
  }
  char* rawXml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &rawXml, &length);
  if (!rawXml) {
    return std::nullopt;
  }
  std::string xml(rawXml, length);
  plist_to_xml_free(rawXml);
  return xml;
}

std::optional<std::string> binaryDataFromPropertyList(const ScriptValue& value) {
  PlistPtr root = nodeFromValue(value, 0, Form::kBinary);
  if (!root) {
    return std::nullopt;
  }
  char* rawData = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &rawData, &length);
  if (!rawData) {
    return std::nullopt;
  }
  std::string data(rawData, length);
  plist_to_bin_free(rawData);
  return data;
}

}  // namespace quillet
