// The command channel on a private session bus: values both ways, the marker
// of no parameter, refusals, and only the host's own user served.
#include <unistd.h>

#include <gio/gio.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Library/TextForm.h"
#include "Platform/glib/BusCommandService.h"
#include "Platform/glib/BusValues.h"

namespace quillet {
namespace {

// Tests the translation between D-Bus values and script values, then the command service itself
// over a real bus. The fixture opens two connections to a private bus: the service sits on one,
// and the calls are sent from the other. A call passes over the bus to the handler a test
// installed, and the handler's answer, or the service's refusal, comes back as an Outcome.
// Service, handler and caller share one thread, so the helper pumps the GLib main loop while it
// waits. The service borrows the host connection and the log, and has to go before them.
class RecordingLog final : public SystemLog {
 public:
  // The line is copied, because a string_view need not outlive the call.
  void write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// D-Bus values (in GVariant's text form) and the script values they read as.
struct ValueCase {
  const char* name;
  // Parsed with no expected type, so the text has to carry its own annotation, as in "byte 200"; a
  // bare 2.5 is a double.
  const char* variant;
  ScriptValue expected;
};

class BusValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(BusValueTest, ReadsAsItsScriptValueAndGoesBackTheSame) {
  const ValueCase& c = GetParam();
  GError* error = nullptr;
  GVariant* value = g_variant_parse(nullptr, c.variant, nullptr, nullptr, &error);
  ASSERT_NE(value, nullptr) << (error ? error->message : "");
  g_variant_ref_sink(value);
  ScriptValue read;
  std::string why;
  ASSERT_TRUE(scriptValueFromBusValue(value, read, why)) << why;
  EXPECT_EQ(read, c.expected) << textForm(read);
  // Written back and read again, the value is the same script value.
  GVariant* written = g_variant_ref_sink(busValueFromScriptValue(read));
  ScriptValue again;
  ASSERT_TRUE(scriptValueFromBusValue(written, again, why)) << why;
  EXPECT_EQ(again, read) << g_variant_print(written, TRUE);
  g_variant_unref(written);
  g_variant_unref(value);
}

// Also stands for the int32 1 of the typed array, since signed integers of either width read as
// 64-bit ones.
const ScriptValue kOne = ScriptValue::int64(1);

// A pair of texts is a code only when the first is "code" and the second has four characters:
// 'abcd' becomes a code, 'toolong' leaves an ordinary list, and 'msng' is the missing value.
// Dictionary keys follow the same length rule between guillemets, so a longer one stays a text
// with its guillemets. The largest uint64 does not fit a signed 64-bit integer and therefore keeps
// an unsigned number.
INSTANTIATE_TEST_SUITE_P(
    Values, BusValueTest,
    ::testing::Values(
        ValueCase{"Text", "'caf\u00e9'", ScriptValue("caf\u00e9")},
        ValueCase{"Boolean", "true", ScriptValue::boolean(true)},
        ValueCase{"Byte", "byte 200", ScriptValue::int64(200)}, ValueCase{"Int32", "int32 -7", ScriptValue::int64(-7)},
        ValueCase{"UInt32", "uint32 4000000000", ScriptValue::int64(4000000000)},
        ValueCase{"Int64", "int64 -9000000000", ScriptValue::int64(-9000000000)},
        ValueCase{"UInt64", "uint64 18446744073709551615", ScriptValue(Number::uint64(18446744073709551615ULL))},
        ValueCase{"Double", "2.5", ScriptValue::real(2.5)},
        ValueCase{"ObjectPath", "objectpath '/a/b'", ScriptValue("/a/b")},
        ValueCase{"VariantsUnwrap", "<<'x'>>", ScriptValue("x")},
        ValueCase{"Array", "[<'a'>, <int64 1>, <[<true>]>]",
                  ScriptValue(List{ScriptValue("a"), kOne, ScriptValue(List{ScriptValue::boolean(true)})})},
        ValueCase{"TypedArray", "[int32 1, 2]", ScriptValue(List{kOne, ScriptValue::int64(2)})},
        ValueCase{"Tuple", "('a', int64 1)", ScriptValue(List{ScriptValue("a"), kOne})},
        ValueCase{"Dictionary", "{'k': <'v'>, 'n': <int64 1>}",
                  ScriptValue(Record{{"k", ScriptValue("v")}, {"n", kOne}})},
        ValueCase{
            "CodeKey", "{'\u00abpnam\u00bb': <'v'>, '\u00abtoolong\u00bb': <'w'>}",
            ScriptValue(Record{{FourCharCode("pnam"), ScriptValue("v")}, {"\u00abtoolong\u00bb", ScriptValue("w")}})},
        ValueCase{"Code", "('code', 'abcd')", ScriptValue(FourCharCode("abcd"))},
        ValueCase{"MissingValue", "('code', 'msng')", ScriptValue::missing()},
        ValueCase{"TwoTextsThatAreNoCode", "('code', 'toolong')",
                  ScriptValue(List{ScriptValue("code"), ScriptValue("toolong")})},
        ValueCase{"Nothing", "@mv nothing", ScriptValue::missing()}),
    [](const ::testing::TestParamInfo<ValueCase>& row) { return std::string(row.param.name); });

TEST(BusValueTest, ValuesWithNoScriptValueAreRefusedWithAReason) {
  struct Case {
    const char* variant;
    const char* reason;
  };
  // Each turn puts one more list and one more variant around the integer. The loop runs
  // kMaxBusValueDepth + 1 times, one past the limit, and the expected reason spells that limit out
  // as 32, so the two have to change together.
  std::string deep = "int64 1";
  for (int i = 0; i <= kMaxBusValueDepth; ++i) {
    deep.insert(0, "[<").append(">]");
  }
  // The last row points into deep's buffer, so deep must be finished before this table is built
  // and must not change afterwards.
  const Case cases[] = {
      {"{1: 'x'}", "keys are not strings"},
      {"handle 0", "file descriptor"},
      {deep.c_str(), "nested more than 32 levels"},
  };
  for (const Case& c : cases) {
    GVariant* value = g_variant_ref_sink(g_variant_parse(nullptr, c.variant, nullptr, nullptr, nullptr));
    ASSERT_NE(value, nullptr) << c.variant;
    ScriptValue read;
    std::string why;
    EXPECT_FALSE(scriptValueFromBusValue(value, read, why)) << c.variant;
    // A reason is matched as a part of the message, which leaves the words around it free to
    // change.
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    g_variant_unref(value);
  }
}

TEST(BusValueTest, ScriptTextsThatDBusCannotCarryAreMadeValid) {
  // The explicit length of 4 keeps the bytes after the NUL. D-Bus strings must be valid UTF-8
  // without NULs, so the NUL and the stray 0xFF are each replaced by U+FFFD while the letters
  // stay.
  GVariant* value = g_variant_ref_sink(busValueFromScriptValue(ScriptValue(std::string("a\0b\xff", 4))));
  EXPECT_STREQ(g_variant_get_type_string(value), "s");
  EXPECT_STREQ(g_variant_get_string(value, nullptr), "a\uFFFDb\uFFFD");
  g_variant_unref(value);
}

/// A private session bus with the service on one connection and a caller on
/// another.
class BusCommandServiceTest : public ::testing::Test {
 protected:
  // The daemon has to be up before its address can be asked for, and both connections are made
  // before the assertions so that either failure is noticed here.
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    host_ = connect();
    caller_ = connect();
    ASSERT_NE(host_, nullptr);
    ASSERT_NE(caller_, nullptr);
  }
  // Goes backwards through the set-up: the service first, as it was given the host connection,
  // then the connections, and the daemon last. g_clear_object accepts null, so this also works
  // after a connection failed in SetUp.
  void TearDown() override {
    service_.reset();
    g_clear_object(&caller_);
    g_clear_object(&host_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Opens a new connection rather than the shared session one, so host and caller are separate
  // peers on the bus. The message-bus flag makes GDBus register with the daemon, which gives the
  // connection the unique name that call() uses as its destination. The error is not collected; a
  // failure is seen as null.
  GDBusConnection* connect() {
    return g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // userId is the user whose programs are served. The caller lives in this same process, so
  // getuid() lets it in and another number shuts it out.
  void startService(uint32_t userId, CommandService::Handler handler) {
    service_ = std::make_unique<BusCommandService>(host_, log_, userId);
    service_->serve(std::move(handler));
  }

  struct Outcome {
    // Set only when the call succeeded; the two texts below are filled only when it failed.
    std::optional<std::string> reply;  // the reply variant's text form
    std::string errorName;
    std::string errorMessage;
  };

  /// Calls `method` with `arguments` (floating) and runs the main loop
  /// until the answer is in; the reply is the whole result's text form, or
  /// with `unwrap` the text form of the value in its first variant.
  Outcome call(const char* method, GVariant* arguments, bool unwrap = false) {
    // Lives on the stack and is written through a pointer by the callback, so this function must
    // not return before done is set.
    struct Wait {
      bool done = false;
      GVariant* result = nullptr;
      GError* error = nullptr;
    } wait;
    // The call is asynchronous because this thread also has to run the main loop that serves the
    // host's side. The 10000 milliseconds bound the wait: an answer that does not come ends as an
    // error with done set. The null reply type accepts a result of whatever shape.
    g_dbus_connection_call(
        caller_, g_dbus_connection_get_unique_name(host_), kHostObjectPath, kHostInterface, method, arguments, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* source, GAsyncResult* result, void* data) {
          auto* w = static_cast<Wait*>(data);
          w->result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &w->error);
          w->done = true;
        },
        &wait);
    // TRUE makes an iteration block until there is something to dispatch, so the loop does not
    // spin.
    while (!wait.done) {
      g_main_context_iteration(nullptr, TRUE);
    }
    Outcome outcome;
    if (wait.result != nullptr) {
      GVariant* shown = wait.result;
      // Send answers with a tuple holding one variant. Both getters hand out references of their
      // own, so the variant can be released while its inner value is still in use.
      if (unwrap) {
        GVariant* reply = g_variant_get_child_value(wait.result, 0);
        shown = g_variant_get_variant(reply);
        g_variant_unref(reply);
      }
      // FALSE leaves the type annotations out of the text, so the expected strings hold values
      // alone.
      char* text = g_variant_print(shown, FALSE);
      outcome.reply = text;
      g_free(text);
      // Without unwrapping, shown is the result itself and has no reference of its own; releasing
      // it here as well would free the result twice.
      if (shown != wait.result) {
        g_variant_unref(shown);
      }
      g_variant_unref(wait.result);
    } else {
      // Null when the error did not come from the other side, as with a local time-out; the name
      // is then left empty.
      char* remote = g_dbus_error_get_remote_error(wait.error);
      outcome.errorName = remote != nullptr ? remote : "";
      g_free(remote);
      // GDBus puts the remote error's name in front of the message; once that is stripped, the
      // text is what the service sent.
      g_dbus_error_strip_remote_error(wait.error);
      outcome.errorMessage = wait.error->message;
      g_error_free(wait.error);
    }
    return outcome;
  }

  /// Calls Send; the reply is the reply variant's inner value's text form.
  Outcome send(const char* eventClass, const char* eventID, const char* parameter) {
    GVariant* value = g_variant_parse(nullptr, parameter, nullptr, nullptr, nullptr);
    EXPECT_NE(value, nullptr) << parameter;
    return call("Send", g_variant_new("(ssv)", eventClass, eventID, value), true);
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* host_ = nullptr;
  GDBusConnection* caller_ = nullptr;
  RecordingLog log_;
  std::unique_ptr<BusCommandService> service_;
  std::vector<RemoteCommand> received_;
};

TEST_F(BusCommandServiceTest, TheHostSeesTheCommandAndTheCallerGetsItsReply) {
  startService(getuid(), [this](const RemoteCommand& command, const CommandService::Respond& respond) {
    received_.push_back(command);
    RemoteAnswer answer;
    // An absent parameter is passed on as an absent reply, which the second half of the test
    // relies on.
    answer.reply = command.parameter;
    respond(answer);
  });
  const Outcome echoed = send("Dict", "GetV", "['d', 'k']");
  ASSERT_EQ(received_.size(), 1U);
  EXPECT_EQ(received_[0].eventClass, "Dict");
  EXPECT_EQ(received_[0].eventID, "GetV");
  ASSERT_TRUE(received_[0].parameter);
  EXPECT_EQ(*received_[0].parameter, ScriptValue(List{ScriptValue("d"), ScriptValue("k")}));
  EXPECT_EQ(echoed.reply, "[<'d'>, <'k'>]") << echoed.errorMessage;

  // ("none", "") is no parameter at all; no reply value is missing value.
  const Outcome none = send("Dict", "GetV", "('none', '')");
  ASSERT_EQ(received_.size(), 2U);
  EXPECT_FALSE(received_[1].parameter);
  EXPECT_EQ(none.reply, "('code', 'msng')");
}

TEST_F(BusCommandServiceTest, AFailedCommandIsAnErrorWithItsNumberAndMessage) {
  // Number and message travel as one D-Bus error text, joined by a colon: -1708 and "not
  // understood" arrive as "-1708: not understood".
  startService(getuid(), [](const RemoteCommand&, const CommandService::Respond& respond) {
    RemoteAnswer answer;
    answer.failed = true;
    answer.errorNumber = -1708;
    answer.errorMessage = "not understood";
    respond(answer);
  });
  const Outcome outcome = send("Zzzz", "Yyyy", "'x'");
  EXPECT_EQ(outcome.errorName, kCommandErrorName);
  EXPECT_EQ(outcome.errorMessage, "-1708: not understood");
}

TEST_F(BusCommandServiceTest, BadRequestsAreRefusedAndNeverReachTheHost) {
  // This handler records and does not answer, so a request that got through would show up in
  // received_ and would also carry a different refusal message.
  startService(getuid(),
               [this](const RemoteCommand& command, const CommandService::Respond&) { received_.push_back(command); });
  struct Case {
    const char* eventClass;
    const char* eventID;
    const char* parameter;
    const char* message;
  };
  const Case cases[] = {
      {"Dict", "GetV", "{1: 'x'}", "the parameter cannot be read: a dictionary whose keys are not strings"},
      {"Dic", "GetV", "'x'", "the class and the ID of a command are four characters each"},
      {"Dict", "GetValue", "'x'", "the class and the ID of a command are four characters each"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = send(c.eventClass, c.eventID, c.parameter);
    EXPECT_EQ(outcome.errorName, kRefusedErrorName) << c.parameter;
    // rfind with position 0 tests for a prefix, so the service may add details after the expected
    // words.
    EXPECT_EQ(outcome.errorMessage.rfind(c.message, 0), 0U) << outcome.errorMessage;
  }
  EXPECT_TRUE(received_.empty());
}

TEST_F(BusCommandServiceTest, ACommandTheHostDropsUnansweredIsRefusedNotLeftHanging) {
  // The handler returns without answering and keeps no copy of respond. The caller must still get
  // an error at once instead of waiting for its time-out.
  startService(getuid(), [](const RemoteCommand&, const CommandService::Respond&) {});
  const Outcome outcome = send("Dict", "GetV", "'x'");
  EXPECT_EQ(outcome.errorName, kRefusedErrorName);
  EXPECT_EQ(outcome.errorMessage, "the host ended before it ran the command");
}

TEST_F(BusCommandServiceTest, CallersOfAnotherUserAreRefusedWithALogLine) {
  // The service serves another user than the one the caller runs as.
  startService(getuid() + 1,
               [this](const RemoteCommand& command, const CommandService::Respond&) { received_.push_back(command); });
  const Outcome outcome = send("Dict", "GetV", "'x'");
  EXPECT_EQ(outcome.errorName, kRefusedErrorName);
  EXPECT_EQ(outcome.errorMessage, "only programs of the host's own user may send it commands");
  EXPECT_TRUE(received_.empty());
  // One refused call leaves exactly one line, which names the command as class/ID so that the log
  // tells what was attempted.
  ASSERT_EQ(log_.lines.size(), 1U);
  EXPECT_NE(log_.lines[0].find("Dict/GetV"), std::string::npos) << log_.lines[0];
}

TEST_F(BusCommandServiceTest, AServiceRequestCarriesItsPasteboardAndGetsItsReplacementBack) {
  // Built directly, because startService would install a command handler and this test needs the
  // service handler alone.
  service_ = std::make_unique<BusCommandService>(host_, log_, getuid());
  std::vector<ServiceRequest> requests;
  service_->serveServices([&](const ServiceRequest& request, const CommandService::ServiceRespond& respond) {
    requests.push_back(request);
    ServiceAnswer answer;
    // Three outcomes: a failure for the name "nothing", a replacement when the pasteboard has a
    // text, and otherwise an empty answer, which the caller sees as (false, '').
    if (request.name == "nothing") {
      answer.failed = true;
      answer.errorMessage = "this utility offers no service \"nothing\"";
    } else if (request.text) {
      answer.replacement = "HELLO";
    }
    respond(answer);
  });
  struct Case {
    const char* name;
    const char* pasteboard;
    const char* reply;  // the reply's text form, or the refusal's message
  };
  // The last two rows have the right keys with values of the wrong type, a single string for
  // "files" and a number for "text", and are turned down before the handler. That leaves three
  // requests from five calls.
  const Case cases[] = {
      {"", "{'text': <'hello'>, 'public.rtf': <'x'>}", "(true, 'HELLO')"},
      {"Upper Case", "{'files': <['/a', '/b']>, 'url': <'x:y'>}", "(false, '')"},
      {"nothing", "@a{sv} {}", "this utility offers no service \"nothing\""},
      {"", "{'files': <'/a'>}", "the pasteboard cannot be read: \"files\" is a list of paths (as)"},
      {"", "{'text': <1>}", "the pasteboard cannot be read: \"text\" is a text (s)"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = call(
        "Service", g_variant_new("(s@a{sv})", c.name,
                                 g_variant_parse(G_VARIANT_TYPE("a{sv}"), c.pasteboard, nullptr, nullptr, nullptr)));
    // A refusal has no reply, so its message takes the reply's place and one column serves both
    // outcomes.
    EXPECT_EQ(outcome.reply.value_or(outcome.errorMessage), c.reply) << c.pasteboard;
  }
  // The refused pasteboards never reach the host.
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].text, "hello");
  // "public.rtf" is not among the types the request has a field for and is reported by this flag
  // alone. In the second request, files and url both have fields, so the flag stays false.
  EXPECT_TRUE(requests[0].otherTypes);
  EXPECT_FALSE(requests[0].fileNames);
  EXPECT_EQ(requests[1].name, "Upper Case");
  EXPECT_EQ(requests[1].fileNames, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(requests[1].url, "x:y");
  EXPECT_FALSE(requests[1].otherTypes);
}

}  // namespace
}  // namespace quillet
