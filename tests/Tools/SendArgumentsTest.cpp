// quillet-send's command line, and its texts for the channel's values.
#include <glib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tools/SendArguments.h"

namespace quillet::tools {
namespace {

// One command line with its expected outcome. The arguments leave out the program's own name.
struct LineCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<std::string> arguments;
  const char* error;  // empty when the line is good
};

class SendLineTest : public ::testing::TestWithParam<LineCase> {};

// One body serves both outcomes, with an empty expected error marking a good line. A refusal is
// compared as a whole text, so any change of wording in the parser must be made here too.
TEST_P(SendLineTest, IsReadOrRefusedWithOneLine) {
  const LineCase& c = GetParam();
  std::string error;
  const auto parsed = parseSendArguments(c.arguments, error);
  if (*c.error == '\0') {
    EXPECT_TRUE(parsed) << error;
  } else {
    EXPECT_FALSE(parsed);
    EXPECT_EQ(error, c.error);
  }
}

// Options may stand before or after the positional arguments. A leading dash does not always make
// an option: "-5" after the two codes is the parameter, while "--fast" is refused. The timeout of
// 0 lies just below the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Lines, SendLineTest,
    ::testing::Values(
        LineCase{"NoParameter", {"org.x.y", "Dict", "GetV"}, ""},
        LineCase{"Parameter", {"org.x.y", "Dict", "GetV", "name"}, ""},
        LineCase{"OptionsAnywhere", {"org.x.y", "Dict", "GetV", "[1]", "--json", "--timeout", "5"}, ""},
        LineCase{"DashParameterAfterTheCodes", {"org.x.y", "Numb", "Calc", "-5"}, ""},
        LineCase{"TooFew", {"org.x.y", "Dict"}, "expected BUNDLE-ID CLASS ID [PARAMETER]"},
        LineCase{"TooMany", {"a", "Dict", "GetV", "p", "q"}, "expected BUNDLE-ID CLASS ID [PARAMETER]"},
        LineCase{"ShortCode", {"a", "Dic", "GetV"}, "the class and the ID are four characters each (\"Dic\" is not)"},
        LineCase{"UnknownOption", {"--fast", "a", "Dict", "GetV"}, "unknown option --fast"},
        LineCase{"BadTimeout",
                 {"--timeout", "0", "a", "Dict", "GetV"},
                 "--timeout takes a number of seconds from 1 to 3600"}),
    [](const ::testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

// Fills the struct directly instead of going through parseSendArguments, so the parameter tests
// depend on the text and the JSON switch alone.
SendArguments argumentsWith(std::optional<std::string> parameter, bool json) {
  SendArguments arguments;
  arguments.target = "org.x.y";
  arguments.eventClass = "Dict";
  arguments.eventID = "GetV";
  arguments.parameter = std::move(parameter);
  arguments.json = json;
  return arguments;
}

// Uses the value up: sinking turns a floating reference into an owned one, which the last unref
// gives back, so callers must not touch the value afterwards. TRUE asks for type annotations,
// which is why 7 prints as "int64 7".
std::string printed(GVariant* value) {
  g_variant_ref_sink(value);
  char* text = g_variant_print(value, TRUE);
  std::string result(text);
  g_free(text);
  g_variant_unref(value);
  return result;
}

// The same kind of text gives different values: without the switch "[1, 2]" stays a string, with
// it JSON is parsed. JSON null becomes the pair ('code', 'msng'), and a parameter left out becomes
// ('none', ''), which differs from an empty text.
TEST(SendParameterTest, TextsJsonAndNoParameterBecomeTheChannelsValues) {
  struct Case {
    std::optional<std::string> parameter;
    bool json;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, false, "('none', '')"},
      {"[1, 2]", false, "'[1, 2]'"},
      {R"(["d", 1, 2.5, true, null, {"k": "v"}])", true,
       "[<'d'>, <int64 1>, <2.5>, <true>, <('code', 'msng')>, <{'k': <'v'>}>]"},
      {"7", true, "int64 7"},
  };
  for (const Case& c : cases) {
    std::string error;
    GVariant* value = parameterValue(argumentsWith(c.parameter, c.json), error);
    ASSERT_NE(value, nullptr) << error;
    EXPECT_EQ(printed(value), c.expected);
  }
}

TEST(SendParameterTest, BadParametersAreRefusedBeforeAnythingIsSent) {
  // 40 brackets on each side, so the limit of 32 levels is passed while the JSON itself is well
  // formed.
  const std::string deep = std::string(40, '[') + "1" + std::string(40, ']');
  struct Case {
    std::string parameter;
    bool json;
    const char* reason;
  };
  const Case cases[] = {
      {"{bad", true, "the parameter is not JSON"},
      {deep, true, "nested more than 32 levels"},
      {"\xff", false, "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(parameterValue(argumentsWith(c.parameter, c.json), error), nullptr) << c.parameter;
    // Looks for a part of the message only, so the rest of its wording is left open.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// The switch matters for single values: a text prints bare or in quotes, and the code msng as
// nothing or as null. A list prints as JSON even without the switch. Other codes appear between
// guillemets, in quotes when JSON is asked for.
TEST(SendReplyTest, RepliesPrintAsTextOrJson) {
  struct Case {
    // The reply in GVariant's text form; int64 is written out because a bare number would be
    // parsed as an int32.
    const char* reply;
    bool json;
    const char* expected;
  };
  const Case cases[] = {
      {"'hello'", false, "hello"},
      {"'hello'", true, "\"hello\""},
      {"int64 42", false, "42"},
      {"true", false, "true"},
      {"('code', 'msng')", false, ""},
      {"('code', 'msng')", true, "null"},
      {"('code', 'abcd')", true, "\"\u00ababcd\u00bb\""},
      {"[<'a'>, <int64 1>]", false, "[\"a\",1]"},
      {"{'k': <[<2.5>]>}", true, "{\"k\":[2.5]}"},
  };
  for (const Case& c : cases) {
    GVariant* reply = g_variant_ref_sink(g_variant_parse(nullptr, c.reply, nullptr, nullptr, nullptr));
    ASSERT_NE(reply, nullptr) << c.reply;
    EXPECT_EQ(replyText(reply, c.json), c.expected) << c.reply;
    g_variant_unref(reply);
  }
}

}  // namespace
}  // namespace quillet::tools
