/*
 * Checks two ways of finding running applications in a list: by name alone, and by bundle
 * identifier with a fallback to the name. A table of cases runs against one shared list of nine
 * entries, and the parameterized test reduces whatever a lookup returns to process identifiers, so
 * the selection and its order are compared together. A separate test passes an empty list to both
 * lookups.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brindle/RunningApplicationLookup.h"

namespace quillet {
namespace {

// A std::nullopt stands for a property the application does not have, which differs from the empty
// strings that pid 9 carries.
RunningApplication app(int32_t pid, std::optional<std::string> name, std::optional<std::string> identifier,
                       std::optional<std::string> path) {
  RunningApplication application;
  application.processIdentifier = pid;
  application.localizedName = std::move(name);
  application.bundleIdentifier = std::move(identifier);
  application.bundlePath = std::move(path);
  return application;
}

// The workspace's list; lookups answer process identifiers in this order.
const std::vector<RunningApplication> kApplications = {
    app(1, "Safari", "com.apple.Safari", "/Applications/Safari.app"),
    app(2, "Finder", "com.apple.finder", "/System/Library/CoreServices/Finder.app"),
    // Carries another application's bundle identifier as its name.
    app(3, "com.apple.Safari", "org.example.odd", "/Applications/Odd.app"),
    app(4, std::nullopt, "org.example.NoName", "/Applications/Foo Bar.app"),
    app(5, "Helper", std::nullopt, std::nullopt),
    app(6, "Localized", "org.example.tool", "/opt/Tool.v2.app"),
    app(7, "Safari", "com.apple.Safari", "/Volumes/Backup/Safari.app"),
    // Its folder is named like another application; its own name differs.
    app(8, "Browser", "org.example.browser", "/Users/me/Applications/Finder.app/"),
    app(9, "", "org.example.empty", ""),
};

enum class Lookup { NameOrBundleIdentifier, Name };

struct LookupCase {
  const char* name;
  Lookup lookup;
  std::string text;
  // Order counts, because the vectors are compared item by item: {7, 1} would not equal {1, 7}.
  std::vector<int32_t> expected;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// LookupCase.
void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

class RunningApplicationLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(RunningApplicationLookupTest, FindsTheApplicationsInListOrder) {
  const LookupCase& c = GetParam();
  // Anything but Name takes the combined lookup, so a further enumerator would need a branch of
  // its own here.
  std::vector<RunningApplication> found = c.lookup == Lookup::Name
                                              ? runningApplicationsWithName(kApplications, c.text)
                                              : runningApplicationsWithNameOrBundleIdentifier(kApplications, c.text);
  std::vector<int32_t> pids;
  for (const auto& application : found) {
    pids.push_back(application.processIdentifier);
  }
  EXPECT_EQ(pids, c.expected) << "\"" << c.text << "\"";
}

// "Finder" gives {2, 8}: pid 2 matches by its name, pid 8 by its folder, whose trailing slash does
// not get in the way. "Tool.v2.app" loses ".app" alone, so "Tool.v2" finds pid 6 and "Tool" finds
// nothing. The empty text finds pid 9 but not pid 5, which has a name and no path at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunningApplicationLookupTest,
    ::testing::Values(
        // Bundle-identifier matches win outright, even over an application named that way.
        LookupCase{"IdentifierBeatsName", Lookup::NameOrBundleIdentifier, "com.apple.Safari", {1, 7}},
        LookupCase{"IdentifierOnly", Lookup::NameOrBundleIdentifier, "org.example.NoName", {4}},
        LookupCase{"FallsBackToName", Lookup::NameOrBundleIdentifier, "Finder", {2, 8}},
        LookupCase{"FallsBackToFolderName", Lookup::NameOrBundleIdentifier, "Foo Bar", {4}},
        LookupCase{"NothingMatches", Lookup::NameOrBundleIdentifier, "Nothing", {}},
        LookupCase{"IdentifierIsCaseSensitive", Lookup::NameOrBundleIdentifier, "com.apple.safari", {}},
        LookupCase{"ByLocalizedName", Lookup::Name, "Safari", {1, 7}},
        LookupCase{"NameOfAnIdentifier", Lookup::Name, "com.apple.Safari", {3}},
        LookupCase{"NameIsCaseSensitive", Lookup::Name, "safari", {}},
        LookupCase{"ByFolderWithoutExtension", Lookup::Name, "Odd", {3}},
        LookupCase{"FolderNeedsItsExtensionRemoved", Lookup::Name, "Odd.app", {}},
        LookupCase{"OnlyTheLastExtensionGoes", Lookup::Name, "Tool.v2", {6}},
        LookupCase{"NotEveryExtension", Lookup::Name, "Tool", {}},
        LookupCase{"WithoutBundleByNameOnly", Lookup::Name, "Helper", {5}},
        LookupCase{"NoNameMatchesByFolder", Lookup::Name, "Foo Bar", {4}},
        // Each application matches by its name or else by its folder.
        LookupCase{"NameOrFolderPerApplication", Lookup::Name, "Finder", {2, 8}},
        LookupCase{"IdentifierIsNoName", Lookup::Name, "org.example.tool", {}},
        LookupCase{"EmptyTextMatchesAnEmptyName", Lookup::Name, "", {9}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// GoogleTest puts the instantiation prefix before the suite name of the parameterized cases, so
// this plain test can share the name without a clash.
TEST(RunningApplicationLookupTest, AnEmptyListFindsNothing) {
  EXPECT_TRUE(runningApplicationsWithName({}, "Safari").empty());
  EXPECT_TRUE(runningApplicationsWithNameOrBundleIdentifier({}, "com.apple.Safari").empty());
}

}  // namespace
}  // namespace quillet
