// What other applications hand the script: service requests, documents
// opened with the host and URLs opened with it. Each runs one handler (none
// of them passes the event filter), counted in runServiceCount.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Library/ScriptValue.h"

namespace quillet {

namespace ae {
class AppleEvent;
}  // namespace ae

class HandlerCaller;
class ScriptRunner;
class SystemLog;
struct CommandInput;
struct HostSettings;

/// A service request's data, by type; the first present one picks the
/// handler.
struct ServicePasteboard {
  std::optional<std::vector<std::string>> fileNames;
  std::optional<std::string> text;
  std::optional<std::string> url;
  /// Types other than the three above are present.
  bool otherTypes = false;
};

class Services {
 public:
  Services(HandlerCaller& caller, ScriptRunner& runner, HostSettings& settings, SystemLog& log);

  /// A service request: runs its handler, then answers the text that goes
  /// back to the requester (serviceReplaceString, which stays set), if any.
  std::optional<std::string> doService(const ServicePasteboard& pasteboard);
  /// Documents opened with the host (application:openFiles:).
  void openFiles(const std::vector<std::string>& paths);
  /// A URL opened with the host: "doOpenURL" with it.
  void openURL(const std::string& url);
  /// 'GURL'/'GURL': openURL with the parameter's text; the count rises
  /// whether or not. Replies nothing.
  void handleAppleEvent_getURL(CommandInput& input, ae::AppleEvent& reply);

  /// Items opened with the host, as another start or the file manager hands
  /// them over: URLs of a scheme the bundle declares (`schemes`, lower case)
  /// each run "doOpenURL", "file:" URLs and plain paths together run
  /// "doOpenFile" once; URLs of other schemes are dropped with a log line.
  void openItems(const std::vector<std::string>& items, const std::vector<std::string>& schemes);

  /// The paths that exist, a folder that is no package with "/" appended,
  /// in order.
  static List correctPath(const std::vector<std::string>& paths);
  /// A folder with a bundle's extension (see kPackageExtensions) holding a
  /// "Contents" folder.
  static bool isPackage(const std::string& path);

 private:
  /// Saturates at 255: wrapping to 0 would run the initialisation script
  /// again after 256 opens.
  void raiseRunServiceCount();

  HandlerCaller& caller_;
  ScriptRunner& runner_;
  HostSettings& settings_;
  SystemLog& log_;
};

}  // namespace quillet
