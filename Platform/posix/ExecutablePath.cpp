/*
 * Reads the /proc/self/exe link without throwing; if that fails, the path comes back empty.
 */
#include "Platform/posix/ExecutablePath.h"

#include <filesystem>
#include <system_error>

namespace quillet {

std::string currentExecutablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace quillet
