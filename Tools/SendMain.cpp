// quillet-send: sends a running utility one inbound command over the session
// bus and prints its reply.
//
//   quillet-send [--json] [--timeout SECONDS] BUNDLE-ID|BUNDLE-PATH CLASS ID [PARAMETER]
//
// Exit status: 0 with the reply printed, 1 when the command failed or was
// refused (the error on stderr), 2 for a bad command line, 3 when no running
// utility answers.
#include <cstdio>
#include <gio/gio.h>
#include <string>
#include <vector>

#include "Tools/BusName.h"
#include "Tools/SendArguments.h"

namespace {

constexpr const char* kUsage =
    "usage: quillet-send [--json] [--timeout SECONDS] BUNDLE-ID|BUNDLE-PATH CLASS ID [PARAMETER]\n";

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
  const std::string name = quillet::tools::busNameOf(parsed->target);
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
    status = quillet::tools::reportCallFailure("quillet-send", failure, name);
    g_clear_error(&failure);
  }
  g_object_unref(bus);
  return status;
}
