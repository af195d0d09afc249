/*
 * Sets up the WebKit context in which pages run with the page extension, makes views in it, and
 * runs JavaScript in them with a time limit. WebPages::start finds the extension, starts the
 * bridge and hands the bridge's initialization data to the context, before any view exists.
 * Requests for the host's schemes go to schemeHandler_ and are then cancelled. WebPages::evaluate
 * makes WebKit's asynchronous call look synchronous by running a nested main loop, after asking
 * the bridge whether the page or its process is blocked.
 */
#include "Platform/webkit/WebPages.h"

#include <glib.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

#include "Platform/Modules.h"
#include "Platform/webkit/BridgeProtocol.h"
#include "Platform/webkit/PageValues.h"

namespace quillet::webkit {

namespace {

// Shared between an evaluation and its callback, which may come after the
// evaluation gave up waiting.
struct EvaluationWait {
  // This reference is released by whoever deletes the struct: evaluate after a normal end,
  // onEvaluated after an abandoned one.
  GMainLoop* loop = nullptr;
  // The timer and the callback quit the same loop; this flag tells evaluate which of them did.
  bool done = false;
  bool abandoned = false;
  JSCValue* result = nullptr;
  GError* error = nullptr;
};

// The finish call comes first on both paths, because it hands over the result or the error, which
// must be released even when nobody waits any more. After abandonment evaluate has returned, so
// the struct is freed here.
void onEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<EvaluationWait*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (wait->abandoned) {
    if (value != nullptr) {
      g_object_unref(value);
    }
    if (error != nullptr) {
      g_error_free(error);
    }
    g_main_loop_unref(wait->loop);
    delete wait;
    return;
  }
  wait->done = true;
  wait->result = value;
  wait->error = error;
  g_main_loop_quit(wait->loop);
}

// Leaves `done` false, which evaluate reads as a time-out. The source removes itself by its return
// value.
gboolean onBoundPassed(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

// The first folder that holds the file wins. With the error_code overload, a folder that cannot be
// read counts as not having it instead of throwing. An empty result means none was found.
std::string findExtensionFolder(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / kExtensionFolder;
    std::error_code error;
    if (std::filesystem::exists(candidate / kExtensionFile, error)) {
      return candidate.string();
    }
  }
  return {};
}

std::unique_ptr<WebPages> WebPages::start(SystemLog& log, const WebPagesOptions& options, std::string& why) {
  std::unique_ptr<WebPages> pages(new WebPages(log));
  pages->extensionFolder_ =
      options.extensionFolder.empty() ? findExtensionFolder(moduleFolders()) : options.extensionFolder;
  if (pages->extensionFolder_.empty()) {
    why = std::string("the page extension (") + kExtensionFile + ") is in none of the module folders";
    return nullptr;
  }
  // Comes before the context, which needs the bridge's address and token in its initialization
  // data.
  pages->bridge_ = PageBridge::start(log, why, options.callTimeoutMs);
  if (!pages->bridge_) {
    return nullptr;
  }
  if (options.ephemeral) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    pages->context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager.
    g_object_unref(data);
  } else {
    pages->context_ = webkit_web_context_new();
  }
  // WebKit heeds this only if it is set before anything loads in the context.
  webkit_web_context_set_web_extensions_directory(pages->context_, pages->extensionFolder_.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(pages->context_, pages->bridge_->initializationData());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(pages->context_);
  for (const char* scheme : kHostSchemes) {
    // The raw pointer stays good when the unique_ptr is returned, since the object itself does not
    // move.
    webkit_web_context_register_uri_scheme(
        pages->context_, scheme,
        [](WebKitURISchemeRequest* request, gpointer self) { onSchemeRequestCallback(request, self); }, pages.get(),
        nullptr);
    // A page of any origin may name the host's schemes; their requests never
    // load anything.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(
      pages->context_, kRefusedScheme,
      [](WebKitURISchemeRequest* request, gpointer /*data*/) {
        GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED,
                                            "the host refused this navigation");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
      },
      nullptr, nullptr);
  return pages;
}

WebPages::~WebPages() {
  if (firstView_ != nullptr) {
    g_object_unref(firstView_);
  }
  if (context_ != nullptr) {
    g_object_unref(context_);
  }
}

