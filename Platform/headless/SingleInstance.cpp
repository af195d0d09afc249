/*
 * Decides during construction whether this process runs the bundle, hands its start to a running
 * copy, or is refused. The session bus is asked first, through a GApplication registration, and a
 * start that finds a primary copy there never tries the lock. In the other cases the lock file
 * decides, and a lock that cannot be made is logged without stopping the process. Callers read
 * role() first, since handOver, refusal and busConnection each serve one outcome.
 */
#include "Platform/headless/SingleInstance.h"

#include <cstdlib>
#include <filesystem>
#include <gio/gio.h>

#include "Platform/glib/GlibApplication.h"
#include "Platform/posix/PlistUserDefaults.h"

namespace quillet::headless {

namespace {

/// Whether a session bus answers. Without an address GLib would look for
/// the user bus and then try to launch a bus of its own: neither is asked
/// for when no bus is there to find.
bool sessionBusAnswers() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    // A relative runtime folder counts as none. The error_code overload returns false instead of
    // throwing when the path cannot be examined.
    if (runtime == nullptr || *runtime != '/' || !std::filesystem::exists(std::string(runtime) + "/bus", error)) {
      return false;
    }
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    return false;
  }
  // Drops only this reference; the registration asks for the bus itself.
  g_object_unref(bus);
  return true;
}

}  // namespace

std::string SingleInstance::lockPath(const std::string& applicationId) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // With "/run/user/1000" and the id "org.example.App" the path is
  // "/run/user/1000/quillet/org.example.App.lock".
  const std::string folder =
      runtime != nullptr && *runtime == '/' ? std::string(runtime) + "/quillet" : PlistUserDefaults::defaultsFolder();
  return folder + "/" + applicationId + ".lock";
}

SingleInstance::SingleInstance(const std::string& applicationId, SystemLog& log, std::function<void()> reopen,
                               std::function<void(const std::vector<std::string>&)> open)
    : reopen_(std::move(reopen)), open_(std::move(open)) {
  if (sessionBusAnswers()) {
    application_ = g_application_new(applicationId.c_str(), G_APPLICATION_HANDLES_OPEN);
    // Connected before registering, so no request from a later start is missed. The handlers hold
    // a bare pointer to this object, which is why it cannot be copied and the destructor
    // disconnects them.
    g_signal_connect(application_, "activate", G_CALLBACK(&SingleInstance::onActivate), this);
    g_signal_connect(application_, "open", G_CALLBACK(&SingleInstance::onOpen), this);
    GError* error = nullptr;
    // Registration succeeds for a primary and for a remote copy alike, so the remote check below
    // is what tells them apart.
    if (!g_application_register(application_, nullptr, &error)) {
      log.write("The application id " + applicationId + " could not be registered on the session bus (" +
                (error ? error->message : "unknown error") + ")");
      g_clear_error(&error);
    } else if (g_application_get_is_remote(application_)) {
      // handOver tells the running copy what this start was given.
      role_ = Role::kHandedOver;
      // lock_ stays null on this path, which refusal allows for.
      return;
    }
  }
  // Also with the bus: a copy started where no bus reaches finds this one.
  lock_ = std::make_unique<InstanceLock>(lockPath(applicationId));
  switch (lock_->state()) {
    case InstanceLock::State::kHeld:
      break;
    case InstanceLock::State::kTaken:
      // This holds even when the bus registration succeeded; busConnection then returns null
      // because the role is no longer primary.
      role_ = Role::kRefused;
      break;
    case InstanceLock::State::kUnavailable:
      log.write("Could not lock " + lock_->path() + " (" + lock_->error() +
                "); a second start of this bundle may run a second copy");
      break;
  }
}

SingleInstance::~SingleInstance() {
  if (application_ != nullptr) {
    // Another reference may keep the application alive after the unref, so the handlers must go
    // first.
    g_signal_handlers_disconnect_by_data(application_, this);
    g_object_unref(application_);
  }
}

std::string SingleInstance::refusal(const std::string& bundlePath) const {
  const pid_t holder = lock_ ? lock_->holder() : 0;
  return bundlePath + " is already running " +
         (holder > 0 ? "as process " + std::to_string(holder) : std::string("in another process"));
}

GDBusConnection* SingleInstance::busConnection() const {
  // After a failed registration application_ is still set, so the registered check is needed too.
  // The connection returned belongs to the application; callers must not unref it.
  if (role_ != Role::kPrimary || application_ == nullptr || g_application_get_is_registered(application_) == FALSE) {
    return nullptr;
  }
  return g_application_get_dbus_connection(application_);
}

void SingleInstance::handOver(const std::vector<std::string>& items) {
  if (role_ == Role::kHandedOver && application_ != nullptr) {
    handOverToRunningCopy(application_, items);
  }
}

// The parameters must match GApplication's "open" signal: G_CALLBACK casts the type away, so the
// compiler cannot catch a mismatch.
void SingleInstance::onOpen(GApplication*, GFile** files, int count, const char*, void* self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (instance->open_) {
    instance->open_(openedItemsOf(files, count));
  }
}

void SingleInstance::onActivate(GApplication*, void* self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (instance->reopen_) {
    instance->reopen_();
  }
}

}  // namespace quillet::headless
