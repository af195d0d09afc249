/*
 * Counts substrings in captured output; an entry is counted by the separator that ends it.
 */
#include "HarkwellProcesses.h"

namespace quillet::harkwell::testing {

std::size_t countEntries(const std::string& text) { return occurrences(text, "\n\n--\n\n"); }

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // `part` must not be empty, or the search would never advance.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

}  // namespace quillet::harkwell::testing
