/*
 * Pins down how a file system path is written as a file URL, and how a path is taken apart into
 * last component, extension and remainder. Two tables drive parameterized tests: each row holds an
 * input path with the exact strings expected back, and gtest runs the test body once per row. A
 * plain test covers the removal of trailing slashes. The functions are called with strings alone,
 * so a new rule is tested by adding a row.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Library/FileURL.h"

namespace quillet {
namespace {

// The flag decides the end of the URL: a directory's URL ends in a slash, added when the path has
// none, while a plain file such as "/tmp/a.txt" gets none.
struct URLCase {
  std::string path;
  bool isDirectory;
  std::string url;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of URLCase.
// Without it a failing row would be reported as a dump of the object's bytes.
void PrintTo(const URLCase& c, std::ostream* out) { *out << c.path; }

class FileURLStringTest : public ::testing::TestWithParam<URLCase> {};

TEST_P(FileURLStringTest, EscapesThePathAsTheBundleURLIsWritten) {
  EXPECT_EQ(fileURLStringFromPath(GetParam().path, GetParam().isDirectory), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FileURLStringTest,
    ::testing::Values(URLCase{"/Applications/Safari.app", true, "file:///Applications/Safari.app/"},
                      URLCase{"/Applications/Foo Bar.app", true, "file:///Applications/Foo%20Bar.app/"},
                      URLCase{"/tmp/a.txt", false, "file:///tmp/a.txt"},
                      URLCase{"/already/slashed/", true, "file:///already/slashed/"}, URLCase{"/", true, "file:///"},
                      // Unreserved characters and the sub-delimiters kept in paths stay as they are.
                      URLCase{"/k/AZaz09-._~!$&'()*+,;=:@", false, "file:///k/AZaz09-._~!$&'()*+,;=:@"},
                      URLCase{"/e/%#?[]\"<>\\^`{|}", false, "file:///e/%25%23%3F%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
                      URLCase{"/c/\t\n\x7F", false, "file:///c/%09%0A%7F"},
                      // Every byte of a multi-byte character is escaped on its own, in upper-case hex.
                      URLCase{"/Gr\xC3\xBC\xC3\x9F"
                              "e.app",
                              true, "file:///Gr%C3%BC%C3%9Fe.app/"}));

// The remainder keeps the directories in front of the name. Where an extension is removed, a
// trailing slash goes with it: "/a/b.app/" leaves "/a/b".
struct ComponentCase {
  std::string path;
  std::string lastComponent;
  std::string extension;
  std::string withoutExtension;
};

void PrintTo(const ComponentCase& c, std::ostream* out) { *out << c.path; }

class PathComponentTest : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(PathComponentTest, SplitsTheLastComponentAndItsExtension) {
  const ComponentCase& c = GetParam();
  EXPECT_EQ(lastPathComponent(c.path), c.lastComponent) << c.path;
  EXPECT_EQ(pathExtension(c.path), c.extension) << c.path;
  EXPECT_EQ(stringByDeletingPathExtension(c.path), c.withoutExtension) << c.path;
}

// Only the last "." splits a name, so "archive.tar.gz" gives "gz" and "archive.tar". "Foo." has an
// empty extension, yet its dot is still dropped from the remainder.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathComponentTest,
    ::testing::Values(ComponentCase{"/Applications/Foo Bar.app", "Foo Bar.app", "app", "/Applications/Foo Bar"},
                      ComponentCase{"Foo Bar.app", "Foo Bar.app", "app", "Foo Bar"},
                      ComponentCase{"/a/b.app/", "b.app", "app", "/a/b"},
                      ComponentCase{"/opt/Tool.v2.app", "Tool.v2.app", "app", "/opt/Tool.v2"},
                      ComponentCase{"archive.tar.gz", "archive.tar.gz", "gz", "archive.tar"},
                      // A leading "." starts a name, not an extension.
                      ComponentCase{"/home/.hidden", ".hidden", "", "/home/.hidden"},
                      ComponentCase{".hidden.txt", ".hidden.txt", "txt", ".hidden"},
                      ComponentCase{"Foo.", "Foo.", "", "Foo"},
                      // Only the last component counts.
                      ComponentCase{"/x.y/z", "z", "", "/x.y/z"}, ComponentCase{"plain", "plain", "", "plain"},
                      ComponentCase{"/", "/", "", "/"}, ComponentCase{"//", "/", "", "//"},
                      ComponentCase{"", "", "", ""}));

// However many slashes end a path, they all go, but a path made of nothing else keeps one: "///"
// becomes "/". An empty path stays empty and does not turn into the root.
TEST(FileURLTest, TrailingSlashesAreDroppedExceptForTheRoot) {
  EXPECT_EQ(pathWithoutTrailingSlashes("/a/b.app/"), "/a/b.app");
  EXPECT_EQ(pathWithoutTrailingSlashes("/a/b.app//"), "/a/b.app");
  EXPECT_EQ(pathWithoutTrailingSlashes("/a/b.app"), "/a/b.app");
  EXPECT_EQ(pathWithoutTrailingSlashes("/"), "/");
  EXPECT_EQ(pathWithoutTrailingSlashes("///"), "/");
  EXPECT_EQ(pathWithoutTrailingSlashes(""), "");
}

}  // namespace
}  // namespace quillet
