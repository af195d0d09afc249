/*
 * Checks how command-line words become the body of a posted notification. parsePostArguments first
 * sorts the words into a PostCommand, then postedArguments builds the variant for one post, given
 * its number; either stage can fail and explain itself in the error string. Badly typed values
 * pass the first stage and are refused only in the second. Bodies are compared by their printed
 * GVariant text.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Harkwell/PostArguments.h"

namespace quillet::harkwell {
namespace {

// FALSE leaves out type annotations at the top, so an empty dictionary prints as {} and not @a{sv}
// {}; GLib still annotates inside variants, as in <int64 7>. The caller owns the printed text,
// hence the copy before g_free.
std::string printed(const VariantPtr& value) {
  char* text = g_variant_print(value.get(), FALSE);
  std::string result = text;
  g_free(text);
  return result;
}

struct PostCase {
  std::vector<std::string> arguments;
  const char* posted;  // g_variant_print of the Posted arguments for the first post
};
// GoogleTest finds this overload by argument lookup and uses it to show the parameter when a case
// fails.
void PrintTo(const PostCase& c, std::ostream* out) { *out << c.posted; }

class PostArgumentsTest : public ::testing::TestWithParam<PostCase> {};

TEST_P(PostArgumentsTest, BuildsThePostedArguments) {
  PostCommand command;
  std::string error;
  ASSERT_TRUE(parsePostArguments(GetParam().arguments, command, error)) << error;
  VariantPtr body = postedArguments(command, 1, error);
  ASSERT_TRUE(body) << error;
  EXPECT_EQ(printed(body), GetParam().posted);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, PostArgumentsTest,
    ::testing::Values(PostCase{{"com.example.Done"}, "('com.example.Done', '', {})"},
                      PostCase{{"-o", "job", "com.example.Done"}, "('com.example.Done', 'job', {})"},
                      PostCase{{"com.example.Done", "--object=job"}, "('com.example.Done', 'job', {})"},
                      PostCase{{"com.example.Done", "who=me", "count:=3", "ratio:=0.5", "ok:=true"},
                               "('com.example.Done', '', {'who': <'me'>, 'count': <3>, 'ratio': <0.5>, 'ok': <true>})"},
                      PostCase{{"n", "list:=['a', 'b']", "rec:={'k': <int64 7>}"},
                               "('n', '', {'list': <['a', 'b']>, 'rec': <{'k': <int64 7>}>})"},
                      PostCase{{"n", "url=http://x/?a=b", "empty="},
                               "('n', '', {'url': <'http://x/?a=b'>, 'empty': <''>})"},
                      PostCase{{"n", "k=1", "other=x", "k=2"}, "('n', '', {'k': <'2'>, 'other': <'x'>})"},
                      PostCase{{"--", "-dashed", "k=-v"}, "('-dashed', '', {'k': <'-v'>})"},
                      PostCase{{"n", "{n}=text"}, "('n', '', {'{n}': <'text'>})"}));

TEST(PostArguments, NumbersEachPostOfARepeat) {
  PostCommand command;
  std::string error;
  ASSERT_TRUE(
      parsePostArguments({"--repeat", "3", "tick{n}", "-o", "o{n}", "i={n}", "j:={n}", "k{n}=x"}, command, error));
  EXPECT_EQ(command.repeat, 3U);
  // The number goes in before typed values are parsed, so for post 2 j:={n} becomes the integer 2
  // while i={n} stays the text '2'. Names, objects and keys are numbered too.
  VariantPtr body = postedArguments(command, 2, error);
  ASSERT_TRUE(body) << error;
  EXPECT_EQ(printed(body), "('tick2', 'o2', {'i': <'2'>, 'j': <2>, 'k2': <'x'>})");
}

struct UsageErrorCase {
  std::vector<std::string> arguments;
  const char* message;
};
void PrintTo(const UsageErrorCase& c, std::ostream* out) { *out << c.message; }

class PostUsageErrorTest : public ::testing::TestWithParam<UsageErrorCase> {};

TEST_P(PostUsageErrorTest, RefusesTheCommandLine) {
  PostCommand command;
  std::string error;
  EXPECT_FALSE(parsePostArguments(GetParam().arguments, command, error));
  // Only a fragment of the message is compared, so the rest of its wording may change.
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// A missing name and an empty one are told apart. After --repeat the next word is taken as its
// value even with a dash, so -1 is a bad count and not an unknown option.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PostUsageErrorTest,
    ::testing::Values(UsageErrorCase{{}, "no notification name"}, UsageErrorCase{{""}, "name is empty"},
                      UsageErrorCase{{"-o"}, "needs a value"}, UsageErrorCase{{"--repeat", "0", "n"}, "--repeat"},
                      UsageErrorCase{{"--repeat", "1x", "n"}, "--repeat"},
                      UsageErrorCase{{"--repeat", "-1", "n"}, "--repeat"},
                      UsageErrorCase{{"--repeat=100000001", "n"}, "--repeat"},
                      UsageErrorCase{{"--bogus", "n"}, "unknown option"}, UsageErrorCase{{"n", "novalue"}, "KEY=TEXT"},
                      UsageErrorCase{{"n", "=v"}, "empty key"}, UsageErrorCase{{"n", ":=1"}, "empty key"},
                      UsageErrorCase{{"bad\xff"}, "UTF-8"}));

TEST(PostArguments, RefusesTypedValuesThatDoNotParseOrCannotTravel) {
  // The first two are incomplete, "just 1" gives a maybe type, which D-Bus does not have, and "[]"
  // alone leaves the element type open.
  for (const char* entry : {"k:=[1,", "k:=", "k:=just 1", "k:=[]"}) {
    PostCommand command;
    std::string error;
    ASSERT_TRUE(parsePostArguments({"n", entry}, command, error)) << entry;
    EXPECT_FALSE(postedArguments(command, 1, error)) << entry;
    // rfind with position 0 is a prefix test: the message has to start with the entry it is about.
    EXPECT_EQ(error.rfind("k:=", 0), 0U) << entry << ": " << error;
  }
}

TEST(PostArguments, HelpNeedsNothingElse) {
  PostCommand command;
  std::string error;
  // Without --help, a command line that lacks a name is a usage error.
  ASSERT_TRUE(parsePostArguments({"--help"}, command, error));
  EXPECT_TRUE(command.help);
}

}  // namespace
}  // namespace quillet::harkwell
