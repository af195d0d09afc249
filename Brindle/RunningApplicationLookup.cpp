/*
 * Finds running applications by exact text in one pass over the list, keeping its order and every
 * match, so several copies of one application are all returned.
 */
#include "Brindle/RunningApplicationLookup.h"

#include "Library/FileURL.h"

namespace quillet {

namespace {

bool matchesName(const RunningApplication& application, std::string_view text) {
  if (application.localizedName && *application.localizedName == text) {
    return true;
  }
  if (!application.bundlePath || application.bundlePath->empty()) {
    return false;
  }
  // For "/Applications/Notes.app" the last component is "Notes.app", so the text "Notes" matches
  // here and "Notes.app" does not.
  return stringByDeletingPathExtension(lastPathComponent(*application.bundlePath)) == text;
}

}  // namespace

std::vector<RunningApplication> runningApplicationsWithNameOrBundleIdentifier(
    const std::vector<RunningApplication>& applications, std::string_view text) {
  std::vector<RunningApplication> found;
  for (const RunningApplication& application : applications) {
    if (application.bundleIdentifier && *application.bundleIdentifier == text) {
      found.push_back(application);
    }
  }
  // One identifier match settles the search: applications that match only by name are then left
  // out, and the two kinds are never mixed.
  if (!found.empty()) {
    return found;
  }
  return runningApplicationsWithName(applications, text);
}

std::vector<RunningApplication> runningApplicationsWithName(const std::vector<RunningApplication>& applications,
                                                            std::string_view text) {
  std::vector<RunningApplication> found;
  for (const RunningApplication& application : applications) {
    if (matchesName(application, text)) {
      found.push_back(application);
    }
  }
  return found;
}

}  // namespace quillet
