// The system log of a host that runs from a terminal: each line goes to
// syslog and is echoed on stderr, so the person who started the host sees it
// too.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "Platform/SystemLog.h"

namespace quillet {

class SyslogSystemLog final : public SystemLog {
 public:
  /// Opens the log under `identifier` (the application's name), facility
  /// LOG_USER.
  explicit SyslogSystemLog(std::string identifier);
  ~SyslogSystemLog() override;
  SyslogSystemLog(const SyslogSystemLog&) = delete;
  SyslogSystemLog& operator=(const SyslogSystemLog&) = delete;

  /// One syslog record at LOG_NOTICE, and one line on stderr, flushed at
  /// once, with control characters escaped (escapeLogLine).
  void write(std::string_view line) override;

  const std::string& identifier() const { return identifier_; }

 private:
  // openlog keeps the pointer it is given, not a copy: this string must live
  // as long as the log is open.
  std::string identifier_;
  std::mutex stderrMutex_;
};

}  // namespace quillet
