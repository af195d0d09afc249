/*
 * Works out the names a bundle goes by on the host: the domain its user defaults are kept under,
 * and its entry as a running application. Both read the information dictionary through one helper
 * that treats missing, non-text and empty values alike, so callers have a single fallback case.
 */
#include "Platform/posix/BundleIdentity.h"

#include <unistd.h>

#include <filesystem>

namespace quillet {

namespace {

// The domain names a file in the defaults folder, so an identifier that
// would lead out of that folder, or hide the file, is not taken.
bool isUsableDomain(const std::string& identifier) {
  // Reading the first character needs a non-empty text, which infoText guarantees by turning an
  // empty one into none. For example, "../x" is refused for its leading dot and "a/b" for its
  // slash.
  return identifier.front() != '.' && identifier.find('/') == std::string::npos &&
         identifier.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::string> infoText(const Record& info, std::string_view key) {
  const ScriptValue* value = info.find(key);
  const std::string* text = value ? value->textIf() : nullptr;
  return text && !text->empty() ? std::optional<std::string>(*text) : std::nullopt;
}

std::string defaultsDomainOf(const Bundle& bundle, SystemLog& log) {
  std::string fileName = std::filesystem::path(bundle.bundlePath()).filename().string();
  const std::optional<std::string> identifier = infoText(bundle.infoDictionary(), "CFBundleIdentifier");
  if (!identifier) {
    log.write("The bundle " + bundle.bundlePath() + " has no CFBundleIdentifier in Contents/Info.plist; its user " +
              "defaults are kept under the domain \"" + fileName + "\"");
    return fileName;
  }
  if (!isUsableDomain(*identifier)) {
    log.write("The CFBundleIdentifier \"" + *identifier + "\" of " + bundle.bundlePath() +
              " cannot name a defaults file; its user defaults are kept under the domain \"" + fileName + "\"");
    return fileName;
  }
  return *identifier;
}

RunningApplication runningApplicationOfBundle(const std::string& bundlePath, const Record& info, int32_t pid) {
  RunningApplication application;
  const std::optional<std::string> displayName = infoText(info, "CFBundleName");
  application.localizedName = displayName ? *displayName : bundleName(bundlePath);
  // Taken as it stands, without the check made for the defaults domain, so an identifier such as
  // "a/b" appears here while the defaults use the folder name.
  application.bundleIdentifier = infoText(info, "CFBundleIdentifier");
  application.processIdentifier = pid;
  application.bundlePath = bundlePath;
  application.active = false;
  return application;
}

RunningApplication runningApplicationOfBundle(const Bundle& bundle) {
  return runningApplicationOfBundle(bundle.bundlePath(), bundle.infoDictionary(), static_cast<int32_t>(getpid()));
}

}  // namespace quillet
