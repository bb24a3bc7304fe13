// The client end of a local service's command pipe. A Windows named pipe has no counterpart
// here; a service listens instead on a Unix-domain socket in its runtime folder, named as its
// pipe is, that keeps every message whole (SOCK_SEQPACKET) as a pipe in message mode does: one
// WriteFile is one message, one ReadFile takes one message.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

// Where the service of this name listens: its runtime folder as the service manager makes it
// for the service ("/run/NAME"), and in it the socket "NAME".
std::string ServicePipePath(std::string_view serviceName);

// Connects to the socket at `path`. Only a listener that runs as the super-user or as this
// user is trusted with the exchange: anyone else's is refused (ERROR_ACCESS_DENIED). A read
// waits at most `readTimeoutMs` (ERROR_TIMEOUT after it); a message longer than the buffer
// gives its first part and ERROR_MORE_DATA; a closed peer ERROR_BROKEN_PIPE. Null, with the
// last error, when nobody listens (ERROR_FILE_NOT_FOUND) or the listener has no room now
// (ERROR_PIPE_BUSY). Closed with CloseHandle.
HANDLE OpenMessagePipe(const std::string& path, DWORD readTimeoutMs);

}  // namespace platform
