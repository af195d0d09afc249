// harkwell and harkwell-post as programs, on a private session bus.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "BusFixture.h"
#include "Harkwell/HarkwellDefaults.h"
#include "HarkwellProcesses.h"

namespace quillet::harkwell {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::countEntries;

constexpr auto kPatience = 30s;  // a deadline for things that must happen, not a speed requirement

// Every entry of an output whose name line is "name: <name>".
std::vector<std::string> entriesNamed(const std::string& output, const std::string& name) {
  // Only entries closed by a separator count. Text after the last one is ignored, because the
  // program may still be writing it, so callers can poll with this while output arrives.
  std::vector<std::string> entries;
  const std::string separator = "\n\n--\n\n";
  std::size_t from = 0;
  for (std::size_t end = output.find(separator); end != std::string::npos; end = output.find(separator, from)) {
    std::string entry = output.substr(from, end + separator.size() - from);
    // The line break belongs to the match: without it, asking for "test.Sentinel1" would also
    // return the entry of "test.Sentinel10".
    if (entry.rfind("name: " + name + "\n", 0) == 0) {
      entries.push_back(std::move(entry));
    }
    from = end + separator.size();
  }
  return entries;
}

// A memory figure of process `pid` in KiB, "VmRSS" (resident now) or "VmHWM" (the most resident so far);
// 0 when it cannot be read.
std::size_t memoryKiB(pid_t pid, const std::string& field) {
  // The line has the field name, a colon, blanks, the number and a unit. Parsing starts behind the
  // colon; strtoull skips the blanks and stops at the unit.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

// What the tests that measure harkwell's memory give it: under AddressSanitizer, a small quarantine, so
// freed memory does not count as held.
std::string sanitizerOptions() {
  // Options already in the environment are kept and the quarantine size is appended after a colon:
  // "detect_leaks=1" becomes "detect_leaks=1:quarantine_size_mb=8". An unset or empty variable
  // gives the size alone, without a leading colon.
  const char* given = std::getenv("ASAN_OPTIONS");
  return (given != nullptr && *given != '\0' ? std::string(given) + ":" : std::string()) + "quarantine_size_mb=8";
}

// Runs one harkwell process per test against the fixture's bus. The usual course is to start it,
// post or emit, call sync(), and then look at what it printed; reading the output before sync()
// would race with the process. Tests with a stalled output read it through readStalled() instead,
// since it goes to a FIFO and not to the child's captured output.
class HarkwellMonitorTest : public testing::BusFixture {
 protected:
  void TearDown() override {
    if (stalledOut_ >= 0) {
      close(stalledOut_);
    }
    BusFixture::TearDown();
  }

  // XDG_CONFIG_HOME points to the folder that defaultsPath() builds on, so the programs read the
  // same plist that setDontPrintSame() writes. The bus address exists only once SetUp has started
  // the bus.
  Child::Environment environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
            {"XDG_CONFIG_HOME", config_},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  // Uses a short-lived object of its own, so a running harkwell learns of the change only through
  // the file. Any message logged while saving fails the test.
  void setDontPrintSame(bool value) {
    HarkwellDefaults defaults(defaultsPath(), [](const std::string& line) { ADD_FAILURE() << line; });
    ASSERT_TRUE(defaults.setBool(kDontPrintSameNotificationKey, value));
  }

  // Starts harkwell and waits until it says it listens.
  void startHarkwell(std::vector<std::string> arguments = {"--no-window"}) {
    // Waiting for the message on standard error matters because a signal sent before harkwell
    // listens would not reach it. A failed ASSERT in a helper like this one leaves only the
    // helper, not the test that called it.
    arguments.insert(arguments.begin(), HARKWELL_EXECUTABLE);
    std::string error;
    ASSERT_TRUE(harkwell_.start(arguments, environment(), error)) << error;
    ASSERT_TRUE(
        harkwell_.readUntil([this] { return harkwell_.err().find("listening") != std::string::npos; }, kPatience))
        << "harkwell did not start listening; stderr: " << harkwell_.err();
  }

  // Starts harkwell with its standard output a FIFO the test reads only when it calls `readStalled`.
  void startHarkwellStalled() {
    const std::string fifo = config_ + "/out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The read end has to be open before the child starts: opening a FIFO for writing blocks until
    // there is a reader. With O_NONBLOCK this open succeeds although no writer exists yet, and
    // later reads return at once when nothing is there. O_CLOEXEC keeps the read end out of the
    // child.
    stalledOut_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(stalledOut_, 0);
    Child::Environment env = environment();
    env["ASAN_OPTIONS"] = sanitizerOptions();
    std::string error;
    // The shell is needed only for the redirection. Its exec replaces it with harkwell, so the
    // child's pid is harkwell's own, which the memory figures and terminate() rely on. Both paths
    // arrive as parameters and need no quoting inside the script.
    ASSERT_TRUE(harkwell_.start({"sh", "-c", "exec \"$0\" --no-window >\"$1\"", HARKWELL_EXECUTABLE, fifo}, env, error))
        << error;
    ASSERT_TRUE(
        harkwell_.readUntil([this] { return harkwell_.err().find("listening") != std::string::npos; }, kPatience))
        << "harkwell did not start listening; stderr: " << harkwell_.err();
  }

  // Reads the stalled output until `done()` holds or `patience` has passed.
  bool readStalled(const std::function<bool()>& done, std::chrono::seconds patience = kPatience) {
    // poll waits at most 100 ms, so done() and the deadline are looked at again even if nothing
    // arrives. The inner loop empties the pipe until read returns 0 (no writer) or -1 (nothing
    // there now). The last done() lets a condition met right at the deadline still count.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    char buffer[65536];
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{stalledOut_, POLLIN, 0};
      poll(&ready, 1, 100);
      for (ssize_t count = read(stalledOut_, buffer, sizeof buffer); count > 0;
           count = read(stalledOut_, buffer, sizeof buffer)) {
        stalled_.append(buffer, static_cast<std::size_t>(count));
      }
    }
    return done();
  }

  // Waits for the poster to end with status 0, so two calls in a row send their notifications in
  // that order.
  void post(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), HARKWELL_POST_EXECUTABLE);
    Child poster;
    std::string error;
    ASSERT_TRUE(poster.start(arguments, environment(), error)) << error;
    ASSERT_EQ(poster.wait(kPatience), 0) << poster.err();
  }

  // Sends a signal from the test's own connection, then waits for the bus to have routed it.
  void emit(const char* destination, const char* path, const char* interface, const char* member, GVariant* body) {
    // A null destination broadcasts the signal. The body may be a floating GVariant, which the
    // emit call takes over, so callers do not unref it. The error text is read only if the
    // assertion fails, when error is set.
    GError* error = nullptr;
    ASSERT_TRUE(g_dbus_connection_emit_signal(connection(), destination, path, interface, member, body, &error))
        << error->message;
    roundTrip();
  }

  // Posts a last notification and waits for it: everything posted before it has been handled by then.
  void sync() {
    // Each call uses a new name, as an earlier sentinel would satisfy the wait at once, and a
    // repeated one would be suppressed as a duplicate.
    const std::string name = "test.Sentinel" + std::to_string(++sentinels_);
    post({name});
    ASSERT_TRUE(harkwell_.readUntil([&] { return !entriesNamed(harkwell_.out(), name).empty(); }, kPatience))
        << "harkwell printed:\n"
        << harkwell_.out() << "\nstderr: " << harkwell_.err();
  }

  std::vector<std::string> printed(const std::string& name) const { return entriesNamed(harkwell_.out(), name); }

  Child harkwell_;
  // Number of sync() calls so far. Tests that account for the whole output subtract it, since each
  // sentinel prints one entry.
  int sentinels_ = 0;
  // Read end of the FIFO, or -1 when the test did not stall the output; TearDown closes it before
  // the base class removes the folder that holds the FIFO.
  int stalledOut_ = -1;
  std::string stalled_;  // what was read of the stalled output
};

