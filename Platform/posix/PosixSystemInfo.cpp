/*
 * Asks sysconf afresh on each call, keeping no state, and turns failed or oversized answers into
 * usable numbers.
 */
#include "Platform/posix/PosixSystemInfo.h"

#include <unistd.h>

#include <limits>

namespace quillet {

int32_t PosixSystemInfo::processorCount() const {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // The host runs on at least one processor, whatever sysconf says.
  if (online < 1) {
    return 1;
  }
  return online > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                      : static_cast<int32_t>(online);
}

int64_t PosixSystemInfo::physicalMemory() const {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // A failed sysconf gives -1; stopping at zero too keeps the division below defined.
  if (pages <= 0 || pageSize <= 0) {
    return 0;
  }
  const auto total = static_cast<int64_t>(pages);
  const auto size = static_cast<int64_t>(pageSize);
  // Compared by division because the product itself could overflow: 4096-byte pages fit up to 2^51
  // - 1 of them.
  if (total > std::numeric_limits<int64_t>::max() / size) {
    return std::numeric_limits<int64_t>::max();
  }
  return total * size;
}

}  // namespace quillet
