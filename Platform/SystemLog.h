// The system log.
#pragma once

#include <string_view>

namespace quillet {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  /// Writes one line (time stamp and process name are the log's own).
  virtual void write(std::string_view line) = 0;
};

}  // namespace quillet