// "greeting=" passes plain text, which comes out quoted, while ":=" passes a typed value: 7 prints
// as a number and the list as an array in parentheses.
TEST_F(HarkwellMonitorTest, PrintsAPostedNotificationInTheEntryFormat) {
  startHarkwell();
  post({"test.Format", "--object", "obj1", "greeting=hello there", "count:=7", "items:=['a', 'b']"});
  sync();
  EXPECT_EQ(
      printed("test.Format"),
      std::vector<std::string>{"name: test.Format\nobject: obj1\nuserInfo: {\n    greeting = \"hello there\";\n"
                               "    count = 7;\n    items = (\n        \"a\",\n        \"b\"\n    );\n}\n\n--\n\n"});
  EXPECT_NE(harkwell_.err().find("listening to the session bus"), std::string::npos) << harkwell_.err();
}

TEST_F(HarkwellMonitorTest, PrintsANotificationWithoutUserInformationWithTheTextForNone) {
  startHarkwell();
  post({"test.Bare"});
  sync();
  EXPECT_EQ(printed("test.Bare"),
            std::vector<std::string>{"name: test.Bare\nobject: (null)\nuserInfo: (null)\n\n--\n\n"});
}

// The two posts differ in their user information, so the test also shows that a repeat is judged
// by name and object alone and that the first one is kept.
TEST_F(HarkwellMonitorTest, PrintsARepeatWithTheSameObjectOnceByDefault) {
  startHarkwell();
  post({"test.Repeat", "-o", "same", "n:=1"});
  post({"test.Repeat", "-o", "same", "n:=2"});
  sync();
  ASSERT_EQ(printed("test.Repeat").size(), 1U) << harkwell_.out();
  EXPECT_NE(printed("test.Repeat")[0].find("n = 1;"), std::string::npos);
}

