/*
 * Checks the helper that lower-cases a record's text keys and the two that store a placeholder
 * where a value is absent. Lower-casing yields a new record: it goes down through records held
 * directly as values, stops at lists, and leaves other values and code keys as they were. The
 * placeholder helpers read process-wide settings, one for records and one for lists, so their
 * tests share a fixture that puts null back. Expected records are built by one small function, and
 * another lists the keys in order, since comparing records does not look at the order.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Library/RecordUtilities.h"
#include "Library/TextForm.h"

namespace quillet {
namespace {

Record rec(std::initializer_list<std::pair<std::string, ScriptValue>> entries) {
  Record r;
  for (const auto& [key, value] : entries) {
    r.set(key, value);
  }
  return r;
}

// Gives the keys in record order, with code keys in single quotes so that the code 'pnam' and the
// text pnam differ in the output.
std::vector<std::string> textKeysOf(const Record& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record) {
    // GCC 12 at -O3 takes the string copy here for an overlapping one: a known false -Wrestrict.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    keys.push_back(std::holds_alternative<std::string>(key) ? std::get<std::string>(key)
                                                            : "'" + std::get<FourCharCode>(key).toString() + "'");
#pragma GCC diagnostic pop
  }
  return keys;
}

TEST(LowercaseKeyDictionaryTest, LowerCasesKeysOfNestedRecordsButNotTheirValues) {
  // Keys with capitals stand at three levels, and values hold capitals too, so a pass that stopped
  // early or touched values would be seen.
  const Record original = rec({{"Title", rec({{"URL", "HTTP://Example.COM"}, {"Deeper", rec({{"KEY", "V"}})}})},
                               {"MenuItemList", List{"Open", "QUIT"}}});
  const Record lowered = lowercaseKeyDictionary(original);
  EXPECT_EQ(lowered, rec({{"title", rec({{"url", "HTTP://Example.COM"}, {"deeper", rec({{"key", "V"}})}})},
                          {"menuitemlist", List{"Open", "QUIT"}}}))
      << textForm(ScriptValue(lowered));
  // The original is a copy's source, never changed.
  EXPECT_EQ(textKeysOf(original), (std::vector<std::string>{"Title", "MenuItemList"}));
  // The nested record is checked apart, since a copy that shared it would have changed its keys
  // here.
  EXPECT_EQ(textKeysOf(*original.find("Title")->recordIf()), (std::vector<std::string>{"URL", "Deeper"}));
}

TEST(LowercaseKeyDictionaryTest, RecordsInsideListsAreLeftAsTheyAre) {
  // One record lies in the list and one in a list inside it; neither may be reached. Only the key
  // WebViewList outside them changes.
  const ScriptValue windows(List{rec({{"Name", "Main"}, {"HTML", rec({{"URL", "x"}})}}), List{rec({{"Deep", "y"}})}});
  const Record lowered = lowercaseKeyDictionary(rec({{"WebViewList", windows}}));
  const ScriptValue* list = lowered.find("webviewlist");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*list, windows) << textForm(*list);
  EXPECT_EQ(textKeysOf(*list->listIf()->front().recordIf()), (std::vector<std::string>{"Name", "HTML"}));
}

TEST(LowercaseKeyDictionaryTest, CodeKeysStayAndOrderIsKept) {
  Record original;
  original.set(std::string("Zeta"), ScriptValue::int32(1));
  // Placed between text keys so that the check of the order also shows it was not moved or
  // dropped. Its capitals must survive.
  original.set(FourCharCode("PNAM"), "code key");
  original.set(std::string("Alpha"), ScriptValue::int32(2));
  Record inner;
  inner.set(FourCharCode("Abcd"), "inner code");
  inner.set(std::string("Inner"), "x");
  original.set(std::string("Nested"), ScriptValue(inner));

  const Record lowered = lowercaseKeyDictionary(original);
  EXPECT_EQ(textKeysOf(lowered), (std::vector<std::string>{"zeta", "'PNAM'", "alpha", "nested"}));
  EXPECT_EQ(textKeysOf(*lowered.find("nested")->recordIf()), (std::vector<std::string>{"'Abcd'", "inner"}));
  EXPECT_EQ(*lowered.find(RecordKey(FourCharCode("PNAM"))), ScriptValue("code key"));
}

TEST(LowercaseKeyDictionaryTest, KeysAreLowerCasedInFullUnicode) {
  // Changing ASCII letters alone would not do: Ä goes from C3 84 to C3 A4, and Σ from CE A3 to CF
  // 83, where the first byte changes too. The empty key must come through as it is.
  const Record lowered = lowercaseKeyDictionary(rec({{"\xC3\x84NDERUNG", "a"},           // ÄNDERUNG
                                                     {"\xCE\xA3\xCE\x9F\xCE\xA6", "b"},  // ΣΟΦ
                                                     {"", "empty"},
                                                     {"already lower", "c"}}));
  EXPECT_EQ(textKeysOf(lowered),
            (std::vector<std::string>{"\xC3\xA4nderung", "\xCF\x83\xCE\xBF\xCF\x86", "", "already lower"}));
}

TEST(LowercaseKeyDictionaryTest, KeysThatDifferOnlyInCaseBecomeOneTheLaterWinning) {
  // Quit becomes quit with 1, then QUIT sets the same key to 2. The entry keeps the first one's
  // place, so quit still stands before other.
  const Record lowered =
      lowercaseKeyDictionary(rec({{"Quit", ScriptValue::int32(1)}, {"other", "x"}, {"QUIT", ScriptValue::int32(2)}}));
  EXPECT_EQ(lowered, rec({{"quit", ScriptValue::int32(2)}, {"other", "x"}}));
  EXPECT_EQ(textKeysOf(lowered), (std::vector<std::string>{"quit", "other"}));
}

TEST(LowercaseKeyDictionaryTest, ValuesKeepTheirKinds) {
  // Covers values that are easily confused: int64 1 beside real 1.0 and true, missing beside null,
  // and an empty record beside an empty list.
  const Record original = rec({{"A", ScriptValue::int64(1)},
                               {"B", ScriptValue::real(1.0)},
                               {"C", ScriptValue::boolean(true)},
                               {"D", ScriptValue::missing()},
                               {"E", ScriptValue::null()},
                               {"F", Record{}},
                               {"G", List{}}});
  const Record lowered = lowercaseKeyDictionary(original);
  EXPECT_EQ(lowered, rec({{"a", ScriptValue::int64(1)},
                          {"b", ScriptValue::real(1.0)},
                          {"c", ScriptValue::boolean(true)},
                          {"d", ScriptValue::missing()},
                          {"e", ScriptValue::null()},
                          {"f", Record{}},
                          {"g", List{}}}));
}

// The placeholders are process-wide: each test leaves them as it found them.
class NullPlaceholderTest : public ::testing::Test {
 protected:
  // Runs after each test, also when an ASSERT cut it short. Null is what the tests expect before
  // they set a placeholder, so without this their results would depend on the order they run in.
  ~NullPlaceholderTest() override {
    setSetObjectNullValue(ScriptValue::null());
    setAddObjectOrNullObject(ScriptValue::null());
  }
};

TEST_F(NullPlaceholderTest, AbsentValuesGetNullUntilAPlaceholderIsSetThenThePlaceholder) {
  Record record;
  // An absent value still makes an entry, with null as its value; the key is not left out.
  setObjectOrNull(record, std::nullopt, std::string("absent"));
  setObjectOrNull(record, ScriptValue("here"), std::string("present"));
  List list;
  addObjectOrNull(list, std::nullopt);
  addObjectOrNull(list, ScriptValue::int32(3));
  EXPECT_EQ(record, rec({{"absent", ScriptValue::null()}, {"present", "here"}}));
  EXPECT_EQ(list, (List{ScriptValue::null(), ScriptValue::int32(3)}));

  // The setting is read when a value is stored, so changing it affects later calls alone.
  setSetObjectNullValue(ScriptValue::missing());
  setAddObjectOrNullObject(ScriptValue::missing());
  setObjectOrNull(record, std::nullopt, std::string("later"));
  addObjectOrNull(list, std::nullopt);
  EXPECT_EQ(*record.find("later"), ScriptValue::missing());
  EXPECT_EQ(list.back(), ScriptValue::missing());
  // What was stored before keeps its null.
  EXPECT_EQ(*record.find("absent"), ScriptValue::null());
}

TEST_F(NullPlaceholderTest, TheTwoPlaceholdersAreSetApart) {
  setSetObjectNullValue(ScriptValue("record placeholder"));
  Record record;
  setObjectOrNull(record, std::nullopt, std::string("k"));
  List list;
  addObjectOrNull(list, std::nullopt);
  EXPECT_EQ(*record.find("k"), ScriptValue("record placeholder"));
  EXPECT_EQ(list, (List{ScriptValue::null()}));

  // Zero must be taken as a placeholder like any other value, not as a sign that none is set.
  setAddObjectOrNullObject(ScriptValue::int32(0));
  addObjectOrNull(list, std::nullopt);
  EXPECT_EQ(list.back(), ScriptValue::int32(0));
  setObjectOrNull(record, std::nullopt, std::string("k2"));
  EXPECT_EQ(*record.find("k2"), ScriptValue("record placeholder"));
}

TEST_F(NullPlaceholderTest, SettingAnExistingKeyReplacesItInPlace) {
  Record record = rec({{"a", "1"}, {"b", "2"}});
  // Absent does not mean remove: a keeps its first place, and its value 1 gives way to null.
  setObjectOrNull(record, std::nullopt, std::string("a"));
  setObjectOrNull(record, ScriptValue("3"), FourCharCode("pnam"));
  EXPECT_EQ(textKeysOf(record), (std::vector<std::string>{"a", "b", "'pnam'"}));
  EXPECT_EQ(*record.find("a"), ScriptValue::null());
  // A code key and the text of the same four letters are different keys.
  setObjectOrNull(record, ScriptValue("4"), std::string("pnam"));
  // The four are a, b, the code pnam and the text pnam.
  EXPECT_EQ(record.size(), 4u);
}

}  // namespace
}  // namespace quillet
