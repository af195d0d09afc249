// Instructions retired by this thread, user and kernel side (user side only
// where the system allows no more), read from the CPU's counter: on a busy
// machine a steadier measure of a path's cost than its time.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <linux/perf_event.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <benchmark/benchmark.h>

namespace quillet::bench {

class InstructionCounter {
 public:
  InstructionCounter() {
    for (const bool excludeKernel : {false, true}) {
      perf_event_attr attr{};
      attr.type = PERF_TYPE_HARDWARE;
      attr.size = sizeof(attr);
      attr.config = PERF_COUNT_HW_INSTRUCTIONS;
      attr.disabled = 1;
      attr.exclude_kernel = excludeKernel ? 1 : 0;
      attr.exclude_hv = 1;
      fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
      if (fd_ >= 0) {
        userOnly_ = excludeKernel;
        return;
      }
    }
  }
  ~InstructionCounter() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;

  void start() {
    if (fd_ >= 0) {
      ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
      ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
  }

  /// Stops counting and reports the instructions per iteration as the
  /// counter "instructions" ("user_instructions" when the kernel side could
  /// not be counted); reports nothing where the CPU offers no counter.
  void stopAndReport(benchmark::State& state) {
    if (fd_ < 0) {
      return;
    }
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    uint64_t count = 0;
    if (read(fd_, &count, sizeof(count)) != static_cast<ssize_t>(sizeof(count)) || state.iterations() == 0) {
      return;
    }
    state.counters[userOnly_ ? "user_instructions" : "instructions"] =
        static_cast<double>(count) / static_cast<double>(state.iterations());
  }

 private:
  int fd_ = -1;
  bool userOnly_ = false;
};

}  // namespace quillet::bench
