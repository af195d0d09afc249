// Text/Util and Text/URL_ as a script sends them: what they reply and what
// they log.
#include <optional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Library/TextForm.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LuaHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

// One row of a table that sends a Text command through the fake host and compares the outcome. A
// row keeps three outcomes apart: a value, the missing value as a real reply, and no reply at all.
// The tables run row by row through check(), which also counts log lines. The tests after them
// look closer at the parsed URL record, at the text of the log line, and at the same commands sent
// from a Lua script.
struct CommandCase {
  const char* name;
  // The operation name comes first and its arguments follow. A list holding the name alone is the
  // case that gets no reply.
  List parameter;
  /// None: the command must reply nothing.
  std::optional<ScriptValue> reply;
  // Rows that leave this out still assert something: the command must log nothing, even when it
  // replies missing value.
  bool logs = false;
};

using test::shown;

class TextCommandsTest : public test::FakeHostTest {
 protected:
  TextCommandsTest() : FakeHostTest("Texts") {}

  // The event ID has to convert to a four-character code, so "URL_" needs its underscore. An empty
  // result means the command sent no reply, which differs from a reply of missing value.
  std::optional<ScriptValue> send(std::string_view eventID, const ScriptValue& parameter) {
    return test::sendCommand(events_, FourCharCode("Text"), FourCharCode::fromString(eventID).value(), parameter).value;
  }

  // Must return void because ASSERT_TRUE leaves the function on failure. That ends only the
  // current row, so the loops in the tests go on with the next one.
  void check(std::string_view eventID, const CommandCase& c) {
    // The log lives as long as the fixture, so lines from an earlier row would otherwise be
    // counted against this one.
    sim_.log.lines.clear();
    std::optional<ScriptValue> reply = send(eventID, ScriptValue(c.parameter));
    if (c.reply) {
      // Guards the dereference of the reply below.
      ASSERT_TRUE(reply.has_value()) << c.name;
      EXPECT_EQ(*reply, *c.reply) << c.name << ": replied " << textForm(*reply);
    } else {
      EXPECT_FALSE(reply.has_value()) << c.name << ": replied " << shown(reply);
    }
    EXPECT_THAT(sim_.log.lines, SizeIs(c.logs ? 1 : 0)) << c.name;
  }
};

TEST_F(TextCommandsTest, UtilOperationsFollowTheirTable) {
  const ScriptValue missing = ScriptValue::missing();
  // Rejected formats and arguments reply missing value and log one line, while an unknown
  // operation replies missing value silently. The German sharp s grows to two letters in upper
  // case, and its literal is split so that the hex escape does not swallow the following "e".
  // 3000000000 lies above the 32-bit maximum of 2147483647, so a narrowed argument would print
  // differently. 1234.5 is an exact tie at three decimals and goes to the even digit, giving
  // 1.234e+03.
  const CommandCase cases[] = {
      {"lowercasestring", List{"lowercasestring", "\xC3\x89T\xC3\x89 Ab"}, ScriptValue("\xC3\xA9t\xC3\xA9 ab")},
      {"operation names ignore case",
       List{"UpperCaseString",
            "stra\xC3\x9F"
            "e"},
       ScriptValue("STRASSE")},
      {"capitalizedstring", List{"capitalizedstring", "hELLO big\tworld"}, ScriptValue("Hello Big\tWorld")},
      {"printfint", List{"printfint", "%05d", ScriptValue::int32(42)}, ScriptValue("00042")},
      {"printfint of a text", List{"printfint", "[%d]", "12abc"}, ScriptValue("[12]")},
      {"printfint of a number beyond 32 bits", List{"printfint", "%d", ScriptValue::int64(3000000000)},
       ScriptValue("3000000000")},
      {"printfint %x of 2^32 - 1", List{"printfint", "%x", ScriptValue::int64(4294967295)}, ScriptValue("ffffffff")},
      {"printfint without a1 formats 0", List{"printfint", "%d"}, ScriptValue("0")},
      {"printffloat", List{"printffloat", "%.2f", ScriptValue::real(3.14159)}, ScriptValue("3.14")},
      {"printfdouble of a text", List{"printfdouble", "%.3e", "1234.5"}, ScriptValue("1.234e+03")},
      {"printfdouble without a1 formats 0.0", List{"printfdouble", "%.1f"}, ScriptValue("0.0")},
      {"printfint with two conversions", List{"printfint", "%d%d", ScriptValue::int32(1)}, missing, true},
      {"printfint with a text conversion", List{"printfint", "%s", ScriptValue::int32(1)}, missing, true},
      {"printfint with %n", List{"printfint", "%n", ScriptValue::int32(1)}, missing, true},
      {"printffloat with an integer conversion", List{"printffloat", "%d", ScriptValue::real(1)}, missing, true},
      {"printffloat without a conversion", List{"printffloat", "plain", ScriptValue::real(1)}, ScriptValue("plain")},
      {"printfint without a conversion", List{"printfint", "Total"}, ScriptValue("Total")},
      {"printfint of a list", List{"printfint", "%d", ScriptValue(List{})}, missing, true},
      {"an unknown operation", List{"reverse", "abc"}, missing},
      {"one item does nothing", List{"uppercasestring"}, std::nullopt},
  };
  for (const auto& c : cases) {
    check("Util", c);
  }
}

