// Text/Path as a script sends it: each operation reached by its name in any
// case, the item counts, truth values as 32-bit integers, the answers for
// what cannot be done, and the same from a Lua script.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Library/PathUtilities.h"
#include "Library/TextForm.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LuaHost.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Sends Text/Path events to a host on the sim platform and compares what comes back, telling a
// value, missing value and no reply at all apart. The direct tests go through one helper, path(),
// which also checks that no error was replied. They use a table of cases for pure text work and a
// real folder tree under root_ for the operations that look at the disk. The Lua test runs one
// script that feeds each answer into the next command and returns a record, whose fields are then
// checked one by one.
ScriptValue i32(int32_t v) { return ScriptValue::int32(v); }

using test::texts;

class PathCommandTest : public test::FakeHostTest {
 protected:
  // root_ is the temporary folder with its symbolic links resolved. The symlink test expects a
  // resolved path to begin with root_, which would fail if the temporary folder itself lay behind
  // a link, as /tmp does on macOS. When realpath fails, the path is used as it was given.
  PathCommandTest() : FakeHostTest("Paths") {
    char resolved[PATH_MAX];
    root_ = realpath(dir_.path().c_str(), resolved) ? std::string(resolved) : dir_.path();
  }

  /// The reply's value; none when the command replied nothing.
  std::optional<ScriptValue> path(const std::optional<ScriptValue>& parameter) {
    // The error check sits in this helper so that each call made through it is covered. It does
    // not stop the test, and the value is still handed back for the caller's own comparison.
    test::CommandAnswer answer = test::sendCommand(events_, ae::AEEventClass("Text"), ae::AEEventID("Path"), parameter);
    EXPECT_FALSE(answer.errorNumber.has_value()) << "no path operation replies an error";
    return answer.value;
  }

  std::string root_;
};

struct PathCase {
  const char* name;
  // None sends the event without a direct parameter, which is a different case from sending
  // missing value.
  std::optional<ScriptValue> parameter;
  /// None: no reply at all.
  std::optional<ScriptValue> reply;
};

