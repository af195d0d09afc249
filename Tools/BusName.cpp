/*
 * Turns the target a tool was given into a bus name, calls the host interface under that name, and
 * reports a failed call as one line on stderr plus an exit status. callHost leads: it opens the
 * session bus, gets the name from busNameOf, blocks until the reply or the timeout, and hands a
 * failure to reportCallFailure. No state is kept between calls.
 */
#include "Tools/BusName.h"

#include <cstdio>
#include <cstring>
#include <gio/gio.h>
#include <sys/stat.h>

#include "Platform/glib/ApplicationId.h"
#include "Platform/memory/PlistBundle.h"
#include "Platform/posix/BundleIdentity.h"

namespace quillet::tools {

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined does not, and busNameOf then takes the text as an identifier.
bool isFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string busNameOf(const std::string& target) {
  if (isFolder(target)) {
    const memory::PlistBundle bundle(target);
    return applicationIdForBundle(infoText(bundle.infoDictionary(), "CFBundleIdentifier"), bundle.bundlePath());
  }
  return applicationIdForBundle(target, target);
}

bool printedHelp(const std::vector<std::string>& arguments, const char* usage) {
  if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(usage, stdout);
    return true;
  }
  return false;
}

GVariant* callHost(const char* tool, const std::string& target, const char* method, GVariant* arguments,
                   const GVariantType* replyType, int timeoutSeconds, int& status) {
  GError* failure = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (bus == nullptr) {
    std::fprintf(stderr, "%s: no session bus (%s)\n", tool, failure->message);
    g_clear_error(&failure);
    // The call that would have consumed the floating arguments is not reached here, so they are
    // sunk and released by hand.
    g_variant_unref(g_variant_ref_sink(arguments));
    status = 3;
    return nullptr;
  }
  const std::string name = busNameOf(target);
  // The flag keeps the bus from launching a service that is not running. The limit is in
  // milliseconds, so 120 seconds become 120000. On success `status` stays untouched; the caller
  // must preset it.
  GVariant* result =
      g_dbus_connection_call_sync(bus, name.c_str(), "/org/quillet/Host", "org.quillet.Host1", method, arguments,
                                  replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutSeconds * 1000, nullptr, &failure);
  if (result == nullptr) {
    status = reportCallFailure(tool, failure, name);
    g_clear_error(&failure);
  }
  g_object_unref(bus);
  return result;
}

int reportCallFailure(const char* tool, GError* failure, const std::string& name) {
  // Read before the strip, which removes the remote name from the message.
  char* remote = g_dbus_error_get_remote_error(failure);
  g_dbus_error_strip_remote_error(failure);
  int status = 3;
  if (remote != nullptr && std::strcmp(remote, "org.quillet.Host1.Error.CommandFailed") == 0) {
    std::fprintf(stderr, "%s: error %s\n", tool, failure->message);
    status = 1;
  } else if (remote != nullptr && std::strcmp(remote, "org.quillet.Host1.Error.Refused") == 0) {
    std::fprintf(stderr, "%s: refused: %s\n", tool, failure->message);
    status = 1;
  } else if (g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
             g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
             g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
             g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    std::fprintf(stderr, "%s: no running utility answers as %s\n", tool, name.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", tool, failure->message);
  }
  g_free(remote);
  return status;
}

}  // namespace quillet::tools
