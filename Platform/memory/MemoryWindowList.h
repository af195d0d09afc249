// The host's main and key windows as plain pointers: none on a backend
// whose host has no window of its own.
#pragma once

#include "Platform/Windows.h"

namespace quillet::memory {

class MemoryWindowList final : public WindowSystem {
 public:
  const Window* mainWindow() const override { return main; }
  const Window* keyWindow() const override { return key; }

  const Window* main = nullptr;
  const Window* key = nullptr;
};

}  // namespace quillet::memory
