// Reading bytes of a text as machine words, at any alignment.
#pragma once

#include <cstdint>
#include <cstring>

namespace quillet {

/// The eight bytes at `at`, as one number (in the machine's byte order).
inline uint64_t loadWord64(const char* at) {
  uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

/// The four bytes at `at`, as one number (in the machine's byte order).
inline uint64_t loadWord32(const char* at) {
  uint32_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

}  // namespace quillet
