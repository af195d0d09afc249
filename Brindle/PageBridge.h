// The bridge between the web-view windows' pages and the script: a page's
// calls of runHandler, the host's URL schemes, navigation decisions, load
// completion with its load JavaScript, JavaScript results and the window
// events.
//
// The page's questions are events: each passes the event gate, so its
// handler never overlaps another one. A question from the very page whose
// JavaScript or render the host is waiting for is served at once, nested.
// While a page is blocked in a handler call, JavaScript for that page cannot
// run: asked for from inside that call it gives none, with one log line; a
// call still waiting in the gate is served first.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Library/ScriptValue.h"
#include "Platform/RunLoop.h"
#include "Platform/WebViews.h"

namespace quillet {

class EventGate;
class HandlerCaller;
class ScriptRunner;
class SystemLog;
class WebViewWindows;
struct HostSettings;

class PageBridge final : public WebViewEvents {
 public:
  /// The bound on every JavaScript evaluation and render, in seconds.
  static constexpr double kWaitLimitSeconds = 10;
  /// The deepest page value a handler call takes (lists and records in
  /// each other), as deep as the script engine's tables go.
  static constexpr int kMaxPageValueDepth = 200;

  PageBridge(WebViewWindows& windows, WebViews& webViews, ScriptRunner& runner, HandlerCaller& handlers,
             EventGate& gate, RunLoop& runLoop, SystemLog& log, HostSettings& settings);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // --- The page's questions and the window's events.
  void pageDidCallHandler(WebViewWindow& window, std::string handlerName, std::optional<ScriptValue> value,
                          HandlerReply reply) override;
  void pageWillRequestURL(WebViewWindow& window, std::string url, Decision cancel) override;
  void pageWillNavigate(WebViewWindow& window, std::string url, Decision allow) override;
  void pageDidFinishLoad(WebViewWindow& window) override;
  void windowWillClose(WebViewWindow& window) override;
  void windowDidMove(WebViewWindow& window) override;
  void windowDidResize(WebViewWindow& window) override;
  void windowDidDeactivate(WebViewWindow& window) override;

  /// The host's URL schemes: answers yes when the host handled the URL
  /// (the page must not load it).
  bool handleURL(const std::string& url, WebViewWindow& window);

  /// Evaluates JavaScript in a window's page for the host, under the rules
  /// above, holding other events meanwhile; none when it could not run.
  std::optional<std::string> evaluateJavaScript(WebViewWindow& window, const std::string& name,
                                                const std::string& script);
  /// Runs `wait` (a render) for a window's page, holding other events
  /// meanwhile and serving that page's questions nested.
  bool waitForPage(WebViewWindow& window, const std::string& name, const std::function<void()>& wait);
  /// The "javascript" key: runs now; the result goes to the JavaScript-result handler.
  void runJavaScriptKey(const std::string& name, WebViewWindow& window, const std::string& script);
  /// The load JavaScript of a window: runs once, then leaves the tables.
  void doJavaScriptResult(const std::string& name);
  /// A JavaScript result to the script's "dojavascriptresult" handler.
  void doJavaScriptResult(const std::optional<std::string>& result, const std::string& name);

  /// A window leaves the table: its waiting questions are answered as
  /// refused and its delayed calls dropped.
  void windowWillBeDeleted(WebViewWindow& window);

  /// The schemes the pages' requests are asked about.
  static std::vector<std::string> interceptedSchemes();

 private:
  /// A question of a page waiting in the gate.
  struct Question {
    WebViewWindow* window = nullptr;
    /// The page is blocked until the answer (a handler call, a request).
    bool blocksPage = false;
    std::function<void()> answer;
    /// Answers as refused, when the window goes first.
    std::function<void()> refuse;
    bool done = false;
  };

  /// Serves the question at once when the host is waiting for its page,
  /// else hands it to the gate.
  void ask(WebViewWindow& window, bool blocksPage, std::function<void()> answer, std::function<void()> refuse);
  void serve(const std::shared_ptr<Question>& question);
  /// Serves the page's blocking questions still in the gate, nested.
  void serveWaitingQuestionsOf(WebViewWindow& window);
  void callHandler(WebViewWindow& window, const std::string& handlerName, const std::optional<ScriptValue>& value,
                   const HandlerReply& reply);
  void decideNavigation(WebViewWindow& window, const std::string& url, const Decision& allow);
  void runWindowEvent(WebViewWindow& window, std::string_view eventName);
  bool isWaitedFor(const WebViewWindow& window) const;
  bool isInCall(const WebViewWindow& window) const;
  void findText(const std::string& url, WebViewWindow& window);

  WebViewWindows& windows_;
  WebViews& webViews_;
  ScriptRunner& runner_;
  HandlerCaller& handlers_;
  EventGate& gate_;
  RunLoop& runLoop_;
  SystemLog& log_;
  HostSettings& settings_;
  std::vector<std::shared_ptr<Question>> questions_;
  /// Pages whose JavaScript or render the host is waiting for, innermost last.
  std::vector<const WebViewWindow*> waitingFor_;
  /// Handler calls in progress per page.
  std::unordered_map<const WebViewWindow*, int> callsInProgress_;
  /// The delayed load calls, with the window they are for.
  std::unordered_map<RunLoop::TimerId, const WebViewWindow*> delayedCalls_;
  std::shared_ptr<PageBridge*> self_;
};

}  // namespace quillet
