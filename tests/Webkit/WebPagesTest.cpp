// The WebKit part against real WebKit: the page bridge from pages of every
// kind, the cancelled requests of the host's schemes, the bridge's
// authentication, and synchronous evaluation. One web context, and so one
// web process, serves every test.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Library/ScriptValue.h"
#include "Platform/Modules.h"
#include "Platform/webkit/BridgeProtocol.h"
#include "Platform/webkit/PageValues.h"
#include "Platform/webkit/WebPages.h"
#include "Platform/webkit/WebkitPart.h"
#include "tests/Webkit/WebkitFixture.h"
#include "tests/Webkit/WebkitSession.h"
#include "tests/session/MainLoopPump.h"

namespace quillet::webkit {
namespace {

using ::testing::HasSubstr;

using test::LinesLog;

// A page server on 127.0.0.1: every request gets `page`.
class PageServer {
 public:
  // Binds to port 0 on loopback, so the system picks a free port, and `effective` brings back the
  // one chosen. When binding fails the test is marked failed and port_ stays 0.
  explicit PageServer(std::string page) : page_(std::move(page)) {
    service_ = g_threaded_socket_service_new(2);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* effective = nullptr;
    if (g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                      nullptr, &effective, &error)) {
      port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
      g_object_unref(effective);
    } else {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    g_object_unref(address);
    g_object_unref(loopback);
    // Connected before the service starts, so that no connection can arrive without a handler.
    // GLib emits `run` on a worker thread, not on the thread that pumps the main loop.
    g_signal_connect(service_, "run", G_CALLBACK(onRun), this);
    g_socket_service_start(service_);
  }
  // Stopping the service ends the accepting of connections but leaves the socket open; closing the
  // listener gives the port back.
  ~PageServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  // The path is arbitrary, as onRun answers without looking at the request line.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page.html"; }

 private:
  // Serves one connection on a worker thread with blocking reads and writes. TRUE tells GLib that
  // the connection has been dealt with.
  static gboolean onRun(GThreadedSocketService* /*service*/, GSocketConnection* connection, GObject* /*source*/,
                        gpointer self) {
    auto* server = static_cast<PageServer*>(self);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    // A client that connects and sends nothing would otherwise hold one of the two workers for
    // good; after five seconds the read fails instead.
    g_socket_set_timeout(g_socket_connection_get_socket(connection), 5);
    std::string request;
    char buffer[1024];
    // The headers can arrive in pieces. The whole text is searched after each read, so a blank
    // line split between two reads is still found.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const gssize got = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      // Zero means the peer closed its side, a negative count an error or the timeout; either way
      // there is no full request to answer.
      if (got <= 0) {
        return TRUE;
      }
      request.append(buffer, static_cast<size_t>(got));
    }
    // Content-Length counts bytes, which is what size() gives for the UTF-8 page.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              std::to_string(server->page_.size()) + "\r\nConnection: close\r\n\r\n" + server->page_;
    g_output_stream_write_all(out, reply.data(), reply.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }

