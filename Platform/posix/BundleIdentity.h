// What a backend derives from the bundle it serves: the user-defaults domain
// and the host's own entry among the running applications.
#pragma once

#include <string>

#include "Platform/Bundle.h"
#include "Platform/SystemLog.h"
#include "Platform/Workspace.h"

namespace quillet {

/// The bundle's file name without its ".app" extension ("Hello" for
/// "/path/Hello.app"): the application's name when nothing better is known.
std::string bundleName(const std::string& bundlePath);

/// The bundle's CFBundleIdentifier, or its folder name when it has no usable
/// one (an identifier that would lead out of the defaults folder, or hide
/// its file, is not used); the reason is logged.
std::string defaultsDomainOf(const Bundle& bundle, SystemLog& log);

/// The host's process as a running application of `bundle`: CFBundleName
/// (else the bundle's name), CFBundleIdentifier, this process, the bundle
/// folder. Not active.
RunningApplication runningApplicationOfBundle(const Bundle& bundle);

}  // namespace quillet
