/*
 * Starts desktop actions through GIO and the session bus and leaves their outcome to callbacks on
 * the main loop. Each action makes its quick checks, then hands a heap-allocated Pending to an
 * asynchronous call; the callback finishes the call, logs a failure or falls back, and frees the
 * Pending. A true result therefore means that the action was started, not that it succeeded. One
 * cancellable, cancelled in the destructor, keeps late callbacks away from a destroyed object.
 */
#include "Platform/glib/GioWorkspaceActions.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <utility>

#include "Platform/SystemLog.h"
#include "Platform/glib/BusConnection.h"

namespace quillet::glib {

namespace {

// One is made for each call and deleted exactly once, by that call's callback. `self` is a plain
// pointer and does not keep the actions alive, so it is reached only through finish().
struct Pending {
  GioWorkspaceActions* self;
  std::string what;
  /// For ShowItems: the folder to open instead.
  std::string fallbackFolder;
};

/// The Pending of a finished call, or none when the actions are gone.
Pending* finish(gpointer data, GError* error) {
  auto* pending = static_cast<Pending*>(data);
  // The destructor cancels the calls, so after this error `self` must not be touched. The error
  // itself stays with the caller to free.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    delete pending;
    return nullptr;
  }
  return pending;
}

/// Logs a failed start ("what" says what was started) and frees the call.
void reportStart(gpointer data, GError* error) {
  if (Pending* pending = finish(data, error)) {
    if (error) {
      pending->self->log().write("Notification : " + pending->what + ": " + error->message);
    }
    delete pending;
  }
  if (error) {
    g_error_free(error);
  }
}

void onLaunched(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  g_app_info_launch_default_for_uri_finish(result, &error);
  reportStart(data, error);
}

void onEntryLaunched(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error);
  reportStart(data, error);
}

void onBusCall(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Only success or failure matters; the reply's content is dropped.
  if (reply) {
    g_variant_unref(reply);
  }
  if (Pending* pending = finish(data, error)) {
    // A failed ShowItems is not logged: the folder opens instead, and only a failure of that gets
    // a line. The other bus calls leave the fallback empty.
    if (error && !pending->fallbackFolder.empty()) {
      pending->self->openURI(pending->fallbackFolder, pending->what);
    } else if (error) {
      pending->self->log().write("Notification : " + pending->what + ": " + error->message);
    }
    delete pending;
  }
  if (error) {
    g_error_free(error);
  }
}

std::string fileURI(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

/// An application id's object path: "/" + the id with "." as "/" and "-"
/// as "_".
std::string applicationObjectPath(const std::string& id) {
  // For example, "org.example.My-App" gives "/org/example/My_App".
  std::string path = "/";
  for (const char c : id) {
    path += c == '.' ? '/' : (c == '-' ? '_' : c);
  }
  return path;
}

}  // namespace

GioWorkspaceActions::GioWorkspaceActions(SystemLog& log, std::string busAddress)
    : log_(log), busAddress_(std::move(busAddress)), cancellable_(g_cancellable_new()) {}

GioWorkspaceActions::~GioWorkspaceActions() {
  // Cancel first: callbacks still to come then see the cancelled error and leave this object
  // alone.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (bus_) {
    g_object_unref(bus_);
  }
}

// The caller borrows the connection and must not release it. A failed attempt is remembered, so it
// is logged once and not repeated; later calls get null at once.
GDBusConnection* GioWorkspaceActions::bus() {
  if (!bus_ && !connectFailed_) {
    std::string error;
    bus_ = connectToBus(busAddress_, false, error);
    if (!bus_) {
      connectFailed_ = true;
      log_.write("Notification : no session bus: " + error);
    }
  }
  return bus_;
}

void GioWorkspaceActions::openURI(const std::string& uri, const std::string& what) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, cancellable_, onLaunched,
                                          new Pending{this, "cannot open " + what, {}});
}

bool GioWorkspaceActions::openURL(const std::string& url) {
  // Only the presence of a scheme is checked: "mailto:x" passes, "notes.txt" does not. Whether a
  // program handles it shows later, in the callback.
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) {
    log_.write("Notification : not a URL: " + url);
    return false;
  }
  g_free(scheme);
  openURI(url, url);
  return true;
}

bool GioWorkspaceActions::openFile(const std::string& path) {
  const std::string uri = fileURI(path);
  if (uri.empty() || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    return false;  // a target that is not there fails silently
  }
  openURI(uri, path);
  return true;
}

bool GioWorkspaceActions::selectFile(const std::string& path) {
  const std::string uri = fileURI(path);
  if (uri.empty() || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    return false;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  // Worked out before the call, since the callback needs it if the file manager does not answer.
  const std::string folderURI = fileURI(folder);
  g_free(folder);
  GDBusConnection* connection = bus();
  if (!connection) {
    openURI(folderURI, path);
    return true;
  }
  const char* uris[] = {uri.c_str(), nullptr};
  // "^as" copies the null-terminated array into the message, so the local strings may go once the
  // call has been started. The call also takes over the new variant.
  g_dbus_connection_call(connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_, onBusCall,
                         new Pending{this, path, folderURI});
  return true;
}

bool GioWorkspaceActions::activateApplication(const RunningApplication& application) {
  GDBusConnection* connection = bus();
  const std::string id = application.bundleIdentifier.value_or("");
  // A missing identifier becomes "", which is no valid bus name. Unique names such as ":1.42"
  // denote a connection, not an application id, and are refused too.
  if (!connection || !g_dbus_is_name(id.c_str()) || g_dbus_is_unique_name(id.c_str())) {
    return false;
  }
  GVariantBuilder platformData;
  g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
  // Without auto-start an application that has quit is not launched again; the call fails and is
  // logged.
  g_dbus_connection_call(connection, id.c_str(), applicationObjectPath(id).c_str(), "org.freedesktop.Application",
                         "Activate", g_variant_new("(a{sv})", &platformData), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kCallTimeoutMs, cancellable_, onBusCall, new Pending{this, "cannot activate " + id, {}});
  return true;
}

bool GioWorkspaceActions::launchApplication(const std::string& desktopEntry) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktopEntry.c_str());
  if (!info) {
    log_.write("Notification : cannot launch " + desktopEntry);
    return false;
  }
  g_app_info_launch_uris_async(G_APP_INFO(info), nullptr, nullptr, cancellable_, onEntryLaunched,
                               new Pending{this, "cannot launch " + desktopEntry, {}});
  // The launch under way holds its own reference to the entry, so this one can be dropped now.
  g_object_unref(info);
  return true;
}

bool GioWorkspaceActions::showSearchResults(const std::string& text) {
  GDBusConnection* connection = bus();
  if (!connection) {
    return false;
  }
  // True only says that the query was sent; a missing KRunner shows up later as an error in
  // onBusCall().
  g_dbus_connection_call(connection, "org.kde.krunner", "/App", "org.kde.krunner.App", "query",
                         g_variant_new("(s)", text.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         cancellable_, onBusCall, new Pending{this, "no desktop search (KRunner)", {}});
  return true;
}

}  // namespace quillet::glib
