// quillet-send's command line and the conversions between its texts (plain
// or JSON) and the values of the host's command channel.
#pragma once

#include <optional>
#include <string>
#include <vector>

typedef struct _GVariant GVariant;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::tools {

struct SendArguments {
  /// A bundle identifier, or the path of a bundle (a folder).
  std::string target;
  std::string eventClass;
  std::string eventID;
  /// The direct parameter as typed; none when it was not given.
  std::optional<std::string> parameter;
  /// The parameter is JSON, and the reply is printed as JSON.
  bool json = false;
  /// Seconds to wait for the reply.
  int timeoutSeconds = 120;
};

/// The arguments after the program name; none, with `error` set to one line,
/// when they are not a usable command line.
std::optional<SendArguments> parseSendArguments(const std::vector<std::string>& arguments, std::string& error);

/// The channel's parameter for `arguments` (a floating value): a text as it
/// stands, or the JSON parsed (null is missing value, numbers without a
/// fraction or exponent are integers, objects are records); the marker of no
/// parameter when none was given. Null, with `error` set, for bad JSON.
GVariant* parameterValue(const SendArguments& arguments, std::string& error);

/// The reply as quillet-send prints it: JSON when `json` (missing value is
/// null, other codes the text «abcd»), else a text as it stands, a number or
/// a boolean as its text, missing value as nothing at all, lists and records
/// as JSON.
std::string replyText(GVariant* reply, bool json);

}  // namespace quillet::tools
