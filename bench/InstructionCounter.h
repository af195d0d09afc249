// Instructions retired by this thread, read from the CPU's counter: on a busy
// machine a steadier measure of a path's cost than its time. User and kernel
// side where the system allows it, else user side only; reads 0 where
// counters are closed.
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
    for (const bool excludeKernel : {false, true}) {
      perf_event_attr attr{};
      attr.type = PERF_TYPE_HARDWARE;
      attr.size = sizeof(attr);
      attr.config = PERF_COUNT_HW_INSTRUCTIONS;
      attr.exclude_kernel = excludeKernel ? 1 : 0;
      attr.exclude_hv = 1;
      fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
      if (fd_ >= 0) {
        userOnly_ = excludeKernel;
        return;
      }
    }
  }
  ~InstructionCounter() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;

  /// The instructions counted since the counter was made.
  uint64_t read() const {
    uint64_t value = 0;
    if (fd_ < 0 || ::read(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
      return 0;
    }
    return value;
  }

  /// Sets the counter `name` to the instructions run since `start` (a value
  /// of read()), divided over `count` units.
  void report(benchmark::State& state, uint64_t start, double count, const char* name) const {
    const uint64_t end = read();
    if (end > start && count > 0) {
      state.counters[name] = static_cast<double>(end - start) / count;
    }
  }

  /// Marks the start of the stretch stopAndReport measures.
  void start() { started_ = read(); }

  /// Reports the instructions per iteration since start() as the counter
  /// "instructions" ("user_instructions" when the kernel side could not be
  /// counted); nothing where the CPU offers no counter.
  void stopAndReport(benchmark::State& state) const {
    if (fd_ >= 0 && state.iterations() > 0) {
      report(state, started_, static_cast<double>(state.iterations()),
             userOnly_ ? "user_instructions" : "instructions");
    }
  }

 private:
  int fd_ = -1;
  bool userOnly_ = false;
  uint64_t started_ = 0;
};

}  // namespace quillet::bench
