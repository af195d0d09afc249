// Where the running program's own file is.
#pragma once

#include <string>

namespace quillet {

/// The absolute path of the running executable; empty when the system does
/// not say.
std::string currentExecutablePath();

}  // namespace quillet
