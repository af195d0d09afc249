// The bus name a running utility answers on, from what a tool was given.
#pragma once

#include <string>

typedef struct _GError GError;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::tools {

/// A bundle path (a folder) gives its own identifier (or the id its running
/// copy made from its path); anything else is taken as an identifier.
std::string busNameOf(const std::string& target);

/// Writes the one line `tool` prints for a call to the utility `name` that
/// failed with `failure` (which it strips of its remote name) and answers
/// the exit status: 1 when the host refused or the command failed, 3 when
/// no running utility answers (or the bus failed).
int reportCallFailure(const char* tool, GError* failure, const std::string& name);

}  // namespace quillet::tools
