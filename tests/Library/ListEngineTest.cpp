// The list engine: every operation of the table, with the results a script
// sees, and the edge cases where a naive reading goes wrong.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Library/ListEngine.h"
#include "Library/TextForm.h"
#include "Library/ValueEquality.h"
#include "tests/support/TestDecimals.h"
#include "tests/support/TestValues.h"

namespace quillet {
namespace {

using test::texts;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs handleNSMutableArray, which changes a list in place by an operation name and up to three
// arguments, and checks both the list it leaves and what it hands back: a result, an error text or
// a log line. One table covers ordinary calls, where error and log line must both be absent.
// Separate tests cover bad or runaway patterns, rejected index formats and arguments that live in
// the list itself. The last test compares "uniq" and "removeobjectsinarray" with slow scans
// written here, over lists built so that a wrong hash or equality would show.
ScriptValue i32(int32_t v) { return ScriptValue::int32(v); }

// Each row states both the list afterwards and the result, so a reading operation that altered the
// list, or an editing one that returned something unexpected, fails.
struct EngineCase {
  const char* name;
  List list;
  const char* operation;
  List arguments;  // a1 to a3; absent ones are empty text
  List listAfter;
  /// None: the operation has no result.
  std::optional<ScriptValue> result;
};

// The list is taken by reference and changed, so a caller that still needs the original must pass
// a copy. Arguments after the third are not passed on.
ListOperationResult run(List& list, const char* operation, const List& arguments) {
  // Returns a value and not a reference, because the empty text made for an absent argument is a
  // temporary.
  auto argument = [&](size_t i) { return i < arguments.size() ? arguments[i] : ScriptValue(""); };
  return handleNSMutableArray(list, operation, argument(0), argument(1), argument(2));
}

std::string shown(const std::optional<ScriptValue>& value) { return value ? textForm(*value) : "(no result)"; }

/// Kind-exact: a boolean where an integer is due, or 1.0 for 1, is a fault.
void expectSame(const std::optional<ScriptValue>& actual, const std::optional<ScriptValue>& expected,
                const std::string& name) {
  // The fatal check leaves this function when only one side has a value, so the dereferences below
  // never touch an empty optional. It does not end the calling test, whose loop goes on to the
  // next row.
  ASSERT_EQ(actual.has_value(), expected.has_value()) << name << ": " << shown(actual);
  if (expected) {
    EXPECT_EQ(*actual, *expected) << name << ": " << shown(actual);
    // Numbers of different kinds can count as equal, so the kind is compared on its own and does
    // not rest on what == tells apart.
    if (expected->isNumber()) {
      EXPECT_EQ(actual->numberIf()->kind(), expected->numberIf()->kind()) << name;
    }
  }
}

// Positions count from 1, and negative ones from the end. In the three items of abc, 1 gives "a",
// -1 gives "c" and -3 gives "a", while 0, 4 and -4 give no result and no error. A real is cut to
// its integer part, so 2.9 gives "b", and the text " 2" counts as 2. INT64_MIN has no positive
// counterpart in 64 bits, so turning it into a position must not depend on negating it.
TEST(ListEngineTest, EveryOperationGivesItsListAndResult) {
  // Serves as input and as expected list in the same row, which is how the reading operations are
  // shown to leave the list untouched.
  const List abc = texts({"a", "b", "c"});
  const List mixed{"a", i32(2), ScriptValue::real(2.0), "2"};
  // In the rows for "prependindextoeveryitem" the arguments are format, start and step; without
  // them the prefix is as from "%d : " with start 1 and step 1. Start 0 and step 10 give "0-a" and
  // "10-b". The index is 64 bits wide and wraps: after 9223372036854775807 comes
  // -9223372036854775808, which plain signed addition in C++ does not guarantee. A format that is
  // not text, or a start that is a list, falls back to the default.
  const std::vector<EngineCase> cases = {
      {"objectatindex 1", abc, "objectatindex", {i32(1)}, abc, ScriptValue("a")},
      {"objectatindex -1", abc, "objectatindex", {i32(-1)}, abc, ScriptValue("c")},
      {"objectatindex count", abc, "objectatindex", {i32(3)}, abc, ScriptValue("c")},
      {"objectatindex -count", abc, "objectatindex", {i32(-3)}, abc, ScriptValue("a")},
      {"objectatindex 0", abc, "objectatindex", {i32(0)}, abc, std::nullopt},
      {"objectatindex past the end", abc, "objectatindex", {i32(4)}, abc, std::nullopt},
      {"objectatindex before the start", abc, "objectatindex", {i32(-4)}, abc, std::nullopt},
      {"objectatindex absent", abc, "objectatindex", {}, abc, std::nullopt},
      {"objectatindex of a list position", abc, "objectatindex", {List{i32(1)}}, abc, std::nullopt},
      {"objectatindex real cut to integer", abc, "objectatindex", {ScriptValue::real(2.9)}, abc, ScriptValue("b")},
      {"objectatindex text spelling a number", abc, "objectatindex", {ScriptValue(" 2")}, abc, ScriptValue("b")},
      {"objectatindex on an empty list", {}, "objectatindex", {i32(1)}, {}, std::nullopt},
      {"objectatindex of the smallest integer",
       abc,
       "objectatindex",
       {ScriptValue::int64(INT64_MIN)},
       abc,
       std::nullopt},

      {"indexofobject first", abc, "indexofobject", {"a"}, abc, i32(1)},
      {"indexofobject absent value", abc, "indexofobject", {"z"}, abc, i32(-1)},
      {"indexofobject integer finds real",
       List{"a", ScriptValue::real(2.0)},
       "indexofobject",
       {i32(2)},
       List{"a", ScriptValue::real(2.0)},
       i32(2)},
      {"indexofobject text does not find number",
       List{"a", ScriptValue::real(2.0)},
       "indexofobject",
       {"2"},
       List{"a", ScriptValue::real(2.0)},
       i32(-1)},
      {"indexofobject case matters", abc, "indexofobject", {"B"}, abc, i32(-1)},
      {"indexofobject of a list item",
       List{"a", texts({"x", "y"})},
       "indexofobject",
       {texts({"x", "y"})},
       List{"a", texts({"x", "y"})},
       i32(2)},
      {"containsobject yes", abc, "containsobject", {"b"}, abc, i32(1)},
      {"containsobject no", abc, "containsobject", {"d"}, abc, i32(0)},
      {"containsobject boolean equals 1",
       List{i32(1)},
       "containsobject",
       {ScriptValue::boolean(true)},
       List{i32(1)},
       i32(1)},
      {"count", abc, "count", {}, abc, i32(3)},
      {"length of empty", {}, "length", {}, {}, i32(0)},

      {"pop", abc, "pop", {}, texts({"a", "b"}), ScriptValue("c")},
      {"pop empty", {}, "pop", {}, {}, std::nullopt},
      {"shift", abc, "shift", {}, texts({"b", "c"}), ScriptValue("a")},
      {"shift empty", {}, "shift", {}, {}, std::nullopt},
      {"push", texts({"a", "b"}), "push", {"d"}, texts({"a", "b", "d"}), std::nullopt},
      {"addobject a list stays one item",
       texts({"a"}),
       "addobject",
       {texts({"x", "y"})},
       List{"a", texts({"x", "y"})},
       std::nullopt},
      {"push absent is empty text", texts({"a"}), "push", {}, texts({"a", ""}), std::nullopt},
      {"unshift", texts({"a", "b"}), "unshift", {"z"}, texts({"z", "a", "b"}), std::nullopt},
      {"addobjectsfromarray", texts({"a"}), "addobjectsfromarray", {texts({"b", "c"})}, abc, std::nullopt},
      {"addobjectsfromlist", texts({"a"}), "addobjectsfromlist", {texts({"b", "c"})}, abc, std::nullopt},
      {"addobjectsfromlist not a list", texts({"a"}), "addobjectsfromlist", {"b"}, texts({"a"}), std::nullopt},
      {"setlist", abc, "setlist", {texts({"x"})}, texts({"x"}), std::nullopt},
      {"setarray empty", abc, "setarray", {List{}}, {}, std::nullopt},
      {"setlist not a list", abc, "setlist", {"x"}, abc, std::nullopt},

      {"head 2", abc, "head", {i32(2)}, texts({"a", "b"}), std::nullopt},
      {"trim 5", abc, "trim", {i32(5)}, abc, std::nullopt},
      {"head -1", abc, "head", {i32(-1)}, abc, std::nullopt},
      {"head absent empties", abc, "head", {}, {}, std::nullopt},
      {"head text count", abc, "head", {"1"}, texts({"a"}), std::nullopt},
      {"head list count", abc, "head", {List{}}, abc, std::nullopt},
      {"tail 2", abc, "tail", {i32(2)}, texts({"b", "c"}), std::nullopt},
      {"tail -1", abc, "tail", {i32(-1)}, abc, std::nullopt},
      {"tail 0", abc, "tail", {i32(0)}, {}, std::nullopt},
      {"removelastobject", abc, "removelastobject", {}, texts({"a", "b"}), std::nullopt},
      {"removelastobject empty", {}, "removelastobject", {}, {}, std::nullopt},
      {"removeobject every equal",
       List{"a", i32(1), "b", ScriptValue::real(1.0), "1"},
       "removeobject",
       {i32(1)},
       List{"a", "b", "1"},
       std::nullopt},
      {"removeallobjects", abc, "removeallobjects", {}, {}, std::nullopt},
      {"removeobjectsinarray",
       List{"a", "b", i32(3), "a", ScriptValue::real(3.0), "c"},
       "removeobjectsinarray",
       {List{"a", i32(3)}},
       texts({"b", "c"}),
       std::nullopt},
      {"removeobjectsinlist not a list", abc, "removeobjectsinlist", {"a"}, abc, std::nullopt},

      {"sort compare is case-sensitive", texts({"b", "B", "a"}), "sort", {}, texts({"B", "a", "b"}), std::nullopt},
      {"sort localizedStandardCompare",
       texts({"file10", "file2"}),
       "sort",
       {"localizedStandardCompare"},
       texts({"file2", "file10"}),
       std::nullopt},
      {"sort name matched exactly",
       texts({"file10", "file2"}),
       "sort",
       {"LocalizedStandardCompare"},
       texts({"file10", "file2"}),
       std::nullopt},
      {"sort caseInsensitiveCompare is stable",
       texts({"b", "B", "a", "A"}),
       "sort",
       {"caseInsensitiveCompare"},
       texts({"a", "A", "b", "B"}),
       std::nullopt},
      {"sort numbers before texts",
       List{"b", i32(10), "a", ScriptValue::real(2.5)},
       "sort",
       {"compare"},
       List{ScriptValue::real(2.5), i32(10), "a", "b"},
       std::nullopt},

      {"join",
       List{"a", i32(2), ScriptValue::real(2.5)},
       "join",
       {","},
       List{"a", i32(2), ScriptValue::real(2.5)},
       ScriptValue("a,2,2.5")},
      {"join empty list", {}, "join", {","}, {}, ScriptValue("")},
      {"join absent separator", abc, "join", {}, abc, ScriptValue("abc")},
      {"uniq", texts({"a", "b", "a", "c", "b"}), "uniq", {}, abc, std::nullopt},
      {"uniq 1 and 1.0 are one, the text 1 is not",
       List{i32(1), ScriptValue::real(1.0), "1", i32(1)},
       "uniq",
       {},
       List{i32(1), "1"},
       std::nullopt},
      {"uniq lists and records",
       List{texts({"x"}), texts({"x"}), texts({"y"})},
       "uniq",
       {},
       List{texts({"x"}), texts({"y"})},
       std::nullopt},

      {"grep", texts({"apple", "berry", "grape"}), "grep", {"p{2}|^b"}, texts({"apple", "berry"}), std::nullopt},
      {"notgrep", texts({"apple", "berry", "grape"}), "notgrep", {"p{2}|^b"}, texts({"grape"}), std::nullopt},
      {"grep matches anywhere", texts({"xay", "b"}), "grep", {"a"}, texts({"xay"}), std::nullopt},
      {"grep absent pattern keeps everything", abc, "grep", {}, abc, std::nullopt},
      {"grep case-sensitive", texts({"A", "a"}), "grep", {"a"}, texts({"a"}), std::nullopt},
      {"grep numbers by their text", List{i32(12), i32(3), "x1"}, "grep", {"1"}, List{i32(12), "x1"}, std::nullopt},

      {"insertaftereveryitem",
       texts({"a", "b"}),
       "insertaftereveryitem",
       {","},
       texts({"a", ",", "b", ","}),
       std::nullopt},
      {"insertbeforeeveryitem",
       texts({"a", "b"}),
       "insertbeforeeveryitem",
       {","},
       texts({",", "a", ",", "b"}),
       std::nullopt},
      {"insertaftertheitem",
       texts({"x", "z", "x"}),
       "insertaftertheitem",
       {"x", "y"},
       texts({"x", "y", "z", "x", "y"}),
       i32(2)},
      {"insertbefortheitem",
       texts({"x", "z", "x"}),
       "insertbefortheitem",
       {"z", "y"},
       texts({"x", "y", "z", "x"}),
       i32(1)},
      {"insertbefortheitem none", abc, "insertbefortheitem", {"q", "y"}, abc, i32(0)},
      {"insertaftertheitem by number value",
       List{ScriptValue::real(2.0)},
       "insertaftertheitem",
       {i32(2), "y"},
       List{ScriptValue::real(2.0), "y"},
       i32(1)},

      {"appendtexttoeveryitem", List{"a", i32(2)}, "appendtexttoeveryitem", {"!"}, texts({"a!", "2!"}), std::nullopt},
      {"prependtexttoeveryitem",
       texts({"a", "b"}),
       "prependtexttoeveryitem",
       {i32(5)},
       texts({"5a", "5b"}),
       std::nullopt},
      {"replacetexttoeveryitem",
       texts({"ab-cd", "x"}),
       "replacetexttoeveryitem",
       {"(\\w+)-(\\w+)", "$2 $1"},
       texts({"cd ab", "x"}),
       std::nullopt},
      {"replacetexttoeveryitem empty template deletes",
       texts({"a1b22"}),
       "replacetexttoeveryitem",
       {"[0-9]"},
       texts({"ab"}),
       std::nullopt},

      {"prependindextoeveryitem defaults",
       abc,
       "prependindextoeveryitem",
       {},
       texts({"1 : a", "2 : b", "3 : c"}),
       std::nullopt},
      {"prependindextoeveryitem format start step",
       texts({"a", "b"}),
       "prependindextoeveryitem",
       {"%d-", "0", "10"},
       texts({"0-a", "10-b"}),
       std::nullopt},
      {"prependindextoeveryitem number start",
       texts({"a", "b"}),
       "prependindextoeveryitem",
       {"%d-", i32(5)},
       texts({"5-a", "6-b"}),
       std::nullopt},
      {"prependindextoeveryitem negative step",
       texts({"a", "b"}),
       "prependindextoeveryitem",
       {"[%03d] ", i32(1), i32(-2)},
       texts({"[001] a", "[-01] b"}),
       std::nullopt},
      {"prependindextoeveryitem non-text format",
       texts({"a"}),
       "prependindextoeveryitem",
       {i32(7)},
       texts({"1 : a"}),
       std::nullopt},
      {"prependindextoeveryitem start beyond 32 bits",
       texts({"a", "b"}),
       "prependindextoeveryitem",
       {"%d ", "3000000000", ScriptValue::int64(4000000000)},
       texts({"3000000000 a", "7000000000 b"}),
       std::nullopt},
      {"prependindextoeveryitem unsigned of a big number",
       texts({"a"}),
       "prependindextoeveryitem",
       {"%x ", ScriptValue::real(4294967295.0)},
       texts({"ffffffff a"}),
       std::nullopt},
      {"prependindextoeveryitem wraps at the top",
       texts({"a", "b"}),
       "prependindextoeveryitem",
       {"%d ", "9223372036854775807"},
       texts({"9223372036854775807 a", "-9223372036854775808 b"}),
       std::nullopt},
      {"prependindextoeveryitem format without a conversion",
       texts({"a", "b"}),
       "prependindextoeveryitem",
       {"- "},
       texts({"- a", "- b"}),
       std::nullopt},
      {"prependindextoeveryitem list start",
       texts({"a"}),
       "prependindextoeveryitem",
       {"%d.", List{i32(9)}},
       texts({"1.a"}),
       std::nullopt},

      {"isequaltoarray yes by value",
       List{"a", i32(1)},
       "isequaltoarray",
       {List{"a", ScriptValue::real(1.0)}},
       List{"a", i32(1)},
       i32(1)},
      {"isequaltolist order matters",
       texts({"a", "b"}),
       "isequaltolist",
       {texts({"b", "a"})},
       texts({"a", "b"}),
       i32(0)},
      {"isequaltolist not a list", texts({"a"}), "isequaltolist", {"a"}, texts({"a"}), i32(0)},

      {"operation names ignore case", abc, "CoUnT", {}, abc, i32(3)},
      {"unknown operation", abc, "frobnicate", {"x"}, abc, std::nullopt},
      {"empty operation", abc, "", {"x"}, abc, std::nullopt},
  };
  for (const auto& c : cases) {
    // The rows are const and the operation edits its list, so each run works on a copy.
    List list = c.list;
    ListOperationResult outcome = run(list, c.operation, c.arguments);
    // The streamed message is evaluated only when the check fails, that is, when there is an error
    // to dereference. The same holds for the log line below.
    EXPECT_FALSE(outcome.error.has_value()) << c.name << ": " << *outcome.error;
    EXPECT_FALSE(outcome.logLine.has_value()) << c.name << ": " << *outcome.logLine;
    // Checked for failing arguments too: "setlist" with a text and "head" with -1 or with a list
    // must keep abc whole, while "head" with an absent count empties it.
    EXPECT_EQ(ScriptValue(list), ScriptValue(c.listAfter)) << c.name << ": list is " << textForm(ScriptValue(list));
    // The two insert operations that look for an item return how many insertions they made.
    // Putting "y" after each "x" of "x", "z", "x" gives 2, and a search that finds nothing gives 0
    // and not an absent result.
    expectSame(outcome.result, c.result, c.name);
  }
}

TEST(ListEngineTest, AnInvalidPatternIsAnErrorNamingItAndLeavesTheListAlone) {
  struct Case {
    const char* operation;
    List arguments;
    // The text that the error must quote: the pattern when that is at fault, otherwise the piece
    // of the template.
    const char* named;
  };
  // "a(b" leaves a group open, "[z-a]" is a range that runs backwards, and "*x" repeats nothing.
  // "(a)" has a single group, so "$2" points past it.
  const Case cases[] = {
      {"grep", {"a(b"}, "a(b"},
      {"notgrep", {"[z-a]"}, "[z-a]"},
      {"replacetexttoeveryitem", {"*x", "y"}, "*x"},
      // The pattern is fine; the template asks for a group it lacks.
      {"replacetexttoeveryitem", {"(a)", "$2"}, "$2"},
  };
  for (const auto& c : cases) {
    // Two of the items contain "a", so the pattern "(a)" does match and its template really comes
    // into use.
    List list = texts({"ab", "ba", "c"});
    ListOperationResult outcome = run(list, c.operation, c.arguments);
    // Fatal, because the next check dereferences the error.
    ASSERT_TRUE(outcome.error.has_value()) << c.operation << " " << c.named;
    EXPECT_NE(outcome.error->find(c.named), std::string::npos) << *outcome.error;
    EXPECT_FALSE(outcome.result.has_value());
    // An operation that fails must not leave some items edited and others not.
    EXPECT_EQ(list, texts({"ab", "ba", "c"})) << c.operation << " " << c.named;
  }
}

TEST(ListEngineTest, ASearchOutOfTimeIsAnErrorSayingSoAndLeavesTheListAlone) {
  // With "(a+)+$" a run of 40 "a" can be split into groups in 2 to the power 39 ways from its
  // first letter alone, and the closing "b" makes each of them miss the end. A backtracking search
  // therefore cannot finish in reasonable time and has to be stopped by its limit.
  const std::string runaway = std::string(40, 'a') + "b";
  for (const char* operation : {"grep", "notgrep", "replacetexttoeveryitem"}) {
    // The short item comes first and does not match. "grep" would drop it, so finding it still
    // there shows that no partial outcome was written back before the second item ran out of time.
    List list = texts({"ab", runaway.c_str()});
    // "x" is the template for "replacetexttoeveryitem"; the two grep operations need only the
    // pattern.
    ListOperationResult outcome = run(list, operation, {"(a+)+$", "x"});
    ASSERT_TRUE(outcome.error.has_value()) << operation;
    // A search that ran too long has a well-formed pattern, so the message must name the time-out
    // and the pattern without blaming the syntax or the template.
    EXPECT_THAT(*outcome.error, AllOf(HasSubstr("ran out of time"), HasSubstr("U_REGEX_TIME_OUT"), HasSubstr("(a+)+$"),
                                      Not(HasSubstr("Invalid")), Not(HasSubstr("template"))))
        << operation;
    EXPECT_EQ(list, texts({"ab", runaway.c_str()})) << operation;
  }
}

TEST(ListEngineTest, ARejectedIndexFormatLeavesTheListWithALogLine) {
  // A single integer is there to be formatted. "%s" would take it for a pointer, "%n" would write
  // through one, "%f" wants a double, "%d%d" and "%*d" want two arguments, and "100%" ends in an
  // unfinished conversion. A format with no conversion at all is accepted, as the "- " row of the
  // table shows.
  for (const char* format : {"%s", "%n", "%d%d", "%*d", "%f", "100%"}) {
    List list = texts({"a", "b"});
    ListOperationResult outcome = run(list, "prependindextoeveryitem", {format});
    // A rejected format is reported through the log line and not through the error, unlike a bad
    // pattern. The check is fatal because the log line is dereferenced next.
    ASSERT_TRUE(outcome.logLine.has_value()) << format;
    EXPECT_NE(outcome.logLine->find(format), std::string::npos) << *outcome.logLine;
    EXPECT_FALSE(outcome.error.has_value()) << format;
    EXPECT_EQ(list, texts({"a", "b"})) << format;
  }
}

TEST(ListEngineTest, AnArgumentTakenFromTheListItselfIsNotChangedUnderfoot) {
  List list = texts({"a", "b", "a", "c"});
  // The argument is the list's own first item. Once that "a" is removed, its slot holds "b", so
  // comparing against the slot would stop matching the second "a" and begin to match "b".
  handleNSMutableArray(list, "removeobject", list[0], ScriptValue(""), ScriptValue(""));
  EXPECT_EQ(list, texts({"b", "c"}));
  List again = texts({"x", "y"});
  // Inserting moves items and may move the whole storage, yet the inserted value must stay "y":
  // the items "x" and "y" each get one "y" behind them, which makes four.
  handleNSMutableArray(again, "insertaftereveryitem", again[1], ScriptValue(""), ScriptValue(""));
  EXPECT_EQ(again, texts({"x", "y", "y", "y"}));
}

TEST(ListEngineTest, LargeListsWithManyDuplicatesKeepTheFirstOfEach) {
  // Equal values spread far apart, of both number kinds, so a hash that
  // disagreed with the equality would let duplicates through.
  List list;
  // 20000 items over 500 values make 40 copies of each. Even values are stored as int32 and odd
  // ones as reals.
  for (int i = 0; i < 20000; ++i) {
    list.push_back(i % 2 == 0 ? ScriptValue::int32(i % 500) : ScriptValue::real(static_cast<double>(i % 500)));
  }
  // The full list is needed again, both to check the order below and for the removal at the end.
  List unique = list;
  handleNSMutableArray(unique, "uniq", ScriptValue(""), ScriptValue(""), ScriptValue(""));
  ASSERT_EQ(unique.size(), 500u);
  // The first 500 items are the 500 distinct values in order, so the item kept for each value must
  // sit at the same place as in the full list.
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(unique[static_cast<size_t>(i)], list[static_cast<size_t>(i)]);
  }
  List unwanted;
  // The unwanted values 0 to 498 are all reals, so the even items, which are int32, go only if the
  // lookup matches across number kinds.
  for (int i = 0; i < 499; ++i) {
    unwanted.push_back(ScriptValue::real(static_cast<double>(i)));
  }
  handleNSMutableArray(list, "removeobjectsinarray", ScriptValue(unwanted), ScriptValue(""), ScriptValue(""));
  // Only the 40 copies of 499 are left.
  ASSERT_EQ(list.size(), 40u);
  for (const ScriptValue& item : list) {
    EXPECT_EQ(item.numberIf()->toDouble(), 499.0);
  }
}

/// "uniq" by its plain definition: an item goes into the new list when no
/// equal item is in it yet.
List uniqByScan(const List& list) {
  List unique;
  for (const ScriptValue& item : list) {
    // Compares with the kept items only, so the first of several equal values stays and later ones
    // go: from int32 1 and then 1.0 the integer remains. A NaN equals no kept item, so every NaN
    // is added.
    if (std::none_of(unique.begin(), unique.end(), [&](const ScriptValue& kept) { return valuesEqual(kept, item); })) {
      unique.push_back(item);
    }
  }
  return unique;
}

/// "removeobjectsinarray" by its plain definition.
List removeByScan(const List& list, const List& unwanted) {
  List kept;
  for (const ScriptValue& item : list) {
    // With nothing unwanted, none_of is true for each item and the whole list is kept in its
    // order.
    if (std::none_of(unwanted.begin(), unwanted.end(),
                     [&](const ScriptValue& other) { return valuesEqual(other, item); })) {
      kept.push_back(item);
    }
  }
  return kept;
}

/// Values that equal each other across kinds, values that only look alike,
/// and values equal to nothing, not even themselves.
List trickyValues() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Wraps the entries in a value so that records can stand in the same list as texts and numbers.
  // Two of them hold the same entries in a different order, one with 1 and the other with 1.0.
  const auto record = [](std::initializer_list<std::pair<std::string, ScriptValue>> entries) {
    return ScriptValue(test::textRecord(entries));
  };
  // Order and length matter to differentialCases, which slices this list at the tenth and
  // twentieth place; append new values at the end. Some neighbours catch comparisons made through
  // a double: 2 to the power 53 plus 1 rounds to 9007199254740992, and the largest uint64,
  // 18446744073709551615, rounds to 18446744073709551616, so each would wrongly equal the real
  // that follows.
  return List{
      "a",
      "A",
      "a ",
      "",
      "1",
      "1.0",
      "true",
      i32(1),
      ScriptValue::real(1.0),
      ScriptValue::boolean(true),
      ScriptValue(Number::int8(1)),
      ScriptValue(Number::uint64(1)),
      ScriptValue(Number::float32(1.0F)),
      test::decimal("1"),
      i32(0),
      ScriptValue::real(-0.0),
      ScriptValue::boolean(false),
      ScriptValue::real(1.5),
      ScriptValue(Number::float32(1.5F)),
      test::decimal("1.5"),
      test::decimal("1.50"),
      ScriptValue::int64(int64_t{1} << 53),
      ScriptValue::int64((int64_t{1} << 53) + 1),
      ScriptValue::real(9007199254740992.0),
      ScriptValue(Number::uint64(std::numeric_limits<uint64_t>::max())),
      ScriptValue::real(18446744073709551616.0),
      ScriptValue::int64(std::numeric_limits<int64_t>::min()),
      ScriptValue::real(nan),
      ScriptValue(Number::float32(std::numeric_limits<float>::quiet_NaN())),
      ScriptValue::null(),
      ScriptValue::missing(),
      ScriptValue(FourCharCode("abcd")),
      texts({"x"}),
      List{ScriptValue::real(1.0)},
      List{i32(1)},
      List{},
      texts({"x", "y"}),
      record({{"a", i32(1)}, {"b", "t"}}),
      record({{"b", "t"}, {"a", ScriptValue::real(1.0)}}),
      record({{"a", "1"}}),
      ScriptValue(Record{}),
  };
}

