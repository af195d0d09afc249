// A host on the sim backend with web views, whose script handlers a test
// answers: the setting of the web-view window, bridge and command tests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brindle/BrindleAppDelegate.h"
#include "Brindle/WebViewWindows.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "tests/support/CommandReplies.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestSupport.h"

namespace quillet::test {

/// A number and a text as a script gives them, for the tables of cases.
inline ScriptValue n(double v) { return ScriptValue::real(v); }
inline ScriptValue t(const std::string& text) { return ScriptValue(text); }

class WebViewHost : public FakeHostTest {
 protected:
  struct Call {
    std::string handler;
    /// The given arguments, without the two trailing records.
    List given;
    bool operator==(const Call&) const = default;
  };

  WebViewHost() : FakeHostTest("Web", "-- main\n") {
    // A 1440 by 900 primary screen, the mouse 700 from its left, 100 from its top.
    sim_.screens.list = {Screen{Rect{{0, 0}, {1440, 900}}, Rect{{0, 0}, {1440, 877}}}};
    sim_.input.mouse = Point{700, 100};
    engine_.respond = [this](const FakeScriptEngine::Call& call) {
      Call made{call.handler, {}};
      if (call.parameters) {
        if (auto list = listFromDescriptor(*call.parameters); list && list->size() >= 2) {
          made.given.assign(list->begin(), list->end() - 2);
        }
      }
      calls_.push_back(made);
      if (missing_.count(call.handler) != 0) {
        return noHandlerOutcome(call.handler);
      }
      if (auto action = actions_.find(call.handler); action != actions_.end()) {
        action->second(made.given);
      }
      if (auto result = results_.find(call.handler); result != results_.end()) {
        return HandlerOutcome{descriptorFromScriptValue(ScriptValue(result->second)), std::nullopt};
      }
      return HandlerOutcome{ae::Descriptor::null(), std::nullopt};
    };
  }

  void apply(const Record& result) { delegate_->handleAppleScriptResult(descriptorFromScriptValue(result)); }
  void window(const Record& windowRecord) { apply(textRecord({{"webviewwindow", ScriptValue(windowRecord)}})); }
  /// A window of that name with only a name, then the record's other keys.
  sim::SimWebViewWindow* open(const std::string& name, Record more = {}) {
    more.set(RecordKey(std::string("name")), ScriptValue(name));
    window(more);
    return sim_.webViews.window(name);
  }
  sim::SimWebViewWindow* simWindow(const std::string& name) { return sim_.webViews.window(name); }
  /// The frame saved under a frame name, in its text form.
  std::string savedFrame(const std::string& frameName) const {
    return shown(sim_.defaults.objectForKey("NSWindow Frame " + frameName));
  }
  CommandAnswer send(const char (&eventClass)[5], const char (&eventID)[5], const std::optional<ScriptValue>& p) {
    return sendCommand(events_, FourCharCode(eventClass), FourCharCode(eventID), p);
  }
  std::vector<std::string> handlersCalled() const {
    std::vector<std::string> names;
    for (const Call& call : calls_) {
      names.push_back(call.handler);
    }
    return names;
  }

  std::vector<Call> calls_;
  /// Handler (lower case) to the ResultRecord it returns.
  std::map<std::string, Record> results_;
  /// Handler to what it does while it runs.
  std::map<std::string, std::function<void(const List& given)>> actions_;
  /// Handlers the script does not have.
  std::map<std::string, bool> missing_;
};

}  // namespace quillet::test