TEST_F(HarkwellMonitorTest, PrintsARepeatAgainWhenTheDefaultIsFalse) {
  setDontPrintSame(false);
  startHarkwell();
  post({"test.Repeat", "-o", "same"});
  post({"test.Repeat", "-o", "same"});
  sync();
  EXPECT_EQ(printed("test.Repeat").size(), 2U) << harkwell_.out();
}

// Each sync() comes before the next change of the setting; otherwise a post still under way could
// be judged by the new value. The count goes from 1 to 2 while the setting is false, then stays at
// 2 once it is true again.
TEST_F(HarkwellMonitorTest, ReadsTheDefaultAgainAtEveryNotification) {
  startHarkwell();
  post({"test.Repeat", "-o", "same"});
  post({"test.Repeat", "-o", "same"});
  sync();
  EXPECT_EQ(printed("test.Repeat").size(), 1U);
  setDontPrintSame(false);
  post({"test.Repeat", "-o", "same"});
  sync();
  EXPECT_EQ(printed("test.Repeat").size(), 2U);
  setDontPrintSame(true);
  post({"test.Repeat", "-o", "same"});
  sync();
  EXPECT_EQ(printed("test.Repeat").size(), 2U) << harkwell_.out();
}

// The third post repeats the first with another in between, so remembering only the latest
// notification would not be enough to suppress it.
TEST_F(HarkwellMonitorTest, PrintsTheSameNameWithTwoObjectsTwice) {
  startHarkwell();
  post({"test.TwoObjects", "-o", "one"});
  post({"test.TwoObjects", "-o", "two"});
  post({"test.TwoObjects", "-o", "one"});
  sync();
  const auto entries = printed("test.TwoObjects");
  ASSERT_EQ(entries.size(), 2U) << harkwell_.out();
  EXPECT_NE(entries[0].find("object: one\n"), std::string::npos);
  EXPECT_NE(entries[1].find("object: two\n"), std::string::npos);
}

// For a signal that is not a Posted, the name is interface and member joined by a dot, the object
// is the path, and the arguments are keyed by position, starting at arg0.
TEST_F(HarkwellMonitorTest, PrintsAPlainSignalOfAnotherInterface) {
  startHarkwell();
  emit(nullptr, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Seeked",
       g_variant_new("(x)", G_GINT64_CONSTANT(1234)));
  sync();
  EXPECT_EQ(printed("org.mpris.MediaPlayer2.Player.Seeked"),
            std::vector<std::string>{"name: org.mpris.MediaPlayer2.Player.Seeked\nobject: /org/mpris/MediaPlayer2\n"
                                     "userInfo: {\n    arg0 = 1234;\n}\n\n--\n\n"});
}

