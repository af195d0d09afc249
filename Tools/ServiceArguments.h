// quillet-service's command line and the pasteboard it sends.
#pragma once

#include <optional>
#include <string>
#include <vector>

typedef struct _GVariant GVariant;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::tools {

struct ServiceArguments {
  /// A bundle identifier, or the path of a bundle (a folder).
  std::string target;
  /// The service's menu title or message; empty for the bundle's first.
  std::string service;
  std::optional<std::vector<std::string>> files;
  std::optional<std::string> text;
  std::optional<std::string> url;
  /// The text is read from the X selection (PRIMARY, else CLIPBOARD).
  bool selection = false;
  /// Seconds to wait for the reply.
  int timeoutSeconds = 120;
};

/// The arguments after the program name; none, with `error` set to one line,
/// when they are not a usable command line. "--files" takes every argument
/// after it up to the next option ("--" ends the options, so a file may
/// start with "-").
std::optional<ServiceArguments> parseServiceArguments(const std::vector<std::string>& arguments, std::string& error);

/// The host's pasteboard (a floating a{sv}): "files" (as), "text" (s) and
/// "url" (s) as given. Texts that are not UTF-8 are made valid first.
GVariant* pasteboardValue(const ServiceArguments& arguments);

}  // namespace quillet::tools
