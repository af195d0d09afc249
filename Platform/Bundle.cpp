/*
 * Derives a bundle's name from the last component of its path by text alone, without reading the
 * disk.
 */
#include "Platform/Bundle.h"

#include <filesystem>
#include <string_view>

namespace quillet {

std::string bundleName(const std::string& bundlePath) {
  std::string name = std::filesystem::path(bundlePath).filename().string();
  if (name.empty()) {
    name = std::filesystem::path(bundlePath).parent_path().filename().string();  // a path that ends with '/'
  }
  constexpr std::string_view kExtension = ".app";
  // The strict size test keeps a folder named just ".app" from ending up nameless.
  if (name.size() > kExtension.size() && name.ends_with(kExtension)) {
    name.resize(name.size() - kExtension.size());
  }
  return name;
}

}  // namespace quillet
