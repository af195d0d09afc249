// The desktop's settings as its settings manager publishes them to every X
// client (the XSETTINGS protocol): the integers only, read once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace quillet::desktop {

class XConnection;

/// The integer settings in `data`, the contents of a _XSETTINGS_SETTINGS
/// property; what follows a malformed entry is left out.
std::map<std::string, int> parseXSettingsIntegers(const uint8_t* data, size_t size);

/// The integer settings of the manager of the connection's default screen;
/// empty when no manager runs. A few round trips.
std::map<std::string, int> readXSettingsIntegers(XConnection& connection);

}  // namespace quillet::desktop
