/*
 * Writes text to a descriptor without waiting for its reader. append() writes what it can at once;
 * the rest stays queued, and a main-loop watch calls flush() as the descriptor becomes writable.
 * Once the queue has emptied, the watch removes itself and, if text had been refused or the queue
 * had filled up, tells the owner to go on.
 */
#include "Harkwell/OutputQueue.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <glib-unix.h>

namespace quillet::harkwell {

OutputQueue::OutputQueue(int fd, std::size_t maxQueuedBytes, std::function<void()> onResumed, Log log)
    : fd_(fd), maxQueuedBytes_(maxQueuedBytes), onResumed_(std::move(onResumed)), log_(std::move(log)) {
  // The flags belong to the open file description, which other processes may share, so they are
  // kept for the destructor to restore.
  originalFlags_ = fcntl(fd_, F_GETFL);
  if (originalFlags_ != -1 && (originalFlags_ & O_NONBLOCK) == 0) {
    fcntl(fd_, F_SETFL, originalFlags_ | O_NONBLOCK);
  }
}

OutputQueue::~OutputQueue() {
  // The watch holds a pointer to this object, so it goes first.
  if (watch_ != nullptr) {
    g_source_destroy(watch_);
    g_source_unref(watch_);
  }
  // The reader may have stopped for good: wait for it a bounded time only.
  const auto deadline = std::chrono::steady_clock::now() + kFinalFlush;
  flush();
  while (!failed_ && queuedBytes() > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      break;
    }
    pollfd ready{fd_, POLLOUT, 0};
    if (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      break;
    }
    flush();
  }
  if (originalFlags_ != -1 && (originalFlags_ & O_NONBLOCK) == 0) {
    fcntl(fd_, F_SETFL, originalFlags_);
  }
}

bool OutputQueue::append(std::string_view text) {
  if (failed_) {
    return true;  // the failure was logged; output is discarded from then on
  }
  const std::size_t queued = queuedBytes();
  // The min() keeps the subtraction from wrapping when one large text has overfilled the queue.
  // With a bound of 100 and 30 bytes queued, 70 fit and 80 are refused. While blocked, shorter
  // texts are refused too, which keeps the order.
  if (queued > 0 && (blocked_ || text.size() > maxQueuedBytes_ - std::min(queued, maxQueuedBytes_))) {
    blocked_ = true;
    return false;
  }
  if (written_ > 0) {
    queue_.erase(0, written_);
    written_ = 0;
  }
  queue_.append(text);
  flush();
  // The text was accepted, but the caller can see from blocked() that it should pause.
  if (queuedBytes() >= maxQueuedBytes_) {
    blocked_ = true;
  }
  if (queuedBytes() > 0) {
    watch();
  }
  return true;
}

void OutputQueue::flush() {
  while (!failed_ && written_ < queue_.size()) {
    const ssize_t count = ::write(fd_, queue_.data() + written_, queue_.size() - written_);
    if (count > 0) {
      written_ += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      fail(count < 0 ? errno : EIO);
    }
  }
  queue_.clear();
  written_ = 0;
}

void OutputQueue::watch() {
  if (watch_ != nullptr) {
    return;
  }
  watch_ = g_unix_fd_source_new(fd_, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP));
  GUnixFDSourceFunc ready = [](gint, GIOCondition, gpointer data) -> gboolean {
    auto* self = static_cast<OutputQueue*>(data);
    self->flush();
    if (self->queuedBytes() > 0) {
      return G_SOURCE_CONTINUE;
    }
    // Drops only the reference kept in watch_; the context still holds its own until
    // G_SOURCE_REMOVE is returned.
    g_source_unref(self->watch_);
    self->watch_ = nullptr;
    if (self->blocked_) {
      // Both watch_ and blocked_ are cleared before the callback, because it may call append()
      // again and need a new watch.
      self->blocked_ = false;
      if (self->onResumed_) {
        self->onResumed_();
      }
    }
    return G_SOURCE_REMOVE;
  };
  // A descriptor source calls its callback with the descriptor and condition first, as GLib documents.
  g_source_set_callback(watch_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(ready)), this, nullptr);
  g_source_attach(watch_, g_main_context_get_thread_default());
}

void OutputQueue::fail(int error) {
  failed_ = true;
  queue_.clear();
  written_ = 0;
  if (log_) {
    log_(std::string("cannot write the output: ") + std::strerror(error) + "; the rest is discarded");
  }
}

}  // namespace quillet::harkwell
