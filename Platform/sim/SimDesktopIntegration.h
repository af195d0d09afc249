// A desktop integration that only counts the host's calls.
#pragma once

#include <string>
#include <vector>

#include "Platform/DesktopIntegration.h"

namespace quillet::sim {

class SimDesktopIntegration final : public DesktopIntegration {
 public:
  void integrate() override { ++integrations; }
  void holdClipboardText(const std::string& text) override { clipboard.push_back(text); }

  int integrations = 0;
  /// Every text put on the clipboard, in order.
  std::vector<std::string> clipboard;
};

}  // namespace quillet::sim
