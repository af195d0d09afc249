/*
 * Feeds one set of observers from three sources: logind on the system bus, the screen saver on the
 * session bus and GIO's volume monitor. `addObserver` starts the source behind a name, and the
 * callbacks in `State` turn what arrives into `State::post`, which builds a notification and hands
 * it to the center's `post`. `State` outlives the center while a bus call is pending, so callbacks
 * check that `center` is still set; `close` clears it. There is no lock: GDBus delivers replies
 * and signals on the main context of the thread that asked for them, so the center must be used
 * from that thread. Inhibitors move from the `inhibitors` map into the notification that announces
 * the event.
 */
#include "Platform/glib/SystemWorkspaceNotifications.h"

#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <utility>
#include <vector>

#include "Platform/SystemLog.h"
#include "Platform/glib/BusConnection.h"

namespace quillet::glib {

namespace names = workspace_names;

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr int kCallTimeoutMs = 5000;

/// A held inhibitor: the file descriptor logind handed out; closing it lets the system go on.
std::shared_ptr<const void> inhibitorToken(int fd) {
  return {new int(fd), [](const int* held) {
            close(*held);
            delete held;
          }};
}

}  // namespace

// Owned by the center and by each `Call` in flight; signal callbacks hold it weakly, so a
// subscription never keeps it alive.
struct SystemWorkspaceNotifications::State {
  SystemWorkspaceNotifications* center = nullptr;
  SystemLog* log = nullptr;
  std::string systemAddress;
  std::string sessionAddress;

  GDBusConnection* system = nullptr;
  GDBusConnection* session = nullptr;
  // Set before the attempt, so a source that could not start is not tried again by the next
  // observer.
  bool logindStarted = false;
  bool screenSaverStarted = false;
  bool volumesStarted = false;
  std::vector<guint> systemSubscriptions;
  std::vector<guint> sessionSubscriptions;
  std::string sessionPath;
  GVolumeMonitor* volumes = nullptr;
  std::vector<gulong> volumeHandlers;
  /// Inhibitor descriptors held now: "sleep" and "shutdown".
  std::map<std::string, int, std::less<>> inhibitors;
  std::set<std::string, std::less<>> inhibitorsAsked;
  size_t pendingCalls = 0;
  std::set<std::string, std::less<>> loggedAbsent;

  // `what` identifies the problem apart from the text, because `line` may carry an error message
  // that differs each time.
  void logOnce(const std::string& what, const std::string& line) {
    if (log && loggedAbsent.insert(what).second) {
      log->write(line);
    }
  }

  void post(std::string_view name, Record userInfo = {}, std::shared_ptr<const void> delay = nullptr) {
    if (center) {
      center->post({std::string(name), std::move(userInfo), std::nullopt, std::move(delay)});
    }
  }

  struct Call {
    std::shared_ptr<State> state;
    std::function<void(State&, GVariant* reply, GUnixFDList* fds, GError* error)> done;
  };

