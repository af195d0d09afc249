// The user-space instructions a stretch of a benchmark executes, read from
// the kernel's performance counter: a figure that, unlike time, does not
// move with the load of a shared machine. Reads 0 where counters are closed.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <linux/perf_event.h>
#include <sys/syscall.h>

#include <benchmark/benchmark.h>

namespace quillet::bench {

class InstructionCounter {
 public:
  InstructionCounter() {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~InstructionCounter() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;

  uint64_t read() const {
    uint64_t value = 0;
    if (fd_ < 0 || ::read(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
      return 0;
    }
    return value;
  }

  /// Sets the counter `name` to the instructions run since `start`,
  /// divided over `count` units.
  void report(benchmark::State& state, uint64_t start, double count, const char* name) const {
    const uint64_t end = read();
    if (end > start && count > 0) {
      state.counters[name] = static_cast<double>(end - start) / count;
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace quillet::bench
