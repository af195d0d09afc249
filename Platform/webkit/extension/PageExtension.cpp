// The web-process extension: WebKit loads it into every web process it
// starts for the host's web context. It gives the main frame of every page
// the object "Quillet" whose method runHandler(name, value) calls the host
// synchronously over the page bridge (a private peer-to-peer D-Bus
// connection), and it cancels the sub-resource requests that belong to the
// host (its schemes, and "file:" for pages the host asks for), telling the
// host their URLs. Before a page's main frame requests a new document it
// asks the host, synchronously, whether it may: the only place where the
// main frame's navigations are told apart from the loads of other frames.
#include <cstring>
#include <gio/gio.h>
#include <string>
#include <unordered_set>
#include <webkit2/webkit-web-extension.h>

#include "Platform/webkit/BridgeProtocol.h"

#define QUILLET_EXTENSION_EXPORT __attribute__((visibility("default")))

namespace {

using namespace quillet::webkit;

struct BridgeState {
  GDBusConnection* connection = nullptr;
  int timeoutMs = 30000;
  std::unordered_set<guint64> fileUrlPages;
};

BridgeState* gState = nullptr;

// What a frame's runHandler was installed for.
struct FrameTag {
  guint64 page;
  bool mainFrame;
};

bool hasSchemePrefix(const char* url, const char* scheme) {
  const size_t length = std::strlen(scheme);
  return g_ascii_strncasecmp(url, scheme, length) == 0 && url[length] == ':';
}

bool isHostUrl(guint64 page, const char* url) {
  for (const char* scheme : kHostSchemes) {
    if (hasSchemePrefix(url, scheme)) {
      return true;
    }
  }
  return hasSchemePrefix(url, "file") && gState->fileUrlPages.count(page) != 0;
}

GVariant* nullVariant() {
  return g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, nullptr, 0, TRUE, nullptr, nullptr);
}

// The page value as a variant; null with `why` set when it cannot travel.
GVariant* toVariant(JSCValue* value, int depth, std::string& why) {
  if (depth > kMaxPageValueDepth) {
    why = "the value is nested deeper than " + std::to_string(kMaxPageValueDepth) + " levels";
    return nullptr;
  }
  if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
    return nullVariant();
  }
  if (jsc_value_is_boolean(value)) {
    return g_variant_new_boolean(jsc_value_to_boolean(value));
  }
  if (jsc_value_is_number(value)) {
    return g_variant_new_double(jsc_value_to_double(value));
  }
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    GVariant* result = g_variant_new_take_string(text);
    return result;
  }
  if (jsc_value_is_function(value)) {
    why = "a function cannot be passed to the host";
    return nullptr;
  }
  if (jsc_value_is_array(value)) {
    JSCValue* lengthValue = jsc_value_object_get_property(value, "length");
    const double length = jsc_value_to_double(lengthValue);
    g_object_unref(lengthValue);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    for (guint i = 0; i < static_cast<guint>(length); ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(value, i);
      GVariant* converted = toVariant(item, depth + 1, why);
      g_object_unref(item);
      if (converted == nullptr) {
        g_variant_builder_clear(&builder);
        return nullptr;
      }
      g_variant_builder_add(&builder, "v", converted);
    }
    return g_variant_builder_end(&builder);
  }
  if (jsc_value_is_object(value)) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    char** names = jsc_value_object_enumerate_properties(value);
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
      JSCValue* item = jsc_value_object_get_property(value, *name);
      GVariant* converted = toVariant(item, depth + 1, why);
      g_object_unref(item);
      if (converted == nullptr) {
        g_variant_builder_clear(&builder);
        g_strfreev(names);
        return nullptr;
      }
      g_variant_builder_add(&builder, "{sv}", *name, converted);
    }
    g_strfreev(names);
    return g_variant_builder_end(&builder);
  }
  // Symbols and big integers travel as their text.
  return g_variant_new_take_string(jsc_value_to_string(value));
}

// The host's answer as a page value.
JSCValue* fromVariant(JSCContext* context, GVariant* value, int depth) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    JSCValue* result = fromVariant(context, inner, depth);
    g_variant_unref(inner);
    return result;
  }
  if (depth > kMaxPageValueDepth) {
    return jsc_value_new_null(context);
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    return jsc_value_new_boolean(context, g_variant_get_boolean(value));
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
    return jsc_value_new_number(context, g_variant_get_double(value));
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) {
    return jsc_value_new_number(context, static_cast<double>(g_variant_get_int64(value)));
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    return jsc_value_new_string(context, g_variant_get_string(value, nullptr));
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{sv}"))) {
    JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const char* key = nullptr;
    GVariant* item = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &item)) {
      JSCValue* converted = fromVariant(context, item, depth + 1);
      jsc_value_object_set_property(object, key, converted);
      g_object_unref(converted);
      g_variant_unref(item);
    }
    return object;
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("av"))) {
    JSCValue* array = jsc_value_new_array(context, G_TYPE_NONE);
    const gsize count = g_variant_n_children(value);
    for (gsize i = 0; i < count; ++i) {
      GVariant* item = g_variant_get_child_value(value, i);
      JSCValue* converted = fromVariant(context, item, depth + 1);
      jsc_value_object_set_property_at_index(array, static_cast<guint>(i), converted);
      g_object_unref(converted);
      g_variant_unref(item);
    }
    return array;
  }
  return jsc_value_new_null(context);
}

