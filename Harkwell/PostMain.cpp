// harkwell-post: posts one distributed notification, or a numbered series of them (docs/HARKWELL.md).
#include <cstdio>
#include <gio/gio.h>
#include <string>
#include <vector>

#include "Harkwell/PostArguments.h"
#include "Harkwell/Protocol.h"
#include "Harkwell/SessionBus.h"

int main(int argc, char** argv) {
  using namespace quillet::harkwell;

  std::vector<std::string> arguments(argv + 1, argv + argc);
  PostCommand command;
  std::string error;
  if (!parsePostArguments(arguments, command, error)) {
    std::fprintf(stderr, "harkwell-post: %s\n%s", error.c_str(), kPostUsage);
    return 2;
  }
  if (command.help) {
    std::fputs(kPostUsage, stdout);
    return 0;
  }

  // Check every typed value before sending anything, so a mistake never posts half a series.
  VariantPtr first = postedArguments(command, 1, error);
  if (!first) {
    std::fprintf(stderr, "harkwell-post: %s\n", error.c_str());
    return 2;
  }

  const std::string address = sessionBusAddress();
  if (address.empty()) {
    std::fprintf(stderr, "harkwell-post: %s\n", kNoSessionBusMessage);
    return 1;
  }
  GError* busError = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &busError);
  if (connection == nullptr) {
    std::fprintf(stderr, "harkwell-post: cannot connect to the session bus: %s\n", busError->message);
    g_error_free(busError);
    return 1;
  }

  const std::string path(kPostedPath);
  const std::string interface(kPostedInterface);
  const std::string member(kPostedMember);
  int status = 0;
  for (std::size_t number = 1; number <= command.repeat && status == 0; ++number) {
    VariantPtr body = number == 1 || !command.numbered ? VariantPtr(g_variant_ref(first.get()))
                                                       : postedArguments(command, number, error);
    if (!body) {
      std::fprintf(stderr, "harkwell-post: notification %zu: %s\n", number, error.c_str());
      status = 2;
    } else if (!g_dbus_connection_emit_signal(connection, nullptr, path.c_str(), interface.c_str(), member.c_str(),
                                              body.get(), &busError)) {
      std::fprintf(stderr, "harkwell-post: cannot post notification %zu: %s\n", number, busError->message);
      g_clear_error(&busError);
      status = 1;
    }
  }

  // A round trip to the bus: once it answers, it has routed every signal sent before, so a reader that is
  // already listening has them queued in order, before anything posted after this program ends.
  GVariant* reply =
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &busError);
  if (reply == nullptr) {
    std::fprintf(stderr, "harkwell-post: the bus did not confirm the notifications: %s\n", busError->message);
    g_clear_error(&busError);
    status = status == 0 ? 1 : status;
  } else {
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return status;
}
