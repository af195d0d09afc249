// quillet-service: hands a running utility a service request over the
// session bus (files, a text, a URL, or the text of the X selection) and
// prints the text it answers to replace the selection with. The utility
// itself then holds that text on the clipboard.
//
//   quillet-service [--service NAME] [--timeout SECONDS] BUNDLE-ID|BUNDLE-PATH
//                   [--files FILE...] [--text TEXT] [--url URL] [--selection]
//
// Exit status: 0 with the replacement printed (nothing when the utility set
// none), 1 when the request was refused or the selection holds no text (the
// reason on stderr), 2 for a bad command line, 3 when no running utility
// answers.
#include <cstdio>
#include <gio/gio.h>
#include <string>
#include <vector>

#include "Tools/BusName.h"
#include "Tools/SelectionText.h"
#include "Tools/ServiceArguments.h"

namespace {

constexpr const char* kUsage =
    "usage: quillet-service [--service NAME] [--timeout SECONDS] BUNDLE-ID|BUNDLE-PATH\n"
    "                       [--files FILE...] [--text TEXT] [--url URL] [--selection]\n";
// How long an owner of the selection has to hand over its text.
constexpr int kSelectionTimeoutMs = 2000;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (quillet::tools::printedHelp(arguments, kUsage)) {
    return 0;
  }
  std::string error;
  auto parsed = quillet::tools::parseServiceArguments(arguments, error);
  if (!parsed) {
    std::fprintf(stderr, "quillet-service: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (parsed->selection) {
    parsed->text = quillet::tools::readSelectionText(kSelectionTimeoutMs, error);
    if (!parsed->text) {
      std::fprintf(stderr, "quillet-service: %s\n", error.c_str());
      return 1;
    }
  }
  int status = 0;
  GVariant* result = quillet::tools::callHost(
      "quillet-service", parsed->target, "Service",
      g_variant_new("(s@a{sv})", parsed->service.c_str(), quillet::tools::pasteboardValue(*parsed)),
      G_VARIANT_TYPE("(bs)"), parsed->timeoutSeconds, status);
  if (result != nullptr) {
    gboolean replaced = FALSE;
    const char* replacement = nullptr;
    g_variant_get(result, "(b&s)", &replaced, &replacement);
    if (replaced != FALSE) {
      std::printf("%s\n", replacement);
    }
    g_variant_unref(result);
  }
  return status;
}