TEST_F(TextCommandsTest, URLOperationsFollowTheirTable) {
  const ScriptValue missing = ScriptValue::missing();
  const std::string html = "<a href=\"x\">&</a>";
  const std::string escapedHtml = "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;";
  // No row sets logs, so even unknown encodings must fail silently. The same two characters show
  // how the encodings relate: JIS bytes 46 7C 4B 5C with the high bit set are EUC-JP C6 FC CB DC.
  // JIS and UTF-16 escape every byte, even one that equals an ASCII letter. "1%81%602" reads as 1,
  // byte 81, byte 60, then a plain 2. UTF-16 is big-endian without a byte order mark, so a space
  // becomes %00%20.
  const CommandCase cases[] = {
      {"encodeuricomponent", List{"encodeuricomponent", "a/b?c=d&e"}, ScriptValue("a%2Fb%3Fc%3Dd%26e")},
      {"the marks stay", List{"EncodeURIComponent", "-_.!~*'()"}, ScriptValue("-_.!~*'()")},
      {"an empty a1 is UTF-8", List{"encodeuricomponent", "\xC3\xA9", ""}, ScriptValue("%C3%A9")},
      {"EUC-JP", List{"encodeuricomponent", "\xE6\x97\xA5\xE6\x9C\xAC", "EUC-JP"}, ScriptValue("%C6%FC%CB%DC")},
      {"Shift_JIS", List{"encodeuricomponent", "\xE6\x97\xA5\xE6\x9C\xAC", "sjis"}, ScriptValue("%93%FA%96%7B")},
      {"JIS", List{"encodeuricomponent", "\xE6\x97\xA5\xE6\x9C\xAC", "jis"}, ScriptValue("%46%7C%4B%5C")},
      {"a wave dash in Shift_JIS",
       List{"encodeuricomponent",
            "1\xE3\x80\x9C"
            "2",
            "sjis"},
       ScriptValue("1%81%602")},
      {"decode JIS to the standard wave dash", List{"decodeuricomponent", "%21%41", "jis"},
       ScriptValue("\xE3\x80\x9C")},
      {"UTF-16", List{"encodeuricomponent", " \xE6\x97\xA5", "utf-16"}, ScriptValue("%00%20%65%E5")},
      {"an unknown encoding", List{"encodeuricomponent", "abc", "latin9"}, missing},
      {"an unrepresentable character", List{"encodeuricomponent", "\xC3\xA9", "sjis"}, missing},
      {"decodeuricomponent", List{"decodeuricomponent", "a+b%20c"}, ScriptValue("a b c")},
      {"decode Shift_JIS", List{"decodeuricomponent", "%82%A0", "sjis"}, ScriptValue("\xE3\x81\x82")},
      {"Shift_JIS bytes are not UTF-8", List{"decodeuricomponent", "%82%A0", "utf8"}, missing},
      {"a malformed escape", List{"decodeuricomponent", "%2"}, missing},
      {"decode with an unknown encoding", List{"decodeuricomponent", "abc", "ebcdic"}, missing},
      {"htmlspecialchars", List{"htmlspecialchars", html}, ScriptValue(escapedHtml)},
      {"decodehtmlspecialchars", List{"decodehtmlspecialchars", escapedHtml}, ScriptValue(html)},
      {"one level only", List{"decodehtmlspecialchars", "&amp;lt;"}, ScriptValue("&lt;")},
      {"parseurl of a text that is not a URL", List{"parseurl", "not a url"}, missing},
      {"an unknown operation", List{"encodeuri", "abc"}, missing},
      {"one item does nothing", List{"encodeuricomponent"}, std::nullopt},
  };
  for (const auto& c : cases) {
    check("URL_", c);
  }
}

