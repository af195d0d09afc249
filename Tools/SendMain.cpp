// quillet-send: sends a running utility one inbound command over the session
// bus and prints its reply.
//
//   quillet-send [--json] [--timeout SECONDS] BUNDLE-ID|BUNDLE-PATH CLASS ID [PARAMETER]
//
// Exit status: 0 with the reply printed, 1 when the command failed or was
// refused (the error on stderr), 2 for a bad command line, 3 when no running
// utility answers.
#include <cstdio>
#include <cstring>
#include <gio/gio.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Platform/glib/ApplicationId.h"
#include "Platform/memory/PlistBundle.h"
#include "Platform/posix/BundleIdentity.h"
#include "Tools/SendArguments.h"

namespace {

constexpr const char* kUsage =
    "usage: quillet-send [--json] [--timeout SECONDS] BUNDLE-ID|BUNDLE-PATH CLASS ID [PARAMETER]\n";

bool isFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The bus name of the utility: a bundle path gives its own identifier (or
// the id its running copy made from its path), anything else is taken as an
// identifier.
std::string busNameOf(const std::string& target) {
  if (isFolder(target)) {
    const quillet::memory::PlistBundle bundle(target);
    return quillet::applicationIdForBundle(quillet::infoText(bundle.infoDictionary(), "CFBundleIdentifier"),
                                           bundle.bundlePath());
  }
  return quillet::applicationIdForBundle(target, target);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string error;
  const auto parsed = quillet::tools::parseSendArguments(arguments, error);
  if (!parsed) {
    std::fprintf(stderr, "quillet-send: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  GVariant* parameter = quillet::tools::parameterValue(*parsed, error);
  if (parameter == nullptr) {
    std::fprintf(stderr, "quillet-send: %s\n", error.c_str());
    return 2;
  }
  GError* failure = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (bus == nullptr) {
    std::fprintf(stderr, "quillet-send: no session bus (%s)\n", failure->message);
    g_clear_error(&failure);
    g_variant_unref(g_variant_ref_sink(parameter));
    return 3;
  }
  const std::string name = busNameOf(parsed->target);
  GVariant* result = g_dbus_connection_call_sync(
      bus, name.c_str(), "/org/quillet/Host", "org.quillet.Host1", "Send",
      g_variant_new("(ssv)", parsed->eventClass.c_str(), parsed->eventID.c_str(), parameter), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, parsed->timeoutSeconds * 1000, nullptr, &failure);
  int status = 0;
  if (result != nullptr) {
    GVariant* reply = g_variant_get_child_value(result, 0);
    const std::string text = quillet::tools::replyText(reply, parsed->json);
    if (!text.empty() || parsed->json) {
      std::printf("%s\n", text.c_str());
    }
    g_variant_unref(reply);
    g_variant_unref(result);
  } else {
    char* remote = g_dbus_error_get_remote_error(failure);
    g_dbus_error_strip_remote_error(failure);
    if (remote != nullptr && std::strcmp(remote, "org.quillet.Host1.Error.CommandFailed") == 0) {
      std::fprintf(stderr, "quillet-send: error %s\n", failure->message);
      status = 1;
    } else if (remote != nullptr && std::strcmp(remote, "org.quillet.Host1.Error.Refused") == 0) {
      std::fprintf(stderr, "quillet-send: refused: %s\n", failure->message);
      status = 1;
    } else if (g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
               g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
               g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
               g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      std::fprintf(stderr, "quillet-send: no running utility answers as %s\n", name.c_str());
      status = 3;
    } else {
      std::fprintf(stderr, "quillet-send: %s\n", failure->message);
      status = 3;
    }
    g_free(remote);
    g_clear_error(&failure);
  }
  g_object_unref(bus);
  return status;
}
