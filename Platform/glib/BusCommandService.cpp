/*
 * Serves the host's D-Bus object and passes commands and service requests to the handlers set by
 * serve and serveServices. A method call is first unpacked into a Call, then askCredentials asks
 * the bus asynchronously who sent it, and onCredentials refuses it or hands it to the handler. The
 * handler may answer later, through a callback that owns the invocation. Requests under way hold
 * the shared state only weakly, so they notice when the service has gone. An invocation must be
 * answered exactly once, because answering consumes it.
 */
#include "Platform/glib/BusCommandService.h"

#include <gio/gio.h>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/glib/BusValues.h"

namespace quillet {

namespace {

// GDBus checks incoming arguments against this description before calling the method handler, so
// the g_variant_get formats there must agree with the signatures here.
constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.quillet.Host1'>"
    "    <method name='Send'>"
    "      <arg type='s' name='class' direction='in'/>"
    "      <arg type='s' name='id' direction='in'/>"
    "      <arg type='v' name='parameter' direction='in'/>"
    "      <arg type='v' name='reply' direction='out'/>"
    "    </method>"
    "    <method name='Service'>"
    "      <arg type='s' name='name' direction='in'/>"
    "      <arg type='a{sv}' name='pasteboard' direction='in'/>"
    "      <arg type='b' name='replaced' direction='out'/>"
    "      <arg type='s' name='replacement' direction='out'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// A credentials question to the bus that takes longer than this is taken as
// a refusal.
constexpr int kCredentialsTimeoutMs = 5000;

// Parsed on the first call and kept for the life of the process, since the returned interface
// belongs to the node.
GDBusInterfaceInfo* interfaceInfo() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

void refuse(GDBusMethodInvocation* invocation, const std::string& message) {
  g_dbus_method_invocation_return_dbus_error(invocation, kRefusedErrorName, message.c_str());
}

// The direct parameter a sender wrote, or none for the ("none", "") marker.
bool readParameter(GVariant* parameter, std::optional<ScriptValue>& out, std::string& why) {
  // Returns a new reference, as does each unwrapping below, so every path out of this function has
  // to release `inner`.
  GVariant* inner = g_variant_get_variant(parameter);
  // Tools that wrap the parameter once more (gdbus call's "<...>") mean the same.
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE("(ss)"))) {
    // The "&s" strings are borrowed from `inner`, so they are compared before it is released.
    const char* tag = nullptr;
    const char* rest = nullptr;
    g_variant_get(inner, "(&s&s)", &tag, &rest);
    // Both halves must match: ("none", "x") is not the marker and goes on to the ordinary
    // conversion.
    if (std::string_view(tag) == kNoParameterTag && *rest == '\0') {
      g_variant_unref(inner);
      out.reset();
      return true;
    }
  }
  ScriptValue value;
  const bool ok = scriptValueFromBusValue(inner, value, why);
  g_variant_unref(inner);
  // `out` is written only on success; on failure the conversion's `why` goes back to the caller.
  if (ok) {
    out = std::move(value);
  }
  return ok;
}

// A service request's pasteboard: "files" (as), "text" (s) and "url" (s);
// other keys are other types. False, with `why` set, for a known key of
// another type.
bool readPasteboard(GVariant* pasteboard, ServiceRequest& request, std::string& why) {
  GVariantIter iter;
  g_variant_iter_init(&iter, pasteboard);
  const char* key = nullptr;
  GVariant* value = nullptr;
  bool ok = true;
  while (ok && g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string_view type(key);
    if (type == "files") {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        std::vector<std::string> names;
        gsize count = 0;
        // Only the array is allocated; the strings belong to `value`. They are therefore copied
        // first, and then the array alone is freed.
        const char** strings = g_variant_get_strv(value, &count);
        names.assign(strings, strings + count);
        g_free(static_cast<void*>(strings));
        request.fileNames = std::move(names);
      } else {
        why = "\"files\" is a list of paths (as)";
        ok = false;
      }
    } else if (type == "text" || type == "url") {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        (type == "text" ? request.text : request.url) = g_variant_get_string(value, nullptr);
      } else {
        why = "\"" + std::string(type) + "\" is a text (s)";
        ok = false;
      }
    } else {
      // An unknown key is noted, not refused, so a sender may offer more types than are read here.
      request.otherTypes = true;
    }
    // g_variant_iter_next hands out a new reference each time, so it is released in every pass,
    // including the one that fails.
    g_variant_unref(value);
  }
  return ok;
}

}  // namespace

// What a request needs after its credentials arrive. The service holds the owning pointer; the
// registration and each waiting Call hold weak ones.
struct BusCommandState {
  SystemLog& log;
  uint32_t userId;
  CommandService::Handler handler;
  CommandService::ServiceHandler serviceHandler;
};