void WebPages::onSchemeRequestCallback(void* request, void* self) {
  auto* pages = static_cast<WebPages*>(self);
  auto* schemeRequest = static_cast<WebKitURISchemeRequest*>(request);
  // Copied, because the text belongs to the request. The handler runs before the request is
  // finished, and the request is finished even when no handler is set: it would stay open
  // otherwise.
  const std::string url = webkit_uri_scheme_request_get_uri(schemeRequest);
  if (pages->schemeHandler_) {
    pages->schemeHandler_(webkit_uri_scheme_request_get_web_view(schemeRequest), url);
  }
  GError* error =
      g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "the host handles this URL itself");
  webkit_uri_scheme_request_finish_error(schemeRequest, error);
  g_error_free(error);
}

// An Own view is made directly in the context; the others are related to firstView_ and so share
// its web process. firstView_ is kept referenced here, so that later views can still be related to
// it after its caller has let it go.
WebKitWebView* WebPages::newView(ViewProcess process) {
  if (process == ViewProcess::Own) {
    return WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
  }
  if (firstView_ == nullptr) {
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    firstView_ = WEBKIT_WEB_VIEW(g_object_ref_sink(view));
    // The caller gets its own floating reference, as from any constructor.
    g_object_ref(firstView_);
    // The count is 2 now, one for firstView_ and one for the caller. Floating again, the view lets
    // the caller's container sink that second reference without raising the count.
    g_object_force_floating(G_OBJECT(firstView_));
    return firstView_;
  }
  return WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(firstView_));
}

// While the nested loop runs, other sources of the default main context are served too, bridge
// calls among them. Handlers can therefore run before this returns, and a script's own call to the
// host can be answered.
Evaluation WebPages::evaluate(WebKitWebView* view, std::string_view script, std::chrono::milliseconds bound) {
  Evaluation evaluation;
  const uint64_t page = webkit_web_view_get_page_id(view);
  if (bridge_->isBlocked(page)) {
    log_.write("web view: JavaScript was not run in a page that waits for its handler's answer");
    evaluation.outcome = Evaluation::Outcome::Refused;
    return evaluation;
  }
  // The page's web process waits for another page's call: it would run the
  // script only after that call, which waiting here would hold up.
  if (bridge_->isProcessBlocked(page)) {
    log_.write("web view: JavaScript was not run in a page whose web process waits for another page's handler");
    evaluation.outcome = Evaluation::Outcome::Refused;
    return evaluation;
  }
  // On the heap, because the callback may come after this function has returned.
  auto* wait = new EvaluationWait;
  wait->loop = g_main_loop_new(nullptr, FALSE);
  const std::string text(script);
  webkit_web_view_evaluate_javascript(view, text.data(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
                                      onEvaluated, wait);
  // The timer holds its own loop reference, dropped when the source goes.
  const guint timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()), onBoundPassed,
                         g_main_loop_ref(wait->loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  g_main_loop_run(wait->loop);
  if (!wait->done) {
    // The callback comes once the web process is gone, and frees the wait.
    wait->abandoned = true;
    log_.write("web view: a script ran longer than " + std::to_string(bound.count()) +
               " ms; its web process was terminated");
    // Other views in the same web process lose their pages as well. `abandoned` is set before
    // this, so that the callback it brings on takes the freeing path.
    webkit_web_view_terminate_web_process(view);
    evaluation.outcome = Evaluation::Outcome::TimedOut;
    return evaluation;
  }
  // Only needed here: after a time-out the timer has already removed itself.
  g_source_remove(timer);
  if (wait->error != nullptr) {
    evaluation.outcome = Evaluation::Outcome::Thrown;
    evaluation.message = wait->error->message;
    g_error_free(wait->error);
  } else if (wait->result != nullptr) {
    std::string why;
    // An unusable value is not a failed script: the outcome stays as it was, the value becomes
    // missing and the log says why.
    if (!scriptValueFromJavaScript(wait->result, evaluation.value, why)) {
      evaluation.value = ScriptValue::missing();
      log_.write("web view: a script's value cannot be used: " + why);
    }
    g_object_unref(wait->result);
  }
  g_main_loop_unref(wait->loop);
  delete wait;
  return evaluation;
}

}  // namespace quillet::webkit
