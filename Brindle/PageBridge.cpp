/*
 * Carries calls, requests and navigations from web pages to the script's handlers, and runs
 * JavaScript in those pages for the script. What a page asks becomes a question that waits its
 * turn in the event queue, and its closure then runs the handler and tells the page the result.
 * While the script itself waits for a page, that queue is held, so questions from the same window
 * are answered at once, and those already blocking the page are served before the wait begins. The
 * reverse case, a page held by its own handler call, is tracked in callsInProgress_ and makes
 * JavaScript for it be refused. Questions, counters and delayed calls refer to windows by address,
 * so windowWillBeDeleted has to run before a window goes away.
 */
#include "Brindle/PageBridge.h"

#include <algorithm>

#include "Brindle/EventGate.h"
#include "Brindle/EventNames.h"
#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Brindle/ScriptRunner.h"
#include "Brindle/WebViewWindows.h"
#include "Library/TextCase.h"
#include "Library/TextForm.h"
#include "Library/URLUtilities.h"
#include "Library/ValueReadings.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

// Empty parts are kept, and there is always at least one: "a::b" gives "a", "" and "b". Callers
// that ask for a size of 2 therefore accept exactly one separator.
std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

/// Text read as a boolean: after leading blanks, signs and zeros, a text
/// that begins with Y, y, T, t or a digit from 1 to 9 is true.
bool textBoolValue(std::string_view text) {
  // The three loops run in a fixed order and only once: " -007" reaches the 7 and is true, while
  // "0 1" stops at the blank after the zero and is false.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) {
    ++i;
  }
  while (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  while (i < text.size() && text[i] == '0') {
    ++i;
  }
  // Nothing is left of an empty text or of "000", and both are false.
  if (i == text.size()) {
    return false;
  }
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

/// The first value of a query key, as text.
const ScriptValue* firstValue(const Record& components, const char* key) {
  // The pointer leads into `components`, which must live as long as it is used. An absent key and
  // an empty list both give null.
  const ScriptValue* values = components.find(key);
  if (!values) {
    return nullptr;
  }
  if (const List* list = values->listIf()) {
    return list->empty() ? nullptr : &list->front();
  }
  return values;
}

// A flag is on unless the query turns it off: an absent key is true, and so is a value that can't
// be read as an integer. An empty text is false.
bool queryFlag(const Record& components, const char* key) {
  const ScriptValue* value = firstValue(components, key);
  if (!value) {
    return true;
  }
  if (const std::string* text = value->textIf()) {
    return textBoolValue(*text);
  }
  return integerReading(*value).value_or(1) != 0;
}

// A plain value has depth 0, an empty list 1, and a list inside a list 2.
int depthOf(const ScriptValue& value, int limit) {
  // Ends the descent one level past the limit, which is enough to show that the value is too deep.
  // With a limit of 2, a list nested five deep gives 3.
  if (limit < 0) {
    return 0;
  }
  int deepest = 0;
  if (const List* list = value.listIf()) {
    for (const ScriptValue& item : *list) {
      deepest = std::max(deepest, depthOf(item, limit - 1));
      if (deepest > limit) {
        break;
      }
    }
    return deepest + 1;
  }
  if (const Record* record = value.recordIf()) {
    for (const auto& [key, item] : *record) {
      deepest = std::max(deepest, depthOf(item, limit - 1));
      if (deepest > limit) {
        break;
      }
    }
    return deepest + 1;
  }
  return 0;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

/// A URL for a log line: a long one (a data: URL) cut short.
std::string shownURL(const std::string& url) {
  constexpr size_t kLongest = 200;
  if (url.size() <= kLongest) {
    return quoted(url);
  }
  // The URL is longer than 200 bytes here, so the byte at `cut` exists. Stepping back over
  // continuation bytes drops a split character whole: one that fills bytes 199 to 201 moves the
  // cut to 199.
  size_t cut = kLongest;
  // Never inside a character.
  while (cut > 0 && (static_cast<unsigned char>(url[cut]) & 0xC0U) == 0x80U) {
    --cut;
  }
  return quoted(url.substr(0, cut) + "...");
}

}  // namespace

PageBridge::PageBridge(WebViewWindows& windows, WebViews& webViews, ScriptRunner& runner, HandlerCaller& handlers,
                       EventGate& gate, RunLoop& runLoop, SystemLog& log, HostSettings& settings)
    : windows_(windows),
      webViews_(webViews),
      runner_(runner),
      handlers_(handlers),
      gate_(gate),
      runLoop_(runLoop),
      log_(log),
      settings_(settings),
      self_(std::make_shared<PageBridge*>(this)) {
  // Set up once, before any page asks, and only where web views can be used.
  if (webViews_.available()) {
    webViews_.setInterceptedSchemes(interceptedSchemes());
  }
}

PageBridge::~PageBridge() {
  *self_ = nullptr;
  // Events already submitted can't be taken back; they find the null pointer in the shared cell
  // and do nothing.
  for (const auto& [timer, window] : delayedCalls_) {
    runLoop_.cancelTimer(timer);
  }
}

// These are the schemes handleURL has branches for. One added here also needs a branch there, or
// handleURL leaves its URLs to the page.
std::vector<std::string> PageBridge::interceptedSchemes() { return {"quillet", "vrax", "rawvrax", "findtext", "file"}; }

bool PageBridge::isWaitedFor(const WebViewWindow& window) const {
  return std::find(waitingFor_.begin(), waitingFor_.end(), &window) != waitingFor_.end();
}

// A count rather than a flag, because calls from one page can nest and the page is free only when
// the last one has ended.
bool PageBridge::isInCall(const WebViewWindow& window) const {
  auto found = callsInProgress_.find(&window);
  return found != callsInProgress_.end() && found->second > 0;
}

void PageBridge::ask(WebViewWindow& window, bool blocksPage, std::function<void()> answer,
                     std::function<void()> refuse) {
  // The script is blocked on this very page, so a queued answer would come only after the wait,
  // which itself may depend on the answer.
  if (isWaitedFor(window)) {
    answer();
    return;
  }
  // Shared between questions_ and the submitted event, because either can reach it first.
  // Whichever comes second finds `done` set or the entry gone.
  auto question = std::make_shared<Question>();
  question->window = &window;
  question->blocksPage = blocksPage;
  question->answer = std::move(answer);
  question->refuse = std::move(refuse);
  questions_.push_back(question);
  handlers_.submitEvent([self = self_, question] {
    if (PageBridge* bridge = *self) {
      bridge->serve(question);
    }
  });
}

void PageBridge::serve(const std::shared_ptr<Question>& question) {
  if (question->done) {
    return;
  }
  // Marked and removed before the answer runs. The answer may run a handler that leads back here
  // or deletes the window, and the question must not be answered or refused a second time.
  question->done = true;
  std::erase(questions_, question);
  question->answer();
}

void PageBridge::serveWaitingQuestionsOf(WebViewWindow& window) {
  // Collected first, since serving changes questions_ and a handler may add to it. Navigation
  // questions do not block the page and stay in the queue.
  std::vector<std::shared_ptr<Question>> waiting;
  for (const auto& question : questions_) {
    if (question->window == &window && question->blocksPage) {
      waiting.push_back(question);
    }
  }
  for (const auto& question : waiting) {
    serve(question);
  }
}

// The page gets exactly one reply on each path: nothing for a refused call or a deleted window,
// otherwise the handler's result.
void PageBridge::pageDidCallHandler(WebViewWindow& window, std::string handlerName, std::optional<ScriptValue> value,
                                    HandlerReply reply) {
  const std::string* name = windows_.nameOfWindow(window);
  if (!name) {
    log_.write("runHandler from a page that is not a named window's; refused");
    reply(std::nullopt);
    return;
  }
  // Checked before queueing, so a value that is too deep never reaches the script.
  if (value && depthOf(*value, kMaxPageValueDepth) > kMaxPageValueDepth) {
    log_.write("runHandler " + quoted(handlerName) + " from web-view window " + quoted(*name) +
               ": value nested deeper than " + std::to_string(kMaxPageValueDepth) + " levels; refused");
    reply(std::nullopt);
    return;
  }
  // The answer and the refusal both need the reply, but only one of them will run, so they share
  // it.
  auto shared = std::make_shared<HandlerReply>(std::move(reply));
  ask(
      window, true,
      [this, &window, handlerName = std::move(handlerName), value = std::move(value), shared] {
        callHandler(window, handlerName, value, *shared);
      },
      [shared] { (*shared)(std::nullopt); });
}

void PageBridge::callHandler(WebViewWindow& window, const std::string& handlerName,
                             const std::optional<ScriptValue>& value, const HandlerReply& reply) {
  // Raised before the handler starts. If that handler asks for JavaScript in the same window,
  // evaluateJavaScript sees the count and refuses, instead of waiting for a page that is waiting
  // for the handler.
  ++callsInProgress_[&window];
  List given;
  if (value) {
    given.push_back(*value);
  }
  handlers_.doAppleScriptWithFunction("dohandlerfromjavascript" + handlerName, std::move(given));
  std::optional<ScriptValue> result = runner_.handlerResult();
  // Looked up again because the handler may have deleted the window, and windowWillBeDeleted then
  // removed the entry.
  auto found = callsInProgress_.find(&window);
  if (found != callsInProgress_.end() && --found->second == 0) {
    callsInProgress_.erase(found);
  }
  reply(std::move(result));
}

void PageBridge::pageWillRequestURL(WebViewWindow& window, std::string url, Decision cancel) {
  if (!windows_.nameOfWindow(window)) {
    // A page that is no named window's reaches no handler, and loads none
    // of the host's URLs.
    log_.write("Request of " + shownURL(url) + " from a page that is not a named window's; cancelled");
    cancel(true);
    return;
  }
  auto shared = std::make_shared<Decision>(std::move(cancel));
  // For this decision true means cancel, the opposite of pageWillNavigate, so the refusal passes
  // true. The request holds the page, which makes it one of the questions served before a wait.
  ask(
      window, true, [this, &window, url = std::move(url), shared] { (*shared)(handleURL(url, window)); },
      [shared] { (*shared)(true); });
}

void PageBridge::pageWillNavigate(WebViewWindow& window, std::string url, Decision allow) {
  if (!windows_.nameOfWindow(window)) {
    log_.write("Navigation to " + shownURL(url) + " in a page that is not a named window's; refused");
    allow(false);
    return;
  }
  auto shared = std::make_shared<Decision>(std::move(allow));
  // Passed as not blocking, so it is left in the queue when a wait for the page begins. If the
  // navigation starts during such a wait, ask still answers it at once.
  ask(
      window, false, [this, &window, url = std::move(url), shared] { decideNavigation(window, url, *shared); },
      [shared] { (*shared)(false); });
}

void PageBridge::decideNavigation(WebViewWindow& window, const std::string& url, const Decision& allow) {
  if (url != "about:blank") {
    Record& decisions = settings_.navigationActionResultDic;
    if (runner_.isDoEvent(kEventWebViewNavigationAction)) {
      // An answer left from an earlier visit is removed first, so only what the handler sets this
      // time counts.
      decisions.erase(RecordKey(url));
      handlers_.doAppleScriptWithFunction(std::string(kEventHandlerPrefix) + std::string(kEventWebViewNavigationAction),
                                          List{ScriptValue(url)});
    }
    // The handler answers by storing a value under the URL in the settings, not by its result. No
    // entry means that the navigation may go on.
    if (const ScriptValue* decision = decisions.find(url)) {
      // 0, or a value that can't be read, refuses. Such an entry stays, so while no handler is
      // active the same URL is refused again; a value that allows is used up by one navigation.
      if (integerReading(*decision).value_or(0) == 0) {
        allow(false);
        return;
      }
      decisions.erase(RecordKey(url));
    }
  }
  // A URL that the host handled itself must not load as well, hence the negation.
  allow(!handleURL(url, window));
}

// True means that the host has taken the URL and the page must not load it. The lower-case copy
// serves only to test the scheme; handlers get the URL as written.
bool PageBridge::handleURL(const std::string& url, WebViewWindow& window) {
  const std::string lower = lowercaseString(url);
  if (lower.starts_with("file:")) {
    if (!runner_.isDoEvent(kEventFileURL)) {
      return false;
    }
    handlers_.doAppleScriptWithFunction("dofileurl", List{ScriptValue(url)});
    // Read after the handler, so a change it makes to the dictionary counts for this URL. With an
    // entry for the event the file loads as usual, without one the load stops here.
    return !runner_.disableEventDic().contains(std::string(kEventFileURL));
  }
  if (lower.starts_with("rawvrax:")) {
    handlers_.doAppleScriptWithFunction("doRawURL", List{ScriptValue(url)});
    return true;
  }
  if (lower.starts_with("findtext:")) {
    findText(url, window);
    return true;
  }
  if (lower.starts_with("quillet:") || lower.starts_with("vrax:")) {
    // "quillet:Open?id=5" splits into "Open" and "id=5" and runs doURLOpen with a record of id and
    // rawURL.
    const std::vector<std::string> parts = splitAt(url, ':');
    // With more than one colon no handler runs, but the URL still counts as taken and is not
    // loaded.
    if (parts.size() != 2) {
      return true;
    }
    const std::vector<std::string> pieces = splitAt(parts[1], '?');
    // Without exactly one question mark the record holds only rawURL, from which the handler can
    // still read everything.
    Record query = pieces.size() == 2 ? dictionaryFromQueryComponents(pieces[1]) : Record{};
    // Set after the query is read, so a query key of the same name can't replace the real URL.
    query.set(RecordKey(std::string("rawURL")), ScriptValue(url));
    handlers_.doAppleScriptWithFunction("doURL" + pieces[0], List{ScriptValue(std::move(query))});
    return true;
  }
  return false;
}

// "findtext:?word=abc&wrap=0" searches for "abc" with direction and caseSensitive on, as they are
// absent, and wrap off. What stands before the question mark is ignored, and without a word there
// is no search.
void PageBridge::findText(const std::string& url, WebViewWindow& window) {
  const std::vector<std::string> parts = splitAt(url, ':');
  if (parts.size() != 2) {
    return;
  }
  const std::vector<std::string> pieces = splitAt(parts[1], '?');
  if (pieces.size() != 2) {
    return;
  }
  const Record components = dictionaryFromQueryComponents(pieces[1]);
  log_.write("queryComponents = " + textForm(ScriptValue(components)));
  const ScriptValue* word = firstValue(components, "word");
  if (!word) {
    return;
  }
  window.findString(textForm(*word), queryFlag(components, "direction"), queryFlag(components, "caseSensitive"),
                    queryFlag(components, "wrap"));
}

void PageBridge::pageDidFinishLoad(WebViewWindow& window) {
  const std::string* found = windows_.nameOfWindow(window);
  if (!found) {
    return;
  }
  // Copied, because the delayed work runs long after the pointer into the window table may have
  // changed.
  const std::string name = *found;
  const auto schedule = [this, &window](double seconds, std::function<void()> work) {
    // The callback must erase its entry by the timer's id, which is known only after
    // performAfterDelay returns. The shared cell is filled then and read when the timer fires.
    auto id = std::make_shared<RunLoop::TimerId>();
    *id = runLoop_.performAfterDelay(seconds, [self = self_, id, work = std::move(work)] {
      PageBridge* bridge = *self;
      if (!bridge) {
        return;
      }
      bridge->delayedCalls_.erase(*id);
      // The timer only queues the work, so the handler waits its turn like other events instead of
      // running straight from the run loop.
      bridge->handlers_.submitEvent(work);
    });
    // The window's address lets windowWillBeDeleted find and cancel the calls that belong to it.
    delayedCalls_[*id] = &window;
  };
  if (windows_.nameToJavaScriptDic.contains(name)) {
    auto delay = windows_.nameToJavaScriptDelayDic.find(name);
    const double seconds = delay == windows_.nameToJavaScriptDelayDic.end()
                               ? WebViewWindows::kDefaultOnLoadJavaScriptDelay
                               : delay->second;
    // Only the name is captured. The script is read when its turn comes, so one stored in the
    // meantime under the same name is the one that runs.
    schedule(seconds, [self = self_, name] {
      if (PageBridge* bridge = *self) {
        bridge->doJavaScriptResult(name);
      }
    });
  }
  if (runner_.isDoEvent(kEventDidFinishLoadForFrame)) {
    schedule(settings_.didFinishLoadForFrameDelay, [self = self_, name] {
      if (PageBridge* bridge = *self) {
        bridge->handlers_.doAppleScriptWithFunction(
            std::string(kEventHandlerPrefix) + std::string(kEventDidFinishLoadForFrame), List{ScriptValue(name)});
      }
    });
  }
}

std::optional<std::string> PageBridge::evaluateJavaScript(WebViewWindow& window, const std::string& name,
                                                          const std::string& script) {
  // The page can't run anything until its handler returns, and that handler is what asks here.
  // Waiting would only use up the time limit.
  if (isInCall(window)) {
    log_.write("JavaScript for web-view window " + quoted(name) +
               " not run: its page is waiting for a handler called from it");
    return std::nullopt;
  }
  // Must come before the gate is held: a page blocked on one of these questions could not run the
  // script, and the queue would not move to answer it.
  serveWaitingQuestionsOf(window);
  // The handlers just served may have closed the window or put another under its name, so it is
  // looked up again. `kept` also holds the window alive during the wait.
  const std::shared_ptr<WebViewWindow> kept = windows_.windowNamed(name);
  if (kept.get() != &window) {
    return std::nullopt;
  }
  JavaScriptResult result;
  {
    // The hold ends with this block, before the result is logged or passed on.
    const EventGate::Scope hold(gate_, EventGate::Hold::Wait);
    waitingFor_.push_back(&window);
    result = window.evaluateJavaScript(script, kWaitLimitSeconds);
    // Searches from the back, so nested waits for one window drop the innermost entry. base()
    // points one past the element found, hence the -1: with windows A, B, A, the third entry goes
    // and the first stays.
    waitingFor_.erase(std::find(waitingFor_.rbegin(), waitingFor_.rend(), &window).base() - 1);
  }
  if (result.timedOut) {
    log_.write("JavaScript in web-view window " + quoted(name) + " ran longer than " +
               std::to_string(static_cast<int>(kWaitLimitSeconds)) + " seconds; its page was stopped and reloads");
  } else if (!result.text) {
    log_.write("JavaScript in web-view window " + quoted(name) + " failed" +
               (result.error.empty() ? std::string() : ": " + result.error));
  }
  return result.text;
}

// Follows the same steps as evaluateJavaScript for a wait the caller supplies. False means that
// `wait` was never called.
bool PageBridge::waitForPage(WebViewWindow& window, const std::string& name, const std::function<void()>& wait) {
  if (isInCall(window)) {
    log_.write("Web-view window " + quoted(name) + " not rendered: its page is waiting for a handler called from it");
    return false;
  }
  serveWaitingQuestionsOf(window);
  const std::shared_ptr<WebViewWindow> kept = windows_.windowNamed(name);
  if (kept.get() != &window) {
    return false;
  }
  const EventGate::Scope hold(gate_, EventGate::Hold::Wait);
  waitingFor_.push_back(&window);
  wait();
  waitingFor_.erase(std::find(waitingFor_.rbegin(), waitingFor_.rend(), &window).base() - 1);
  return true;
}

void PageBridge::runJavaScriptKey(const std::string& name, WebViewWindow& window, const std::string& script) {
  doJavaScriptResult(evaluateJavaScript(window, name, script), name);
}

void PageBridge::doJavaScriptResult(const std::string& name) {
  WebViewWindow* window = windows_.getWebViewWithURL(name);
  auto script = windows_.nameToJavaScriptDic.find(name);
  if (!window || script == windows_.nameToJavaScriptDic.end()) {
    return;
  }
  // Copied and erased before it runs, so a stored script runs once even if its page finishes
  // loading again meanwhile. If the window isn't found, the entry stays.
  const std::string text = script->second;
  windows_.nameToJavaScriptDic.erase(script);
  windows_.nameToJavaScriptDelayDic.erase(name);
  doJavaScriptResult(evaluateJavaScript(*window, name, text), name);
}

void PageBridge::doJavaScriptResult(const std::optional<std::string>& result, const std::string& name) {
  if (!runner_.isDoEvent(kEventJavaScriptResult)) {
    return;
  }
  // A failed script and an empty result look the same to the script: no handler runs.
  if (!result || result->empty()) {
    return;
  }
  std::string handler = std::string(kEventHandlerPrefix) + std::string(kEventJavaScriptResult);
  // The suffix only changes which handler is called. Whether one is called at all was decided
  // above by the event's plain name.
  auto suffix = windows_.nameToJavaScriptHandlerDic.find(name);
  if (suffix != windows_.nameToJavaScriptHandlerDic.end()) {
    handler += suffix->second;
  }
  handlers_.doAppleScriptWithFunction(handler, List{ScriptValue(name), ScriptValue(*result)});
}

void PageBridge::runWindowEvent(WebViewWindow& window, std::string_view eventName) {
  const std::string* name = windows_.nameOfWindow(window);
  if (!name) {
    return;
  }
  // The name is copied now, because the window may be gone when the event gets its turn.
  handlers_.submitEvent([self = self_, event = std::string(eventName), name = *name] {
    if (PageBridge* bridge = *self) {
      bridge->handlers_.runEventHandler(event, List{ScriptValue(name)});
    }
  });
}

void PageBridge::windowWillClose(WebViewWindow& window) {
  // The name is looked up after this call, so windows_ must still know the window then, or the
  // event is dropped.
  windows_.windowWillClose(window);
  runWindowEvent(window, kEventWindowWillClose);
}

void PageBridge::windowDidMove(WebViewWindow& window) {
  // Passed on before the event is queued, so the handler runs after windows_ has been told of the
  // change.
  windows_.windowFrameDidChange(window);
  runWindowEvent(window, kEventWindowDidMove);
}

void PageBridge::windowDidResize(WebViewWindow& window) {
  windows_.windowFrameDidChange(window);
  runWindowEvent(window, kEventWindowDidResize);
}

// Deactivation changes nothing here and runs no handler.
void PageBridge::windowDidDeactivate(WebViewWindow&) {}

void PageBridge::windowWillBeDeleted(WebViewWindow& window) {
  // Collected first, because the loop below removes entries from questions_ while it refuses them.
  std::vector<std::shared_ptr<Question>> refused;
  for (const auto& question : questions_) {
    if (question->window == &window) {
      refused.push_back(question);
    }
  }
  for (const auto& question : refused) {
    // Set so that the event still in the queue finds the question settled and never touches the
    // deleted window. The refusal then releases the page's waiting callback.
    question->done = true;
    std::erase(questions_, question);
    question->refuse();
  }
  callsInProgress_.erase(&window);
  // erase returns the next entry, so the iterator moves on by itself only where nothing was
  // removed.
  for (auto call = delayedCalls_.begin(); call != delayedCalls_.end();) {
    if (call->second == &window) {
      runLoop_.cancelTimer(call->first);
      call = delayedCalls_.erase(call);
    } else {
      ++call;
    }
  }
}

}  // namespace quillet
