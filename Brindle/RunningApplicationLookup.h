// Finding running applications by name or bundle identifier.
#pragma once

#include <string_view>
#include <vector>

#include "Platform/Workspace.h"

namespace quillet {

/// The applications whose bundle identifier equals `text`; when none does,
/// runningApplicationsWithName(applications, text).
std::vector<RunningApplication> runningApplicationsWithNameOrBundleIdentifier(
    const std::vector<RunningApplication>& applications, std::string_view text);

/// The applications, in the list's order, whose localized name equals `text`
/// or, failing that, whose bundle folder name without its extension does.
/// Both tests are exact and case-sensitive; an application without a bundle
/// path matches by its localized name only.
std::vector<RunningApplication> runningApplicationsWithName(const std::vector<RunningApplication>& applications,
                                                            std::string_view text);

}  // namespace quillet
