// Facts about the machine.
#pragma once

#include <cstdint>

namespace quillet {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual int32_t processorCount() const = 0;
  virtual int64_t physicalMemory() const = 0;
};

}  // namespace quillet