TEST_F(HarkwellMonitorTest, PrintsPropertiesChangedUnderItsThreeKeys) {
  startHarkwell();
  emit(nullptr, "/org/example/Player", "org.freedesktop.DBus.Properties", "PropertiesChanged",
       g_variant_new_parsed("('org.example.Player', {'Volume': <0.5>}, ['Title'])"));
  sync();
  EXPECT_EQ(
      printed("org.freedesktop.DBus.Properties.PropertiesChanged"),
      std::vector<std::string>{"name: org.freedesktop.DBus.Properties.PropertiesChanged\n"
                               "object: /org/example/Player\nuserInfo: {\n    interface = \"org.example.Player\";\n"
                               "    changed = {\n        Volume = 0.5;\n    };\n    invalidated = (\n"
                               "        \"Title\"\n    );\n}\n\n--\n\n"});
}

// The signal is addressed to the test's own connection, so it has a real receiver. A bus monitor
// is shown such traffic too, which is why harkwell has to leave it out itself.
TEST_F(HarkwellMonitorTest, IgnoresASignalSentToOneDestination) {
  startHarkwell();
  const char* self = g_dbus_connection_get_unique_name(connection());
  emit(self, "/org/example", "org.example.Direct", "Unicast", g_variant_new("(s)", "private"));
  sync();
  EXPECT_TRUE(printed("org.example.Direct.Unicast").empty()) << harkwell_.out();
}

TEST_F(HarkwellMonitorTest, GoesOnAfterHugeAndOddSignals) {
  startHarkwell();
  // Ten megabytes of text, a hundred thousand items, a Posted of the wrong shape, a file descriptor.
  const std::string huge(10 * 1024 * 1024, 'x');
  GVariantBuilder info;
  g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&info, "{sv}", "text", g_variant_new_string(huge.c_str()));
  emit(nullptr, "/org/quillet/DistributedNotification", "org.quillet.DistributedNotification", "Posted",
       g_variant_new("(ssa{sv})", "test.Huge", "", &info));
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("ai"));
  for (int i = 0; i < 100000; ++i) {
    g_variant_builder_add(&items, "i", i);
  }
  emit(nullptr, "/org/example", "org.example.Big", "Items", g_variant_new("(ai)", &items));
  // This Posted carries a single integer where the others carry name, object and dictionary. It is
  // expected to print like any plain signal, under its full interface name with arg0.
  emit(nullptr, "/org/quillet/DistributedNotification", "org.quillet.DistributedNotification", "Posted",
       g_variant_new("(i)", 5));

  // The message is built by hand because g_dbus_connection_emit_signal cannot carry file
  // descriptors. The body's handle 0 is an index into the list, hence the check that the append
  // returned 0. The list duplicates the descriptor, so standard error stays open here.
  GDBusMessage* withFd = g_dbus_message_new_signal("/org/example", "org.example.Fd", "Passed");
  GUnixFDList* fds = g_unix_fd_list_new();
  ASSERT_EQ(g_unix_fd_list_append(fds, STDERR_FILENO, nullptr), 0);
  g_dbus_message_set_unix_fd_list(withFd, fds);
  g_dbus_message_set_body(withFd, g_variant_new("(h)", 0));
  ASSERT_TRUE(g_dbus_connection_send_message(connection(), withFd, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr));
  g_object_unref(fds);
  g_object_unref(withFd);
  // This message did not go through emit(), so the wait for the bus is done here.
  roundTrip();

  sync();
  const auto hugeEntries = printed("test.Huge");
  ASSERT_EQ(hugeEntries.size(), 1U);
  EXPECT_LT(hugeEntries[0].size(), 100U * 1024) << "a huge text is cut";
  // 10 * 1024 * 1024 is 10485760: the shortened text still tells the full size. Likewise, of the
  // 100000 items below, 1000 are printed and 99000 only counted.
  EXPECT_NE(hugeEntries[0].find("(10485760 bytes)"), std::string::npos);
  const auto big = printed("org.example.Big.Items");
  ASSERT_EQ(big.size(), 1U);
  EXPECT_NE(big[0].find("… (99000 more)"), std::string::npos);
  const auto odd = printed("org.quillet.DistributedNotification.Posted");
  ASSERT_EQ(odd.size(), 1U);
  EXPECT_NE(odd[0].find("arg0 = 5;"), std::string::npos);
  EXPECT_EQ(printed("org.example.Fd.Passed").size(), 1U);
  EXPECT_TRUE(harkwell_.running());
}

