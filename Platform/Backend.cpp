#include "Platform/Backend.h"

#include <filesystem>

#include "Library/PropertyList.h"
#include "Platform/headless/HeadlessBackend.h"

namespace quillet {

namespace fs = std::filesystem;

std::string bundleName(const std::string& bundlePath) {
  std::string name = fs::path(bundlePath).filename().string();
  if (name.empty()) {
    name = fs::path(bundlePath).parent_path().filename().string();  // a path that ends with '/'
  }
  constexpr std::string_view kExtension = ".app";
  if (name.size() > kExtension.size() && name.ends_with(kExtension)) {
    name.resize(name.size() - kExtension.size());
  }
  return name;
}

std::optional<std::string> bundleProblem(const std::string& bundlePath) {
  std::error_code error;
  const fs::file_status bundle = fs::status(bundlePath, error);
  if (bundle.type() == fs::file_type::not_found || bundlePath.empty()) {
    return "no such bundle";
  }
  if (error) {
    return "cannot read the bundle (" + error.message() + ")";
  }
  if (!fs::is_directory(bundle)) {
    return "not a folder";
  }
  if (!fs::is_directory(fs::status(bundlePath + "/Contents", error))) {
    return "no Contents folder";
  }
  const std::string infoPath = bundlePath + "/Contents/Info.plist";
  const fs::file_status info = fs::status(infoPath, error);
  if (info.type() == fs::file_type::not_found) {
    return std::nullopt;  // an information file is optional
  }
  // Only a regular file is read: a device or a pipe in its place could make
  // the read never end.
  if (!fs::is_regular_file(info)) {
    return "Contents/Info.plist is not a property-list dictionary";
  }
  std::optional<ScriptValue> plist = propertyListFromFile(infoPath);
  if (!plist || !plist->isRecord()) {
    return "Contents/Info.plist is not a property-list dictionary";
  }
  return std::nullopt;
}

std::unique_ptr<Backend> makeBackend(const std::string& bundlePath, std::string& error) {
  if (std::optional<std::string> problem = bundleProblem(bundlePath)) {
    error = bundlePath + ": " + *problem;
    return nullptr;
  }
  std::error_code canonicalError;
  const std::string path = fs::canonical(bundlePath, canonicalError).string();
  if (canonicalError) {
    error = bundlePath + ": " + canonicalError.message();
    return nullptr;
  }
  // Every session runs headless until the desktop backend exists; choosing
  // between them belongs here and nowhere else.
  return std::make_unique<headless::HeadlessBackend>(path);
}

}  // namespace quillet
