// Link between closesocket and the completion ports; not for use outside platform/net.
#pragma once

#include "platform/net/winsock.h"

namespace platform::net::internal {
// Takes the socket out of its port (if any), aborting its posted receives.
void DetachFromCompletionPort(SOCKET s);
}  // namespace platform::net::internal
