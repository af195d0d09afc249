/*
 * Turns property changes on the X root window into workspace notifications. The first observe() of
 * a name served here starts the watch, which interns the atoms, adds a listener and records the
 * present state. A change of the client list or the active window only sets a flag and schedules
 * one idle callback, where compare() holds the workspace's present applications against the
 * recorded ones and posts the differences. A change of the current desktop is compared and posted
 * at once. Once started, the watch lasts until the destructor takes it down.
 */
#include "Platform/desktop/EwmhWorkspaceEvents.h"

#include <glib.h>

#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Platform/desktop/XConnection.h"
#include "Platform/glib/SystemWorkspaceNotifications.h"

namespace quillet::desktop {

namespace names = workspace_names;

EwmhWorkspaceEvents::EwmhWorkspaceEvents(XConnection* connection, Workspace& workspace,
                                         glib::SystemWorkspaceNotifications& center)
    : connection_(connection), workspace_(workspace), center_(center) {}

EwmhWorkspaceEvents::~EwmhWorkspaceEvents() {
  // The idle callback holds a bare pointer to this object, so it must not stay queued after the
  // object is gone.
  if (idle_ != 0) {
    g_source_remove(idle_);
  }
  if (started_) {
    connection_->removeListener(listener_);
    connection_->deselectInput(connection_->rootWindow(), PropertyChangeMask);
  }
}

void EwmhWorkspaceEvents::observe(const std::string& name) {
  if (name == names::kDidLaunchApplication || name == names::kDidTerminateApplication ||
      name == names::kDidActivateApplication || name == names::kDidDeactivateApplication ||
      name == names::kActiveSpaceDidChange) {
    start();
  }
}

void EwmhWorkspaceEvents::start() {
  if (started_ || connection_ == nullptr) {
    return;
  }
  started_ = true;
  Display* display = connection_->display();
  char* atomNames[] = {const_cast<char*>("_NET_CLIENT_LIST"), const_cast<char*>("_NET_ACTIVE_WINDOW"),
                       const_cast<char*>("_NET_CURRENT_DESKTOP")};
  Atom atoms[3] = {};
  XInternAtoms(display, atomNames, 3, False, atoms);
  clientListAtom_ = atoms[0];
  activeWindowAtom_ = atoms[1];
  currentDesktopAtom_ = atoms[2];
  listener_ = connection_->addListener([this](const XEvent& event) {
    if (event.type == PropertyNotify && event.xproperty.window == connection_->rootWindow()) {
      onProperty(event.xproperty.atom);
    }
  });
  // Selected before the state is read below: a change in between still arrives as an event and
  // leads to a comparison, instead of being lost between snapshot and watch.
  connection_->selectInput(connection_->rootWindow(), PropertyChangeMask);
  // What is there now is the start, not a change.
  for (const RunningApplication& application : workspace_.runningApplications()) {
    applications_.emplace(application.processIdentifier, application);
  }
  active_ = workspace_.activeApplication();
  desktop_ = currentDesktop();
}

long EwmhWorkspaceEvents::currentDesktop() const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Stays -1 when the call fails or the property is absent or of another type or format.
  long desktop = -1;
  if (XGetWindowProperty(connection_->display(), connection_->rootWindow(), currentDesktopAtom_, 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 1) {
      // Xlib returns format 32 items as C longs, 8 bytes each where long has 64 bits, so the data
      // is not an array of 32-bit integers.
      desktop = *reinterpret_cast<long*>(data);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    }
  }
  if (data != nullptr) {
    XFree(data);
  }
  return desktop;
}

void EwmhWorkspaceEvents::onProperty(unsigned long atom) {
  if (atom == clientListAtom_) {
    listChanged_ = true;
  } else if (atom == activeWindowAtom_) {
    activeChanged_ = true;
  } else if (atom == currentDesktopAtom_) {
    const long desktop = currentDesktop();
    if (desktop != desktop_) {
      desktop_ = desktop;
      center_.post({std::string(names::kActiveSpaceDidChange), {}, std::nullopt, nullptr});
    }
    return;
  } else {
    return;
  }
  // The workspace reads the same events through its own listener: compare
  // once every listener has seen this batch.
  if (idle_ == 0) {
    idle_ = g_idle_add(
        [](gpointer self) {
          auto* events = static_cast<EwmhWorkspaceEvents*>(self);
          events->idle_ = 0;
          events->compare();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void EwmhWorkspaceEvents::compare() {
  // The flags are taken and cleared first, so a change flagged from here on counts for the next
  // comparison.
  const bool listChanged = listChanged_;
  const bool activeChanged = activeChanged_;
  listChanged_ = activeChanged_ = false;
  std::vector<WorkspaceNotification> notifications;
  if (listChanged) {
    std::map<pid_t, RunningApplication> now;
    for (const RunningApplication& application : workspace_.runningApplications()) {
      now.emplace(application.processIdentifier, application);
    }
    // With processes 100 and 200 recorded and 200 and 300 running now, 100 is posted as terminated
    // and then 300 as launched; 200 is in both maps and gives nothing.
    for (const auto& [pid, application] : applications_) {
      if (now.count(pid) == 0) {
        notifications.push_back({std::string(names::kDidTerminateApplication), {}, application, nullptr});
      }
    }
    for (const auto& [pid, application] : now) {
      if (applications_.count(pid) == 0) {
        notifications.push_back({std::string(names::kDidLaunchApplication), {}, application, nullptr});
      }
    }
    applications_ = std::move(now);
  }
  if (activeChanged || listChanged) {
    std::optional<RunningApplication> active = workspace_.activeApplication();
    const pid_t before = active_ ? active_->processIdentifier : 0;
    const pid_t after = active ? active->processIdentifier : 0;
    // Processes are compared, not windows: a switch between two windows of one process posts
    // nothing. Going from 100 to 200 deactivates 100 first, then activates 200; 0 stands for no
    // active application.
    if (before != after) {
      if (active_) {
        notifications.push_back({std::string(names::kDidDeactivateApplication), {}, active_, nullptr});
      }
      if (active) {
        notifications.push_back({std::string(names::kDidActivateApplication), {}, active, nullptr});
      }
      active_ = std::move(active);
    }
  }
  // Posted only after the recorded state is up to date, so a receiver that calls back in here
  // meets the new state.
  for (const WorkspaceNotification& notification : notifications) {
    center_.post(notification);
  }
}

}  // namespace quillet::desktop
