// The quillet executable, run as a child process on small bundles made in a
// temporary folder, with its user defaults kept under a temporary
// $XDG_CONFIG_HOME.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Library/PropertyList.h"
#include "tests/session/PrivateSession.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestSupport.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Generous: a run takes milliseconds, but a loaded machine or a sanitizer
// build may be slow. A child still running then is killed and the test fails.
constexpr double kTimeout = 20;

// Wraps one property-list value in the XML header and the plist element. The body goes in as it
// stands, without escaping, so it must already be well-formed XML; a caller may pass an array
// instead of a dictionary to get a valid plist of the wrong kind.
std::string infoPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

// The identifier is not checked or escaped here, which lets a test pass one such as "../../escape"
// and see what the host makes of it.
std::string infoWithIdentifier(const std::string& identifier) {
  return infoPlist("<dict><key>CFBundleIdentifier</key><string>" + identifier + "</string></dict>");
}

// Gives each test its own temporary folder and starts quillet with its configuration, runtime and
// home folders inside it. State therefore lasts from one launch to the next within a test, which
// the tests that start a bundle twice depend on, but does not reach another test.
class QuilletExecutableTest : public ::testing::Test {
 protected:
  /// "<name>.app" in the temporary folder, holding `script` as main.scpt and
  /// `info` (when given) as Contents/Info.plist.
  std::string makeUtility(const std::string& name, const std::string& script, const std::optional<std::string>& info) {
    std::string bundle = makeBundle(temp_.path(), name);
    writeFile(scriptPath(bundle), script);
    // With std::nullopt no Info.plist is written here, which is different from writing one without
    // an identifier; DomainCase covers both.
    if (info) {
      writeFile(bundle + "/Contents/Info.plist", *info);
    }
    return bundle;
  }

  /// A utility whose defaults domain is "org.quillet.test." + name.
  std::string makeUtility(const std::string& name, const std::string& script) {
    return makeUtility(name, script, infoWithIdentifier("org.quillet.test." + name));
  }

  /// Starts quillet with the test's own folders and, unless `sessionBus`
  /// gives one's address, no session bus.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments,
                                      const std::string& program = QUILLET_EXECUTABLE,
                                      const std::string& sessionBus = "") {
    // An empty sessionBus still sets the variable, to an empty address, so the child does not pick
    // up the bus of the machine running the tests. Two children started by the same test share
    // these folders, which is how a second start can find the first.
    auto child = std::make_unique<ChildProcess>(program, arguments,
                                                std::map<std::string, std::string>{
                                                    {"XDG_CONFIG_HOME", configHome()},
                                                    {"XDG_RUNTIME_DIR", runtimeFolder()},
                                                    {"HOME", temp_.path() + "/home"},
                                                    {"XDG_DATA_HOME", temp_.path() + "/home/.local/share"},
                                                    {"DBUS_SESSION_BUS_ADDRESS", sessionBus},
                                                });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. Callers get the child object even after a failed start.
    EXPECT_TRUE(child->started()) << program;
    return child;
  }

  /// Starts `bus` for a test that needs one: skips the test without
  /// dbus-daemon, fails it when the bus does not start.
  static void startBus(session::PrivateBus& bus) {
    // GTEST_SKIP and ASSERT_TRUE return from this helper, not from the test that called it.
    // Callers must look at IsSkipped() and HasFatalFailure() straight after and return themselves,
    // or they would go on without a bus.
    if (!session::haveProgram("dbus-daemon")) {
      GTEST_SKIP() << "dbus-daemon is not installed";
    }
    std::string error;
    ASSERT_TRUE(bus.start(error)) << error;
  }

  std::string runtimeFolder() const {
    const std::string folder = temp_.path() + "/runtime";
    // Does nothing when the folder is already there, so it can be called for every start of a
    // test. Unlike this method, configHome() only names its folder and leaves creating it to the
    // host or the test.
    std::filesystem::create_directories(folder);
    return folder;
  }

  /// Runs the utility until it ends by itself; answers its stderr.
  std::string runToEnd(const std::vector<std::string>& arguments) {
    // The script has to end the host itself, for example with quit = 1 or quitaftersec; nothing
    // here sends a signal. A wrong exit status is recorded as a failure, but the output is still
    // returned so that the caller's own checks can report on it.
    auto child = start(arguments);
    const auto status = child->waitForExit(kTimeout);
    EXPECT_EQ(describe(status), "exit 0") << child->output();
    return child->output();
  }

  std::string configHome() const { return temp_.path() + "/config"; }
  std::string defaultsFolder() const { return configHome() + "/quillet"; }
  std::string defaultsFile(const std::string& domain) const { return defaultsFolder() + "/" + domain + ".plist"; }

  /// A variable of the store saved in a domain's defaults file.
  std::optional<ScriptValue> savedVariable(const std::string& domain, const std::string& dictionary,
                                           const std::string& variable) const {
    // Walks down one level at a time: the file's root record, its "Dict" entry, the named
    // dictionary, then the variable. For a store holding count in prefs that is Dict, prefs,
    // count. A missing file, a missing key or a value that is not a record at some level passes a
    // null pointer down the chain and ends as std::nullopt, so the answer does not tell these
    // cases apart.
    std::optional<ScriptValue> defaults = propertyListFromFile(defaultsFile(domain));
    const Record* record = defaults ? defaults->recordIf() : nullptr;
    const ScriptValue* store = record ? record->find("Dict") : nullptr;
    const Record* dictionaries = store ? store->recordIf() : nullptr;
    const ScriptValue* found = dictionaries ? dictionaries->find(dictionary) : nullptr;
    const Record* variables = found ? found->recordIf() : nullptr;
    const ScriptValue* value = variables ? variables->find(variable) : nullptr;
    // The value is copied out because the pointer leads into `defaults`, which is destroyed on
    // return.
    return value ? std::optional<ScriptValue>(*value) : std::nullopt;
  }

  TempDir temp_;
};

/// What one run of a command-line tool gave.
struct ToolRun {
  // Stays -1 until the tool has been waited for, so it cannot be mistaken for a successful exit.
  int exit = -1;
  std::string out;
  std::string err;
};

/// Runs `program` with `arguments` and `environment` to its end (10 s at most).
ToolRun runTool(const char* program, const std::vector<std::string>& arguments,
                const session::Child::Environment& environment) {
  session::Child tool;
  // The program's own name comes first, as argv[0], followed by the caller's arguments.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string error;
  ToolRun run;
  EXPECT_TRUE(tool.start(argv, environment, error)) << error;
  run.exit = tool.wait(std::chrono::seconds(10));
  run.out = tool.out();
  run.err = tool.err();
  return run;
}

// Names the instances of a parameterised suite after the case's own name field. GoogleTest accepts
// letters, digits and underscores there and wants the names to be unique within a suite.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& testCase) {
  return testCase.param.name;
}

// An integer saved as an integer, not as a real or a text.
bool isInteger(const std::optional<ScriptValue>& value, int64_t expected) {
  // Checks the stored type as well as the number: for an expected 1, a real 1.0 and a boolean true
  // both fail. An absent value fails too, so callers need no check of their own before it.
  return value && value->numberIf() && !value->numberIf()->isReal() && !value->numberIf()->isBoolean() &&
         value->numberIf()->toInt64() == expected;
}