namespace {

// One request on its way through the credentials question. Deleting it does not answer the
// invocation, so each path must refuse it or pass it on first.
struct Call {
  std::weak_ptr<BusCommandState> shared;
  GDBusMethodInvocation* invocation;  // owned
  RemoteCommand command;
  /// A service request rather than a command.
  std::optional<ServiceRequest> service;
};

// Answers consume the invocation.
void answer(GDBusMethodInvocation* invocation, const RemoteAnswer& result) {
  // The error number travels inside the message text: number 5 with "no such file" is sent as "5:
  // no such file".
  if (result.failed) {
    const std::string message = std::to_string(result.errorNumber) + ": " + result.errorMessage;
    g_dbus_method_invocation_return_dbus_error(invocation, kCommandErrorName, message.c_str());
    return;
  }
  // The method always returns one value, so a command without a reply sends the "missing" script
  // value.
  GVariant* reply = busValueFromScriptValue(result.reply.value_or(ScriptValue::missing()));
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", reply));
}

// Owns an unanswered invocation and refuses it on destruction. It cannot be copied, as two owners
// would answer the same call twice.
struct PendingInvocation {
  explicit PendingInvocation(GDBusMethodInvocation* call) : invocation(call) {}
  ~PendingInvocation() {
    if (invocation != nullptr) {
      refuse(invocation, "the host ended before it ran the command");
    }
  }
  PendingInvocation(const PendingInvocation&) = delete;
  PendingInvocation& operator=(const PendingInvocation&) = delete;
  GDBusMethodInvocation* invocation;
};

// The caller's user is known: run the command, or refuse it.
void onCredentials(GObject* source, GAsyncResult* asked, void* data) {
  // Takes back the Call that forward released, so it is deleted on every return below.
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GVariant* credentials = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), asked, &error);
  guint32 uid = 0;
  bool known = false;
  // A failed or timed-out question leaves `credentials` null and `known` false, which leads to the
  // refusal below, just like a reply without a user id.
  if (credentials != nullptr) {
    GVariant* dictionary = g_variant_get_child_value(credentials, 0);
    known = g_variant_lookup(dictionary, "UnixUserID", "u", &uid) != FALSE;
    g_variant_unref(dictionary);
    g_variant_unref(credentials);
  }
  // Besides telling whether the service still exists, the lock keeps the handlers alive until this
  // function returns, even if one of them destroys the service.
  const std::shared_ptr<BusCommandState> shared = call->shared.lock();
  if (shared == nullptr) {
    refuse(call->invocation, "the host is shutting down");
    g_clear_error(&error);
    return;
  }
  if (!known || uid != shared->userId) {
    // Only a failed question has an error to add; a caller of another user is logged without one.
    const std::string why = error != nullptr ? std::string(" (") + error->message + ")" : std::string();
    const std::string what = call->service ? "A service request \"" + call->service->name + "\""
                                           : "A command " + call->command.eventClass + "/" + call->command.eventID;
    shared->log.write(what + " from " + g_dbus_method_invocation_get_sender(call->invocation) +
                      " was refused: it does not come from a program of this user" + why);
    g_clear_error(&error);
    refuse(call->invocation, "only programs of the host's own user may send it commands");
    return;
  }
  if (call->service) {
    // Looked up only now, after the credentials came back, so a request that arrived shortly
    // before the handler was set can still be served.
    if (!shared->serviceHandler) {
      refuse(call->invocation, "the host does not take service requests yet");
      return;
    }
    // Shared because the callback is copyable: when its last copy is dropped without an answer,
    // PendingInvocation sends the refusal.
    auto pending = std::make_shared<PendingInvocation>(call->invocation);
    shared->serviceHandler(std::move(*call->service), [pending](const ServiceAnswer& result) {
      // Taking the pointer out makes a second answer do nothing and leaves the destructor nothing
      // to refuse.
      if (GDBusMethodInvocation* invocation = std::exchange(pending->invocation, nullptr)) {
        if (result.failed) {
          refuse(invocation, result.errorMessage);
        } else {
          // The flag tells an empty replacement from none: (true, "") replaces with nothing,
          // (false, "") leaves the selection's replacement unset.
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(bs)", result.replacement.has_value(),
                                                                          result.replacement.value_or("").c_str()));
        }
      }
    });
    return;
  }
  if (!shared->handler) {
    refuse(call->invocation, "the host does not take commands yet");
    return;
  }
  // The invocation is answered exactly once, whenever the host gets to it;
  // one the host drops unanswered is refused, so the caller always hears.
  auto pending = std::make_shared<PendingInvocation>(call->invocation);
  shared->handler(std::move(call->command), [pending](const RemoteAnswer& result) {
    if (GDBusMethodInvocation* invocation = std::exchange(pending->invocation, nullptr)) {
      answer(invocation, result);
    }
  });
}