  // Sends a method call to logind and passes the answer to `done`. The reply, the descriptor list
  // and the error are released when `done` returns, so it must copy what it keeps. GDBus checks
  // the reply against `replyType`, so `done` can unpack a non-null reply without testing its type.
  void call(const std::shared_ptr<State>& self, const char* path, const char* interface, const char* method,
            GVariant* parameters, const char* replyType,
            std::function<void(State&, GVariant*, GUnixFDList*, GError*)> done) {
    ++pendingCalls;
    g_dbus_connection_call_with_unix_fd_list(
        system, kLogind, path, interface, method, parameters, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GUnixFDList* fds = nullptr;
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
          --call->state->pendingCalls;
          // After `close` the answer is discarded; an inhibitor descriptor that arrives this late
          // is closed together with its list.
          if (call->state->center) {
            call->done(*call->state, reply, fds, error);
          }
          if (reply) {
            g_variant_unref(reply);
          }
          if (fds) {
            g_object_unref(fds);
          }
          g_clear_error(&error);
        },
        new Call{self, std::move(done)});
  }

  // Does nothing when the inhibitor is held or already requested, so it can be called on each wake
  // as well as on the first observation.
  void takeInhibitor(const std::shared_ptr<State>& self, const std::string& what) {
    if (!system || inhibitors.count(what) > 0 || inhibitorsAsked.count(what) > 0) {
      return;
    }
    inhibitorsAsked.insert(what);
    const std::string why = what == "sleep" ? "a utility runs its handler before the system sleeps"
                                            : "a utility runs its handler before the system powers off";
    call(self, kLogindPath, kLogindManager, "Inhibit",
         g_variant_new("(ssss)", what.c_str(), "Quillet", why.c_str(), "delay"), "(h)",
         [what](State& state, GVariant* reply, GUnixFDList* fds, GError* error) {
           // Cleared on failure as well, so that the next wake or cancelled shutdown can ask
           // again.
           state.inhibitorsAsked.erase(what);
           if (!reply || !fds) {
             state.logOnce("inhibit " + what,
                           "logind gave no " + what + " inhibitor: " + (error ? error->message : "no descriptor"));
             return;
           }
           // The `h` value is an index into the descriptor list, not a descriptor.
           // `g_unix_fd_list_get` returns a duplicate that belongs to the caller, so it stays open
           // after the list is released.
           gint32 index = 0;
           g_variant_get(reply, "(h)", &index);
           const int fd = g_unix_fd_list_get(fds, index, nullptr);
           if (fd < 0) {
             return;
           }
           if (auto held = state.inhibitors.find(what); held != state.inhibitors.end()) {
             ::close(held->second);
           }
           state.inhibitors[what] = fd;
         });
  }

  /// The held inhibitor as a token that goes with the notification; none when none is held.
  std::shared_ptr<const void> releaseInhibitorLater(const std::string& what) {
    // Taking the entry out of the map hands the descriptor to the token alone: `close` will not
    // close it a second time, and `takeInhibitor` is free to ask for a new one.
    auto held = inhibitors.find(what);
    if (held == inhibitors.end()) {
      return nullptr;
    }
    const int fd = held->second;
    inhibitors.erase(held);
    return inhibitorToken(fd);
  }

  // The boolean is true before the event and false after it. For sleep, true posts `kWillSleep`
  // with the inhibitor attached, and logind holds the sleep back until that token is gone or its
  // own time limit passes; false posts `kDidWake` and takes a fresh inhibitor for the next sleep.
  // `self` is passed along because a new request has to keep `State` alive.
  void onManagerSignal(const std::shared_ptr<State>& self, std::string_view member, GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
      return;
    }
    gboolean starting = FALSE;
    g_variant_get(parameters, "(b)", &starting);
    if (member == "PrepareForSleep") {
      if (starting) {
        post(names::kWillSleep, {}, releaseInhibitorLater("sleep"));
      } else {
        post(names::kDidWake);
        // The handlers just run may have destroyed the center, so it is tested again before use.
        if (center && center->observes(names::kWillSleep)) {
          takeInhibitor(self, "sleep");
        }
      }
    } else if (member == "PrepareForShutdown") {
      if (starting) {
        post(names::kWillPowerOff, {}, releaseInhibitorLater("shutdown"));
      } else if (center && center->observes(names::kWillPowerOff)) {
        // A false value means the shutdown was called off, so the inhibitor given away with
        // `kWillPowerOff` is replaced.
        takeInhibitor(self, "shutdown");
      }
    }
  }

  void onSessionProperties(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
      return;
    }
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
    gboolean active = FALSE;
    const bool has =
        std::string_view(interface) == kLogindSession && g_variant_lookup(changed, "Active", "b", &active) != FALSE;
    g_variant_unref(changed);
    if (has) {
      post(active ? names::kSessionDidBecomeActive : names::kSessionDidResignActive);
    }
  }

  static void onSystemSignal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* member,
                             GVariant* parameters, gpointer data) {
    // The locked pointer also keeps `State` alive while handlers run, even if one of them destroys
    // the center.
    const std::shared_ptr<State> self = static_cast<std::weak_ptr<State>*>(data)->lock();
    if (!self || !self->center) {
      return;
    }
    // Both kinds of subscription end up here. The session's `PropertiesChanged` arrives under the
    // generic properties interface, so it takes the other branch.
    if (std::string_view(interface) == kLogindManager) {
      self->onManagerSignal(self, member, parameters);
    } else {
      self->onSessionProperties(parameters);
    }
  }

  static void onScreenSaver(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
    const std::shared_ptr<State> self = static_cast<std::weak_ptr<State>*>(data)->lock();
    if (!self || !self->center || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
      return;
    }
    gboolean active = FALSE;
    g_variant_get(parameters, "(b)", &active);
    self->post(active ? names::kScreensDidSleep : names::kScreensDidWake);
  }

  static GDestroyNotify freeWeak() {
    return [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); };
  }

  // Subscribes to the manager signals first and then asks for this process's session, whose path
  // is needed before `Active` can be watched. If the session lookup fails, the sleep and shutdown
  // subscriptions stay in place.
  void startLogind(const std::shared_ptr<State>& self) {
    if (logindStarted) {
      return;
    }
    logindStarted = true;
    std::string failure;
    system = connectToBus(systemAddress, true, failure);
    if (!system) {
      logOnce("system bus",
              "no system bus (" + failure + "): sleep, wake, power-off and session notifications will not arrive");
      return;
    }
    for (const char* member : {"PrepareForSleep", "PrepareForShutdown"}) {
      systemSubscriptions.push_back(g_dbus_connection_signal_subscribe(
          system, kLogind, kLogindManager, member, kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &onSystemSignal,
          new std::weak_ptr<State>(self), freeWeak()));
    }
    // logind is asked once: its absence is logged, and nothing arrives.
    call(self, kLogindPath, kLogindManager, "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())),
         "(o)", [](State& state, GVariant* reply, GUnixFDList*, GError* error) {
           if (!reply) {
             // These two errors mean that nobody owns logind's name. Other errors, a timeout
             // included, get the second wording, which gives up session notifications alone.
             const bool absent = error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
             state.logOnce("logind", absent ? "no logind on the system bus: sleep, wake, power-off and session "
                                              "notifications will not arrive"
                                            : std::string("logind knows no session of this process (") +
                                                  (error ? error->message : "") +
                                                  "): session notifications will not arrive");
             return;
           }
           const gchar* path = nullptr;
           g_variant_get(reply, "(&o)", &path);
           state.sessionPath = path;
           state.subscribeSession();
         });
  }

  std::weak_ptr<State> weakSelf;

  void subscribeSession() {
    // `kLogindSession` is matched against the signal's first argument, the interface whose
    // properties changed, so changes on the object's other interfaces are not delivered.
    systemSubscriptions.push_back(g_dbus_connection_signal_subscribe(
        system, kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged", sessionPath.c_str(), kLogindSession,
        G_DBUS_SIGNAL_FLAGS_NONE, &onSystemSignal, new std::weak_ptr<State>(weakSelf), freeWeak()));
  }

  void startScreenSaver(const std::shared_ptr<State>& self) {
    if (screenSaverStarted) {
      return;
    }
    screenSaverStarted = true;
    std::string error;
    session = connectToBus(sessionAddress, false, error);
    if (!session) {
      logOnce("session bus", "no session bus (" + error + "): screen notifications will not arrive");
      return;
    }
    for (const char* interface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
      sessionSubscriptions.push_back(g_dbus_connection_signal_subscribe(
          session, nullptr, interface, "ActiveChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &onScreenSaver,
          new std::weak_ptr<State>(self), freeWeak()));
    }
  }

  static Record mountRecord(GMount* mount) {
    Record record;
    GFile* root = g_mount_get_root(mount);
    // A mount without a local path gives null here, and the record then lacks the path key.
    if (gchar* path = g_file_get_path(root)) {
      record.set(std::string(kDevicePathKey), ScriptValue(std::string(path)));
      g_free(path);
    }
    g_object_unref(root);
    if (gchar* name = g_mount_get_name(mount)) {
      record.set(std::string("NSWorkspaceVolumeLocalizedNameKey"), ScriptValue(std::string(name)));
      g_free(name);
    }
    return record;
  }

  void startVolumes() {
    if (volumesStarted) {
      return;
    }
    volumesStarted = true;
    // The monitor is shared within the process and may live on after `close`, which therefore
    // disconnects the handlers and does not rely on the unref.
    volumes = g_volume_monitor_get();
    struct Entry {
      const char* signal;
      std::string_view name;
    };
    static constexpr Entry kEntries[] = {{"mount-added", names::kDidMount},
                                         {"mount-pre-unmount", names::kWillUnmount},
                                         {"mount-removed", names::kDidUnmount}};
    for (const Entry& entry : kEntries) {
      auto* bound = new std::pair<std::weak_ptr<State>, std::string_view>(weakSelf, entry.name);
      using MountHandler = void (*)(GVolumeMonitor*, GMount*, gpointer);
      const MountHandler onMount = [](GVolumeMonitor*, GMount* mount, gpointer data) {
        auto* pair = static_cast<std::pair<std::weak_ptr<State>, std::string_view>*>(data);
        if (const std::shared_ptr<State> self = pair->first.lock(); self && self->center) {
          self->post(pair->second, mountRecord(mount));
        }
      };
      volumeHandlers.push_back(g_signal_connect_data(
          volumes, entry.signal,
          reinterpret_cast<GCallback>(onMount),  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
          bound,
          [](gpointer data, GClosure*) {
            delete static_cast<std::pair<std::weak_ptr<State>, std::string_view>*>(data);
          },
          G_CONNECT_DEFAULT));
    }
  }

  // Clears `center` first so that replies still to come do nothing. Subscriptions are removed
  // while their connections still exist, and held inhibitors are closed so the system is not kept
  // waiting. Tokens already sent out with a notification are not in the map and stay with their
  // holders.
  void close() {
    center = nullptr;
    for (guint id : systemSubscriptions) {
      g_dbus_connection_signal_unsubscribe(system, id);
    }
    for (guint id : sessionSubscriptions) {
      g_dbus_connection_signal_unsubscribe(session, id);
    }
    systemSubscriptions.clear();
    sessionSubscriptions.clear();
    for (gulong id : volumeHandlers) {
      g_signal_handler_disconnect(volumes, id);
    }
    volumeHandlers.clear();
    if (volumes) {
      g_object_unref(volumes);
      volumes = nullptr;
    }
    for (auto& [what, fd] : inhibitors) {
      ::close(fd);
    }
    inhibitors.clear();
    for (GDBusConnection** connection : {&system, &session}) {
      if (*connection) {
        // Closes in the background, so destroying the center does not wait for the bus.
        g_dbus_connection_close(*connection, nullptr, nullptr, nullptr);
        g_object_unref(*connection);
        *connection = nullptr;
      }
    }
  }
};