JSCValue* throwError(JSCContext* context, const std::string& message) {
  jsc_context_throw(context, message.c_str());
  return jsc_value_new_undefined(context);
}

// Quillet.runHandler(name, value): blocks the page until the host answers.
JSCValue* runHandler(GPtrArray* arguments, gpointer data) {
  const auto* tag = static_cast<const FrameTag*>(data);
  JSCContext* context = jsc_context_get_current();
  if (arguments->len < 1) {
    return throwError(context, "Quillet.runHandler needs a handler name");
  }
  if (gState == nullptr || gState->connection == nullptr || g_dbus_connection_is_closed(gState->connection)) {
    return throwError(context, "Quillet.runHandler: the host cannot be reached");
  }
  char* name = jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)));
  const bool hasValue = arguments->len >= 2;
  GVariant* value = nullptr;
  if (hasValue) {
    std::string why;
    value = toVariant(static_cast<JSCValue*>(g_ptr_array_index(arguments, 1)), 0, why);
    if (value == nullptr) {
      g_free(name);
      return throwError(context, "Quillet.runHandler: " + why);
    }
  } else {
    value = nullVariant();
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      gState->connection, nullptr, kBridgeObjectPath, kBridgeInterface, kRunHandlerMethod,
      g_variant_new("(tbsbv)", tag->page, static_cast<gboolean>(tag->mainFrame), name, static_cast<gboolean>(hasValue),
                    value),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, gState->timeoutMs, nullptr, &error);
  g_free(name);
  if (reply == nullptr) {
    if (g_dbus_error_is_remote_error(error)) {
      g_dbus_error_strip_remote_error(error);
    }
    std::string message = std::string("Quillet.runHandler: ") + error->message;
    g_error_free(error);
    return throwError(context, message);
  }
  GVariant* result = g_variant_get_child_value(reply, 0);
  JSCValue* converted = fromVariant(context, result, 0);
  g_variant_unref(result);
  g_variant_unref(reply);
  return converted;
}

// Every frame gets the object; only the main frame's calls are served (the
// host refuses the others and says so).
void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer /*data*/) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* tag = new FrameTag{webkit_web_page_get_id(page), webkit_frame_is_main_frame(frame) != FALSE};
  JSCValue* function = jsc_value_new_function_variadic(
      context, "runHandler", G_CALLBACK(runHandler), tag, [](gpointer data) { delete static_cast<FrameTag*>(data); },
      JSC_TYPE_VALUE);
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_define_property_data(object, "runHandler", JSC_VALUE_PROPERTY_ENUMERABLE, function);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, "Quillet", JSC_VALUE_PROPERTY_ENUMERABLE, object);
  g_object_unref(global);
  g_object_unref(object);
  g_object_unref(function);
  g_object_unref(context);
}

// Asks the host whether the page's main frame may load `url`; no answer in
// time, or no host, refuses.
bool navigationAllowed(guint64 page, const char* url) {
  if (gState->connection == nullptr || g_dbus_connection_is_closed(gState->connection)) {
    return false;
  }
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(gState->connection, nullptr, kBridgeObjectPath, kBridgeInterface, kNavigateMethod,
                                  g_variant_new("(ts)", page, url), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, gState->timeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_warning("quillet page extension: a navigation to %s was cancelled: %s", url, error->message);
    g_error_free(error);
    return false;
  }
  gboolean allowed = FALSE;
  g_variant_get(reply, "(b)", &allowed);
  g_variant_unref(reply);
  return allowed != FALSE;
}

gboolean onSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect, gpointer /*data*/) {
  const char* url = webkit_uri_request_get_uri(request);
  if (url == nullptr || gState == nullptr) {
    return FALSE;
  }
  const guint64 id = webkit_web_page_get_id(page);
  // The page's URI is the main frame's new one as soon as its load starts,
  // before its document is requested: a request for exactly that URI, not
  // a redirect's, is the main frame's navigation, which the host decides.
  // Frames' documents and every other resource never match it.
  const char* pageUrl = webkit_web_page_get_uri(page);
  if (redirect == nullptr && pageUrl != nullptr && std::strcmp(pageUrl, url) == 0) {
    if (!navigationAllowed(id, url)) {
      const std::string refused = std::string(kRefusedScheme) + ":";
      webkit_uri_request_set_uri(request, refused.c_str());
    }
    return FALSE;
  }
  if (!isHostUrl(id, url)) {
    return FALSE;
  }
  if (gState->connection != nullptr && !g_dbus_connection_is_closed(gState->connection)) {
    // No callback: the call expects no reply and the page goes on at once.
    g_dbus_connection_call(gState->connection, nullptr, kBridgeObjectPath, kBridgeInterface, kUrlRequestedMethod,
                           g_variant_new("(ts)", id, url), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, gState->timeoutMs,
                           nullptr, nullptr, nullptr);
  }
  return TRUE;  // cancelled
}