// The script takes a different path on each launch. On the first, GetV finds nothing, so it stores
// 41, asks for the save and quits without logging. On the second it finds the saved 41 and logs
// it.
TEST_F(QuilletExecutableTest, StoreSavedWithSavedictComesBackAtTheNextLaunch) {
  const std::string bundle = makeUtility("store", R"(
function doRun(activeApp, host)
  local count = quillet.send("Dict", "GetV", {"prefs", "count"})
  if count == quillet.missing then
    quillet.send("Dict", "SetV", {"prefs", "count", 41})
    return { savedict = 1, quit = 1 }
  end
  quillet.send("Debu", "gLog", "count=" .. count)
  return { quit = 1 }
end
)");

  const std::string first = runToEnd({bundle});
  // No "count=" line shows that the store was empty at the first launch, so the 41 seen later can
  // only come from the saved file.
  EXPECT_EQ(first.find("count="), std::string::npos) << first;
  ASSERT_TRUE(fs::exists(defaultsFile("org.quillet.test.store"))) << first;
  EXPECT_TRUE(isInteger(savedVariable("org.quillet.test.store", "prefs", "count"), 41));

  const std::string second = runToEnd({bundle});
  EXPECT_NE(second.find("count=41"), std::string::npos) << second;
}

TEST_F(QuilletExecutableTest, AMissingScriptIsOneLogLineNamingTheFileLookedFor) {
  const std::string bundle = makeUtility("missing", "function doRun() end\n");
  // The script is taken away and a main.lua is put beside its place, to show that the host looks
  // for main.scpt and does not fall back on another name.
  ASSERT_TRUE(fs::remove(scriptPath(bundle)));
  writeFile(scriptPath(bundle, "main.lua"), "function doRun() end\n");

  auto child = start({bundle});
  const std::string expected = "No script to run: " + scriptPath(bundle) + " does not exist";
  ASSERT_TRUE(child->waitForOutput(expected, kTimeout)) << child->output();
  // The host stays up without a script, so the test has to end it.
  child->sendSignal(SIGTERM);
  EXPECT_EQ(describe(child->waitForExit(kTimeout)), "exit 0") << child->output();
  // Counted after the exit, over the whole output, so a second complaint about the script during
  // termination would be caught as well.
  int mentions = 0;
  for (const std::string& line : child->outputLines()) {
    mentions += line.find("main.scpt") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(mentions, 1) << child->output();
}

TEST_F(QuilletExecutableTest, ImagesFromAServerThatNeverAnswersHoldUpNeitherTheHostNorItsTermination) {
  // Listening but never accepting: the requests wait for replies that never come.
  int port = 0;
  // The kernel completes connections for a listening socket even when nobody calls accept(), so
  // the client connects, sends its request and then waits for a reply.
  int silent = listenOnLoopback(port);
  ASSERT_GE(silent, 0);
  const std::string server = "http://127.0.0.1:" + std::to_string(port);
  NoProxyEnvironment noProxy;
  const std::string bundle = makeUtility("slowimages", R"(
function doRun()
  return { menubaritemtitle = "T", menubaritemimage = ")" + server +
                                                           R"(/a.png",
           menuitemlist = { "A", "---image )" + server + R"(/b.png", "B", "---image )" +
                                                           server + R"(/c.png" },
           doaftersec = { handler = "Shown", sec = 0.01 } }
end
function doAfterSecShown()
  quillet.send("Debu", "gLog", "shown")
end
)");
  auto child = start({bundle});
  // Each image would take the fetch's whole time limit (20 s) if the host waited for it.
  ASSERT_TRUE(child->waitForOutput("shown", 10)) << child->output();
  // The image requests are still unanswered at this point. The 10 s allowed for the exit is again
  // shorter than the fetch limit, so a termination that waited for them would fail here.
  child->sendSignal(SIGTERM);
  EXPECT_EQ(describe(child->waitForExit(10)), "exit 0") << child->output();
  // Closed after the host has ended: closing the listener earlier would reset the waiting
  // connections and let the fetches finish with an error, which is not the case under test.
  close(silent);
}

TEST_F(QuilletExecutableTest, TheHeadlessHostMapsNoDesktopLibraryAndLibcurlOnlyWithTheFirstRemoteImage) {
  int port = 0;
  int silent = listenOnLoopback(port);
  ASSERT_GE(silent, 0);
  NoProxyEnvironment noProxy;
  const std::string bundle = makeUtility("lean", R"(
function doRun()
  quillet.send("Debu", "gLog", "started")
  return { menubaritemtitle = "T", doaftersec = { handler = "Image", sec = 0.5 } }
end
function doAfterSecImage()
  quillet.send("Debu", "gLog", "fetching")
  return { menubaritemimage = "http://127.0.0.1:)" + std::to_string(port) +
                                                     R"(/a.png" }
end
)");
  // Built directly instead of through start(), because the backend has to be forced to headless
  // here whatever the surroundings offer.
  ChildProcess child(QUILLET_EXECUTABLE, {bundle},
                     {{"XDG_CONFIG_HOME", configHome()},
                      {"XDG_RUNTIME_DIR", runtimeFolder()},
                      {"HOME", temp_.path() + "/home"},
                      {"DBUS_SESSION_BUS_ADDRESS", ""},
                      {"QUILLET_BACKEND", "headless"}});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitForOutput("started", kTimeout)) << child.output();
  // The mapped files are read while the script waits out its 0.5 s timer, after "started" and
  // before the handler that asks for the remote image. Taken later, the list could already hold
  // libcurl.
  const std::string atStart = mappedFiles(child.pid());
  for (const char* library : {"libgtk-3", "libgdk-3", "libX11", "libdbusmenu", "quillet_desktop", "libcurl",
                              "quillet_curl", "libssl", "libgnutls"}) {
    EXPECT_EQ(atStart.find(library), std::string::npos) << library << " mapped at start:\n" << atStart;
  }
  ASSERT_TRUE(child.waitForOutput("fetching", kTimeout)) << child.output();
  std::string afterFetch;
  // "fetching" is logged before the handler returns the image address, so the library is mapped
  // some time after that line. The loop looks again every 50 ms, at most 100 times, which gives it
  // about 5 s.
  for (int i = 0; i < 100 && afterFetch.find("libcurl") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    afterFetch = mappedFiles(child.pid());
  }
  EXPECT_NE(afterFetch.find("/lib/quillet/quillet_curl.so"), std::string::npos) << afterFetch;
  // A separate check from the one before: the path of quillet_curl.so does not contain the text
  // "libcurl", so this one needs the library itself to be mapped.
  EXPECT_NE(afterFetch.find("libcurl"), std::string::npos) << afterFetch;
  child.sendSignal(SIGTERM);
  EXPECT_EQ(describe(child.waitForExit(10)), "exit 0") << child.output();
  close(silent);
}

