// The bridge between pages and the script: runHandler, the host's URL
// schemes, navigation decisions, load JavaScript, the window events, and the
// rules that keep a blocked page and the handlers from waiting on each other.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Brindle/EventGate.h"
#include "Brindle/PageBridge.h"
#include "Library/PathUtilities.h"
#include "tests/support/WebViewHost.h"

namespace quillet {
namespace {

using test::n;
using test::t;
using test::textRecord;
using test::texts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// What a page call answers: the value the page receives, none for undefined.
std::optional<std::optional<ScriptValue>> answered(std::optional<ScriptValue> value) { return {std::move(value)}; }

// Tests steer the script through the base class: results_ holds what a handler returns, actions_
// what runs inside it, missing_ which handlers don't exist, and calls_ records the handlers called
// with their arguments. Keys are lower-case handler names.
class PageBridgeTest : public test::WebViewHost {
 protected:
  // Loading plain html calls no handler, so tests such as WindowEventsNameTheWindow can compare
  // calls_ without clearing it first.
  PageBridgeTest() { page_ = open("page", textRecord({{"html", t("<p>hi</p>")}})); }
  // Does not own the window. After a record deletes the window, the pointer may be used until the
  // run loop runs next, and not after that.
  sim::SimWebViewWindow* page_ = nullptr;
};

TEST_F(PageBridgeTest, ThePageGetsTheHandlersResult) {
  // The handler name is a fixed prefix plus the page's name in lower case, so "Sum" ends in "sum".
  // Of the returned record the page gets the "result" entry alone.
  results_["dohandlerfromjavascriptsum"] = textRecord({{"result", ScriptValue(texts({"a", "b"}))}});
  EXPECT_EQ(page_->callHandler("Sum", n(5)), answered(ScriptValue(texts({"a", "b"}))));
  EXPECT_EQ(calls_.back(), (Call{"dohandlerfromjavascriptsum", {n(5)}}));
  results_["dohandlerfromjavascriptnone"] = textRecord({{"menubaritemtitle", t("x")}});
  // A record without "result" gives the page undefined, even though the handler ran and returned
  // something else.
  EXPECT_EQ(page_->callHandler("None", std::nullopt), answered(std::nullopt));
  // A call without a value passes an empty argument list, not a list holding a missing value.
  EXPECT_EQ(calls_.back(), (Call{"dohandlerfromjavascriptnone", {}}));
}

TEST_F(PageBridgeTest, DeepPageValuesAreRefused) {
  ScriptValue deep = n(1);
  // The "<=" wraps one more time than the limit, giving 201 nested lists for the 200 levels in the
  // log line: the smallest depth that has to be refused.
  for (int i = 0; i <= PageBridge::kMaxPageValueDepth; ++i) {
    deep = ScriptValue(List{deep});
  }
  calls_.clear();
  // The page is answered undefined at once. An empty outer optional would mean the call is being
  // held, which must not happen to a refused value.
  EXPECT_EQ(page_->callHandler("Deep", deep), answered(std::nullopt));
  EXPECT_THAT(calls_, IsEmpty());
  EXPECT_EQ(sim_.log.linesContaining("nested deeper than 200 levels").size(), 1U);
}

struct SchemeCase {
  // Also becomes the test's name suffix, so it may hold just letters, digits and underscores.
  const char* name;
  std::string url;
  // What requestURL() must return: true when the host takes the request over and the page loads
  // nothing.
  bool cancelled;
  std::vector<std::string> handlers;
  /// The given argument of the one handler, when there is one.
  std::optional<ScriptValue> given;
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const SchemeCase& c, std::ostream* out) { *out << c.name; }

Record query(std::initializer_list<std::pair<std::string, ScriptValue>> entries) { return textRecord(entries); }

// For "vrax:open?a=1&a=2&b=x%20y" the word after the scheme picks the handler "dourlopen". Query
// values arrive as lists even when single, repeated keys gather in order ("1", "2"), and %20 is
// decoded, while rawURL keeps the URL as sent. A query key called rawURL loses to that entry.
// Scheme and word are matched without regard to case. A URL with a second colon is cancelled
// without calling a handler, and "rawvrax" hands over the whole URL as one text.
const SchemeCase kSchemeCases[] = {
    {"RepeatedQueryKey",
     "vrax:open?a=1&a=2&b=x%20y",
     true,
     {"dourlopen"},
     ScriptValue(query({{"a", ScriptValue(texts({"1", "2"}))},
                        {"b", ScriptValue(texts({"x y"}))},
                        {"rawURL", t("vrax:open?a=1&a=2&b=x%20y")}}))},
    {"QuilletWithoutQuery", "quillet:Go", true, {"dourlgo"}, ScriptValue(query({{"rawURL", t("quillet:Go")}}))},
    {"RawURLReplacesAQueryKey",
     "QUILLET:go?rawURL=x",
     true,
     {"dourlgo"},
     ScriptValue(query({{"rawURL", t("QUILLET:go?rawURL=x")}}))},
    {"TwoColonsAreSwallowed", "vrax:go?u=http://x", true, {}, std::nullopt},
    {"RawVrax", "rawvrax:img/1.png", true, {"dorawurl"}, t("rawvrax:img/1.png")},
    {"OtherSchemesLoad", "https://example.org/", false, {}, std::nullopt},
};

class PageBridgeSchemeTest : public PageBridgeTest, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(PageBridgeSchemeTest, RequestsOfTheHostsSchemesReachTheScript) {
  const SchemeCase& c = GetParam();
  calls_.clear();
  EXPECT_EQ(page_->requestURL(c.url), c.cancelled);
  EXPECT_EQ(handlersCalled(), c.handlers);
  // Rows without an argument stop at the handler list. The fatal size check guards calls_[0].
  if (c.given) {
    ASSERT_EQ(calls_.size(), 1U);
    EXPECT_THAT(calls_[0].given, ElementsAre(*c.given));
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, PageBridgeSchemeTest, ::testing::ValuesIn(kSchemeCases),
                         [](const ::testing::TestParamInfo<SchemeCase>& param) { return param.param.name; });

TEST_F(PageBridgeTest, TheHostAsksAboutItsSchemesAndFiles) {
  // ElementsAre compares the order as well, so a newly added scheme has to go into this list at
  // its place.
  EXPECT_THAT(sim_.webViews.interceptedSchemes, ElementsAre("quillet", "vrax", "rawvrax", "findtext", "file"));
}

// In the text, "Word" starts at offset 4 and "word" at 14. The search goes on from the current
// selection, giving 4, then 14, then 4 again after wrapping.
TEST_F(PageBridgeTest, FindTextSelectsTheNextMatchIgnoringCase) {
  page_->pageText = "one Word, two word";
  // navigate() returns false because the host handles the request itself, but it asks the script
  // first, which the requestURL() calls below don't.
  EXPECT_EQ(page_->navigate("findtext:x?word=WORD&caseSensitive=0"), false);
  EXPECT_EQ(page_->selectionStart, 4U);
  page_->requestURL("findtext:x?word=WORD&caseSensitive=0");
  EXPECT_EQ(page_->selectionStart, 14U);
  page_->requestURL("findtext:x?word=WORD&caseSensitive=0");
  EXPECT_EQ(page_->selectionStart, 4U) << "wraps at the end";
  page_->requestURL("findtext:x?word=WORD");
  EXPECT_EQ(page_->selectionStart, 4U) << "case-sensitive by default: no match";
  // There is no "word" to look for, yet the request is still logged, which makes five lines for
  // five requests.
  page_->requestURL("findtext:x?case=1");
  EXPECT_EQ(sim_.log.linesContaining("queryComponents = ").size(), 5U);
  EXPECT_THAT(handlersCalled(), ElementsAre("dowebviewnavigationaction")) << "only the navigation asked the script";
}

TEST_F(PageBridgeTest, TheHostsOwnLoadsAreAskedAboutDuringAHandlerAfterIt) {
  // The load starts inside a running handler. Its navigation decision needs a second handler,
  // which can't run until this one is done, so the question waits for the run loop.
  actions_["dotrigger"] = [this](const List&) {
    apply(textRecord({{"webviewwindow", ScriptValue(textRecord({{"name", t("page")}, {"url", t("https://c/")}}))}}));
  };
  calls_.clear();
  delegate_->doAppleScriptWithFunction("doTrigger", {});
  EXPECT_THAT(handlersCalled(), ElementsAre("dotrigger"));
  EXPECT_EQ(page_->currentURL, "about:blank") << "the page waits for the decision";
  sim_.runLoop.runPending();
  EXPECT_THAT(handlersCalled(), ElementsAre("dotrigger", "dowebviewnavigationaction"));
  EXPECT_EQ(page_->currentURL, "https://c/");
}

TEST_F(PageBridgeTest, NavigationDecisions) {
  // An action of 0 refuses the navigation and 1 allows it. When the handler returns nothing, as
  // after results_.clear(), the page may go ahead.
  results_["dowebviewnavigationaction"] =
      textRecord({{"webviewnavigationaction", ScriptValue(textRecord({{"url", t("https://a/")}, {"action", n(0)}}))}});
  EXPECT_EQ(page_->navigate("https://a/"), false);
  EXPECT_EQ(calls_.back(), (Call{"dowebviewnavigationaction", {t("https://a/")}}));
  results_["dowebviewnavigationaction"] =
      textRecord({{"webviewnavigationaction", ScriptValue(textRecord({{"url", t("https://a/")}, {"action", n(1)}}))}});
  EXPECT_EQ(page_->navigate("https://a/"), true);
  results_.clear();
  EXPECT_EQ(page_->navigate("https://b/"), true);
  calls_.clear();
  // about:blank is allowed without asking the script.
  EXPECT_EQ(page_->navigate("about:blank"), true);
  EXPECT_THAT(calls_, IsEmpty());
  // Both handlers run, in this order: the script is asked about the navigation first, then the URL
  // goes to its own handler and the page stays where it is.
  EXPECT_EQ(page_->navigate("vrax:go"), false);
  EXPECT_THAT(handlersCalled(), ElementsAre("dowebviewnavigationaction", "dourlgo"));
}

TEST_F(PageBridgeTest, AFileUrlGoesToDofileurlWhenTheScriptHasOne) {
  open("page", textRecord({{"url", t("/tmp/x.html")}}));
  EXPECT_EQ(calls_.back(), (Call{"dofileurl", {t("file:///tmp/x.html")}}));
  EXPECT_EQ(page_->currentURL, "about:blank") << "the page stays";
  // From here the handler doesn't exist. The next open finds that out and loads the file into the
  // page instead.
  missing_["dofileurl"] = true;
  open("page", textRecord({{"url", t("/tmp/x.html")}}));
  EXPECT_EQ(page_->currentURL, "file:///tmp/x.html");
  open("page", textRecord({{"url", t("~/page.html")}}));
  EXPECT_EQ(page_->currentURL, "file://" + paths::homeDirectory() + "/page.html");
  calls_.clear();
  // Not cancelled and no handler called: having once found the handler missing, the host no longer
  // tries it for file URLs.
  EXPECT_EQ(page_->requestURL("file:///tmp/y.png"), false);
  EXPECT_THAT(calls_, IsEmpty()) << "the event is off once its handler was missing";
}

TEST_F(PageBridgeTest, LoadJavaScriptRunsOnceAfterTheNextLoad) {
  page_->javaScript = [](const std::string&) { return JavaScriptResult{"The Title", false, {}}; };
  // Nothing is evaluated yet; both keys wait for the next finished load. "Title" selects the
  // handler "dojavascriptresulttitle".
  open("page", textRecord({{"onloadjavascript", t("document.title")}, {"javascripthandler", t("Title")}}));
  calls_.clear();
  page_->finishLoad();
  // The steps of 0.4 and 0.2 seconds enclose the delay after a load: nothing has happened at 0.4,
  // and by 0.6 the script's result and then the load event have been delivered.
  sim_.runLoop.advance(0.4);
  EXPECT_THAT(calls_, IsEmpty());
  sim_.runLoop.advance(0.2);
  EXPECT_THAT(calls_, ElementsAre(Call{"dojavascriptresulttitle", {t("page"), t("The Title")}},
                                  Call{"dodidfinishloadforframe", {t("page")}}));
  EXPECT_THAT(page_->evaluated, ElementsAre("document.title"));
  calls_.clear();
  // A second load raises its event but evaluates nothing, since the JavaScript was used up by the
  // first.
  page_->finishLoad();
  sim_.runLoop.advance(1);
  EXPECT_THAT(handlersCalled(), ElementsAre("dodidfinishloadforframe"));
}

TEST_F(PageBridgeTest, TheJavaScriptKeyRunsBeforeVisible) {
  page_->javaScript = [](const std::string& script) { return JavaScriptResult{script == "1+1" ? "2" : "", false, {}}; };
  // The check sits inside the handler because the order can be seen there alone: when the result
  // arrives, the window must still be hidden although the same record sets "visible".
  actions_["dojavascriptresult"] = [this](const List&) { EXPECT_FALSE(page_->visible); };
  open("page", textRecord({{"javascript", t("1+1")}, {"visible", n(1)}}));
  EXPECT_EQ(calls_.back(), (Call{"dojavascriptresult", {t("page"), t("2")}}));
  EXPECT_TRUE(page_->visible);
  calls_.clear();
  open("page", textRecord({{"javascript", t("empty")}}));
  EXPECT_THAT(calls_, IsEmpty()) << "an empty result raises nothing";
}

TEST_F(PageBridgeTest, JavaScriptThatTimesOutOrThrowsIsALogLine) {
  page_->javaScript = [](const std::string& script) {
    // The three values are the result, whether time ran out, and the error text. Both failures
    // reply missing, so the log line is what tells them apart.
    return script == "loop" ? JavaScriptResult{std::nullopt, true, {}}
                            : JavaScriptResult{std::nullopt, false, "ReferenceError: x"};
  };
  EXPECT_EQ(send("WebV", "JS__", ScriptValue(texts({"page", "loop"}))).value, ScriptValue::missing());
  EXPECT_EQ(send("WebV", "JS__", ScriptValue(texts({"page", "x"}))).value, ScriptValue::missing());
  EXPECT_EQ(sim_.log.linesContaining("ran longer than 10 seconds").size(), 1U);
  EXPECT_EQ(sim_.log.linesContaining("failed: ReferenceError: x").size(), 1U);
}

TEST_F(PageBridgeTest, WindowEventsNameTheWindow) {
  page_->userClose();
  // The first frame changes just the position and the second just the width, so one raises a move
  // and the other a resize. They still arrive after the close, which hides the window without
  // deleting it.
  page_->userSetFrame(test::rect(1, 2, 640, 480));
  page_->userSetFrame(test::rect(1, 2, 300, 480));
  EXPECT_THAT(calls_, ElementsAre(Call{"dowindowwillclose", {t("page")}}, Call{"dowindowdidmove", {t("page")}},
                                  Call{"dowindowdidresize", {t("page")}}));
  EXPECT_FALSE(page_->visible);
}

TEST_F(PageBridgeTest, JavaScriptForAPageBlockedInItsOwnCallGivesNone) {
  open("other");
  simWindow("other")->javaScript = [](const std::string&) { return JavaScriptResult{"4", false, {}}; };
  std::optional<ScriptValue> same;
  std::optional<ScriptValue> other;
  // While this handler runs, "page" is blocked waiting for its answer and can't evaluate anything;
  // waiting for it in turn would never end. The request is therefore refused at once, while
  // "other", which isn't blocked, answers "4".
  actions_["dohandlerfromjavascriptask"] = [&](const List&) {
    same = send("WebV", "JS__", ScriptValue(texts({"page", "2+2"}))).value;
    other = send("WebV", "JS__", ScriptValue(texts({"other", "2+2"}))).value;
  };
  results_["dohandlerfromjavascriptask"] = textRecord({{"result", t("done")}});
  EXPECT_EQ(page_->callHandler("Ask", std::nullopt), answered(t("done")));
  EXPECT_EQ(same, ScriptValue::missing());
  EXPECT_EQ(other, t("4"));
  // The refused script isn't queued for later either.
  EXPECT_THAT(page_->evaluated, IsEmpty());
  EXPECT_EQ(sim_.log.linesContaining("its page is waiting for a handler").size(), 1U);
}

TEST_F(PageBridgeTest, ACallWaitingAtTheGateIsServedBeforeJavaScriptForItsPage) {
  std::optional<std::optional<ScriptValue>> answer;
  results_["dohandlerfromjavascriptlate"] = textRecord({{"result", t("late")}});
  actions_["dotrigger"] = [&](const List&) {
    // Another handler is running, so the call is held and the outer optional stays empty. The page
    // is now blocked on it.
    answer = page_->callHandler("Late", std::nullopt);
    EXPECT_EQ(answer, std::nullopt) << "held while a handler runs";
    // Evaluating here has to serve the held call first, or the handler would wait for a page that
    // is itself waiting for a handler. Hence the nested handler runs before "1" is evaluated.
    send("WebV", "JS__", ScriptValue(texts({"page", "1"})));
  };
  delegate_->doAppleScriptWithFunction("doTrigger", {});
  EXPECT_THAT(handlersCalled(), ElementsAre("dotrigger", "dohandlerfromjavascriptlate"));
  EXPECT_THAT(page_->evaluated, ElementsAre("1"));
  // The held call also had its turn on the run loop; running that must not call the handler again.
  sim_.runLoop.runPending();
  EXPECT_EQ(handlersCalled().size(), 2U) << "served once";
}

TEST_F(PageBridgeTest, AQuestionFromThePageBeingWaitedForIsServedNested) {
  page_->javaScript = [this](const std::string&) {
    // The gate is closed while the host waits for this page, so an ordinary call would be held. A
    // call from the very page being waited for is served right away, since the evaluation can't
    // end without its answer.
    EXPECT_FALSE(delegate_->eventGate().isOpen());
    EXPECT_EQ(page_->callHandler("Inner", n(1)), answered(t("in")));
    return JavaScriptResult{"ok", false, {}};
  };
  results_["dohandlerfromjavascriptinner"] = textRecord({{"result", t("in")}});
  EXPECT_EQ(send("WebV", "JS__", ScriptValue(texts({"page", "x"}))).value, t("ok"));
}

TEST_F(PageBridgeTest, AWindowDeletedFromItsOwnPagesHandler) {
  // One record both deletes the window and carries a result, and the page making the call must
  // still get its answer.
  results_["dohandlerfromjavascriptclose"] = textRecord(
      {{"webviewwindow", ScriptValue(textRecord({{"name", t("page")}, {"delete", n(1)}}))}, {"result", n(1)}});
  EXPECT_EQ(page_->callHandler("Close", std::nullopt), answered(n(1)));
  EXPECT_TRUE(delegate_->webViewWindows().nameToWindowDic().empty());
  // The window has lost its name but still exists until the run loop runs, so late events can
  // reach the host and must be dropped.
  page_->finishLoad();
  page_->userClose();
  sim_.runLoop.runPending();
  EXPECT_EQ(simWindow("page"), nullptr);
  EXPECT_THAT(handlersCalled(), ElementsAre("dohandlerfromjavascriptclose")) << "a deleted window raises nothing";
}

TEST_F(PageBridgeTest, PagesTheHostDoesNotKnowAreAnsweredSafely) {
  // A window of the web views that no record named, and one just deleted.
  std::shared_ptr<WebViewWindow> stranger = sim_.webViews.createWindow("stranger", delegate_->pageBridge());
  // Given a frame name and load JavaScript so that, once deleted, something left behind could
  // still save a frame or run a script.
  open("gone", textRecord({{"frameautosavename", t("Gone")}, {"onloadjavascript", t("1")}}));
  open("gone", textRecord({{"delete", n(1)}}));
  results_["dohandlerfromjavascriptx"] = textRecord({{"result", t("no")}});
  calls_.clear();
  // Taken after the windows are set up, so that writes made by opening or deleting them don't
  // count.
  const int writes = sim_.defaults.synchronizeCount;
  for (sim::SimWebViewWindow* page : {simWindow("stranger"), simWindow("gone")}) {
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->callHandler("X", n(1)), answered(std::nullopt));
    EXPECT_EQ(page->requestURL("vrax:go?a=1"), true) << "cancelled: nothing loads";
    EXPECT_EQ(page->navigate("https://example.org/"), false);
    page->finishLoad();
    page->userSetFrame(test::rect(1, 2, 3, 4));
    page->userClose();
  }
  // Longer than the delay after a load, so a leftover load script or event would show up here.
  sim_.runLoop.advance(2);
  EXPECT_THAT(calls_, IsEmpty());
  EXPECT_EQ(sim_.defaults.synchronizeCount, writes) << "no frame saved for them";
  // Two pages with three questions each: the handler call, the URL request and the navigation.
  // Load, frame and close events are dropped without a line.
  EXPECT_EQ(sim_.log.linesContaining("not a named window's").size(), 6U);
  EXPECT_EQ(sim_.log.linesContaining("\"vrax:go?a=1\" from a page").size(), 2U);
  EXPECT_EQ(simWindow("gone"), nullptr);
}

TEST_F(PageBridgeTest, ALongURLIsCutShortInTheLogLine) {
  std::shared_ptr<WebViewWindow> stranger = sim_.webViews.createWindow("stranger", delegate_->pageBridge());
  // The URL is 100,015 characters long. Its log line must stay under 300 and mark the cut with
  // dots before the closing quote.
  simWindow("stranger")->navigate("data:text/html," + std::string(100000, 'x'));
  ASSERT_EQ(sim_.log.lines.size(), 1U);
  EXPECT_LT(sim_.log.lines[0].size(), 300U);
  EXPECT_NE(sim_.log.lines[0].find("xxx...\""), std::string::npos);
}

}  // namespace
}  // namespace quillet