TEST_F(PathCommandTest, EveryOperationAnswersByName) {
  const ScriptValue missing = ScriptValue::missing();
  // Item 1 is the operation, item 2 the path and item 3 the argument a1. With fewer than two
  // items, or a parameter that is no list, there is no reply. With two or more there is one, and
  // missing value stands for what cannot be done: an unknown operation, an extension on "/", or an
  // extension that was not given. Appending a component without a1 still answers, with the
  // trailing slash gone: "/tmp/" gives "/tmp".
  const std::vector<PathCase> cases = {
      {"lastpathcomponent", List{"lastpathcomponent", "/tmp/lock/"}, ScriptValue("lock")},
      {"operation names in any case", List{"LastPathComponent", "/tmp/a.tiff"}, ScriptValue("a.tiff")},
      {"pathextension", List{"pathextension", "/tmp/a.tiff"}, ScriptValue("tiff")},
      {"pathextension without one", List{"pathextension", "/tmp/"}, ScriptValue("")},
      {"stringbydeletinglastpathcomponent", List{"stringbydeletinglastpathcomponent", "/tmp"}, ScriptValue("/")},
      {"stringbydeletingpathextension", List{"stringbydeletingpathextension", "a.bundle/"}, ScriptValue("a")},
      {"stringbyappendingpathcomponent", List{"stringbyappendingpathcomponent", "/tmp/", "a.tiff"},
       ScriptValue("/tmp/a.tiff")},
      {"stringbyappendingpathcomponent without a1", List{"stringbyappendingpathcomponent", "/tmp/"},
       ScriptValue("/tmp")},
      {"stringbyappendingpathextension", List{"stringbyappendingpathextension", "/tmp/", "tiff"},
       ScriptValue("/tmp.tiff")},
      {"stringbyappendingpathextension on the root", List{"stringbyappendingpathextension", "/", "tiff"}, missing},
      {"stringbyappendingpathextension without a1", List{"stringbyappendingpathextension", "/tmp/a"}, missing},
      {"stringsbyappendingpaths", List{"stringsbyappendingpaths", "/tmp", texts({"a", "b/"})},
       ScriptValue(texts({"/tmp/a", "/tmp/b"}))},
      {"stringsbyappendingpaths of an empty list", List{"stringsbyappendingpaths", "/tmp", List{}},
       ScriptValue(List{})},
      {"isabsolutepath of ~/x", List{"isabsolutepath", "~/x"}, i32(1)},
      {"isabsolutepath of a relative path", List{"isabsolutepath", "x/y"}, i32(0)},
      {"isdirectory of a path that does not exist", List{"isdirectory", "/no-such-quillet/x"}, i32(0)},
      {"exists of a path that does not exist", List{"exists", "/no-such-quillet/x"}, i32(0)},
      {"exists of the root", List{"exists", "/"}, i32(1)},
      {"stringbystandardizingpath", List{"stringbystandardizingpath", "/no-such-quillet//./a/../b/"},
       ScriptValue("/no-such-quillet/b")},
      {"stringbyresolvingsymlinksinpath of a relative path", List{"stringbyresolvingsymlinksinpath", "a/../b"},
       ScriptValue("a/../b")},
      {"a path given as a number counts as its text", List{"lastpathcomponent", i32(5)}, ScriptValue("5")},
      {"items past a1 are ignored", List{"stringbyappendingpathcomponent", "a", "b", "c"}, ScriptValue("a/b")},
      {"unknown operation", List{"nosuch", "/tmp"}, missing},
      {"one item does nothing", List{"lastpathcomponent"}, std::nullopt},
      {"a single value does nothing", ScriptValue("lastpathcomponent"), std::nullopt},
      {"no parameter does nothing", std::nullopt, std::nullopt},
  };
  for (const PathCase& c : cases) {
    const std::optional<ScriptValue> answer = path(c.parameter);
    if (c.reply) {
      // A fatal check, because the next line dereferences the optional. A case without its
      // expected reply therefore ends the test, and later cases do not run.
      ASSERT_TRUE(answer.has_value()) << c.name;
      EXPECT_EQ(*answer, *c.reply) << c.name << ": " << textForm(*answer);
    } else {
      // The message dereferences answer, which is fine here: the streamed text is evaluated when
      // the check fails, and that is when a value exists.
      EXPECT_FALSE(answer.has_value()) << c.name << ": " << textForm(*answer);
    }
  }
  // The log is not cleared between cases, so this covers the whole table: unknown operations and
  // short lists write no line either.
  EXPECT_THAT(sim_.log.lines, IsEmpty());
}

TEST_F(PathCommandTest, FileTestsLookAtTheDiskAsWritten) {
  ASSERT_EQ(mkdir((root_ + "/folder").c_str(), 0755), 0);
  test::writeFile(root_ + "/folder/file.txt", "x");
  // The link's target is relative, so it is looked up from the folder holding the link, root_, and
  // not from the working directory.
  ASSERT_EQ(symlink("folder", (root_ + "/link").c_str()), 0);
  // The tests follow links, both in the middle of a path and, in the next check, at its end.
  EXPECT_EQ(path(List{"exists", root_ + "/link/file.txt"}), i32(1));
  EXPECT_EQ(path(List{"isdirectory", root_ + "/link"}), i32(1));
  EXPECT_EQ(path(List{"isdirectory", root_ + "/folder/file.txt"}), i32(0));
  EXPECT_EQ(path(List{"stringbyresolvingsymlinksinpath", root_ + "/link/file.txt"}),
            ScriptValue(root_ + "/folder/file.txt"));
  // Standardizing takes out the "./" but leaves the link in place, unlike the resolving operation
  // above, which turns "link" into "folder".
  EXPECT_EQ(path(List{"stringbystandardizingpath", root_ + "/link/./file.txt"}), ScriptValue(root_ + "/link/file.txt"));
  // A tilde is not expanded by the tests, whatever the home folder holds.
  EXPECT_EQ(path(List{"exists", "~"}), i32(0));
  // A NUL would cut the path short at the system's calls: such a text names no file.
  const std::string cut = root_ + std::string("/folder\0/no/such", 16);
  // The length 16 is "/folder" (7), the NUL (1) and "/no/such" (8); without it the string would be
  // built up to the NUL. The part before the NUL is a folder that exists, so a path cut short
  // there would answer 1 to both tests.
  EXPECT_EQ(path(List{"exists", cut}), i32(0));
  EXPECT_EQ(path(List{"isdirectory", cut}), i32(0));
  // The text comes back whole, all 12 bytes of it. Cut at the NUL it would read "~root", which can
  // name a user's home folder.
  EXPECT_EQ(path(List{"stringbyexpandingtildeinpath", std::string("~root\0evil/x", 12)}),
            ScriptValue(std::string("~root\0evil/x", 12)));
}