  std::string page_;
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
};

// The value the test pages send, and what the host answers.
ScriptValue pageValue() {
  return Record{{"a", List{ScriptValue::int64(1), "b", ScriptValue::boolean(true), ScriptValue::missing()}}};
}
ScriptValue hostAnswer() {
  return Record{{"ok", List{ScriptValue::int64(1), "two", ScriptValue::boolean(false), ScriptValue::missing()}},
                {"n", ScriptValue::real(2.5)}};
}
// Compared as exact text with the output of JSON.stringify, so the field order and the number
// forms must follow hostAnswer(): the missing value appears as null and 2.5 as it stands.
constexpr const char* kHostAnswerJson = R"({"ok":[1,"two",false,null],"n":2.5})";
// runHandler returns the host's answer directly, so the script can put it into the title, where
// the test reads it without evaluating anything in the page.
constexpr const char* kCallingScript =
    R"(<script>document.title = JSON.stringify(Quillet.runHandler("x", {a:[1,"b",true,null]}));</script>)";

// The view, its window and the records are static because all tests of the suite share one view.
// Whatever a test changes on the pages or the bridge lasts into the next test unless SetUp or the
// test itself puts it back.
class WebPagesTest : public WebkitTest<WebPagesTest> {
 protected:
  // Without pages there is nothing to show, so the window and the view stay null and the tests
  // must not touch them.
  static void SetUpTestSuite() {
    startPages();
    if (pages_ == nullptr) {
      return;
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    view_ = pages_->newView();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    // Connected once for the whole suite, so the count of finished loads grows across tests and is
    // useful only against an earlier reading.
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  }

  // Starts each test with empty records, the standard answer and the recording handlers, replacing
  // any call handler the previous test installed.
  void SetUp() override {
    WebkitTest::SetUp();
    // A skip or a fatal failure in the base's SetUp returns from that function alone; without this
    // check the code below would go on to use pages_.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    calls_.clear();
    urls_.clear();
    answer_ = hostAnswer();
    // Answers within the callback, so the calling page gets its result at once. answer_ is read at
    // the time of the call, which lets a test change it after SetUp.
    pages_->bridge().onCall([](const PageCall& call, const std::shared_ptr<PendingPageCall>& reply) {
      calls_.push_back(call);
      reply->answer(answer_);
    });
    pages_->bridge().onUrl([](uint64_t page, const std::string& url) { urls_.emplace_back(page, url); });
  }

  static void onLoadChanged(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer /*data*/) {
    if (event == WEBKIT_LOAD_FINISHED) {
      ++loadsFinished_;
    }
  }

  static uint64_t page() { return webkit_web_view_get_page_id(view_); }

  // Waits for the count to pass `before`, which the caller must read before starting the load, or
  // a quick finish could be missed. The ASSERT leaves this function alone; the calling test
  // continues.
  static void waitForLoad(int before) {
    ASSERT_TRUE(pumpUntil([&] { return loadsFinished_ > before; })) << "the page did not finish loading";
  }
  static void loadHtml(const std::string& html, const char* base = "about:blank") {
    const int before = loadsFinished_;
    webkit_web_view_load_html(view_, html.c_str(), base);
    waitForLoad(before);
  }
  // Also serves for a load that gets cancelled, since WebKit reports a failed load as finished
  // too.
  static void loadUri(const std::string& uri) {
    const int before = loadsFinished_;
    webkit_web_view_load_uri(view_, uri.c_str());
    waitForLoad(before);
  }
  // A view without a title gives null, which becomes the empty text so that tests can compare it
  // directly.
  static std::string title() {
    const char* text = webkit_web_view_get_title(view_);
    return text != nullptr ? text : "";
  }
  // A value that is not text gives the empty text, so an unexpected kind shows up as a failed
  // comparison and not as a null dereference.
  static std::string text(const Evaluation& evaluation) {
    const std::string* text = evaluation.value.textIf();
    return text != nullptr ? *text : "";
  }
  // The page called once with the test value and got the host's answer.
  static void expectServedCall() {
    // Asserted first, because the checks below index the first call.
    ASSERT_EQ(calls_.size(), 1U);
    EXPECT_EQ(calls_[0].page, page());
    EXPECT_EQ(calls_[0].handler, "x");
    ASSERT_TRUE(calls_[0].value.has_value());
    EXPECT_EQ(*calls_[0].value, pageValue());
    // The title reaches the view after the load has finished.
    EXPECT_TRUE(pumpUntil([] { return title() == kHostAnswerJson; })) << title();
    // The call has been answered, so the page must no longer count as waiting.
    EXPECT_FALSE(pages_->bridge().isBlocked(page()));
  }

  static GtkWidget* window_;
  static WebKitWebView* view_;
  static int loadsFinished_;
  static std::vector<PageCall> calls_;
  static std::vector<std::pair<uint64_t, std::string>> urls_;
  static ScriptValue answer_;
};

GtkWidget* WebPagesTest::window_ = nullptr;
WebKitWebView* WebPagesTest::view_ = nullptr;
int WebPagesTest::loadsFinished_ = 0;
std::vector<PageCall> WebPagesTest::calls_;
std::vector<std::pair<uint64_t, std::string>> WebPagesTest::urls_;
ScriptValue WebPagesTest::answer_;

TEST_F(WebPagesTest, PageScriptCallsTheHostSynchronouslyFromAnHtmlString) {
  loadHtml(std::string("<html><body>") + kCallingScript + "</body></html>");
  expectServedCall();
}

TEST_F(WebPagesTest, PageScriptCallsTheHostFromAFilePage) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "quillet-webkit-test-page.html";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the page is loaded from it.
  std::ofstream(file) << "<html><body>" << kCallingScript << "</body></html>";
  loadUri("file://" + file.string());
  std::filesystem::remove(file);
  expectServedCall();
}

TEST_F(WebPagesTest, PageScriptCallsTheHostFromALocalHttpPage) {
  // The server answers on its own threads, leaving this one free to pump the main loop. It must
  // live until the load has finished.
  PageServer server(std::string("<html><body>") + kCallingScript + "</body></html>");
  loadUri(server.url());
  expectServedCall();
}

TEST_F(WebPagesTest, HostScriptCallsThroughThePageObjectUnderAStrictContentSecurityPolicy) {
  // The page's own scripts may not run; the host's may, and the object is there.
  loadHtml(R"(<html><head><meta http-equiv="Content-Security-Policy" content="default-src 'none'"></head>)"
           R"(<body><script>document.title = "inline ran";</script></body></html>)");
  EXPECT_NE(title(), "inline ran");
  // The handler runs while evaluate() is still waiting for the script: the page calls the host
  // from inside an evaluation that the host started, and both must complete.
  const Evaluation evaluation =
      pages_->evaluate(view_, R"(JSON.stringify(Quillet.runHandler("x", {a:[1,"b",true,null]})))");
  ASSERT_EQ(evaluation.outcome, Evaluation::Outcome::Value) << evaluation.message;
  EXPECT_EQ(text(evaluation), kHostAnswerJson);
  ASSERT_EQ(calls_.size(), 1U);
  EXPECT_EQ(*calls_[0].value, pageValue());
}

TEST_F(WebPagesTest, ObjectIsThereAgainAfterANavigation) {
  loadHtml("<html><body>first</body></html>");
  // The second base address gives the page another origin. Nothing is fetched from it, because the
  // HTML itself is passed in.
  loadHtml(std::string("<html><body>") + kCallingScript + "</body></html>", "http://127.0.0.1:9/second.html");
  expectServedCall();
  // A page cannot replace the object.
  const Evaluation replaced = pages_->evaluate(view_, "Quillet = 5; typeof Quillet.runHandler");
  // Had the assignment taken effect, Quillet would be 5 and the expression would give "undefined".
  EXPECT_EQ(text(replaced), "function");
}

TEST_F(WebPagesTest, CallWithOnlyANameHasNoValueAndMissingValueComesBackAsNull) {
  loadHtml("<html><body>page</body></html>");
  // The script wraps the result in String(), which tells null from undefined: the first gives
  // "null", the second "undefined".
  answer_ = ScriptValue::missing();
  const Evaluation evaluation = pages_->evaluate(view_, R"(String(Quillet.runHandler("only")))");
  EXPECT_EQ(text(evaluation), "null");
  ASSERT_EQ(calls_.size(), 1U);
  EXPECT_EQ(calls_[0].handler, "only");
  // An argument left out is recorded as no value at all, which a handler can tell from a value
  // that was sent.
  EXPECT_FALSE(calls_[0].value.has_value());
}

TEST_F(WebPagesTest, CallFromAnIframeIsRefusedWithALogLine) {
  loadHtml(
      R"(<html><body><iframe srcdoc="<script>try { Quillet.runHandler('f', 1); parent.document.title = 'served'; })"
      R"( catch (e) { parent.document.title = 'refused: ' + e.message; }</script>"></iframe></body></html>)");
  // The frame sets its parent's title whether the call is served or refused, so the wait ends in
  // both cases and the next check tells which it was.
  ASSERT_TRUE(pumpUntil([] { return !title().empty(); }));
  EXPECT_THAT(title(), HasSubstr("refused"));
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(log_->has("not the page's main frame"));
}

TEST_F(WebPagesTest, HostSchemeImageRequestIsCancelledAndReported) {
  loadHtml(R"(<html><body><img src="vrax:picture?size=2"><img src="https://127.0.0.1:9/plain.png"></body></html>)");
  ASSERT_TRUE(pumpUntil([] { return !urls_.empty(); }));
  // The predicate stays false, so this pumps for the full 50 ms and gives an unwanted report of
  // the https image time to arrive before the count is checked.
  pumpUntil([] { return false; }, std::chrono::milliseconds(50));
  ASSERT_EQ(urls_.size(), 1U);
  EXPECT_EQ(urls_[0].first, page());
  EXPECT_EQ(urls_[0].second, "vrax:picture?size=2");
}

TEST_F(WebPagesTest, TopLevelHostSchemeRequestReachesTheSchemeHandlerAndLoadsNothing) {
  loadHtml("<html><body>stays</body></html>");
  std::vector<std::string> requested;
  // The handler captures a local by reference, so it is taken off again before the test returns.
  pages_->onSchemeRequest([&](WebKitWebView* view, const std::string& url) {
    EXPECT_EQ(view, view_);
    requested.push_back(url);
  });
  loadUri("vrax:open?a=1&a=2");
  pages_->onSchemeRequest(nullptr);
  EXPECT_EQ(requested, std::vector<std::string>{"vrax:open?a=1&a=2"});
  // The extension leaves the page's own request to the host's navigation policy.
  EXPECT_TRUE(urls_.empty());
  const Evaluation body = pages_->evaluate(view_, "document.body ? document.body.textContent : ''");
  EXPECT_EQ(text(body), "stays");  // a cancelled load leaves the page where it was
}

TEST_F(WebPagesTest, FileRequestsGoToTheHostOnlyWhenAskedForThePage) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "quillet-webkit-test-image.png";
  // The content does not matter: the test looks at whether the request is reported, not at whether
  // the image decodes.
  std::ofstream(file) << "not an image";
  const std::string html = "<html><body><img src=\"file://" + file.string() + "\"></body></html>";
  // The file base makes this a local page, from which WebKit lets an image be requested by a file
  // address.
  loadHtml(html, "file:///");
  pumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(urls_.empty());
  // The setting is kept by page id and made before the next load, so it relies on the view keeping
  // its id across that load.
  pages_->bridge().setFileUrlsToHost(page(), true);
  loadHtml(html + "<!-- again -->", "file:///");
  ASSERT_TRUE(pumpUntil([] { return !urls_.empty(); }));
  EXPECT_EQ(urls_[0].second, "file://" + file.string());
  // The view is shared, so the setting is put back for the tests that follow.
  pages_->bridge().setFileUrlsToHost(page(), false);
  std::filesystem::remove(file);
}

TEST_F(WebPagesTest, TooDeepValuesAreRefusedBothWays) {
  loadHtml("<html><body>page</body></html>");
  // Wraps 1 in 70 lists. The value of the try statement becomes the result, so a refusal that
  // reaches the page as an exception can be read as text.
  const Evaluation fromPage =
      pages_->evaluate(view_,
                       "let v = 1; for (let i = 0; i < 70; ++i) v = [v];"
                       "try { Quillet.runHandler('deep', v); 'served' } catch (e) { 'refused: ' + e.message }");
  EXPECT_THAT(text(fromPage), HasSubstr("refused"));
  EXPECT_TRUE(calls_.empty());

  // The same depth in the other direction: here the call reaches the host, and it is the answer
  // that cannot be sent. The page must get an exception and not be left waiting.
  ScriptValue deep = ScriptValue::int64(1);
  for (int i = 0; i < 70; ++i) {
    deep = List{deep};
  }
  answer_ = deep;
  const Evaluation fromHost =
      pages_->evaluate(view_, "try { Quillet.runHandler('deep', 1); 'served' } catch (e) { 'refused: ' + e.message }");
  EXPECT_THAT(text(fromHost), HasSubstr("nested deeper"));
  EXPECT_FALSE(pages_->bridge().isBlocked(page()));
}

TEST_F(WebPagesTest, PageWaitsUntilALaterAnswerAndIsBlockedMeanwhile) {
  loadHtml("<html><body>page</body></html>");
  std::shared_ptr<PendingPageCall> held;
  // Keeps the reply without answering it, which leaves the page stopped inside runHandler until
  // the test answers.
  pages_->bridge().onCall([&](const PageCall&, const std::shared_ptr<PendingPageCall>& reply) { held = reply; });
  // The page's own timer calls, so that no evaluation waits on it.
  loadHtml(R"(<html><body><script>setTimeout(() => { document.title = String(Quillet.runHandler("later")); }, 0);)"
           R"(</script></body></html>)");
  // From here on: the load's own navigation question was answered already.
  std::vector<uint64_t> unblocked;
  pages_->bridge().onUnblocked([&](uint64_t id) { unblocked.push_back(id); });
  ASSERT_TRUE(pumpUntil([&] { return held != nullptr; }));
  EXPECT_TRUE(pages_->bridge().isBlocked(page()));
  // The web process cannot run a script while it waits for an answer that this same thread has to
  // give, so the evaluation must be refused rather than waited for.
  const Evaluation refused = pages_->evaluate(view_, "1");
  EXPECT_EQ(refused.outcome, Evaluation::Outcome::Refused);
  EXPECT_TRUE(log_->has("waits for its handler"));
  held->answer("done later");
  held.reset();
  // Checked without pumping in between: answering clears the blocked state and calls onUnblocked
  // before answer() returns or the reply is released.
  EXPECT_FALSE(pages_->bridge().isBlocked(page()));
  EXPECT_EQ(unblocked, std::vector<uint64_t>{page()});
  ASSERT_TRUE(pumpUntil([] { return title() == "done later"; }));
  // The callback refers to the local `unblocked`, so it must be gone before the test returns.
  pages_->bridge().onUnblocked(nullptr);
}

// A second view in a window of its own, in the test view's web process or
// in one of its own, with a page loaded.
class SecondView {
 public:
  // Returns after the page has loaded, so that the view has a page to evaluate in. The signal is
  // connected before the load starts, and it gets the address of loaded_, which is why the object
  // must not be copied.
  SecondView(WebPages& pages, WebPages::ViewProcess process) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 200, 100);
    view_ = pages.newView(process);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), &loaded_);
    webkit_web_view_load_html(view_, "<html><body>second</body></html>", "about:blank");
    EXPECT_TRUE(pumpUntil([&] { return loaded_; })) << "the second page did not load";
  }
  // Destroying the top-level window destroys the view inside it as well.
  ~SecondView() { gtk_widget_destroy(window_); }
  SecondView(const SecondView&) = delete;
  SecondView& operator=(const SecondView&) = delete;
  WebKitWebView* view() const { return view_; }

 private:
  static void onLoadChanged(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer loaded) {
    if (event == WEBKIT_LOAD_FINISHED) {
      *static_cast<bool*>(loaded) = true;
    }
  }
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
};

