#include "Platform/posix/SyslogSystemLog.h"

#include <syslog.h>

#include <cstdio>

#include "Library/LogText.h"

namespace quillet {

SyslogSystemLog::SyslogSystemLog(std::string identifier) : identifier_(std::move(identifier)) {
  openlog(identifier_.c_str(), LOG_PID, LOG_USER);
}

SyslogSystemLog::~SyslogSystemLog() { closelog(); }

void SyslogSystemLog::write(std::string_view line) {
  // One record and one line per call, whatever the text holds: control
  // characters (line breaks, NUL, terminal escapes) and bytes that are not
  // UTF-8 are written as escapes. "%s" keeps a '%' in the line from being
  // read as a conversion.
  const std::string text = escapeLogLine(line);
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