TEST_F(PathCommandTest, ANonListA1ForStringsByAppendingPathsIsLogged) {
  EXPECT_EQ(path(List{"stringsbyappendingpaths", "/tmp", "a"}), ScriptValue::missing());
  // Fatal, so that lines[0] below is not read from an empty log.
  ASSERT_EQ(sim_.log.lines.size(), 1U);
  EXPECT_THAT(sim_.log.lines[0], HasSubstr("stringsbyappendingpaths"));
}

// --- From a Lua script

class PathCommandLuaTest : public ::testing::Test, protected test::LuaHost {
 protected:
  PathCommandLuaTest() : LuaHost("LuaPaths") {}
};

TEST_F(PathCommandLuaTest, AScriptBuildsAndTestsPaths) {
  // Each answer is the input of the next command, so a wrong early step shows up in several
  // fields. The operation names are written in mixed case and in lower case.
  runScript(R"(
function doRun()
  local home = quillet.send("Text", "Path", {"stringByExpandingTildeInPath", "~/notes/"})
  local file = quillet.send("Text", "Path", {"stringbyappendingpathcomponent", home, "today.txt"})
  local backup = quillet.send("Text", "Path", {"stringbyappendingpathextension", file, "bak"})
  local both = quillet.send("Text", "Path", {"stringsbyappendingpaths", "/tmp", {"a", "b"}})
  return {
    home = home,
    short = quillet.send("Text", "Path", {"stringbyabbreviatingwithtildeinpath", file}),
    backupName = quillet.send("Text", "Path", {"lastpathcomponent", backup}),
    ext = quillet.send("Text", "Path", {"pathextension", backup}),
    both = table.concat(both, ","),
    rootIsFolder = quillet.send("Text", "Path", {"isdirectory", "/"}),
    absolute = quillet.send("Text", "Path", {"isabsolutepath", "~/x"}) == 1,
    noExtension = quillet.send("Text", "Path", {"stringbyappendingpathextension", "", "x"}) == quillet.missing,
    unknown = quillet.send("Text", "Path", {"nosuch", "/"}) == quillet.missing,
    tooFew = quillet.send("Text", "Path", {"lastpathcomponent"}) == nil,
  }
end
)");
  const std::string home = paths::homeDirectory();
  ASSERT_FALSE(home.empty());
  // The script passed "~/notes/"; the expected path has the tilde replaced and no trailing slash.
  EXPECT_EQ(result("home"), ScriptValue(paths::stringByAppendingPathComponent(home, "notes")));
  // With "/" as the home folder the abbreviated form is left unchecked.
  if (home != "/") {
    EXPECT_EQ(result("short"), ScriptValue("~/notes/today.txt"));
  }
  // "today.txt" gains "bak" and becomes "today.txt.bak"; the extension checked next is what
  // follows the last dot.
  EXPECT_EQ(result("backupName"), ScriptValue("today.txt.bak"));
  EXPECT_EQ(result("ext"), ScriptValue("bak"));
  EXPECT_EQ(result("both"), ScriptValue("/tmp/a,/tmp/b"));
  EXPECT_EQ(result("rootIsFolder"), i32(1));
  // A boolean, because the script compared the reply with 1 itself. The field above passes the
  // command's own answer through and so stays an integer.
  EXPECT_EQ(result("absolute"), ScriptValue::boolean(true));
  EXPECT_EQ(result("noExtension"), ScriptValue::boolean(true));
  EXPECT_EQ(result("unknown"), ScriptValue::boolean(true));
  // No reply reaches the script as nil, while an operation that cannot be done gives
  // quillet.missing, as in the two fields above.
  EXPECT_EQ(result("tooFew"), ScriptValue::boolean(true));
  EXPECT_THAT(sim.log.lines, IsEmpty());
}

}  // namespace
}  // namespace quillet
