#include "Platform/posix/PosixProcesses.h"

#include "Platform/posix/Subprocess.h"

namespace quillet {

std::unique_ptr<Process> PosixProcesses::start(const ProcessLaunch& launch, std::string& reason) {
  return Subprocess::start(launch, reason);
}

Processes& systemProcesses() {
  // Leaked on purpose: a command thread may still start a program while the
  // process exits and destroys its statics.
  static auto* const processes = new PosixProcesses;
  return *processes;
}

}  // namespace quillet