TEST_F(HarkwellMonitorTest, EndsCleanlyOnSigterm) {
  startHarkwell();
  EXPECT_EQ(harkwell_.terminate(kPatience), 0) << harkwell_.err();
}

// Losing the bus must give a different exit status from SIGTERM, which ends with 0.
TEST_F(HarkwellMonitorTest, EndsWithStatusOneWhenTheBusGoesAway) {
  startHarkwell();
  bus_.stop();
  EXPECT_EQ(harkwell_.wait(kPatience), 1);
  EXPECT_NE(harkwell_.err().find("the bus connection ended"), std::string::npos) << harkwell_.err();
}

TEST_F(HarkwellMonitorTest, FallsBackToEavesdroppingWhereMonitorsAreRefused) {
  // A session bus whose policy refuses BecomeMonitor.
  const std::string configPath = config_ + "/no-monitors.conf";
  // When several rules match, dbus-daemon applies the last one, so the deny has to follow the
  // general allow rules. It blocks only the Monitoring interface; eavesdropping stays allowed,
  // which is what the fallback needs.
  std::ofstream(configPath)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>session</type>\n  <listen>unix:tmpdir=/tmp</listen>\n"
         "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
         "    <deny send_destination=\"org.freedesktop.DBus\"\n"
         "          send_interface=\"org.freedesktop.DBus.Monitoring\"/>\n"
         "  </policy>\n</busconfig>\n";
  Child daemon;
  std::string error;
  ASSERT_TRUE(daemon.start(
      {"dbus-daemon", "--config-file=" + configPath, "--nofork", "--nopidfile", "--print-address=1"}, {}, error, false))
      << error;
  // Waiting for the line break ensures the address has been printed in full before it is cut out
  // and used.
  ASSERT_TRUE(daemon.readUntil([&] { return daemon.out().find('\n') != std::string::npos; }, kPatience));
  const std::string address = daemon.out().substr(0, daemon.out().find('\n'));

  Child::Environment env = environment();
  env["DBUS_SESSION_BUS_ADDRESS"] = address;
  ASSERT_TRUE(harkwell_.start({HARKWELL_EXECUTABLE, "--no-window"}, env, error)) << error;
  ASSERT_TRUE(harkwell_.readUntil([&] { return harkwell_.err().find("listening") != std::string::npos; }, kPatience))
      << harkwell_.err();
  EXPECT_NE(harkwell_.err().find("eavesdropping"), std::string::npos) << harkwell_.err();

  Child poster;
  ASSERT_TRUE(poster.start({HARKWELL_POST_EXECUTABLE, "test.Eavesdropped"}, env, error)) << error;
  ASSERT_EQ(poster.wait(kPatience), 0) << poster.err();
  // sync() would post to the fixture's bus, not to this daemon, so the test waits for the entry
  // itself.
  EXPECT_TRUE(harkwell_.readUntil([&] { return !printed("test.Eavesdropped").empty(); }, kPatience)) << harkwell_.out();
}

TEST_F(HarkwellMonitorTest, WithoutABusBothProgramsSaySoAndFail) {
  Child::Environment env = environment();
  env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  // Without an address, a client may look for a socket named "bus" in this folder, so the variable
  // must not lead to the session bus of whoever runs the tests.
  env["XDG_RUNTIME_DIR"] = config_;  // holds no bus socket
  for (const char* program : {HARKWELL_EXECUTABLE, HARKWELL_POST_EXECUTABLE}) {
    Child child;
    std::string error;
    // harkwell-post gets a notification name so that its command line is valid; otherwise it would
    // end with the usage status 2 and not with 1.
    ASSERT_TRUE(
        child.start({program, program == std::string(HARKWELL_EXECUTABLE) ? "--no-window" : "test.X"}, env, error))
        << error;
    EXPECT_EQ(child.wait(kPatience), 1) << program;
    EXPECT_NE(child.err().find("no session bus"), std::string::npos) << child.err();
  }
}

