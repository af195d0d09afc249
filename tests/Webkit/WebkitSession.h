// The private desktop session webkit_tests runs in: an X server, a session
// bus and a window manager.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/SystemLog.h"

namespace quillet::test {

/// Empty when the X server, bus and GTK are up; otherwise why not.
const std::string& webkitSessionUnavailable();
/// Whether a window manager (openbox) runs in the session.
bool webkitWindowManager();

/// A log that keeps its lines for the test to read.
class LinesLog final : public SystemLog {
 public:
  void write(std::string_view line) override { lines.emplace_back(line); }
  /// Whether a line holds `part`.
  bool has(const std::string& part) const {
    for (const std::string& line : lines) {
      if (line.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> lines;
};

}  // namespace quillet::test