/// Kind-exact and alike for what == cannot tell: NaN beside NaN, -0.0
/// beside 0.0.
bool sameItems(const List& a, const List& b) {
  // Settles the length first, so the loop can index both lists by one counter.
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const Number* x = a[i].numberIf();
    const Number* y = b[i].numberIf();
    // Only two reals of the same kind take the special path; everything else, reals nested inside
    // lists included, is left to ==.
    if (x && y && x->kind() == y->kind() && x->isReal()) {
      const double dx = x->toDouble();
      const double dy = y->toDouble();
      // The sign is compared first because 0.0 and -0.0 are equal as doubles. The last comparison
      // is skipped for NaN, which differs even from itself and would make two matching lists look
      // different. Two NaNs must still agree in sign.
      if (std::signbit(dx) != std::signbit(dy) || (std::isnan(dx) != std::isnan(dy)) || (!std::isnan(dx) && dx != dy)) {
        return false;
      }
    } else if (!(a[i] == b[i])) {
      return false;
    }
  }
  return true;
}

// Holds no expected lists, since the scans work them out from the input. The "uniq" check does not
// use unwanted.
struct DifferentialCase {
  const char* name;
  List list;
  List unwanted;
};

std::vector<DifferentialCase> differentialCases() {
  const List tricky = trickyValues();
  List twice = tricky;
  // Running the same values back in reverse puts each pair of equal values in both orders, so
  // whichever kind comes first must find the other.
  twice.insert(twice.end(), tricky.rbegin(), tricky.rend());
  // A seeded shuffle of many copies, so equal values meet far apart and in
  // every order of kinds.
  List shuffled;
  // A fixed start makes each run use the same list, so a failure can be repeated.
  uint64_t seed = 0x5eed;
  for (int i = 0; i < 3000; ++i) {
    // Unsigned arithmetic wraps by definition, which the generator relies on. The shift drops the
    // low 33 bits, because the low bits of such a generator repeat after short periods.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    shuffled.push_back(tricky[(seed >> 33) % tricky.size()]);
  }
  // The first twenty values, so trickyValues must never hold fewer than that.
  List every(tricky.begin(), tricky.begin() + 20);
  // Texts of every length up to 40, and beside each one that differs from
  // it in a single byte, at every place: the hash reads a text in words and
  // in pieces, and no piece may be left out of the comparison.
  List lengths;
  List changedAt;
  for (size_t size = 0; size <= 40; ++size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
      // Steps of 7 through 26 letters do not repeat a letter within 26 places, and adding the size
      // gives each length its own start. Size 3 gives "dkr".
      text += static_cast<char>('a' + (i * 7 + size) % 26);
    }
    lengths.emplace_back(text);
    for (size_t at = 0; at < size; ++at) {
      std::string changed = text;
      // Flips the case of one ASCII letter, so "dkr" yields "Dkr", "dKr" and "dkR". The originals
      // are all lowercase, so no changed text equals any of them.
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      changedAt.emplace_back(changed);
    }
  }
  // 41 originals and 820 changed texts, all distinct. "uniq" must keep all 861, and removing
  // either group must leave exactly the other.
  List bothWays = lengths;
  bothWays.insert(bothWays.end(), changedAt.begin(), changedAt.end());
  // Many distinct items of mixed kinds with copies among them, so the set
  // grows to many slots (its tags then narrow) and the unwanted list holds
  // duplicates of its own.
  List many;
  List manyUnwanted;
  for (int i = 0; i < 4000; ++i) {
    // The product stays below 162 million and fits an int. The values repeat every 1000 steps, and
    // 1000 is a multiple of 4, so an item comes back in the same kind: i = 1 and i = 1001 both
    // give the int32 1503. That makes 1000 distinct items with four copies each.
    const int v = (i * 40503) % 3000;
    switch (i % 4) {
      case 0:
        many.emplace_back("/home/user/file " + std::to_string(v) + ".txt");
        break;
      case 1:
        many.push_back(i32(v));
        break;
      case 2:
        many.push_back(ScriptValue::real(v + 0.5));
        break;
      default:
        many.push_back(ScriptValue::real(v));
        break;
    }
    if (i % 3 == 0) {
      manyUnwanted.push_back(many.back());
    }
    // Adds values that only resemble the item just made. At i = 11 the item is the real 1533 and
    // the text "1533" is added; at i = 22 the item is 66.5 and the real 66 is added.
    if (i % 11 == 0) {
      manyUnwanted.push_back(i % 2 == 0 ? ScriptValue::real(v) : ScriptValue(std::to_string(v)));
    }
  }
  // In "tricky once" the unwanted integer 1 must take the real 1.0 away as well. In "nothing
  // unwanted matches" the "B" differs from "b" by case and NaN equals nothing, so the list must
  // stay whole.
  return {
      {"empty", {}, {}},
      {"tricky once", tricky, List{i32(1), "a", texts({"x"})}},
      {"tricky there and back", twice, List(tricky.begin() + 10, tricky.end())},
      {"shuffled copies", shuffled, every},
      {"case differs only", texts({"Case", "case", "CASE", "case", "Case"}), texts({"case"})},
      {"nothing unwanted matches", texts({"a", "b", "a"}),
       List{i32(7), "B", ScriptValue::real(std::numeric_limits<double>::quiet_NaN())}},
      {"texts one byte apart, the originals unwanted", bothWays, lengths},
      {"texts one byte apart, the changed ones unwanted", bothWays, changedAt},
      {"one unwanted item", tricky, List{"a"}},
      {"many mixed items with copies", many, manyUnwanted},
  };
}

TEST(ListEngineTest, UniqAndRemoveObjectsInArrayGiveWhatAPlainScanGives) {
  for (const DifferentialCase& c : differentialCases()) {
    List unique = c.list;
    run(unique, "uniq", {});
    EXPECT_TRUE(sameItems(unique, uniqByScan(c.list))) << c.name << ": uniq";
    List removed = c.list;
    // The unwanted list is wrapped as one value, so it arrives as the first argument and is not
    // spread over all three.
    run(removed, "removeobjectsinarray", List{ScriptValue(c.unwanted)});
    EXPECT_TRUE(sameItems(removed, removeByScan(c.list, c.unwanted))) << c.name << ": removeobjectsinarray";
    // The list named as its own unwanted items: only what equals nothing stays.
    List self = c.list;
    // Uses the other spelling of the operation, "removeobjectsinlist", so both names are held to
    // the scan.
    handleNSMutableArray(self, "removeobjectsinlist", ScriptValue(self), ScriptValue(""), ScriptValue(""));
    // (Against its distinct items: the same answer, in fewer comparisons.)
    EXPECT_TRUE(sameItems(self, removeByScan(c.list, uniqByScan(c.list)))) << c.name << ": removed from itself";
  }
}

}  // namespace
}  // namespace quillet
