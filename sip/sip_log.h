// The SIP stack's log lines. They go to the container log, except on a thread that has a quiet
// scope open: a flood of requests from outside is then logged one line per request by the
// listener, instead of the few kilobytes of lines and trace records that each one would write.
#pragma once

#include "core/runtime/logging.h"

// printf-style, as VYRCCLogMessage; dropped while a quiet scope is open on this thread.
void SIPLogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether this thread's SIP lines are dropped now.
bool SIPLogIsQuiet();

// Drops this thread's SIP lines while it lives, when `quiet`; scopes nest.
class SIPQuietLog {
 public:
  explicit SIPQuietLog(bool quiet);
  ~SIPQuietLog();
  SIPQuietLog(const SIPQuietLog&) = delete;
  SIPQuietLog& operator=(const SIPQuietLog&) = delete;

 private:
  bool quiet_;
};
