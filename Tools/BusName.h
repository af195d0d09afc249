// The bus name a running utility answers on, from what a tool was given.
#pragma once

#include <string>
#include <vector>

typedef struct _GError GError;              // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GVariant GVariant;          // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GVariantType GVariantType;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::tools {

/// A bundle path (a folder) gives its own identifier (or the id its running
/// copy made from its path); anything else is taken as an identifier.
std::string busNameOf(const std::string& target);

/// Prints `usage` when the command line asks for help (--help or -h first).
bool printedHelp(const std::vector<std::string>& arguments, const char* usage);

/// Writes the one line `tool` prints for a call to the utility `name` that
/// failed with `failure` (which it strips of its remote name) and answers
/// the exit status: 1 when the host refused or the command failed, 3 when
/// no running utility answers (or the bus failed).
int reportCallFailure(const char* tool, GError* failure, const std::string& name);

/// Calls `method` of the host interface of the utility `target` on the
/// session bus with `arguments` (floating; consumed), waiting at most
/// `timeoutSeconds`. The reply, of `replyType`; none, with the line printed
/// and `status` set as reportCallFailure sets it, when the call failed.
GVariant* callHost(const char* tool, const std::string& target, const char* method, GVariant* arguments,
                   const GVariantType* replyType, int timeoutSeconds, int& status);

}  // namespace quillet::tools
