// What a backend derives from the bundle it serves: the user-defaults domain
// and the host's own entry among the running applications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Bundle.h"
#include "Platform/SystemLog.h"
#include "Platform/Workspace.h"

namespace quillet {

/// The bundle's CFBundleIdentifier, or its folder name when it has no usable
/// one (an identifier that would lead out of the defaults folder, or hide
/// its file, is not used); the reason is logged.
std::string defaultsDomainOf(const Bundle& bundle, SystemLog& log);

/// The text under `key` in a bundle's information; none when it is missing,
/// empty or not a text.
std::optional<std::string> infoText(const Record& info, std::string_view key);

/// The host in process `pid`, serving the bundle at `bundlePath` whose
/// information is `info`, as a running application: CFBundleName (else the
/// bundle's name), CFBundleIdentifier, the process, the bundle folder. Not
/// active.
RunningApplication runningApplicationOfBundle(const std::string& bundlePath, const Record& info, int32_t pid);
/// This process as the host of `bundle`.
RunningApplication runningApplicationOfBundle(const Bundle& bundle);

}  // namespace quillet
