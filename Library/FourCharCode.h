// A 32-bit code written as four characters, the unit of every type code,
// keyword and event identifier the host exchanges with the script engine.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

class FourCharCode {
 public:
  constexpr FourCharCode() = default;
  constexpr explicit FourCharCode(uint32_t value) : value_(value) {}
  /// From a literal of exactly four characters: FourCharCode("msng").
  constexpr explicit FourCharCode(const char (&text)[5])
      : value_((static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(text[3]))) {}

  /// A code from a text of exactly four bytes; anything else is no code.
  static std::optional<FourCharCode> fromString(std::string_view text);

  constexpr uint32_t value() const { return value_; }
  /// The four bytes of the code, high byte first.
  std::string toString() const;

  constexpr auto operator<=>(const FourCharCode&) const = default;

 private:
  uint32_t value_ = 0;
};

}  // namespace quillet

template <>
struct std::hash<quillet::FourCharCode> {
  size_t operator()(quillet::FourCharCode code) const noexcept { return std::hash<uint32_t>{}(code.value()); }
};
