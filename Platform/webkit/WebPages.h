// The WebKit side of the host's web views: one web context for all of them
// with the page extension and the page bridge, the host's schemes
// registered, views that share one web process, and synchronous JavaScript
// evaluation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Library/ScriptValue.h"
#include "Platform/SystemLog.h"
#include "Platform/webkit/PageBridge.h"

typedef struct _WebKitWebContext WebKitWebContext;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)
typedef struct _WebKitWebView WebKitWebView;        // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet::webkit {

/// What a synchronous evaluation came to.
struct Evaluation {
  enum class Outcome {
    /// `value` holds the script's value.
    Value,
    /// The script threw; `message` is its error's message.
    Thrown,
    /// The bound passed: the view's web process was terminated.
    TimedOut,
    /// The page, or another page of its web process, waits in a bridge
    /// call: the script was not run.
    Refused,
  };
  Outcome outcome = Outcome::Value;
  ScriptValue value = ScriptValue::missing();
  std::string message;
};

struct WebPagesOptions {
  /// The folder that holds the page extension; empty to look in the module
  /// folders (Platform/Modules.h) for its folder.
  std::string extensionFolder;
  /// How long the extension waits for the host to answer one page call.
  int callTimeoutMs = 30000;
  /// No cache or website data written to disk (tests).
  bool ephemeral = false;
};

class WebPages {
 public:
  /// A top-level request of one of the host's schemes (its load is answered
  /// with an error, so nothing loads).
  using SchemeHandler = std::function<void(WebKitWebView* view, const std::string& url)>;

  /// Null, with `why` set, when the bridge cannot start or the extension is
  /// not found. Call before GTK's main loop serves any web view.
  static std::unique_ptr<WebPages> start(SystemLog& log, const WebPagesOptions& options, std::string& why);
  ~WebPages();
  WebPages(const WebPages&) = delete;
  WebPages& operator=(const WebPages&) = delete;

  WebKitWebContext* context() const { return context_; }
  PageBridge& bridge() { return *bridge_; }
  const std::string& extensionFolder() const { return extensionFolder_; }

  /// Which web process a new view's page goes to.
  enum class ViewProcess {
    /// The one of the views made before it (related to them).
    Shared,
    /// A process of its own.
    Own,
  };
  /// A new view (a floating reference, as gtk widgets are).
  WebKitWebView* newView(ViewProcess process = ViewProcess::Shared);

  /// Evaluates `script` in the view's main frame and waits for its value,
  /// running the default main context meanwhile, at most `bound`; past it
  /// the view's web process is terminated (one log line says so). A page
  /// that waits in a bridge call, or whose web process waits in another
  /// page's, is not asked (one log line): Outcome::Refused at once.
  Evaluation evaluate(WebKitWebView* view, std::string_view script,
                      std::chrono::milliseconds bound = std::chrono::seconds(10));

  void onSchemeRequest(SchemeHandler handler) { schemeHandler_ = std::move(handler); }

 private:
  explicit WebPages(SystemLog& log) : log_(log) {}
  static void onSchemeRequestCallback(void* request, void* self);

  SystemLog& log_;
  std::unique_ptr<PageBridge> bridge_;
  std::string extensionFolder_;
  WebKitWebContext* context_ = nullptr;
  // The first view: later views are related to it, so all share its web
  // process. Held for the life of the context.
  WebKitWebView* firstView_ = nullptr;
  SchemeHandler schemeHandler_;
};

/// The folder among `folders` that holds the page extension; empty when
/// none does.
std::string findExtensionFolder(const std::vector<std::string>& folders);

}  // namespace quillet::webkit
