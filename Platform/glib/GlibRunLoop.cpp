#include "Platform/glib/GlibRunLoop.h"

#include <glib.h>

#include <cmath>
#include <csignal>
#include <glib-unix.h>

#include "Library/TerminationRequest.h"

namespace quillet {

struct GlibRunLoop::TimerState {
  GlibRunLoop* owner = nullptr;
  TimerId id = 0;
  bool repeats = false;
  unsigned sourceId = 0;
  std::shared_ptr<Task> task;
};

namespace {

struct PostedTask {
  RunLoop::Task task;
};

gboolean runPosted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  posted->task();
  return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) { delete static_cast<PostedTask*>(data); }

struct SignalHandler {
  RunLoop::Task handler;
};

gboolean runSignalHandler(gpointer data) {
  static_cast<SignalHandler*>(data)->handler();
  return G_SOURCE_CONTINUE;
}

void deleteSignalHandler(gpointer data) { delete static_cast<SignalHandler*>(data); }

// GLib's own handler of each termination signal, which wakes the main loop;
// ours runs in front of it. Written before ours is installed, read only in
// the signal handler.
struct sigaction forwardedActions[NSIG];

void raiseTerminationAndForward(int signalNumber, siginfo_t* info, void* context) {
  TerminationRequest::raise();
  const struct sigaction& next = forwardedActions[signalNumber];
  if ((next.sa_flags & SA_SIGINFO) != 0) {
    if (next.sa_sigaction != nullptr) {
      next.sa_sigaction(signalNumber, info, context);
    }
  } else if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN && next.sa_handler != nullptr) {
    next.sa_handler(signalNumber);
  }
}

}  // namespace

GlibRunLoop::GlibRunLoop() : mainThread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}

GlibRunLoop::~GlibRunLoop() {
  for (auto& [id, timer] : timers_) {
    g_source_remove(timer->sourceId);
  }
  for (unsigned source : signalSources_) {
    g_source_remove(source);
  }
  g_main_loop_unref(loop_);
}

void GlibRunLoop::post(Task task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runPosted, new PostedTask{std::move(task)}, deletePosted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

int GlibRunLoop::fireTimer(void* data) {
  auto* state = static_cast<TimerState*>(data);
  // Hold the state: the task may cancel its own timer.
  std::shared_ptr<TimerState> keep = state->owner->timers_.at(state->id);
  bool repeats = keep->repeats;
  if (!repeats) {
    keep->owner->timers_.erase(keep->id);
  }
  (*keep->task)();
  if (!repeats) {
    return G_SOURCE_REMOVE;
  }
  // Cancelled from inside the task: its source was removed already.
  return keep->owner->timers_.contains(keep->id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

RunLoop::TimerId GlibRunLoop::addTimer(double intervalSeconds, bool repeats, Task task) {
  auto state = std::make_shared<TimerState>();
  state->owner = this;
  state->id = nextTimerId_++;
  state->repeats = repeats;
  state->task = std::make_shared<Task>(std::move(task));
  double ms = intervalSeconds > 0 ? std::ceil(intervalSeconds * 1000.0) : 0;
  guint interval = ms > 4.0e9 ? 4000000000u : static_cast<guint>(ms);
  state->sourceId = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, fireTimer, state.get(), nullptr);
  timers_.emplace(state->id, state);
  return state->id;
}

void GlibRunLoop::cancelTimer(TimerId timer) {
  auto it = timers_.find(timer);
  if (it == timers_.end()) {
    return;
  }
  GSource* source = g_main_context_find_source_by_id(nullptr, it->second->sourceId);
  // While the timer's own task runs, GLib destroys the source when the
  // callback answers G_SOURCE_REMOVE; otherwise remove it here.
  if (source && !g_source_is_destroyed(source)) {
    g_source_destroy(source);
  }
  timers_.erase(it);
}

bool GlibRunLoop::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

double GlibRunLoop::now() const { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

void GlibRunLoop::run() { g_main_loop_run(loop_); }

void GlibRunLoop::quit() { g_main_loop_quit(loop_); }

void GlibRunLoop::onSignal(int signalNumber, Task handler) {
  signalSources_.push_back(g_unix_signal_add_full(G_PRIORITY_HIGH, signalNumber, runSignalHandler,
                                                  new SignalHandler{std::move(handler)}, deleteSignalHandler));
}

void GlibRunLoop::onTerminationSignal(int signalNumber, Task handler) {
  // GLib installs its handler when the source is made; ours goes in front
  // of it and hands every signal on, so the source still fires.
  onSignal(signalNumber, std::move(handler));
  if (signalNumber <= 0 || signalNumber >= NSIG) {
    return;
  }
  struct sigaction current {};
  if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_sigaction == &raiseTerminationAndForward) {
    return;
  }
  forwardedActions[signalNumber] = current;
  struct sigaction ours = current;
  ours.sa_sigaction = &raiseTerminationAndForward;
  ours.sa_flags = (current.sa_flags & ~SA_RESETHAND) | SA_SIGINFO;
  sigaction(signalNumber, &ours, nullptr);
}

}  // namespace quillet
