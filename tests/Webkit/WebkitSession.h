// The private desktop session webkit_tests runs in.
#pragma once

#include <string>

namespace quillet::test {

/// Empty when the X server, bus and GTK are up; otherwise why not.
const std::string& webkitSessionUnavailable();

}  // namespace quillet::test
