/*
 * Pins down the readable form that describeValue gives a GVariant and the escaped form that
 * plainText gives a raw text. The tables write values in GVariant text format, which parse() turns
 * into variants before they are described. The tests of limits shrink fields of TextFormLimits so
 * that small inputs reach them. The remaining tests use extreme nesting and random bytes, where
 * the form has to stay short or at least be valid UTF-8.
 */
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Harkwell/GlibPtr.h"
#include "Harkwell/TextForm.h"

namespace quillet::harkwell {
namespace {

// The null type lets GLib infer one from the text, so a case needs a prefix such as uint16 or @as
// where inference would choose another type or fail. A text that does not parse fails the test
// with GLib's own message.
VariantPtr parse(const char* text) {
  GError* error = nullptr;
  GVariant* value = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  EXPECT_NE(value, nullptr) << text << ": " << (error ? error->message : "");
  if (error) {
    g_error_free(error);
  }
  return sinkVariant(value);
}

bool isValidUtf8(const std::string& text) {
  // Given a length, GLib also rejects a NUL byte inside the text, so a form passes only if it has
  // escaped those.
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

struct FormCase {
  const char* value;  // GVariant text format
  const char* expected;
};
// Names a failing case by its input.
void PrintTo(const FormCase& c, std::ostream* out) { *out << c.value; }

class DescribeValueTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(DescribeValueTest, GivesTheReadableForm) {
  const FormCase& c = GetParam();
  VariantPtr value = parse(c.value);
  ASSERT_TRUE(value);
  EXPECT_EQ(describeValue(value.get()), c.expected) << c.value;
}

// The raw literals pass through two readers: GVariant's parser turns \n into a real line break,
// and describeValue has to write it as \n again. Control characters, C1 ones such as U+0085
// included, are escaped, while é and 😀 stay. Variants and maybes are looked through, so <<42>>
// gives 42 and "just 5" gives 5.
INSTANTIATE_TEST_SUITE_P(Scalars, DescribeValueTest,
                         ::testing::Values(FormCase{"'abc'", "\"abc\""}, FormCase{"''", "\"\""},
                                           FormCase{R"('say "hi" \\ bye')", R"("say \"hi\" \\ bye")"},
                                           FormCase{R"('line\nnext\ttab\rend')", R"("line\nnext\ttab\rend")"},
                                           FormCase{R"('\u0001\u001f\u007f')", R"("\u0001\u001f\u007f")"},
                                           FormCase{R"('\u0085 C1')", R"("\u0085 C1")"},
                                           FormCase{"'é → 😀'", "\"é → 😀\""}, FormCase{"true", "true"},
                                           FormCase{"false", "false"}, FormCase{"byte 200", "200"},
                                           FormCase{"int16 -5", "-5"}, FormCase{"uint16 65535", "65535"},
                                           FormCase{"-7", "-7"}, FormCase{"uint32 4294967295", "4294967295"},
                                           FormCase{"int64 -9223372036854775808", "-9223372036854775808"},
                                           FormCase{"uint64 18446744073709551615", "18446744073709551615"},
                                           FormCase{"handle 3", "3"}, FormCase{"0.1", "0.1"},
                                           FormCase{"-2.5e300", "-2.5e+300"}, FormCase{"1.0", "1"},
                                           FormCase{"objectpath '/org/example'", "\"/org/example\""},
                                           FormCase{"signature 'a{sv}'", "\"a{sv}\""}, FormCase{"<<42>>", "42"},
                                           FormCase{"just 5", "5"}, FormCase{"@mi nothing", "(null)"}));

// Each level indents by four spaces. Dictionary entries end in semicolons, while list items have
// commas between them and none after the last. A text key stays bare only if it looks like an
// identifier: plain_key9 does, but 9lives, a.b and the empty key are quoted. Bytes are grouped by
// four, and b'ab' shows three because a bytestring carries its closing zero.
INSTANTIATE_TEST_SUITE_P(
    Containers, DescribeValueTest,
    ::testing::Values(FormCase{"@as []", "()"}, FormCase{"@a{sv} {}", "{}"}, FormCase{"()", "()"},
                      FormCase{"[1, 2]", "(\n    1,\n    2\n)"}, FormCase{"(1, 'a')", "(\n    1,\n    \"a\"\n)"},
                      FormCase{"{'plain_key9': <1>, 'two words': <2>, '9lives': <3>, '': <4>, 'a.b': <5>}",
                               "{\n    plain_key9 = 1;\n    \"two words\" = 2;\n    \"9lives\" = 3;\n    \"\" = 4;\n"
                               "    \"a.b\" = 5;\n}"},
                      // the sender's order, not a sorted one
                      FormCase{"{'b': <1>, 'a': <2>}", "{\n    b = 1;\n    a = 2;\n}"},
                      FormCase{"{1: 'one', 2: 'two'}", "{\n    1 = \"one\";\n    2 = \"two\";\n}"},
                      FormCase{"{'list': <[{'k': <['x', 'y']>}]>, 'n': <7>}",
                               "{\n    list = (\n        {\n            k = (\n                \"x\",\n"
                               "                \"y\"\n            );\n        }\n    );\n    n = 7;\n}"},
                      FormCase{"b'ab'", "<616200>"}, FormCase{"[byte 1, 2, 3, 4, 5]", "<01020304 05>"},
                      FormCase{"@ay []", "<>"}));

TEST(DescribeValue, NullIsTheTextForNone) { EXPECT_EQ(describeValue(nullptr), kNoneText); }

// Limits keep one huge value from becoming a huge entry; every cut says what was left out.
TEST(DescribeValue, CutsLongTextsListsAndByteArraysAndSaysSo) {
  TextFormLimits limits;
  limits.maxTextBytes = 10;
  limits.maxItems = 3;
  limits.maxDataBytes = 2;
  // Texts and byte arrays state their whole length after the cut, here 20 and 5 bytes, whereas a
  // list states how many items are missing: 5 - 3 = 2.
  EXPECT_EQ(describeValue(parse("'01234567890123456789'").get(), limits), "\"0123456789…\" (20 bytes)");
  EXPECT_EQ(describeValue(parse("[1, 2, 3, 4, 5]").get(), limits), "(\n    1,\n    2,\n    3,\n    … (2 more)\n)");
  EXPECT_EQ(describeValue(parse("[byte 1, 2, 3, 4, 5]").get(), limits), "<0102 …> (5 bytes)");
  // A long key is shown as a (cut) quoted text rather than bare.
  EXPECT_EQ(describeValue(parse("{'abcdefghijklmnop': <1>}").get(), limits),
            "{\n    \"abcdefghij…\" (16 bytes) = 1;\n}");
}

TEST(DescribeValue, CutsOnCharacterBoundaries) {
  TextFormLimits limits;
  // é takes two bytes, so a limit of 3 falls inside the second one. That character is finished
  // rather than split, which shows 4 of the 10 bytes.
  limits.maxTextBytes = 3;
  const std::string form = describeValue(parse("'ééééé'").get(), limits);
  EXPECT_TRUE(isValidUtf8(form)) << form;
  EXPECT_EQ(form, "\"éé…\" (10 bytes)");
}

TEST(DescribeValue, StopsAtTheTotalBudget) {
  TextFormLimits limits;
  // The thousand texts would need more than 10,000 bytes. The form may run somewhat past the
  // budget to add its note and close the list, hence the looser bound of 300 below.
  limits.maxTotalBytes = 100;
  std::string list = "[";
  for (int i = 0; i < 1000; ++i) {
    list += (i ? ", " : "") + std::string("'xxxxxxxxxx'");
  }
  list += "]";
  const std::string form = describeValue(parse(list.c_str()).get(), limits);
  EXPECT_LT(form.size(), 300U);
  EXPECT_NE(form.find("(the rest is left out)"), std::string::npos) << form;
}

TEST(DescribeValue, SurvivesValuesNestedBeyondAnyReason) {
  GVariant* value = g_variant_new_int32(1);
  for (int i = 0; i < 2000; ++i) {
    // Each new variant takes over the floating reference of the one inside it, so only the
    // outermost needs an owner.
    value = g_variant_new_variant(value);
  }
  VariantPtr owned = sinkVariant(value);
  const std::string form = describeValue(owned.get());
  // Variants add no text of their own, so the mark for what lies too deep is the whole form.
  EXPECT_EQ(form, "…");
}

// Serialised data from elsewhere is untrusted: GVariant reads it safely and so must the text form.
TEST(DescribeValue, ReadsGarbageDataOfAnyTypeSafely) {
  const char* types[] = {"s", "as", "a{sv}", "(ssa{sv})", "v", "av", "a(sv)", "aay", "a{s(ii)}", "(sa{sv}as)"};
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(20240601);
  for (const char* type : types) {
    for (int round = 0; round < 200; ++round) {
      // Lengths run from 0 to 63, so empty data is tried as well.
      std::vector<unsigned char> bytes(static_cast<std::size_t>(random() % 64));
      for (auto& byte : bytes) {
        byte = static_cast<unsigned char>(random());
      }
      GBytes* data = g_bytes_new(bytes.data(), bytes.size());
      // FALSE tells GVariant that the data is not known to be in normal form, so it checks while
      // reading and puts default values where the bytes make no sense. The variant keeps its own
      // reference to the bytes, which is why ours can go right after.
      VariantPtr value = sinkVariant(g_variant_new_from_bytes(G_VARIANT_TYPE(type), data, FALSE));
      g_bytes_unref(data);
      const std::string form = describeValue(value.get());
      // Random bytes have no expected form; the test asks only that describing them ends and gives
      // valid UTF-8.
      EXPECT_TRUE(isValidUtf8(form)) << type;
    }
  }
}

struct PlainCase {
  std::string text;
  std::string expected;
};
// Shows the expected form, since the text itself may hold a NUL or broken UTF-8.
void PrintTo(const PlainCase& c, std::ostream* out) { *out << c.expected; }

class PlainTextTest : public ::testing::TestWithParam<PlainCase> {};

// Unlike describeValue, plainText adds no quotes and leaves quotes and backslashes alone, so its
// result cannot be turned back into the text without doubt.
TEST_P(PlainTextTest, EscapesOnlyWhatCannotBeShown) {
  const std::string form = plainText(GetParam().text);
  EXPECT_EQ(form, GetParam().expected);
  EXPECT_TRUE(isValidUtf8(form));
}

// The NUL case passes its length of 6, as a bare literal would end at the NUL. Invalid sequences
// are escaped byte by byte: the cut one gives \xe2\x82, and the overlong and surrogate encodings
// are treated as invalid too.
INSTANTIATE_TEST_SUITE_P(
    Texts, PlainTextTest,
    ::testing::Values(PlainCase{"org.example.Name", "org.example.Name"},
                      PlainCase{R"(quote " and \ stay)", R"(quote " and \ stay)"},
                      PlainCase{"two\nlines", "two\\nlines"}, PlainCase{std::string("nul\0in", 6), "nul\\u0000in"},
                      PlainCase{"bad \xff byte", "bad \\xff byte"}, PlainCase{"cut \xe2\x82", "cut \\xe2\\x82"},
                      PlainCase{"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
                      PlainCase{"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"}, PlainCase{"ok é 😀", "ok é 😀"}));

}  // namespace
}  // namespace quillet::harkwell
