// quillet-service's command line and the pasteboard it sends.
#include <glib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tools/ServiceArguments.h"

namespace quillet::tools {
namespace {

struct ServiceLineCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* error;       // empty when the line is good
  const char* pasteboard;  // the pasteboard sent, in GVariant's text form, for a good line
};

class ServiceLineTest : public ::testing::TestWithParam<ServiceLineCase> {};

TEST_P(ServiceLineTest, IsReadIntoItsPasteboardOrRefusedWithOneLine) {
  const ServiceLineCase& c = GetParam();
  std::string error;
  const auto parsed = parseServiceArguments(c.arguments, error);
  if (*c.error != '\0') {
    EXPECT_FALSE(parsed);
    EXPECT_EQ(error, c.error);
    return;
  }
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->target, "org.x.y");
  GVariant* pasteboard = g_variant_ref_sink(pasteboardValue(*parsed));
  gchar* printed = g_variant_print(pasteboard, FALSE);
  EXPECT_EQ(std::string(printed), c.pasteboard);
  g_free(printed);
  g_variant_unref(pasteboard);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ServiceLineTest,
    ::testing::Values(
        ServiceLineCase{"Nothing", {"org.x.y"}, "", "{}"},
        ServiceLineCase{"Text", {"org.x.y", "--text", "hello"}, "", "{'text': <'hello'>}"},
        ServiceLineCase{"FilesUpToTheNextOption",
                        {"--files", "/a", "b c", "--url", "x:y", "org.x.y"},
                        "",
                        "{'files': <['/a', 'b c']>, 'url': <'x:y'>}"},
        ServiceLineCase{"FilesAfterTheEndOfOptions",
                        {"org.x.y", "--files", "--", "--odd", "-x"},
                        "",
                        "{'files': <['--odd', '-x']>}"},
        ServiceLineCase{"NoFilesIsAnEmptyList", {"org.x.y", "--files"}, "", "{'files': <@as []>}"},
        ServiceLineCase{"InvalidUtf8IsMadeValid", {"org.x.y", "--text", "a\xff"}, "", "{'text': <'a\xef\xbf\xbd'>}"},
        ServiceLineCase{"ServiceAndTimeout", {"--service", "Upper Case", "--timeout", "5", "org.x.y"}, "", "{}"},
        ServiceLineCase{"NoTarget",
                        {"--text", "x"},
                        "expected BUNDLE-ID [--files FILE...] [--text TEXT] [--url URL] [--selection]",
                        ""},
        ServiceLineCase{"TwoTargets",
                        {"a", "b"},
                        "expected BUNDLE-ID [--files FILE...] [--text TEXT] [--url URL] [--selection]",
                        ""},
        ServiceLineCase{"TextWithoutValue", {"org.x.y", "--text"}, "--text takes a value", ""},
        ServiceLineCase{"SelectionAndText",
                        {"org.x.y", "--selection", "--text", "t"},
                        "--selection and --text both give the text; give one",
                        ""},
        ServiceLineCase{"UnknownOption", {"org.x.y", "--fast"}, "unknown option --fast", ""},
        ServiceLineCase{
            "BadTimeout", {"org.x.y", "--timeout", "0"}, "--timeout takes a number of seconds from 1 to 3600", ""}),
    [](const ::testing::TestParamInfo<ServiceLineCase>& row) { return std::string(row.param.name); });

TEST(ServiceLineTest, SelectionAndServiceNameAreKept) {
  std::string error;
  const auto parsed = parseServiceArguments({"--selection", "org.x.y", "--service", "Upper Case"}, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_TRUE(parsed->selection);
  EXPECT_EQ(parsed->service, "Upper Case");
  EXPECT_FALSE(parsed->text);
}

}  // namespace
}  // namespace quillet::tools
