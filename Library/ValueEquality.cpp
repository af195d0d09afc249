#include "Library/ValueEquality.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "Library/ByteWords.h"
#include "Library/Comparison.h"

namespace quillet {

namespace {

/// Integers of every kind but the unsigned 64-bit one, whose values all
/// fit an int64_t.
bool isSignedRange(const Number& n) { return !n.isReal() && !n.isDecimal() && !n.isUnsigned64(); }

bool numbersEqual(const Number& a, const Number& b) {
  if (isSignedRange(a) && isSignedRange(b)) {
    return a.toInt64() == b.toInt64();
  }
  // The comparison order compares integers and reals exactly (no rounding
  // through a double above 2^53).
  return compareValues(ScriptValue(a), ScriptValue(b), Comparison::Compare) == 0 &&
         !(a.isReal() && std::isnan(a.toDouble())) && !(b.isReal() && std::isnan(b.toDouble()));
}

/// The two halves of the 128-bit product folded together: every bit of
/// either factor reaches every bit of the result.
uint64_t foldedProduct(uint64_t a, uint64_t b) {
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

constexpr uint64_t kTextSeed = 0xa0761d6478bd642fULL;
constexpr uint64_t kTextStep = 0xe7037ed1a0b428dbULL;

/// A text's hash from its bytes read eight at a time (every byte counts),
/// a few multiplications for a typical item where a byte-wise hash takes
/// a step per byte.
uint64_t textHash(std::string_view text) {
  const char* at = text.data();
  const size_t size = text.size();
  uint64_t seed = kTextSeed ^ size;
  uint64_t a = 0;
  uint64_t b = 0;
  if (size <= 16) {
    if (size >= 8) {
      a = loadWord64(at);
      b = loadWord64(at + size - 8);
    } else if (size >= 4) {
      a = loadWord32(at);
      b = loadWord32(at + size - 4);
    } else if (size > 0) {
      a = (uint64_t{static_cast<unsigned char>(at[0])} << 16) |
          (uint64_t{static_cast<unsigned char>(at[size / 2])} << 8) | static_cast<unsigned char>(at[size - 1]);
    }
  } else {
    size_t left = size;
    while (left > 16) {
      seed = foldedProduct(loadWord64(at) ^ kTextStep, loadWord64(at + 8) ^ seed);
      at += 16;
      left -= 16;
    }
    // The last sixteen bytes, overlapping what came before when fewer are left.
    a = loadWord64(at + left - 16);
    b = loadWord64(at + left - 8);
  }
  return foldedProduct(kTextStep ^ size, foldedProduct(a ^ kTextStep, b ^ seed));
}

size_t combine(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

size_t numberHash(const Number& n) {
  // Integral values hash as their integer, so 1, 1.0 and true agree.
  if (n.isUnsigned64()) {
    return std::hash<uint64_t>{}(n.toUInt64());
  }
  if (n.isDecimal()) {
    // Alike with the integers and reals a decimal can equal: an integral one
    // within 64 bits hashes as its integer; any other as its nearest real,
    // which is exactly the real it can equal.
    const std::string& text = n.decimalText();
    if (text.find_first_of(".e") == std::string::npos) {
      const char* end = text.data() + text.size();
      int64_t i = 0;
      if (auto [p, ec] = std::from_chars(text.data(), end, i); ec == std::errc() && p == end) {
        return std::hash<int64_t>{}(i);
      }
      uint64_t u = 0;
      if (auto [p, ec] = std::from_chars(text.data(), end, u); ec == std::errc() && p == end) {
        return std::hash<uint64_t>{}(u);
      }
    }
    return std::hash<double>{}(n.toDouble());
  }
  if (!n.isReal()) {
    return std::hash<int64_t>{}(n.toInt64());
  }
  const double d = n.toDouble();
  if (std::isnan(d)) {
    return 0x7ff8;
  }
  if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
    return std::hash<int64_t>{}(static_cast<int64_t>(d));
  }
  if (d == std::trunc(d) && d >= 0 && d < 18446744073709551616.0) {
    return std::hash<uint64_t>{}(static_cast<uint64_t>(d));
  }
  return std::hash<double>{}(d);
}

}  // namespace

bool valuesEqual(const ScriptValue& a, const ScriptValue& b) {
  if (a.kind() != b.kind()) {
    return false;
  }
  switch (a.kind()) {
    case ScriptValue::Kind::Null:
      return true;
    case ScriptValue::Kind::Text:
      return *a.textIf() == *b.textIf();
    case ScriptValue::Kind::Number:
      return numbersEqual(*a.numberIf(), *b.numberIf());
    case ScriptValue::Kind::List: {
      const List& la = *a.listIf();
      const List& lb = *b.listIf();
      if (la.size() != lb.size()) {
        return false;
      }
      for (size_t i = 0; i < la.size(); ++i) {
        if (!valuesEqual(la[i], lb[i])) {
          return false;
        }
      }
      return true;
    }
    case ScriptValue::Kind::Record: {
      const Record& ra = *a.recordIf();
      const Record& rb = *b.recordIf();
      if (ra.size() != rb.size()) {
        return false;
      }
      for (const auto& [key, value] : ra) {
        const ScriptValue* other = rb.find(key);
        if (!other || !valuesEqual(value, *other)) {
          return false;
        }
      }
      return true;
    }
    case ScriptValue::Kind::Code:
      return a.codeIf() == b.codeIf();
    case ScriptValue::Kind::Engine:
      return *a.engineValueIf() == *b.engineValueIf();
  }
  return false;
}

size_t valueHash(const ScriptValue& value) {
  size_t seed = static_cast<size_t>(value.kind());
  switch (value.kind()) {
    case ScriptValue::Kind::Null:
      return seed;
    case ScriptValue::Kind::Text:
      return combine(seed, textHash(*value.textIf()));
    case ScriptValue::Kind::Number:
      return combine(seed, numberHash(*value.numberIf()));
    case ScriptValue::Kind::List:
      for (const ScriptValue& item : *value.listIf()) {
        seed = combine(seed, valueHash(item));
      }
      return seed;
    case ScriptValue::Kind::Record: {
      // Order-independent: records are equal whatever their key order.
      size_t sum = 0;
      for (const auto& [key, item] : *value.recordIf()) {
        sum += combine(RecordKeyHash{}(key), valueHash(item));
      }
      return combine(seed, sum);
    }
    case ScriptValue::Kind::Code:
      return combine(seed, std::hash<FourCharCode>{}(*value.codeIf()));
    case ScriptValue::Kind::Engine:
      return combine(seed, std::hash<const void*>{}(value.engineValueIf()->get()));
  }
  return seed;
}

}  // namespace quillet