TEST_F(WebPagesTest, HandlerEvaluatesInOtherPagesAtOnceAndIsRefusedOnlyWhereThePagesProcessWaits) {
  loadHtml("<html><body>page</body></html>");
  const SecondView apart(*pages_, WebPages::ViewProcess::Own);
  const SecondView sibling(*pages_, WebPages::ViewProcess::Shared);
  const uint64_t siblingPage = webkit_web_view_get_page_id(sibling.view());
  const uint64_t apartPage = webkit_web_view_get_page_id(apart.view());
  // Polled, as the bridge may need some turns of the main loop before it can tell that two pages
  // share a process.
  EXPECT_TRUE(pumpUntil([&] { return pages_->bridge().shareProcess(page(), siblingPage); }));
  EXPECT_FALSE(pages_->bridge().shareProcess(page(), apartPage));
  // The two flags start with the opposite of what is expected, so a flag left unset fails the
  // test.
  struct Seen {
    Evaluation apart;
    Evaluation sibling;
    Evaluation itself;
    bool siblingBlocked = false;
    bool apartBlocked = true;
  };
  // Filled at the end of the handler, so having a value means that all the evaluations inside it
  // have returned.
  std::optional<Seen> seen;
  pages_->bridge().onCall([&](const PageCall&, const std::shared_ptr<PendingPageCall>& reply) {
    // Drops earlier lines, so that the log checks below see what was written from this call on.
    log_->lines.clear();
    Seen now;
    now.siblingBlocked = pages_->bridge().isProcessBlocked(siblingPage);
    now.apartBlocked = pages_->bridge().isProcessBlocked(apartPage);
    // Another process: it runs the script while the calling page waits.
    now.apart = pages_->evaluate(apart.view(), "1 + 2");
    // The calling page's process: refused at once, with no process ended
    // by the bound.
    now.sibling = pages_->evaluate(sibling.view(), "1 + 2");
    // Refused like the sibling, but with a log line of its own: this page waits for its own
    // handler, the sibling for another page's.
    now.itself = pages_->evaluate(view_, "1 + 2");
    seen = now;
    // Answered last, because the calling page has to be waiting during all three evaluations.
    reply->answer("answered");
  });
  loadHtml(R"(<html><body><script>setTimeout(() => { document.title = String(Quillet.runHandler("cross")); }, 0);)"
           R"(</script></body></html>)");
  ASSERT_TRUE(pumpUntil([&] { return seen.has_value(); }));
  EXPECT_TRUE(seen->siblingBlocked);
  EXPECT_FALSE(seen->apartBlocked);
  ASSERT_EQ(seen->apart.outcome, Evaluation::Outcome::Value);
  EXPECT_EQ(seen->apart.value, ScriptValue::int64(3));
  EXPECT_EQ(seen->sibling.outcome, Evaluation::Outcome::Refused);
  EXPECT_EQ(seen->itself.outcome, Evaluation::Outcome::Refused);
  EXPECT_TRUE(log_->has("waits for another page's handler"));
  EXPECT_TRUE(log_->has("waits for its handler's answer"));
  // A refusal must come without running into the time bound, which would have ended the process
  // shared by both pages.
  EXPECT_FALSE(log_->has("terminated"));
  ASSERT_TRUE(pumpUntil([] { return title() == "answered"; })) << title();
  // Once answered, the process runs the sibling's scripts again.
  EXPECT_FALSE(pages_->bridge().isProcessBlocked(siblingPage));
  const Evaluation after = pages_->evaluate(sibling.view(), "1 + 2");
  ASSERT_EQ(after.outcome, Evaluation::Outcome::Value);
  EXPECT_EQ(after.value, ScriptValue::int64(3));
}

