/*
 * Turns requests from outside into calls of the script's handlers and counts them. Paths pass
 * through correctPath first, so that the script can tell a plain folder by its final "/".
 * openItems sorts a mixed list by scheme and hands the parts to openURL and openFiles. The count
 * in ScriptRunner rises after the handler has returned, so a handler sees the number of requests
 * before its own; runInitScript later reads it to decide whether to run.
 */
#include "Brindle/Services.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "Brindle/CommandChannel.h"
#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Brindle/ScriptRunner.h"
#include "Library/PathUtilities.h"
#include "Library/URLUtilities.h"
#include "Platform/SystemLog.h"
#include "ScriptEngine/AppleEvent.h"
#include "ScriptEngine/DescriptorConversion.h"

namespace quillet {

namespace {

// The extensions of the folders the desktop of the original shows as one
// item (applications, bundles, plug-ins and their kin).
constexpr std::array<std::string_view, 14> kPackageExtensions = {
    "app",      "bundle",      "framework",  "plugin", "kext",      "xpc",  "appex",
    "prefPane", "qlgenerator", "mdimporter", "saver",  "component", "wdgt", "service"};

// Trailing slashes go first, so "/A/Foo.app/" gives "app"; a lone "/" is kept and has no
// extension. A dot at the start of the name marks no extension: ".profile" gives an empty view, as
// does "Foo." with nothing after its dot. The view points into the caller's text.
std::string_view extensionOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

// The scheme of a URL ("barstest" of "barstest:hello"), lower-cased; empty
// for text that is no URL (a path, "C:" of one letter is taken as no URL).
std::string schemeOf(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) {
    return {};
  }
  const std::string_view scheme = text.substr(0, colon);
  const auto isSchemeCharacter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  // An absolute path with a colon in it, such as "/Notes:old", stops here because "/" is no
  // letter, and so stays a path. A bare "notes:old" does pass and is taken for a URL.
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z')) ||
      !std::all_of(scheme.begin(), scheme.end(), isSchemeCharacter)) {
    return {};
  }
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

// The path of a "file:" URL of this machine ("file:///a%20b", or with the
// host "localhost"); none for one of another host.
std::optional<std::string> pathOfFileURL(std::string_view url) {
  std::string_view rest = url.substr(5);  // past "file:"
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (slash == std::string_view::npos || !(host.empty() || host == "localhost")) {
      return std::nullopt;
    }
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) {
    return std::nullopt;
  }
  return decodeURIComponent(rest);
}

}  // namespace

Services::Services(HandlerCaller& caller, ScriptRunner& runner, HostSettings& settings, SystemLog& log)
    : caller_(caller), runner_(runner), settings_(settings), log_(log) {}

void Services::raiseRunServiceCount() {
  const uint8_t count = runner_.runServiceCount();
  if (count < 255) {
    runner_.setRunServiceCount(static_cast<uint8_t>(count + 1));
  }
}

bool Services::isPackage(const std::string& path) {
  const std::string_view extension = extensionOf(path);
  // The extension is tested first, which spares the disk for names without one. The comparison
  // below is exact in case, so a folder called "Foo.APP" counts as a plain folder.
  if (extension.empty() || !paths::isDirectory(path)) {
    return false;
  }
  const bool bundleExtension = std::any_of(kPackageExtensions.begin(), kPackageExtensions.end(),
                                           [&](std::string_view known) { return known == extension; });
  return bundleExtension && paths::isDirectory(path + "/Contents");
}

List Services::correctPath(const std::vector<std::string>& paths) {
  List corrected;
  corrected.reserve(paths.size());
  // With "/a/docs" a folder, "/a/Foo.app" a package and "/a/gone" missing, the result is
  // "/a/docs/" and "/a/Foo.app". When no path exists the list is empty, and the callers run their
  // handler with it all the same.
  for (const std::string& path : paths) {
    if (!paths::fileExists(path)) {
      continue;
    }
    if (paths::isDirectory(path) && !isPackage(path) && !path.ends_with('/')) {
      corrected.emplace_back(path + "/");
    } else {
      corrected.emplace_back(path);
    }
  }
  return corrected;
}

std::optional<std::string> Services::doService(const ServicePasteboard& pasteboard) {
  // The order is the precedence: with file names present, text and URL are ignored. A request
  // holding none of the three but some other type runs no handler, yet is counted below;
  // "doService" is for a request with no data at all.
  if (pasteboard.fileNames) {
    caller_.doAppleScriptWithFunction("doFileService", List{ScriptValue(correctPath(*pasteboard.fileNames))});
  } else if (pasteboard.text) {
    caller_.doAppleScriptWithFunction("doTextService", List{ScriptValue(*pasteboard.text)});
  } else if (pasteboard.url) {
    caller_.doAppleScriptWithFunction("doOpenURL", List{ScriptValue(*pasteboard.url)});
  } else if (!pasteboard.otherTypes) {
    caller_.doAppleScriptWithFunction("doService", List{});
  }
  raiseRunServiceCount();
  // Read after the handler has run, so a text that the handler sets during this request is the one
  // that goes back.
  return settings_.serviceReplaceString;
}

void Services::openFiles(const std::vector<std::string>& paths) {
  caller_.doAppleScriptWithFunction("doOpenFile", List{ScriptValue(correctPath(paths))});
  raiseRunServiceCount();
}

void Services::openURL(const std::string& url) {
  caller_.doAppleScriptWithFunction("doOpenURL", List{ScriptValue(url)});
  raiseRunServiceCount();
}

void Services::handleAppleEvent_getURL(CommandInput& input, ae::AppleEvent& /*reply*/) {
  const ae::Descriptor* parameter = input.event.directParameter();
  std::optional<ScriptValue> value = parameter ? scriptValueFromDescriptor(*parameter) : std::nullopt;
  // A missing parameter, or one that does not convert to text, runs no handler.
  if (value && value->isText()) {
    caller_.doAppleScriptWithFunction("doOpenURL", List{*value});
  }
  raiseRunServiceCount();
}

void Services::openItems(const std::vector<std::string>& items, const std::vector<std::string>& schemes) {
  std::vector<std::string> paths;
  for (const std::string& item : items) {
    const std::string scheme = schemeOf(item);
    // No scheme means a plain path. Declared schemes are tested before "file", so a bundle that
    // declares "file" gets such URLs whole through "doOpenURL".
    if (scheme.empty()) {
      paths.push_back(item);
    } else if (std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) {
      openURL(item);
    } else if (scheme == "file") {
      if (std::optional<std::string> path = pathOfFileURL(item)) {
        paths.push_back(*path);
      } else {
        log_.write("Opening \"" + item + "\": not a file URL this host can read; ignored");
      }
    } else {
      std::string line = "Opening \"" + item + "\": this utility declares no URL scheme \"";
      line.append(scheme).append("\"; ignored");
      log_.write(line);
    }
  }
  // URLs have run their handlers one by one during the loop, whereas paths were gathered, so
  // "doOpenFile" comes last and once for the lot. If nothing was gathered it does not run.
  if (!paths.empty()) {
    openFiles(paths);
  }
}

}  // namespace quillet
