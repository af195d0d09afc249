#include "HarkwellProcesses.h"

namespace quillet::harkwell::testing {

std::size_t countEntries(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("\n\n--\n\n"); at != std::string::npos; at = text.find("\n\n--\n\n", at + 6)) {
    ++count;
  }
  return count;
}

}  // namespace quillet::harkwell::testing