TEST_F(HarkwellMonitorTest, PostRefusesABadCommandLineWithItsUsage) {
  // The cases are no name at all, a repeat count of zero, an argument without "=", and a typed
  // value that does not parse. All must end with 2, apart from the 1 that stands for a missing
  // bus.
  for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{
           {}, {"--repeat", "0", "test.X"}, {"test.X", "novalue"}, {"test.X", "k:=[1,"}}) {
    arguments.insert(arguments.begin(), HARKWELL_POST_EXECUTABLE);
    Child poster;
    std::string error;
    ASSERT_TRUE(poster.start(arguments, environment(), error)) << error;
    EXPECT_EQ(poster.wait(kPatience), 2) << poster.err();
    EXPECT_NE(poster.err().find("harkwell-post: "), std::string::npos) << poster.err();
  }
}

TEST_F(HarkwellMonitorTest, PrintsEveryPostOfAFastSeries) {
  startHarkwell();
  // "{n}" is replaced by the running number, from 1 to 2000. It makes each object different,
  // without which all but the first would be suppressed as repeats, and it lets seq prove the
  // order.
  post({"--repeat", "2000", "test.Series", "-o", "o{n}", "seq:={n}"});
  sync();
  const auto entries = printed("test.Series");
  ASSERT_EQ(entries.size(), 2000U);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_NE(entries[i].find("seq = " + std::to_string(i + 1) + ";"), std::string::npos) << "in order, none lost";
  }
  // The whole output must add up: the series, the sentinels, and the NameOwnerChanged signals the
  // bus sends as posters connect and leave. An entry printed twice or from elsewhere would break
  // the sum.
  EXPECT_EQ(countEntries(harkwell_.out()), entries.size() + printed("org.freedesktop.DBus.NameOwnerChanged").size() +
                                               static_cast<std::size_t>(sentinels_));
}

TEST_F(HarkwellMonitorTest, KeepsItsMemoryBoundedAgainstDistinctHugeNames) {
  Child::Environment env = environment();
  env["ASAN_OPTIONS"] = sanitizerOptions();
  std::string error;
  ASSERT_TRUE(harkwell_.start({HARKWELL_EXECUTABLE, "--no-window"}, env, error)) << error;
  ASSERT_TRUE(harkwell_.readUntil([&] { return harkwell_.err().find("listening") != std::string::npos; }, kPatience));
  // Taken once harkwell listens, so the growth measured at the end leaves out what the program
  // needs just to start.
  const std::size_t atStart = memoryKiB(harkwell_.pid(), "VmRSS");
  // 200 MB of names, each new.
  constexpr int kPosts = 100;
  const std::string huge(2 * 1024 * 1024, 'n');
  for (int n = 0; n < kPosts; ++n) {
    // The number in front makes each name new, so none is suppressed as a repeat. Suppression
    // needs some memory of past names; keeping all of these in full would take about 200 MiB, far
    // above the 48 MiB allowed below.
    const std::string name = std::to_string(n) + huge;
    emit(nullptr, "/org/quillet/DistributedNotification", "org.quillet.DistributedNotification", "Posted",
         g_variant_new("(ssa{sv})", name.c_str(), "", nullptr));
    // Holds for n = 4, 9 and so on up to 99, so the last post is followed by a sync() too and
    // everything has been handled before the counting.
    if (n % 5 == 4) {
      sync();  // a pace at which none has to be dropped
    }
  }
  // The posts are counted by subtracting the other entries from the total, which avoids searching
  // the output for names of 2 MiB.
  EXPECT_EQ(countEntries(harkwell_.out()) - printed("org.freedesktop.DBus.NameOwnerChanged").size() -
                static_cast<std::size_t>(sentinels_),
            static_cast<std::size_t>(kPosts));
  EXPECT_LT(memoryKiB(harkwell_.pid(), "VmRSS") - atStart, 48U * 1024) << "the names are not kept";
}