void onPageCreated(WebKitWebExtension* /*extension*/, WebKitWebPage* page, gpointer /*data*/) {
  g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
  // The host learns which process serves the page (and so which pages a
  // call from this process blocks); no reply.
  if (gState->connection != nullptr && !g_dbus_connection_is_closed(gState->connection)) {
    g_dbus_connection_call(gState->connection, nullptr, kBridgeObjectPath, kBridgeInterface, kPageCreatedMethod,
                           g_variant_new("(t)", static_cast<guint64>(webkit_web_page_get_id(page))), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, gState->timeoutMs, nullptr, nullptr, nullptr);
  }
}

void onFileUrls(GDBusConnection* /*connection*/, const char* /*sender*/, const char* /*path*/,
                const char* /*interface*/, const char* /*signal*/, GVariant* parameters, gpointer /*data*/) {
  guint64 page = 0;
  gboolean toHost = FALSE;
  g_variant_get(parameters, "(tb)", &page, &toHost);
  if (toHost) {
    gState->fileUrlPages.insert(page);
  } else {
    gState->fileUrlPages.erase(page);
  }
}

struct Connecting {
  GDBusConnection* connection = nullptr;
  GError* error = nullptr;
  bool done = false;
};

// Connects to the host, waiting at most `timeoutMs` on a context of its own
// (the web process's main loop does not run yet).
GDBusConnection* connectWithin(const char* address, int timeoutMs, GError** error) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Connecting connecting;
  GCancellable* cancellable = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancellable,
      [](GObject* /*source*/, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<Connecting*>(data);
        state->connection = g_dbus_connection_new_for_address_finish(result, &state->error);
        state->done = true;
      },
      &connecting);
  const gint64 deadline = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!connecting.done) {
    if (g_get_monotonic_time() >= deadline) {
      // The callback still comes, cancelled; it is waited for so that it
      // never writes to a finished frame.
      g_cancellable_cancel(cancellable);
      while (!connecting.done) {
        g_main_context_iteration(context, TRUE);
      }
      break;
    }
    GSource* timer = g_timeout_source_new(50);
    g_source_set_callback(
        timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (connecting.connection == nullptr) {
    *error = connecting.error;
  } else if (connecting.error != nullptr) {
    g_error_free(connecting.error);
  }
  return connecting.connection;
}

void connectToHost(const char* address, const char* token) {
  GError* error = nullptr;
  gState->connection = connectWithin(address, gState->timeoutMs, &error);
  if (gState->connection == nullptr) {
    g_warning("quillet page extension: cannot reach the host: %s", error->message);
    g_error_free(error);
    return;
  }
  g_dbus_connection_set_exit_on_close(gState->connection, FALSE);
  g_dbus_connection_signal_subscribe(gState->connection, nullptr, kBridgeInterface, kFileUrlsSignal, kBridgeObjectPath,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onFileUrls, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(gState->connection, nullptr, kBridgeObjectPath, kBridgeInterface,
                                                kHelloMethod, g_variant_new("(s)", token), G_VARIANT_TYPE("(at)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, gState->timeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_warning("quillet page extension: the host refused the connection: %s", error->message);
    g_error_free(error);
    g_object_unref(gState->connection);
    gState->connection = nullptr;
    return;
  }
  GVariantIter* pages = nullptr;
  g_variant_get(reply, "(at)", &pages);
  guint64 page = 0;
  while (g_variant_iter_next(pages, "t", &page)) {
    gState->fileUrlPages.insert(page);
  }
  g_variant_iter_free(pages);
  g_variant_unref(reply);
}

}  // namespace

extern "C" QUILLET_EXTENSION_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                        const GVariant* userData) {
  gState = new BridgeState;  // lives as long as the web process
  auto* data = const_cast<GVariant*>(userData);
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE(kInitializationDataType))) {
    const char* address = nullptr;
    const char* token = nullptr;
    gint32 timeoutMs = 0;
    g_variant_get(data, "(&s&si)", &address, &token, &timeoutMs);
    if (timeoutMs > 0) {
      gState->timeoutMs = timeoutMs;
    }
    connectToHost(address, token);
  } else {
    g_warning("quillet page extension: no bridge address in the initialization data");
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