// Asks the bus for the caller's user; onCredentials takes `call` over.
void askCredentials(GDBusConnection* bus, const char* sender, Call* call) {
  // Returns at once; the reply, an error or the timeout all arrive in onCredentials, which is what
  // frees `call`.
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionCredentials", g_variant_new("(s)", sender), G_VARIANT_TYPE("(a{sv})"),
                         G_DBUS_CALL_FLAGS_NONE, kCredentialsTimeoutMs, nullptr, &onCredentials, call);
}

// A request read whole goes on to the credentials question; one that came
// from no bus caller (`what` it sends) is refused.
void forward(GDBusConnection* bus, const char* sender, GDBusMethodInvocation* invocation, std::unique_ptr<Call> call,
             const char* what) {
  // A connection that is not to a message bus gives no sender name, and then there is no one to
  // ask the bus about. The Call is freed on return.
  if (sender == nullptr) {
    refuse(invocation, std::string("only callers on the session bus may send ") + what);
    return;
  }
  // Stored only here: in the earlier failures the method handler still holds the invocation and
  // refuses it itself.
  call->invocation = invocation;
  askCredentials(bus, sender, call.release());
}

}  // namespace

BusCommandService::BusCommandService(GDBusConnection* connection, SystemLog& log, uint32_t userId)
    : shared_(std::make_shared<BusCommandState>(BusCommandState{log, userId, {}, {}})), connection_(connection) {
  g_object_ref(connection_);
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection* bus, const char* sender, const char*, const char*, const char* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, void* data) {
        // The registration's own weak pointer, copied into each Call, so that a Call can outlive
        // the registration.
        auto* weak = static_cast<std::weak_ptr<BusCommandState>*>(data);
        if (std::string_view(method) == "Service") {
          const char* name = nullptr;
          GVariant* pasteboard = nullptr;
          // "&s" borrows from `parameters`, while "@a{sv}" gives a new reference to release. The
          // name is copied into the Call because the credentials reply comes after this function
          // has returned.
          g_variant_get(parameters, "(&s@a{sv})", &name, &pasteboard);
          auto call = std::make_unique<Call>();
          call->shared = *weak;
          call->service.emplace();
          call->service->name = name;
          std::string why;
          const bool ok = readPasteboard(pasteboard, *call->service, why);
          g_variant_unref(pasteboard);
          if (!ok) {
            refuse(invocation, "the pasteboard cannot be read: " + why);
            return;
          }
          forward(bus, sender, invocation, std::move(call), "service requests");
          return;
        }
        const char* eventClass = nullptr;
        const char* eventID = nullptr;
        GVariant* parameter = nullptr;
        g_variant_get(parameters, "(&s&s@v)", &eventClass, &eventID, &parameter);
        auto call = std::make_unique<Call>();
        call->shared = *weak;
        call->command.eventClass = eventClass;
        call->command.eventID = eventID;
        std::string why;
        // The result is kept until after the release, so that the checks below can return without
        // cleaning up; a malformed class or ID is reported ahead of an unreadable parameter.
        const bool ok = readParameter(parameter, call->command.parameter, why);
        g_variant_unref(parameter);
        if (call->command.eventClass.size() != 4 || call->command.eventID.size() != 4) {
          refuse(invocation, "the class and the ID of a command are four characters each");
          return;
        }
        if (!ok) {
          refuse(invocation, "the parameter cannot be read: " + why);
          return;
        }
        forward(bus, sender, invocation, std::move(call), "commands");
      },
      nullptr,
      nullptr,
      {}};
  GError* error = nullptr;
  // The weak pointer lives on the heap because the registration needs it for as long as it lasts;
  // the second lambda deletes it when GDBus is done with it.
  registration_ = g_dbus_connection_register_object(
      connection_, kHostObjectPath, interfaceInfo(), &vtable, new std::weak_ptr<BusCommandState>(shared_),
      +[](void* data) { delete static_cast<std::weak_ptr<BusCommandState>*>(data); }, &error);
  // The failure is logged and the object stays usable: handlers can still be set, but no call
  // reaches them, and the destructor has nothing to unregister.
  if (registration_ == 0) {
    log.write(std::string("Commands from other programs cannot be served: ") +
              (error != nullptr ? error->message : "the bus refused the object"));
    g_clear_error(&error);
  }
}

// Unregistering needs the connection, so the reference is given up last. The shared state goes
// after this body; requests still waiting for credentials then fail to lock it and are refused.
BusCommandService::~BusCommandService() {
  if (registration_ != 0) {
    g_dbus_connection_unregister_object(connection_, registration_);
  }
  g_object_unref(connection_);
}

// Replaces the handler for requests whose credentials arrive from now on; commands already handed
// over keep their own answer callback.
void BusCommandService::serve(Handler handler) { shared_->handler = std::move(handler); }

void BusCommandService::serveServices(ServiceHandler handler) { shared_->serviceHandler = std::move(handler); }

}  // namespace quillet