TEST_F(HarkwellMonitorTest, WithItsOutputStalledKeepsReadingTheBusAndCountsWhatItDrops) {
  startHarkwellStalled();
  const std::size_t atStart = memoryKiB(harkwell_.pid(), "VmRSS");
  // 200 MB of entries for a reader that does not read.
  constexpr std::size_t kPosts = 2000;
  // 2000 entries of 100000 characters each, far more than a pipe holds. The distinct objects keep
  // them from being suppressed as repeats, which would be neither printed nor counted as dropped.
  post({"--repeat", std::to_string(kPosts), "test.Stall", "-o", "s{n}", "text=" + std::string(100000, 't')});
  ASSERT_TRUE(
      harkwell_.readUntil([this] { return harkwell_.err().find("output is blocked") != std::string::npos; }, kPatience))
      << harkwell_.err();

  // The reader comes back: the entries taken, a line with the count of those dropped, what comes next.
  const std::string counted = " notifications dropped: the output could not keep up\n\n--\n\n";
  // The entries of the flood printed, and those counted as dropped.
  const auto accounted = [&] {
    std::size_t dropped = 0;
    for (std::size_t line = stalled_.find(counted); line != std::string::npos;
         line = stalled_.find(counted, line + 1)) {
      // The count stands between "harkwell: ", which is 10 characters long, and the text searched
      // for. In "harkwell: 1500 notifications dropped" the search finds the blank after 1500, and
      // rfind goes back from there to the nearest prefix. Several such lines add up.
      const std::size_t start = stalled_.rfind("harkwell: ", line) + 10;
      dropped += std::stoul(stalled_.substr(start, line - start));
    }
    return std::pair{entriesNamed(stalled_, "test.Stall").size(), dropped};
  };
  // 200 MB through the monitor under the sanitizers, beside other tests on a
  // small machine, may take longer than a usual deadline.
  ASSERT_TRUE(readStalled(
      [&] {
        const auto [printedCount, dropped] = accounted();
        return printedCount + dropped >= kPosts;
      },
      3 * kPatience))
      << harkwell_.err();
  // Posted only after the flood is accounted for, so that its entry must come after the last line
  // with a count.
  post({"test.AfterTheStall"});
  ASSERT_TRUE(readStalled([&] { return !entriesNamed(stalled_, "test.AfterTheStall").empty(); }));
  EXPECT_LT(stalled_.rfind(counted), stalled_.find("name: test.AfterTheStall\n"));
  // Every notification is printed or counted; the poster's own NameOwnerChanged signals may be among
  // those dropped.
  const auto [printedCount, dropped] = accounted();
  EXPECT_GT(dropped, 0U);
  EXPECT_GE(printedCount + dropped, kPosts);
  // The allowance of 2 covers one signal for the poster's connecting and one for its leaving.
  EXPECT_LE(printedCount + dropped, kPosts + 2);
  // The peak is compared here, not the present size: a backlog held during the stall could have
  // been freed again by now.
  EXPECT_LT(memoryKiB(harkwell_.pid(), "VmHWM") - atStart, 64U * 1024) << "what the reader did not take is not kept";
}

// Nobody reads the FIFO in this test, so harkwell can never write out what it holds. It must still
// end with status 0 and not wait for the reader.
TEST_F(HarkwellMonitorTest, EndsOnSigtermWhileItsOutputIsStalled) {
  startHarkwellStalled();
  post({"--repeat", "100", "test.Stall", "-o", "s{n}", "text=" + std::string(100000, 't')});
  ASSERT_TRUE(
      harkwell_.readUntil([this] { return harkwell_.err().find("output is blocked") != std::string::npos; }, kPatience))
      << harkwell_.err();
  EXPECT_EQ(harkwell_.terminate(kPatience), 0) << harkwell_.err();
}

}  // namespace
}  // namespace quillet::harkwell