TEST_F(TextCommandsTest, ParseURLRepliesTheRecordWithItsQueryRecord) {
  const ScriptValue missing = ScriptValue::missing();
  // Fills every part except user and password, and repeats q so that its values must be gathered
  // into one list.
  const std::string url = "http://h:81/a/b.html;x?q=1&q=2#f";
  std::optional<ScriptValue> reply = send("URL_", ScriptValue(List{"parseurl", url}));
  ASSERT_TRUE(reply && reply->recordIf()) << shown(reply);
  // Refers into reply, so it must not be used once reply is assigned again further down.
  const Record& record = *reply->recordIf();
  // Parts the URL lacks are expected as keys holding missing value, not as absent keys.
  const std::pair<const char*, ScriptValue> expected[] = {
      {"scheme", ScriptValue("http")},
      {"host", ScriptValue("h")},
      {"port", ScriptValue::int32(81)},
      {"path", ScriptValue("/a/b.html")},
      {"pathComponents", ScriptValue(List{"/", "a", "b.html"})},
      {"lastPathComponent", ScriptValue("b.html")},
      {"pathExtension", ScriptValue("html")},
      {"parameterString", ScriptValue("x")},
      {"query", ScriptValue("q=1&q=2")},
      {"fragment", ScriptValue("f")},
      {"queryRecord", ScriptValue(Record{{std::string("q"), ScriptValue(List{"1", "2"})}})},
      {"URL", ScriptValue(url)},
      {"user", missing},
      {"password", missing},
      {"baseURL", missing},
  };
  for (const auto& [key, value] : expected) {
    // A null result means the key is absent. The assertion sits in the test body, so a failure
    // here ends the whole test.
    const ScriptValue* got = record.find(key);
    ASSERT_NE(got, nullptr) << key;
    EXPECT_EQ(*got, value) << key << ": " << textForm(*got);
  }
  EXPECT_FALSE(record.contains("queryComponents"));
  // The order of the entries counts too: URL comes last.
  EXPECT_EQ(record.entries().back().first, RecordKey(std::string("URL")));

  // Without a query the queryRecord key stays and holds missing value.
  reply = send("URL_", ScriptValue(List{"parseurl", "http://h/p"}));
  ASSERT_TRUE(reply && reply->recordIf());
  EXPECT_EQ(*reply->recordIf()->find("queryRecord"), missing);
  EXPECT_FALSE(reply->recordIf()->contains("queryComponents"));

  // A key that occurs once still gets a list, here with one item. The value ends at the second
  // equals sign, so "a=b=c" gives "b".
  reply = send("URL_", ScriptValue(List{"parseurl", "http://h/?a=b=c"}));
  ASSERT_TRUE(reply && reply->recordIf());
  EXPECT_EQ(*reply->recordIf()->find("queryRecord"), ScriptValue(Record{{std::string("a"), ScriptValue(List{"b"})}}));
}

// The rejected format must appear in the log line unchanged, percent signs included, next to the
// operation name.
TEST_F(TextCommandsTest, BadFormatsAreLoggedWithTheFormat) {
  sim_.log.lines.clear();
  EXPECT_EQ(send("Util", ScriptValue(List{"printfint", "%s%s%s", ScriptValue::int32(1)})), ScriptValue::missing());
  // Guards the access to the first line below.
  ASSERT_THAT(sim_.log.lines, SizeIs(1));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("%s%s%s"));
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("printfint"));
}

class TextCommandsLuaTest : public ::testing::Test, protected test::LuaHost {
 protected:
  TextCommandsLuaTest() : LuaHost("LuaTexts") {}
};

// Lua lists count from 1, so q[2] is the second value of q. The comparisons with missing go
// through tostring and are therefore checked as the text "true".
TEST_F(TextCommandsLuaTest, AScriptReadsAURLRecordAndItsMissingParts) {
  runScript(R"(
function doRun()
  local u = quillet.send("Text", "URL_", {"parseurl", "http://h:81/a/b.html?q=1&q=2"})
  return {
    host = u.host,
    port = u.port,
    second = u.queryRecord.q[2],
    noUser = tostring(u.user == quillet.missing),
    noURL = tostring(quillet.send("Text", "URL_", {"parseurl", "a b"}) == quillet.missing),
    title = quillet.send("Text", "Util", {"capitalizedstring", "big world"}),
  }
end
)");
  EXPECT_EQ(result("host"), ScriptValue("h"));
  EXPECT_EQ(result("port"), ScriptValue::int32(81));
  // Query values stay text, whereas the port above arrives as an integer.
  EXPECT_EQ(result("second"), ScriptValue("2"));
  EXPECT_EQ(result("noUser"), ScriptValue("true"));
  EXPECT_EQ(result("noURL"), ScriptValue("true"));
  EXPECT_EQ(result("title"), ScriptValue("Big World"));
}

}  // namespace
}  // namespace quillet
