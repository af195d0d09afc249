// Output to a file descriptor that never blocks the main loop: what the descriptor does not take at once
// waits in a queue of bounded size and is written from a watch when the descriptor can take more.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quillet::harkwell {

/// How much output may wait for a slow or stalled reader by default.
inline constexpr std::size_t kDefaultOutputQueueBytes = 4 * 1024 * 1024;

class OutputQueue {
 public:
  using Log = std::function<void(const std::string&)>;

  /// Writes to `fd` (not owned), which is made non-blocking until the queue goes. Waiting text is written
  /// from the thread-default main context of the caller. `onResumed` is called there each time the queue
  /// has emptied after being blocked. Write errors are logged once through `log`; from then on output is
  /// discarded.
  OutputQueue(int fd, std::size_t maxQueuedBytes, std::function<void()> onResumed, Log log);
  /// Writes what still waits for at most `kFinalFlush`, then gives up on the rest.
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  /// Writes `text`, or queues what the descriptor does not take now. Refuses it, returning false and
  /// leaving the queue blocked, when it does not fit in what the queue may still hold; an empty queue takes
  /// any text whole, so one text larger than the bound still goes out.
  bool append(std::string_view text);

  /// Whether the queue is full or refused a text since it last emptied.
  bool blocked() const { return blocked_ && !failed_; }
  std::size_t queuedBytes() const { return queue_.size() - written_; }

  static constexpr std::chrono::milliseconds kFinalFlush{1000};

 private:
  // Writes from the front of the queue until it is empty or the descriptor would block.
  void flush();
  void watch();
  void fail(int error);

  int fd_;
  std::size_t maxQueuedBytes_;
  std::function<void()> onResumed_;
  Log log_;
  int originalFlags_ = -1;
  std::string queue_;
  std::size_t written_ = 0;  // bytes at the front of `queue_` already written
  bool blocked_ = false;
  bool failed_ = false;
  GSource* watch_ = nullptr;
};

}  // namespace quillet::harkwell
