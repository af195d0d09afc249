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
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (quillet::tools::printedHelp(arguments, kUsage)) {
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
  int status = 0;
  GVariant* result =
      quillet::tools::callHost("quillet-send", parsed->target, "Send",
                               g_variant_new("(ssv)", parsed->eventClass.c_str(), parsed->eventID.c_str(), parameter),
                               G_VARIANT_TYPE("(v)"), parsed->timeoutSeconds, status);
  if (result != nullptr) {
    GVariant* reply = g_variant_get_child_value(result, 0);
    const std::string text = quillet::tools::replyText(reply, parsed->json);
    if (!text.empty() || parsed->json) {
      std::printf("%s\n", text.c_str());
    }
    g_variant_unref(reply);
    g_variant_unref(result);
  }
  return status;
}
