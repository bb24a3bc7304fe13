// The SIP stack's log lines and the per-thread quiet scope. Nothing here is shared between
// threads: each thread counts its own open quiet scopes.
#include "sip/sip_log.h"

#include <cstdarg>

namespace {
thread_local int t_quietScopes = 0;
}  // namespace

void SIPLogMessage(const char* format, ...) {
  if (t_quietScopes > 0) return;
  va_list args;
  va_start(args, format);
  VYRCCLogMessageV(format, args);
  va_end(args);
}

bool SIPLogIsQuiet() { return t_quietScopes > 0; }

SIPQuietLog::SIPQuietLog(bool quiet) : quiet_(quiet) {
  if (quiet_) ++t_quietScopes;
}

SIPQuietLog::~SIPQuietLog() {
  if (quiet_) --t_quietScopes;
}