// The script waits for the test; the test replaces main.scpt and then asks the
// host to terminate. The old script holds a top-level value, so writing its
// instance back would change the file.
struct ReplacedScriptCase {
  // Doubles as the test's name through caseName, and is what PrintTo shows.
  const char* name;
  const char* runResult;       // what the old script's "run" handler returns
  const char* newScript;       // written over main.scpt during the run
  const char* quitHandlerLog;  // logged at termination, or empty when "quit" is not dispatched
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct. It has to stay in the namespace of the type.
void PrintTo(const ReplacedScriptCase& c, std::ostream* out) { *out << c.name; }

class ReplacedScriptTest : public QuilletExecutableTest, public ::testing::WithParamInterface<ReplacedScriptCase> {};

// The order matters: wait for "ready" so that the old script is loaded and running, replace the
// file, then ask for termination. At the end the file must equal the new text exactly, without the
// old script's clicks = 7 added to it.
TEST_P(ReplacedScriptTest, ScriptReplacedDuringTheRunKeepsItsNewContents) {
  const ReplacedScriptCase& c = GetParam();
  // The first literal is made a std::string because two character pointers cannot be added; the
  // case's return value then becomes part of the Lua source.
  const std::string bundle = makeUtility("replaced", std::string(R"(
clicks = 7
function doRun(activeApp, host)
  quillet.send("Debu", "gLog", "ready")
  return )") + c.runResult + R"(
end
function doQuit(activeApp, host)
  quillet.send("Debu", "gLog", "old script quits")
end
)");
  auto child = start({bundle});
  ASSERT_TRUE(child->waitForOutput("ready", kTimeout)) << child->output();

  writeFile(scriptPath(bundle), c.newScript);
  child->sendSignal(SIGTERM);
  const auto status = child->waitForExit(kTimeout);

  EXPECT_EQ(describe(status), "exit 0") << child->output();
  EXPECT_EQ(readFile(scriptPath(bundle)), c.newScript);
  // The old doQuit must stay silent in both cases: in one the new handler takes its place, in the
  // other "quit" is not dispatched.
  EXPECT_EQ(child->output().find("old script quits"), std::string::npos) << child->output();
  // The case without a quit handler line passes an empty text, and searching for that would
  // succeed in any output.
  if (*c.quitHandlerLog) {
    EXPECT_NE(child->output().find(c.quitHandlerLog), std::string::npos) << child->output();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Termination, ReplacedScriptTest,
    ::testing::Values(
        // The "quit" event loads the new file and runs the new handler; the
        // new script has no top-level values to add to the file.
        ReplacedScriptCase{
            "QuitEventRunsTheNewScript", "nil",
            "-- replaced\nfunction doQuit() quillet.send(\"Debu\", \"gLog\", \"new script quits\") end\n",
            "new script quits"},
        // With "quit" filtered out nothing reloads the file: only the check
        // for a change on disk keeps the old instance from being written.
        ReplacedScriptCase{"QuitEventFilteredOut", "{ eventlist = {\"run\"} }", "-- replaced\nclicks = 1\n", ""}),
    caseName<ReplacedScriptCase>);

// Runs the same bundle twice to show that script values carry over. The file starts with counter =
// 0; launch 1 raises it to 1 and has it written into the script, launch 2 starts from that 1 and
// reaches 2. The store is checked beside it and must hold the same number as an integer.
TEST_F(QuilletExecutableTest, InterruptSavesTheStoreAndTheScriptValues) {
  const std::string original = R"(
counter = 0
function doRun(activeApp, host)
  counter = counter + 1
  quillet.send("Dict", "SetV", {"prefs", "counter", counter})
  return { savedict = 1, doaftersec = { handler = "Ready", sec = 0.01 } }
end
function doAfterSecReady() quillet.send("Debu", "gLog", "counter=" .. counter) end
)";
  const std::string bundle = makeUtility("interrupt", original);
  // The signal comes once "run" has returned: a signal during a handler
  // stops that handler at once, its result unapplied.

  for (int launch = 1; launch <= 2; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    const std::string line = "counter=" + std::to_string(launch);
    auto child = start({bundle});
    // This line comes from the timer handler, which can run only after the result of "run", with
    // its savedict and doaftersec, has been applied. From here on the signal finds no handler
    // whose result could be lost.
    ASSERT_TRUE(child->waitForOutput(line, kTimeout)) << child->output();
    child->sendSignal(SIGINT);
    const auto status = child->waitForExit(kTimeout);

    EXPECT_EQ(describe(status), "exit 0") << child->output();
    EXPECT_TRUE(isInteger(savedVariable("org.quillet.test.interrupt", "prefs", "counter"), launch)) << child->output();
    const std::string written = readFile(scriptPath(bundle));
    // The saved values must come after the author's text, which stays byte for byte the start of
    // the file on both launches.
    EXPECT_EQ(written.substr(0, original.size()), original);
    // The original holds "counter = 0" and "counter = counter + 1" but neither "counter = 1" nor
    // "counter = 2", so a match means the value was written by the host.
    EXPECT_NE(written.find("counter = " + std::to_string(launch)), std::string::npos) << written;
  }
}

// A handler that never returns is ended by the termination signal; the
// termination sequence then runs as usual.
struct RunawayTerminationCase {
  const char* name;
  const char* quitTail;  // the end of the "quit" handler
  // The first is sent while "run" loops. With more than one, the last is sent while "quit" loops;
  // the test uses just the front and the back of the list.
  std::vector<int> signals;
};

void PrintTo(const RunawayTerminationCase& c, std::ostream* out) { *out << c.name; }

class RunawayTerminationTest : public QuilletExecutableTest,
                               public ::testing::WithParamInterface<RunawayTerminationCase> {};

// Follows one number through the sequence. "run" sets counter and the stored value to 41 and
// loops; the signal stops it; "quit" raises counter to 42. The store must then hold 41 and the
// script file 42, which shows that changes made before a handler was stopped are kept and that
// "quit" still runs after it.
TEST_P(RunawayTerminationTest, SignalEndsTheRunningHandlerAndTheScriptAndStoreAreSaved) {
  const RunawayTerminationCase& c = GetParam();
  // savedict is returned from doInit because "run" never returns, so a request made in its result
  // would not be applied.
  const std::string bundle = makeUtility("runaway", std::string(R"(
counter = 0
function doInit()
  return { savedict = 1 }
end
function doRun()
  counter = 41
  quillet.send("Dict", "SetV", {"prefs", "counter", 41})
  quillet.send("Debu", "gLog", "run loops")
  while true do end
end
function doQuit()
  counter = counter + 1
  quillet.send("Debu", "gLog", "quit ran")
  )") + c.quitTail + R"(
end
)");
  auto child = start({bundle});
  ASSERT_TRUE(child->waitForOutput("run loops", kTimeout)) << child->output();
  child->sendSignal(c.signals.front());
  // The second signal waits for "quit loops", which proves that the quit handler has been entered.
  // Sent sooner, it could arrive while "run" is still being stopped and leave the looping quit
  // without a signal to end it.
  if (c.signals.size() > 1) {
    ASSERT_TRUE(child->waitForOutput("quit loops", kTimeout)) << child->output();
    child->sendSignal(c.signals.back());
  }
  const auto status = child->waitForExit(kTimeout);

  EXPECT_EQ(describe(status), "exit 0") << child->output();
  EXPECT_NE(child->output().find("handler stopped: the application is terminating"), std::string::npos)
      << child->output();
  EXPECT_NE(child->output().find("quit ran"), std::string::npos) << child->output();
  EXPECT_TRUE(isInteger(savedVariable("org.quillet.test.runaway", "prefs", "counter"), 41)) << child->output();
  const std::string written = readFile(scriptPath(bundle));
  // Holds for the looping quit as well: its counter + 1 runs before the loop that the second
  // signal ends.
  EXPECT_NE(written.find("counter = 42"), std::string::npos) << written;
}

// SIGHUP is expected to behave like SIGTERM and SIGINT. By default each of the three would kill
// the process, and the status would then not be "exit 0".
INSTANTIATE_TEST_SUITE_P(Signals, RunawayTerminationTest,
                         ::testing::Values(RunawayTerminationCase{"TerminateDuringRun", "", {SIGTERM}},
                                           RunawayTerminationCase{"InterruptDuringRun", "", {SIGINT}},
                                           RunawayTerminationCase{"HangUpDuringRun", "", {SIGHUP}},
                                           // A quit handler that loops too is ended by the next signal.
                                           RunawayTerminationCase{
                                               "SecondSignalEndsALoopingQuit",
                                               "quillet.send(\"Debu\", \"gLog\", \"quit loops\") while true do end",
                                               {SIGTERM, SIGTERM}}),
                         caseName<RunawayTerminationCase>);

TEST_F(QuilletExecutableTest, InfoPlistKeySetsTheHandlerTimeLimit) {
  const std::string bundle = makeUtility("timed", R"(
function doRun()
  while true do end
end
)",
                                         infoPlist("<dict><key>CFBundleIdentifier</key><string>org.quillet.test.timed"
                                                   "</string><key>QuilletHandlerTimeLimit</key><real>0.5</real>"
                                                   "</dict>"));
  auto child = start({bundle});
  ASSERT_TRUE(child->waitForOutput("Hanlder 'dorun' : main.scpt:3: handler ran longer than 0.5 s", kTimeout))
      << child->output();
  // Running over the limit ends the handler and not the host, which is still there to take the
  // signal and exit with 0.
  child->sendSignal(SIGTERM);
  EXPECT_EQ(describe(child->waitForExit(kTimeout)), "exit 0") << child->output();
}

// No signal is sent here: the host has to end by itself 0.3 s after "run", and the line from
// doQuit shows that the timer goes through the quit handler instead of leaving the process
// directly.
TEST_F(QuilletExecutableTest, QuitAfterSecEndsTheProcessThroughTheTerminationSequence) {
  const std::string bundle = makeUtility("timer", R"(
function doRun(activeApp, host)
  return { quitaftersec = 0.3 }
end
function doQuit(activeApp, host)
  quillet.send("Debu", "gLog", "quit handler ran")
end
)");
  const std::string output = runToEnd({bundle});
  EXPECT_NE(output.find("quit handler ran"), std::string::npos) << output;
}

TEST_F(QuilletExecutableTest, DamagedDefaultsAreMovedAsideAndTheRunGoesOn) {
  const std::string domain = "org.quillet.test.damaged";
  const std::string damaged = "<plist><dict><key>Dict</key>";
  // Written before the first start, so the host meets a file that breaks off in the middle of a
  // dictionary.
  writeFile(defaultsFile(domain), damaged);
  const std::string bundle = makeUtility("damaged", R"(
function doRun(activeApp, host)
  local before = quillet.send("Dict", "GetV", {"prefs", "count", "unset"})
  quillet.send("Debu", "gLog", "running, count " .. tostring(before))
  quillet.send("Dict", "SetV", {"prefs", "count", 3})
  return { savedict = 1, quit = 1 }
end
)");

  const std::string output = runToEnd({bundle});

  EXPECT_NE(output.find("damaged"), std::string::npos) << output;
  // "unset" is the third item given to GetV, its answer for a variable that is not there. Seeing
  // it means the run went on with an empty store.
  EXPECT_NE(output.find("running, count unset"), std::string::npos) << output;
  // Collects the files whose name begins with the domain's file name but goes on after it. The
  // file saved at the end of this run carries the plain name and is left out, so one entry
  // remains: the damaged file, with its contents unchanged.
  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(defaultsFolder())) {
    const std::string name = entry.path().filename().string();
    if (name != domain + ".plist" && name.starts_with(domain + ".plist")) {
      aside.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(aside.size(), 1U) << output;
  EXPECT_EQ(readFile(aside[0]), damaged);
  EXPECT_TRUE(isInteger(savedVariable(domain, "prefs", "count"), 3));
}

TEST_F(QuilletExecutableTest, ADefaultsFileThatCannotBeReadWholeIsMovedAsideAtOnce) {
  // A FIFO nobody writes would hold the start for good, a link to a device
  // without end would read until memory runs out.
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string domain = std::string("org.quillet.test.") + c.name;
    // The host has not run yet, so the folder in which the FIFO or the link is made has to be
    // created here.
    fs::create_directories(defaultsFolder());
    c.make(defaultsFile(domain));
    const std::string bundle = makeUtility(c.name, R"(
function doRun(activeApp, host)
  quillet.send("Debu", "gLog", "running, count " .. tostring(quillet.send("Dict", "GetV", {"prefs", "count", "unset"})))
  quillet.send("Dict", "SetV", {"prefs", "count", 3})
  return { savedict = 1, quit = 1 }
end
)");
    const std::string output = runToEnd({bundle});
    // The text stops at ".unreadable-" because what follows it in the file name is not fixed by
    // this test.
    EXPECT_NE(output.find("not a regular file; moved them to " + defaultsFile(domain) + ".unreadable-"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("running, count unset"), std::string::npos) << output;
    // A value read back from the usual path shows that a regular file now stands where the FIFO or
    // the link was.
    EXPECT_TRUE(isInteger(savedVariable(domain, "prefs", "count"), 3));
  }
}

// Checks which leftovers count as the host's own. A stale name is a dot, the file's name, a dot
// and six characters, as in ".main.scpt.k9Xw2Q". Of the names to be kept, ".main.scpt.notes" has
// five characters at the end and ".other.plist.Ab12Cd" belongs to another domain, so a looser
// match would delete a file it must leave.
TEST_F(QuilletExecutableTest, TemporariesOfAnInterruptedWriteAreRemovedAtTheStart) {
  const std::string bundle = makeUtility("stale", "function doRun() return { quit = 1 } end\n");
  const std::string scripts = fs::path(scriptPath(bundle)).parent_path().string();
  const std::string domain = "org.quillet.test.stale";
  fs::create_directories(defaultsFolder());
  const std::vector<std::string> stale{scripts + "/.main.scpt.k9Xw2Q",
                                       defaultsFolder() + "/." + domain + ".plist.Ab12Cd"};
  const std::vector<std::string> kept{scripts + "/.main.scpt.notes", defaultsFolder() + "/.other.plist.Ab12Cd"};
  for (const std::string& file : stale) {
    writeFile(file, "half written");
  }
  for (const std::string& file : kept) {
    writeFile(file, "kept");
  }
  runToEnd({bundle});
  for (const std::string& file : stale) {
    EXPECT_FALSE(fs::exists(file)) << file;
  }
  for (const std::string& file : kept) {
    EXPECT_EQ(readFile(file), "kept") << file;
  }
}

// The raw string hands the escapes to Lua, which turns them into real bytes: a line feed, a
// carriage return, 27 (escape), 7 (bell) and 0xFF. The log must show these as \n, \r, \e, \x07 and
// \xff, so one call to gLog cannot produce a second line.
TEST_F(QuilletExecutableTest, ALogLineIsOneLineWhateverTheScriptWrites) {
  const std::string bundle = makeUtility("lines", R"(
function doRun()
  quillet.send("Debu", "gLog", "one\ntwo\r\27[31mred\7 \xff")
  return { quit = 1 }
end
)");
  const std::string output = runToEnd({bundle});
  EXPECT_NE(output.find("lines: one\\ntwo\\r\\e[31mred\\x07 \\xff\n"), std::string::npos) << output;
  // A raw escape byte would let a script control the terminal that shows the log, so none may be
  // left in the output.
  EXPECT_EQ(output.find('\x1B'), std::string::npos) << output;
}

// A bundle without a usable identifier keeps its defaults under its file name.
struct DomainCase {
  const char* name;
  // std::nullopt means that the bundle has no Info.plist, as opposed to one that lacks a usable
  // identifier.
  std::optional<std::string> info;
};

void PrintTo(const DomainCase& c, std::ostream* out) { *out << c.name; }

class DefaultsDomainTest : public QuilletExecutableTest, public ::testing::WithParamInterface<DomainCase> {};

// The last case shows why an identifier has to be checked before it names a file. Defaults live in
// config/quillet under the temporary folder, so "../../escape" with ".plist" added would climb two
// levels and land at escape.plist directly in the temporary folder. The host must use "Plain.app"
// in its place.
TEST_P(DefaultsDomainTest, BundleWithoutUsableIdentifierUsesItsFileName) {
  const std::string bundle = makeUtility("Plain", R"(
function doRun(activeApp, host)
  quillet.send("Dict", "SetV", {"prefs", "seen", 1})
  return { savedict = 1, quit = 1 }
end
)",
                                         GetParam().info);
  auto child = start({bundle});
  const auto status = child->waitForExit(kTimeout);

  EXPECT_EQ(describe(status), "exit 0") << child->output();
  EXPECT_TRUE(isInteger(savedVariable("Plain.app", "prefs", "seen"), 1)) << child->output();
  // One clear line says which domain is used instead.
  std::vector<std::string> lines;
  for (const std::string& line : child->outputLines()) {
    if (line.find("domain \"Plain.app\"") != std::string::npos) {
      lines.push_back(line);
    }
  }
  // Exactly one: none would leave the user without a hint, and a repeated line would clutter the
  // log.
  EXPECT_EQ(lines.size(), 1U) << child->output();
  // Nothing was written outside the defaults folder.
  EXPECT_FALSE(fs::exists(temp_.path() + "/escape.plist"));
  // Counts the entries of the defaults folder. The one expected is Plain.app.plist, so no second
  // file was made under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(defaultsFolder()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Domains, DefaultsDomainTest,
    ::testing::Values(DomainCase{"NoInfoPlist", std::nullopt},
                      DomainCase{"NoIdentifier",
                                 infoPlist("<dict><key>CFBundleName</key><string>Plain</string></dict>")},
                      DomainCase{"IdentifierLeadingOutOfTheFolder", infoWithIdentifier("../../escape")}),
    caseName<DomainCase>);

TEST_F(QuilletExecutableTest, ProgramInsideABundleRunsThatBundleWithoutArguments) {
  const std::string bundle = makeUtility("Inner", R"(
function doRun(activeApp, host)
  quillet.send("Debu", "gLog", "ran from the enclosing bundle")
  return { quit = 1 }
end
)");
  const std::string program = bundle + "/Contents/MacOS/quillet";
  // Copied to Contents/MacOS of the bundle, so that the location of the program itself leads to
  // the bundle it should run.
  fs::copy_file(QUILLET_EXECUTABLE, program);

  // An empty argument list. The same start with the program outside a bundle is the NoArgument
  // case of BadInvocationTest, which ends with the usage line and status 2.
  auto child = start({}, program);
  const auto status = child->waitForExit(kTimeout);

  EXPECT_EQ(describe(status), "exit 0") << child->output();
  EXPECT_NE(child->output().find("ran from the enclosing bundle"), std::string::npos) << child->output();
}

TEST_F(QuilletExecutableTest, WithoutABusTheFirstStartsItemsOpenAfterItsRunHandler) {
  const std::string bundle = makeUtility("opener", R"(
function doRun(activeApp, host) quillet.send("Debu", "gLog", "ran") end
function doOpenFile(paths, activeApp, host)
  quillet.send("Debu", "gLog", "files " .. #paths)
  return { quit = 1 }
end
)");
  // "run" does not quit in this script, only doOpenFile does. If no open were dispatched, the host
  // would keep running and runToEnd would report the timeout.
  const std::string output = runToEnd({bundle, temp_.path() + "/gone.txt", "opener://page?x=1"});

  // A URL of a scheme the bundle does not declare is dropped with a line; a
  // path that is gone leaves the open with an empty list.
  EXPECT_NE(output.find("Opening \"opener://page?x=1\": this utility declares no URL scheme \"opener\"; ignored"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("files 0"), std::string::npos) << output;
  // Compares positions in the log: "ran" must stand before "files 0", as items are opened after
  // the run handler.
  EXPECT_LT(output.find("ran"), output.find("files 0")) << output;
}

// Invocations that cannot start: one line on stderr, status 2, and the host
// never ran (no defaults folder was made).
struct BadInvocation {
  // Used as the test's name, so it has to differ from the other cases in the list.
  const char* name;
  /// Prepares the temporary folder and answers the arguments.
  std::vector<std::string> (*prepare)(const std::string& folder);
  const char* expected;  // a text the one line holds
};

void PrintTo(const BadInvocation& c, std::ostream* out) { *out << c.name; }

class BadInvocationTest : public QuilletExecutableTest, public ::testing::WithParamInterface<BadInvocation> {};

// Checks the whole contract of a refused start: the status, a single line ended by a line break,
// and no trace on disk.
TEST_P(BadInvocationTest, FailsWithOneLineAndStatus2) {
  const BadInvocation& c = GetParam();
  auto child = start(c.prepare(temp_.path()));
  const auto status = child->waitForExit(kTimeout);

  EXPECT_EQ(describe(status), "exit 2") << child->output();
  const std::vector<std::string> lines = child->outputLines();
  // ASSERT, because the next checks read lines[0] and the last character of the output, which need
  // at least one line.
  ASSERT_EQ(lines.size(), 1U) << child->output();
  EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
  EXPECT_EQ(child->output().back(), '\n');
  // start() names this folder in the environment without creating it, so it would exist only if
  // the host had gone far enough to make it.
  EXPECT_FALSE(fs::exists(configHome()));
}

// The preparing functions are plain function pointers, so the lambdas cannot capture anything and
// get the temporary folder as an argument. The last two plist cases differ in kind: one file
// breaks off, the other is a valid property list with an array at its top.
INSTANTIATE_TEST_SUITE_P(
    Invocations, BadInvocationTest,
    ::testing::Values(BadInvocation{"MissingBundle",
                                    [](const std::string& folder) {
                                      return std::vector<std::string>{folder + "/Nope.app"};
                                    },
                                    "Nope.app: no such bundle"},
                      BadInvocation{"FileInsteadOfFolder",
                                    [](const std::string& folder) {
                                      writeFile(folder + "/File.app", "not a folder");
                                      return std::vector<std::string>{folder + "/File.app"};
                                    },
                                    "File.app: not a folder"},
                      BadInvocation{"FolderWithoutContents",
                                    [](const std::string& folder) {
                                      fs::create_directories(folder + "/Empty.app");
                                      return std::vector<std::string>{folder + "/Empty.app"};
                                    },
                                    "Empty.app: no Contents folder"},
                      BadInvocation{"DamagedInfoPlist",
                                    [](const std::string& folder) {
                                      const std::string bundle = makeBundle(folder, "Broken");
                                      writeFile(bundle + "/Contents/Info.plist", "<plist><dict><key>CFBundle");
                                      return std::vector<std::string>{bundle};
                                    },
                                    "Broken.app: Contents/Info.plist is not a property-list dictionary"},
                      BadInvocation{"InfoPlistThatIsNotADictionary",
                                    [](const std::string& folder) {
                                      const std::string bundle = makeBundle(folder, "Listed");
                                      writeFile(bundle + "/Contents/Info.plist",
                                                infoPlist("<array><string>x</string></array>"));
                                      return std::vector<std::string>{bundle};
                                    },
                                    "Listed.app: Contents/Info.plist is not a property-list dictionary"},
                      BadInvocation{"NoArgument", [](const std::string&) { return std::vector<std::string>{}; },
                                    "usage: quillet BUNDLE"}),
    caseName<BadInvocation>);

// --- One running copy per bundle

constexpr const char* kWaitingScript = R"(
function doRun() quillet.send("Debu", "gLog", "started") end
function doReopen() quillet.send("Debu", "gLog", "reopened") end
)";

/// How the copy that runs a bundle ends before the bundle is started again.
struct FirstCopyEndCase {
  const char* name;
  int signalNumber;
  // The text that describe() gives for this ending: "exit 0" for a host that terminated in order,
  // "signal 9" for one that was killed.
  const char* exit;
};

void PrintTo(const FirstCopyEndCase& c, std::ostream* out) { *out << c.name; }

class SingleCopyWithoutABusTest : public QuilletExecutableTest,
                                  public ::testing::WithParamInterface<FirstCopyEndCase> {};

// Without a bus the second start cannot pass anything on, so it reports the running process and
// ends with 1, while the first copy notices nothing. Once the first has ended, a third start must
// succeed, which shows that no claim on the bundle is left over.
TEST_P(SingleCopyWithoutABusTest, ASecondStartNamesTheRunningProcessAndEndsWithStatus1) {
  const FirstCopyEndCase& c = GetParam();
  const std::string bundle = makeUtility("single", kWaitingScript);
  auto first = start({bundle});
  ASSERT_TRUE(first->waitForOutput("started", kTimeout)) << first->output();

  auto second = start({bundle});
  EXPECT_EQ(describe(second->waitForExit(kTimeout)), "exit 1") << second->output();
  // Compared as a whole, so nothing else may be printed. The path in the message is the canonical
  // one, with links resolved, which is why the test passes its own path through fs::canonical
  // first.
  EXPECT_EQ(second->output(), "quillet: " + fs::canonical(bundle).string() + " is already running as process " +
                                  std::to_string(first->pid()) + "\n");

  // The lock goes with its holder, however it ends.
  first->sendSignal(c.signalNumber);
  EXPECT_EQ(describe(first->waitForExit(kTimeout)), c.exit) << first->output();
  EXPECT_EQ(first->output().find("reopened"), std::string::npos) << first->output();
  auto third = start({bundle});
  EXPECT_TRUE(third->waitForOutput("started", kTimeout)) << third->output();
  third->sendSignal(SIGTERM);
  EXPECT_EQ(describe(third->waitForExit(kTimeout)), "exit 0") << third->output();
}

// SIGKILL cannot be caught, so the host gets no chance to clean up. A claim that needed removing
// at exit would pass the first case and fail this one.
INSTANTIATE_TEST_SUITE_P(Ends, SingleCopyWithoutABusTest,
                         ::testing::Values(FirstCopyEndCase{"Terminated", SIGTERM, "exit 0"},
                                           FirstCopyEndCase{"Killed", SIGKILL, "signal 9"}),
                         caseName<FirstCopyEndCase>);

TEST_F(QuilletExecutableTest, WithASessionBusASecondStartReopensTheRunningCopyAndEndsWithStatus0) {
  // Declared before the child processes, so it is destroyed after them and the bus outlives the
  // copies that use it.
  session::PrivateBus bus;
  startBus(bus);
  // startBus can only return from itself; this passes a skip or a failure on to the test.
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  std::string error;
  const std::string bundle = makeUtility("handover", kWaitingScript);
  auto first = start({bundle}, QUILLET_EXECUTABLE, bus.address());
  ASSERT_TRUE(first->waitForOutput("started", kTimeout)) << first->output();

  auto second = start({bundle}, QUILLET_EXECUTABLE, bus.address());
  EXPECT_EQ(describe(second->waitForExit(kTimeout)), "exit 0") << second->output();
  // A handover is silent. The trace of it is in the first copy's log, where doReopen writes
  // "reopened".
  EXPECT_EQ(second->output(), "");
  EXPECT_TRUE(first->waitForOutput("reopened", kTimeout)) << first->output();

  // A start that reaches no bus still finds the running copy.
  auto busless = start({bundle});
  EXPECT_EQ(describe(busless->waitForExit(kTimeout)), "exit 1") << busless->output();
  // The copy that holds the bundle was started with a bus, yet a start without one still names its
  // process. Finding the running copy therefore does not depend on the bus, while handing over to
  // it does.
  EXPECT_NE(busless->output().find("process " + std::to_string(first->pid())), std::string::npos) << busless->output();

  first->sendSignal(SIGTERM);
  EXPECT_EQ(describe(first->waitForExit(kTimeout)), "exit 0") << first->output();
}

constexpr const char* kOpeningScript = R"(
function doRun() quillet.send("Debu", "gLog", "started") end
function doReopen() quillet.send("Debu", "gLog", "reopened") end
function doOpenFile(paths) quillet.send("Debu", "gLog", "files " .. table.concat(paths, "|")) end
function doOpenURL(url) quillet.send("Debu", "gLog", "url " .. url) end
)";

// Three starts of one bundle. The first opens its own items after its script has run, the other
// two pass theirs to it and end with 0. Everything is read from the first copy's log, since that
// is the process whose handlers must run.
TEST_F(QuilletExecutableTest, FilesAndURLsGivenToAnyStartOpenInTheRunningCopy) {
  session::PrivateBus bus;
  startBus(bus);
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  std::string error;
  const std::string bundle =
      makeUtility("opens", kOpeningScript,
                  infoPlist("<dict><key>CFBundleIdentifier</key><string>org.quillet.test.opens</string>"
                            "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
                            "<array><string>barstest</string></array></dict></array></dict>"));
  const std::string a = temp_.path() + "/a.txt";
  const std::string folder = temp_.path() + "/Folder";
  writeFile(a, "a");
  std::filesystem::create_directories(folder);

  // The first start's own items open once the script has run.
  auto first = start({bundle, a, "barstest:first"}, QUILLET_EXECUTABLE, bus.address());
  ASSERT_TRUE(first->waitForOutput("url barstest:first", kTimeout)) << first->output();
  ASSERT_TRUE(first->waitForOutput("files " + a, kTimeout)) << first->output();
  const size_t started = first->output().find("started");
  // The position of "started" must be the smaller one, so the URL was opened after the run
  // handler.
  EXPECT_LT(started, first->output().find("url barstest:first")) << first->output();

  // A later start hands its items to the running copy and ends: one open of
  // both paths (the folder's with "/"), a gone path dropped, no reopen.
  auto second = start({bundle, a, folder, temp_.path() + "/gone"}, QUILLET_EXECUTABLE, bus.address());
  // Status 0 means that the items were taken over, in contrast to the 1 of a start that finds a
  // running copy but has no bus.
  EXPECT_EQ(describe(second->waitForExit(kTimeout)), "exit 0") << second->output();
  EXPECT_TRUE(first->waitForOutput("files " + a + "|" + folder + "/", kTimeout)) << first->output();
  auto third = start({bundle, "barstest:hello"}, QUILLET_EXECUTABLE, bus.address());
  EXPECT_EQ(describe(third->waitForExit(kTimeout)), "exit 0") << third->output();
  EXPECT_TRUE(first->waitForOutput("url barstest:hello", kTimeout)) << first->output();
  // Items replace the reopen event: a start that brings files or URLs must not cause doReopen as
  // well.
  EXPECT_EQ(first->output().find("reopened"), std::string::npos) << first->output();

  first->sendSignal(SIGTERM);
  EXPECT_EQ(describe(first->waitForExit(kTimeout)), "exit 0") << first->output();
}

// The steps share one host and run in order, because the second and third read the value that the
// first stored. An error in the fourth step must leave the host able to serve the fifth.
TEST_F(QuilletExecutableTest, OtherProgramsOfTheUserSendTheRunningCopyCommandsWithQuilletSend) {
  session::PrivateBus bus;
  startBus(bus);
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  std::string error;
  const std::string bundle = makeUtility("remote", kWaitingScript);
  auto host = start({bundle}, QUILLET_EXECUTABLE, bus.address());
  ASSERT_TRUE(host->waitForOutput("started", kTimeout)) << host->output();

  struct Step {
    std::vector<std::string> arguments;
    // The steps expect 0 for an answered command, 1 for an error from the host and 3 when no
    // running utility has the given identifier.
    int exit;
    const char* output;  // a part of what quillet-send prints, on stdout and stderr
  };
  const Step steps[] = {
      // A value stored from outside reads back, by identifier and by path.
      {{"--json", "org.quillet.test.remote", "Dict", "SetV", R"(["d", "k", {"a": [1, 2.5, "x"]}])"}, 0, "null"},
      {{"--json", "org.quillet.test.remote", "Dict", "GetV", R"(["d", "k"])"}, 0, R"({"a":[1,2.5,"x"]})"},
      {{"--json", bundle, "Dict", "GetV", R"(["d", "k"])"}, 0, R"({"a":[1,2.5,"x"]})"},
      // The script's own error for a command nobody serves, and the host goes on.
      {{"org.quillet.test.remote", "Zzzz", "Yyyy"}, 1, "error -1708: \u00ABevent ZzzzYyyy\u00BB"},
      {{"org.quillet.test.remote", "Debu", "gLog", "still here"}, 0, ""},
      {{"org.quillet.test.absent", "Dict", "GetV", "x"}, 3, "no running utility answers"},
  };
  for (const Step& step : steps) {
    const ToolRun send =
        runTool(QUILLET_SEND_EXECUTABLE, step.arguments, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    EXPECT_EQ(send.exit, step.exit) << send.err;
    // Both streams are joined, so a step need not say which of them carries its text. An empty
    // expected text matches whatever was printed; for the gLog step the proof is the "still here"
    // line in the host's log, checked after the loop.
    EXPECT_NE((send.out + send.err).find(step.output), std::string::npos) << send.out << send.err;
  }
  EXPECT_TRUE(host->waitForOutput("still here", kTimeout)) << host->output();
  host->sendSignal(SIGTERM);
  EXPECT_EQ(describe(host->waitForExit(kTimeout)), "exit 0") << host->output();
}

constexpr const char* kServiceScript = R"(
function doRun() quillet.send("Debu", "gLog", "started") end
function doTextService(text)
  quillet.send("Debu", "gLog", "text " .. text)
  return {replacestring = string.upper(text)}
end
function doFileService(paths) quillet.send("Debu", "gLog", "files " .. table.concat(paths, "|")) end
)";

// Sends requests to one running host, so their order counts: the "ABC" printed for the file
// request is the replacement set by the text request before it, since doFileService returns none
// of its own.
TEST_F(QuilletExecutableTest, QuilletServiceHandsTheRunningCopyARequestAndPrintsItsReplacement) {
  session::PrivateBus bus;
  startBus(bus);
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  std::string error;
  const std::string bundle =
      makeUtility("service", kServiceScript,
                  infoPlist("<dict><key>CFBundleIdentifier</key><string>org.quillet.test.service</string>"
                            "<key>NSServices</key><array><dict><key>NSMenuItem</key><dict><key>default</key>"
                            "<string>Upper Case</string></dict><key>NSMessage</key><string>doService</string>"
                            "<key>NSSendTypes</key><array><string>NSStringPboardType</string></array>"
                            "</dict></array></dict>"));
  const std::string a = temp_.path() + "/a.txt";
  const std::string folder = temp_.path() + "/Folder";
  writeFile(a, "a");
  std::filesystem::create_directories(folder);
  auto host = start({bundle}, QUILLET_EXECUTABLE, bus.address());
  ASSERT_TRUE(host->waitForOutput("started", kTimeout)) << host->output();

  struct Step {
    std::vector<std::string> arguments;
    int exit;
    std::string output;  // a part of what quillet-service prints, on stdout and stderr
  };
  const std::string id = "org.quillet.test.service";
  // Statuses as expected here: 0 for a request carried out, 1 for one the utility refuses, 2 for a
  // wrong command line and 3 when no utility answers. A utility can be named by its identifier or
  // by its path, as in the second step.
  const Step steps[] = {
      {{id, "--text", "hello"}, 0, "HELLO\n"},
      {{"--service", "Upper Case", bundle, "--text", "abc"}, 0, "ABC\n"},
      // The replacement stays set: a file request answers the last one.
      {{id, "--files", a, folder, temp_.path() + "/gone"}, 0, "ABC\n"},
      {{"--service", "Lower Case", id, "--text", "x"}, 1, "refused: this utility offers no service \"Lower Case\""},
      {{id, "--fast"}, 2, "unknown option --fast"},
      {{"org.quillet.test.absent", "--text", "x"}, 3, "no running utility answers"},
  };
  for (const Step& step : steps) {
    const ToolRun tool =
        runTool(QUILLET_SERVICE_EXECUTABLE, step.arguments, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    EXPECT_EQ(tool.exit, step.exit) << tool.err;
    EXPECT_NE((tool.out + tool.err).find(step.output), std::string::npos) << tool.out << tool.err;
  }
  EXPECT_TRUE(host->waitForOutput("text hello", kTimeout)) << host->output();
  // The line break at the end belongs to the check. It shows that the list stops after the folder
  // and that the missing path was dropped rather than passed on as a third entry.
  EXPECT_TRUE(host->waitForOutput("files " + a + "|" + folder + "/\n", kTimeout)) << host->output();
  host->sendSignal(SIGTERM);
  EXPECT_EQ(describe(host->waitForExit(kTimeout)), "exit 0") << host->output();
}

// What `gio mime TYPE` names as the default handler, with the test's folders.
std::string defaultHandler(const std::string& home, const std::string& configHome, const std::string& type) {
  // Takes the text between the first ": " and the end of the first line. With the colon at 20 and
  // the line break at 35, substr starts at 22 and takes 35 - 20 - 2 = 13 characters, the length of
  // "other.desktop". Output that does not begin with "Default application" gives an empty string,
  // which fails the caller's comparison.
  session::Child gio;
  std::string error;
  EXPECT_TRUE(gio.start({"gio", "mime", type},
                        {{"HOME", home}, {"XDG_CONFIG_HOME", configHome}, {"XDG_DATA_HOME", home + "/.local/share"}},
                        error))
      << error;
  gio.wait(std::chrono::seconds(10));
  const std::string out = gio.out();
  const size_t colon = out.find(": ");
  const size_t end = out.find('\n');
  return out.starts_with("Default application") && colon != std::string::npos
             ? out.substr(colon + 2, end == std::string::npos ? std::string::npos : end - colon - 2)
             : std::string();
}

TEST_F(QuilletExecutableTest, TheDesktopEntryIsWrittenOnceAndClaimsOnlyUnclaimedSchemes) {
  // Both tools are needed: gio answers which program is the default, and update-desktop-database
  // comes with the desktop's handling of MIME types.
  if (!session::haveProgram("gio") || !session::haveProgram("update-desktop-database")) {
    GTEST_SKIP() << "gio or update-desktop-database is not installed";
  }
  const std::string home = temp_.path() + "/home";
  const std::string applications = home + "/.local/share/applications";
  std::filesystem::create_directories(applications);
  // Another program handles "claimed:", and is its default.
  writeFile(applications + "/other.desktop",
            "[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\nMimeType=x-scheme-handler/claimed;\n");
  std::filesystem::create_directories(configHome());
  writeFile(configHome() + "/mimeapps.list", "[Default Applications]\nx-scheme-handler/claimed=other.desktop\n");
  // The dictionary is left open on purpose. The first use closes it at once; the last part of the
  // test adds QuilletDesktopIntegration before closing it.
  const std::string info =
      "<dict><key>CFBundleIdentifier</key><string>org.quillet.test.entry</string>"
      "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
      "<array><string>barstest</string><string>claimed</string></array></dict></array>";
  const std::string bundle = makeUtility("entry", kWaitingScript, infoPlist(info + "</dict>"));
  // Runs the utility until `line` is on its log, then ends it; answers the log.
  const auto runUntil = [&](const std::string& line) {
    auto host = start({bundle});
    EXPECT_TRUE(host->waitForOutput(line, kTimeout)) << host->output();
    EXPECT_TRUE(host->waitForOutput("started", kTimeout)) << host->output();
    host->sendSignal(SIGTERM);
    EXPECT_EQ(describe(host->waitForExit(kTimeout)), "exit 0") << host->output();
    return host->output();
  };
  const std::string first = runUntil("now opens barstest: URLs");
  const std::string entry = applications + "/org.quillet.test.entry.desktop";
  ASSERT_TRUE(std::filesystem::exists(entry)) << first;
  // The entry lists both schemes, since the utility can open both. What differs is the default:
  // barstest had no handler and goes to the utility, while claimed stays with other.desktop.
  EXPECT_NE(readFile(entry).find("MimeType=x-scheme-handler/barstest;x-scheme-handler/claimed;\n"), std::string::npos)
      << readFile(entry);
  EXPECT_EQ(first.find("now opens claimed:"), std::string::npos) << first;
  EXPECT_EQ(defaultHandler(home, configHome(), "x-scheme-handler/barstest"), "org.quillet.test.entry.desktop");
  EXPECT_EQ(defaultHandler(home, configHome(), "x-scheme-handler/claimed"), "other.desktop");

  // A second launch finds the entry as it should be and leaves it alone.
  struct stat before {};
  ASSERT_EQ(stat(entry.c_str(), &before), 0);
  const std::string second = runUntil("started");
  struct stat after {};
  ASSERT_EQ(stat(entry.c_str(), &after), 0);
  // A file replaced by renaming a new one over it gets another inode, and one rewritten in place
  // gets another modification time. Comparing both covers either way of writing.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(second.find("now opens"), std::string::npos) << second;

  // The Info.plist key turns it off: nothing is written.
  std::filesystem::remove(entry);
  writeFile(bundle + "/Contents/Info.plist", infoPlist(info + "<key>QuilletDesktopIntegration</key><false/></dict>"));
  runUntil("started");
  EXPECT_FALSE(std::filesystem::exists(entry));
}

// Follows a URL along the whole route: gio looks up the handler, runs the Exec line of the entry,
// and the quillet started that way hands the URL over the bus to the host, whose doOpenURL logs
// it.
TEST_F(QuilletExecutableTest, GioOpenOfADeclaredSchemeReachesTheRunningCopyThroughTheDesktopEntry) {
  if (!session::haveProgram("dbus-daemon") || !session::haveProgram("gio") ||
      !session::haveProgram("update-desktop-database")) {
    GTEST_SKIP() << "dbus-daemon, gio or update-desktop-database is not installed";
  }
  session::PrivateBus bus;
  std::string error;
  ASSERT_TRUE(bus.start(error)) << error;
  const std::string bundle =
      makeUtility("gioopen", kOpeningScript,
                  infoPlist("<dict><key>CFBundleIdentifier</key><string>org.quillet.test.gioopen</string>"
                            "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
                            "<array><string>barstest</string></array></dict></array></dict>"));
  auto host = start({bundle}, QUILLET_EXECUTABLE, bus.address());
  // Has to come before gio is started: until the host has written its entry and become the
  // default, gio knows no program for barstest.
  ASSERT_TRUE(host->waitForOutput("now opens barstest: URLs", kTimeout)) << host->output();

  // GLib's launcher runs the entry's Exec line: a second start, which hands
  // the URL to the running copy.
  const std::string home = temp_.path() + "/home";
  session::Child gio;
  // The folders match those that start() gave the host, or gio would not see its entry. The
  // process gio launches inherits this environment, so the bus address, the runtime folder and the
  // headless backend are meant for that second quillet.
  ASSERT_TRUE(gio.start({"gio", "open", "barstest:hello"},
                        {{"HOME", home},
                         {"XDG_CONFIG_HOME", configHome()},
                         {"XDG_DATA_HOME", home + "/.local/share"},
                         {"XDG_RUNTIME_DIR", runtimeFolder()},
                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                         {"QUILLET_BACKEND", "headless"},
                         {"DISPLAY", std::nullopt}},
                        error))
      << error;
  // gio's status covers the launch alone. That the URL arrived is shown by the host's log, checked
  // next.
  EXPECT_EQ(gio.wait(std::chrono::seconds(10)), 0) << gio.err();
  EXPECT_TRUE(host->waitForOutput("url barstest:hello", kTimeout)) << host->output();
  host->sendSignal(SIGTERM);
  EXPECT_EQ(describe(host->waitForExit(kTimeout)), "exit 0") << host->output();
}

// Checks that a reply outlives the tool that asked for it. On X11 the contents of the clipboard
// are served by the program that owns it, so they would vanish with the short-lived tool; the host
// has to be the owner.
TEST_F(QuilletExecutableTest, TheDesktopHostHoldsAServiceReplyOnTheClipboardAfterTheToolEnds) {
  if (!session::haveProgram("Xvfb")) {
    GTEST_SKIP() << "Xvfb is not installed";
  }
  session::PrivateBus bus;
  startBus(bus);
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  std::string error;
  session::PrivateDisplay display;
  ASSERT_TRUE(display.start(error)) << error;
  const std::string bundle =
      makeUtility("clipboard", kServiceScript,
                  infoPlist("<dict><key>CFBundleIdentifier</key><string>org.quillet.test.clipboard</string>"
                            "<key>NSServices</key><array><dict><key>NSMenuItem</key><dict><key>default</key>"
                            "<string>Upper Case</string></dict></dict></array></dict>"));
  // Built directly because this host needs the private display and the desktop backend, which
  // start() does not set. It is declared after the bus and the display and so is destroyed before
  // them.
  ChildProcess host(QUILLET_EXECUTABLE, {bundle},
                    {{"XDG_CONFIG_HOME", configHome()},
                     {"XDG_RUNTIME_DIR", runtimeFolder()},
                     {"HOME", temp_.path() + "/home"},
                     {"XDG_DATA_HOME", temp_.path() + "/home/.local/share"},
                     {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                     {"DISPLAY", display.name()},
                     {"QUILLET_BACKEND", "desktop"}});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForOutput("started", kTimeout)) << host.output();
  // The first tool asks and ends; the second finds nothing selected and
  // reads the clipboard, which the host holds.
  const std::vector<std::vector<std::string>> calls = {{"org.quillet.test.clipboard", "--text", "hello"},
                                                       {"org.quillet.test.clipboard", "--selection"}};
  // Both calls print HELLO, but by different routes: the first turns "hello" into capitals, the
  // second sends the clipboard's "HELLO" through the same handler, where it stays as it is.
  for (const std::vector<std::string>& arguments : calls) {
    const ToolRun tool = runTool(QUILLET_SERVICE_EXECUTABLE, arguments,
                                 {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"DISPLAY", display.name()}});
    EXPECT_EQ(tool.exit, 0) << tool.err;
    EXPECT_EQ(tool.out, "HELLO\n") << tool.err;
  }
  // Tells the two calls apart in the log. The first wrote "text hello" in small letters, so this
  // line can only come from the second, and its text from the clipboard.
  EXPECT_TRUE(host.waitForOutput("text HELLO", kTimeout)) << host.output();
  host.sendSignal(SIGTERM);
  EXPECT_EQ(describe(host.waitForExit(kTimeout)), "exit 0") << host.output();
}

}  // namespace
}  // namespace quillet::test
