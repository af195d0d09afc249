// Machine facts read from the running system.
#pragma once

#include "Platform/SystemInfo.h"

namespace quillet {

class PosixSystemInfo final : public SystemInfo {
 public:
  /// Processors online.
  int32_t processorCount() const override;
  /// Physical memory in bytes.
  int64_t physicalMemory() const override;
};

}  // namespace quillet
