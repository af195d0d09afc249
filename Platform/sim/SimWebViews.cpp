/*
 * Models web-view windows as plain state, with the page and the user played through method calls.
 * A load is recorded and then goes through navigate, which asks the host's events and takes on the
 * URL only after a yes. Windows share their owner's stacking list: creation appends, raising moves
 * to the front, destruction removes. Replies may come late, so the closures given to the host
 * share ownership of the answer they write to.
 */
#include "Platform/sim/SimWebViews.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace quillet::sim {

namespace {

bool sameCharacter(char a, char b, bool caseSensitive) {
  if (caseSensitive) {
    return a == b;
  }
  // tolower is undefined for negative values other than EOF, so the bytes are cast first. Case is
  // folded byte by byte, not by whole UTF-8 characters.
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

size_t findFrom(const std::string& text, const std::string& word, size_t from, bool caseSensitive) {
  // An empty word is found nowhere, so findString with "" gives false.
  if (word.empty() || word.size() > text.size()) {
    return std::string::npos;
  }
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    bool match = true;
    for (size_t j = 0; j < word.size() && match; ++j) {
      match = sameCharacter(text[i + j], word[j], caseSensitive);
    }
    if (match) {
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

SimWebViewWindow::SimWebViewWindow(SimWebViews& owner, std::string windowName, WebViewEvents& windowEvents)
    : name(std::move(windowName)), events(windowEvents), owner_(owner) {}

// The owner holds only a raw pointer to the window and is called here to drop it, so it has to
// outlive its windows.
SimWebViewWindow::~SimWebViewWindow() {
  *alive_ = false;
  owner_.forget(*this);
}

void SimWebViewWindow::setFrame(const Rect& f) {
  frameRect = f;
  // Counts the host's calls only; userSetFrame changes frameRect without it.
  ++setFrameCount;
}

void SimWebViewWindow::orderOut() {
  visible = false;
  key = false;
}

void SimWebViewWindow::orderFrontRegardless() {
  visible = true;
  owner_.raise(*this);
}

void SimWebViewWindow::makeKeyAndActivate() {
  // At most one window in the stacking list stays key. The others lose it without a
  // windowDidDeactivate.
  for (SimWebViewWindow* other : owner_.stacking) {
    other->key = false;
  }
  visible = true;
  key = true;
  owner_.raise(*this);
}

void SimWebViewWindow::loadURL(const std::string& url) {
  // Recorded before the host is asked, so a refused load is listed as well.
  loads.push_back({url, std::nullopt, std::nullopt});
  navigate(url);
}

void SimWebViewWindow::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
  loads.push_back({"", html, baseURL});
  navigate(baseURL.value_or("about:blank"));
}

JavaScriptResult SimWebViewWindow::evaluateJavaScript(const std::string& script, double) {
  evaluated.push_back(script);
  if (javaScript) {
    return javaScript(script);
  }
  return JavaScriptResult{std::string(), false, {}};
}

bool SimWebViewWindow::findString(const std::string& text, bool forwards, bool caseSensitive, bool wraps) {
  std::vector<size_t> matches;
  // Steps on by one character, not by the length of the match, so overlapping matches count: "aa"
  // in "aaa" is found at 0 and 1.
  for (size_t at = findFrom(pageText, text, 0, caseSensitive); at != std::string::npos;
       at = findFrom(pageText, text, at + 1, caseSensitive)) {
    matches.push_back(at);
  }
  std::optional<size_t> found;
  if (forwards) {
    // With a selection the search begins one past its start, so repeating it moves on: with "ab"
    // selected at 0 in "abab", from is 1 and the match at 2 is next. Without one, a match right at
    // selectionStart counts.
    const size_t from = selectionLength > 0 ? selectionStart + 1 : selectionStart;
    for (size_t at : matches) {
      if (at >= from) {
        found = at;
        break;
      }
    }
    if (!found && wraps && !matches.empty()) {
      found = matches.front();
    }
  } else {
    // Matches ascend, so without a break the last one kept is the nearest before the selection.
    for (size_t at : matches) {
      if (at < selectionStart) {
        found = at;
      }
    }
    if (!found && wraps && !matches.empty()) {
      found = matches.back();
    }
  }
  // A failed search leaves the old selection in place.
  if (!found) {
    return false;
  }
  selectionStart = *found;
  selectionLength = text.size();
  return true;
}

std::optional<std::string> SimWebViewWindow::render(const RenderRequest& request, std::string& error) {
  renders.push_back(request);
  if (request.rect.size.width <= 0 || request.rect.size.height <= 0) {
    error = "the rectangle to render is empty";
    return std::nullopt;
  }
  // Indexed by the format's number, so the order here has to follow the enum's.
  static constexpr const char* kNames[] = {"PDF", "PNG", "JPEG", "TIFF"};
  // A short description stands for the rendered data. The casts cut fractions off: 100.9 by 50 is
  // written "100x50".
  return std::string(kNames[static_cast<int>(request.format)]) + " " +
         std::to_string(static_cast<int>(request.rect.size.width)) + "x" +
         std::to_string(static_cast<int>(request.rect.size.height));
}

std::optional<std::optional<ScriptValue>> SimWebViewWindow::callHandler(const std::string& handler,
                                                                        std::optional<ScriptValue> value) {
  // The outer optional tells whether the host has replied, the inner one whether the reply held a
  // value. It is shared because the host may keep the closure and reply after this call has
  // returned.
  auto answer = std::make_shared<std::optional<std::optional<ScriptValue>>>();
  events.pageDidCallHandler(*this, handler, std::move(value),
                            [answer, alive = alive_](std::optional<ScriptValue> result) {
                              if (*alive) {
                                *answer = std::move(result);
                              }
                            });
  return *answer;
}

std::optional<bool> SimWebViewWindow::requestURL(const std::string& url) {
  auto answer = std::make_shared<std::optional<bool>>();
  events.pageWillRequestURL(*this, url, [answer](bool yes) { *answer = yes; });
  return *answer;
}

std::optional<bool> SimWebViewWindow::navigate(const std::string& url) {
  auto answer = std::make_shared<std::optional<bool>>();
  // The host may answer after the window is gone, so the closure carries its own hold on the alive
  // flag and touches the window only while that is true. A late yes still sets currentURL, though
  // the caller has already been given none.
  events.pageWillNavigate(*this, url, [this, answer, alive = alive_, url](bool yes) {
    *answer = yes;
    if (yes && *alive) {
      currentURL = url;
    }
  });
  return *answer;
}

void SimWebViewWindow::finishLoad() { events.pageDidFinishLoad(*this); }

void SimWebViewWindow::userClose() {
  events.windowWillClose(*this);
  if (*alive_) {
    orderOut();
  }
}

void SimWebViewWindow::userSetFrame(const Rect& f) {
  // Both are compared before frameRect is overwritten. A change of origin and size reports the
  // move first, and an equal frame reports nothing.
  const bool moved = f.origin != frameRect.origin;
  const bool resized = f.size != frameRect.size;
  frameRect = f;
  if (moved) {
    events.windowDidMove(*this);
  }
  if (resized) {
    events.windowDidResize(*this);
  }
}

void SimWebViewWindow::deactivate() {
  key = false;
  events.windowDidDeactivate(*this);
}

std::shared_ptr<WebViewWindow> SimWebViews::createWindow(const std::string& name, WebViewEvents& events) {
  if (!isAvailable) {
    return nullptr;
  }
  auto window = std::make_shared<SimWebViewWindow>(*this, name, events);
  // A new window starts hidden at the back. The list does not keep it alive; the caller's shared
  // pointer does.
  stacking.push_back(window.get());
  ++createdCount;
  return window;
}

void SimWebViews::setPreference(WebViewPreference preference, bool value) {
  // The array has five slots, so the enum's number must lie between 0 and 4.
  preferences[static_cast<size_t>(preference)] = value;
}

std::vector<WebViewWindow*> SimWebViews::windowsInStackingOrder() const {
  return std::vector<WebViewWindow*>(stacking.begin(), stacking.end());
}

SimWebViewWindow* SimWebViews::window(const std::string& name) const {
  // Of several windows with one name, the front-most is given.
  for (SimWebViewWindow* window : stacking) {
    if (window->name == name) {
      return window;
    }
  }
  return nullptr;
}

void SimWebViews::raise(SimWebViewWindow& window) {
  // Taken out first so that the window is listed once: raising C in A, B, C gives C, A, B.
  forget(window);
  stacking.insert(stacking.begin(), &window);
}

void SimWebViews::forget(SimWebViewWindow& window) { std::erase(stacking, &window); }

}  // namespace quillet::sim
