// Programs started with posix_spawn (see Subprocess), for every backend on
// Linux.
#pragma once

#include "Platform/Processes.h"

namespace quillet {

class PosixProcesses final : public Processes {
 public:
  std::unique_ptr<Process> start(const ProcessLaunch& launch, std::string& reason) override;
};

}  // namespace quillet
