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

int reportCallFailure(const char* tool, GError* failure, const std::string& name) {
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
