#include "Platform/Backend.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Library/PropertyList.h"
#include "Platform/Modules.h"
#include "Platform/desktop/DesktopModule.h"
#include "Platform/headless/HeadlessBackend.h"

namespace quillet {

namespace fs = std::filesystem;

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
  // Choosing the backend belongs here and nowhere else.
  const char* chosen = std::getenv("QUILLET_BACKEND");
  const std::string choice = chosen ? chosen : "";
  if (choice == "headless") {
    return std::make_unique<headless::HeadlessBackend>(path);
  }
  if (choice != "" && choice != "desktop") {
    std::fprintf(stderr,
                 "quillet: QUILLET_BACKEND=%s is neither \"desktop\" nor \"headless\"; choosing by the session\n",
                 choice.c_str());
  }
  // Without a display a terminal is the expected place: only a desktop
  // that was asked for, or one that is there but cannot be used, is worth
  // a line. Then the desktop module, and with it GTK, is not even loaded.
  const bool worthALine = choice == "desktop" || std::getenv("DISPLAY") != nullptr;
  if (!worthALine) {
    return std::make_unique<headless::HeadlessBackend>(path);
  }
  const Module* module =
      loadModule(desktop::kDesktopModule, {desktop::kDesktopUnavailableEntry, desktop::kNewDesktopBackendEntry});
  if (module == nullptr) {
    std::fprintf(stderr, "quillet: running without the desktop: its module cannot be loaded\n");
    return std::make_unique<headless::HeadlessBackend>(path);
  }
  auto unavailable = reinterpret_cast<desktop::DesktopUnavailable>(module->symbol(desktop::kDesktopUnavailableEntry));
  auto newBackend = reinterpret_cast<desktop::NewDesktopBackend>(module->symbol(desktop::kNewDesktopBackendEntry));
  if (std::string why; unavailable(&why)) {
    std::fprintf(stderr, "quillet: running without the desktop: %s\n", why.c_str());
    return std::make_unique<headless::HeadlessBackend>(path);
  }
  return std::unique_ptr<Backend>(newBackend(&path));
}

}  // namespace quillet
