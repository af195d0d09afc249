// What Harkwell's tests and benchmark use: the private session of the shared test support, and a count
// of printed entries.
#pragma once

#include <cstddef>
#include <string>

#include "tests/session/PrivateSession.h"

namespace quillet::harkwell::testing {

using session::Child;
using session::haveProgram;
using session::PrivateBus;
using session::PrivateDisplay;

/// How many entries ("\n\n--\n\n") the text holds.
std::size_t countEntries(const std::string& text);

/// How many times `part` stands in `text`, without overlaps.
std::size_t occurrences(const std::string& text, const std::string& part);

}  // namespace quillet::harkwell::testing