SystemWorkspaceNotifications::SystemWorkspaceNotifications(SystemLog& log, std::string systemBusAddress,
                                                           std::string sessionBusAddress)
    : state_(std::make_shared<State>()) {
  state_->center = this;
  state_->log = &log;
  state_->systemAddress = std::move(systemBusAddress);
  state_->sessionAddress = std::move(sessionBusAddress);
  // Possible only now that the shared pointer exists; the `State` constructor could not do it
  // itself.
  state_->weakSelf = state_;
}

// A pending `Call` may keep `State` alive, so dropping the pointer would not be enough to stop it.
SystemWorkspaceNotifications::~SystemWorkspaceNotifications() { state_->close(); }

bool SystemWorkspaceNotifications::observes(std::string_view name) const { return handlers_.count(name) > 0; }

// False from the moment the notification is built, even while a handler's copy of the token still
// holds the system back.
bool SystemWorkspaceNotifications::holdsInhibitor(std::string_view what) const {
  return state_->inhibitors.count(what) > 0;
}

bool SystemWorkspaceNotifications::settled() const { return state_->pendingCalls == 0; }

void SystemWorkspaceNotifications::addObserver(const std::string& name, Handler handler) {
  const bool first = !observes(name);
  handlers_.emplace(name, std::move(handler));
  if (!first) {
    return;
  }
  if (name == names::kWillSleep || name == names::kDidWake || name == names::kWillPowerOff ||
      name == names::kSessionDidBecomeActive || name == names::kSessionDidResignActive) {
    state_->startLogind(state_);
    if (name == names::kWillSleep) {
      state_->takeInhibitor(state_, "sleep");
    } else if (name == names::kWillPowerOff) {
      state_->takeInhibitor(state_, "shutdown");
    }
  } else if (name == names::kScreensDidSleep || name == names::kScreensDidWake) {
    state_->startScreenSaver(state_);
  } else if (name == names::kDidMount || name == names::kWillUnmount || name == names::kDidUnmount) {
    state_->startVolumes();
  }
  if (firstObservation_) {
    firstObservation_(name);
  }
}

// Handlers run from copies, so one added meanwhile first sees the next notification, and the loop
// touches no member if a handler destroys the center.
void SystemWorkspaceNotifications::post(const WorkspaceNotification& notification) {
  std::vector<Handler> matching;
  auto [first, last] = handlers_.equal_range(notification.name);
  for (auto it = first; it != last; ++it) {
    matching.push_back(it->second);
  }
  for (Handler& handler : matching) {
    handler(notification);
  }
}

}  // namespace quillet::glib
