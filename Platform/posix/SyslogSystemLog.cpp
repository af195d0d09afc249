#include "Platform/posix/SyslogSystemLog.h"

#include <syslog.h>

#include <cstdio>

namespace quillet {

SyslogSystemLog::SyslogSystemLog(std::string identifier) : identifier_(std::move(identifier)) {
  openlog(identifier_.c_str(), LOG_PID, LOG_USER);
}

SyslogSystemLog::~SyslogSystemLog() { closelog(); }

void SyslogSystemLog::write(std::string_view line) {
  // "%s" keeps a '%' in the line from being read as a conversion; a NUL in
  // the line ends the syslog record there, which is syslog's own limit.
  const std::string text(line);
  syslog(LOG_NOTICE, "%s", text.c_str());

  std::string echoed;
  echoed.reserve(identifier_.size() + text.size() + 3);
  echoed.append(identifier_).append(": ").append(text).push_back('\n');
  // One write per line, so lines written from other threads never interleave.
  std::lock_guard lock(stderrMutex_);
  std::fwrite(echoed.data(), 1, echoed.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quillet