TEST_F(WebPagesTest, PeersWithoutTheRightTokenAreDropped) {
  struct Case {
    const char* what;
    const char* method;
    // A function and not a ready variant, so that each case builds its parameters right at the
    // call that consumes them.
    std::function<GVariant*()> parameters;
  };
  const std::vector<Case> cases = {
      {"wrong token", kHelloMethod, [] { return g_variant_new("(s)", "not-the-token"); }},
      {"no hello first", kRunHandlerMethod,
       [] {
         // The fields are page id, main frame flag, handler name, value flag and value. The
         // variant field cannot be left out, so an empty byte string fills it when the value flag
         // is FALSE. The id needs the guint64 type because g_variant_new reads it as a 64-bit
         // variadic argument.
         return g_variant_new("(tbsbv)", guint64{1}, TRUE, "x", FALSE,
                              g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, nullptr, 0, TRUE, nullptr, nullptr));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the disconnect line found below belongs to this client.
    log_->lines.clear();
    BridgeClient client(pages_->bridge().address());
    // call() gives the error text, and the empty text when the call succeeded.
    EXPECT_FALSE(client.call(c.method, c.parameters()).empty());
    EXPECT_TRUE(pumpUntil([&] { return client.closed(); }));
    EXPECT_TRUE(log_->has("was disconnected"));
  }
  EXPECT_TRUE(calls_.empty());

  // With the token, the same client is served; its call from a frame that
  // is not a main frame is refused.
  BridgeClient client(pages_->bridge().address());
  EXPECT_EQ(client.call(kHelloMethod, g_variant_new("(s)", pages_->bridge().token().c_str())), "");
  // The page id is whatever the client states: 7 belongs to no view here and comes back unchanged
  // in the recorded call.
  EXPECT_EQ(client.call(kRunHandlerMethod,
                        g_variant_new("(tbsbv)", guint64{7}, TRUE, "direct", TRUE, g_variant_new_string("v"))),
            "");
  EXPECT_THAT(client.call(kRunHandlerMethod,
                          g_variant_new("(tbsbv)", guint64{7}, FALSE, "direct", TRUE, g_variant_new_string("v"))),
              HasSubstr("main frame"));
  // Two calls were made after the hello; one record shows that the refused one did not reach the
  // handler.
  ASSERT_EQ(calls_.size(), 1U);
  EXPECT_EQ(calls_[0].page, 7U);
  EXPECT_EQ(*calls_[0].value, ScriptValue("v"));
}

TEST_F(WebPagesTest, SynchronousEvaluationGivesValuesAndThrownMessages) {
  loadHtml("<html><body>page</body></html>");
  const Evaluation sum = pages_->evaluate(view_, "2+2");
  // A whole number comes back as int64, while 1.5 in the record below comes back as real.
  ASSERT_EQ(sum.outcome, Evaluation::Outcome::Value);
  EXPECT_EQ(sum.value, ScriptValue::int64(4));
  // The parentheses make the braces an object literal; without them the script would parse as a
  // block.
  const Evaluation record = pages_->evaluate(view_, "({a: [1.5, 'b'], c: null})");
  EXPECT_EQ(record.value, ScriptValue(Record{{"a", List{ScriptValue::real(1.5), "b"}}, {"c", ScriptValue::missing()}}));
  const Evaluation thrown = pages_->evaluate(view_, "throw new Error('it broke')");
  EXPECT_EQ(thrown.outcome, Evaluation::Outcome::Thrown);
  EXPECT_THAT(thrown.message, HasSubstr("it broke"));
}

// Last: it ends the web process, which the next load starts again.
TEST_F(WebPagesTest, EndlessScriptIsEndedByTheBound) {
  loadHtml("<html><body>page</body></html>");
  const auto started = std::chrono::steady_clock::now();
  // The loop does not end by itself, so the 300 ms bound has to stop it. The five seconds checked
  // below leave room for ending the process.
  const Evaluation endless = pages_->evaluate(view_, "for (;;) {}", std::chrono::milliseconds(300));
  EXPECT_EQ(endless.outcome, Evaluation::Outcome::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(log_->has("its web process was terminated"));
  // The same view is loaded again and its script is served, so the bridge and its handlers outlast
  // the web process.
  loadHtml(std::string("<html><body>") + kCallingScript + "</body></html>");
  expectServedCall();
}

TEST(WebkitModuleTest, ModuleLoadsAndStartsItsPart) {
  // The text is the reason why no session can be used; empty means that there is one.
  if (!test::webkitSessionUnavailable().empty()) {
    GTEST_SKIP() << "no desktop session: " << test::webkitSessionUnavailable();
  }
  const Module* module = loadModule(kWebkitModule, {kNewWebkitPartEntry});
  ASSERT_NE(module, nullptr);
  // Declared before the part, which is given its address, so that the log is destroyed after it.
  LinesLog log;
  std::string why;
  // The symbol is untyped, so the cast must match the entry's real signature. The caller owns the
  // part; a null result leaves the reason in `why`.
  std::unique_ptr<WebkitPart> part(reinterpret_cast<NewWebkitPart>(module->symbol(kNewWebkitPartEntry))(&log, &why));
  ASSERT_NE(part, nullptr) << why;
  EXPECT_THAT(part->bridgeAddress(), HasSubstr("unix:path="));
  // Compares the folders on disk rather than the path text, so a different spelling of the same
  // folder passes.
  EXPECT_TRUE(std::filesystem::equivalent(part->extensionFolder(), QUILLET_WEBKIT_EXTENSION_FOLDER));
  EXPECT_FALSE(part->isPageBlocked(1));
}

}  // namespace
}  // namespace quillet::webkit
