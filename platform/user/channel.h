// The channel between the user's processes that lets one process find another's top-level
// window by class and title and deliver registered messages to it. Each process listens on a
// Unix socket in the user's runtime folder; a peer of another user is refused.
#pragma once

#include "platform/types.h"

namespace platform::user {

// Starts listening and lets FindWindow and PostMessage/SendNotifyMessage reach the other
// processes. Safe to call more than once; false when the socket cannot be made.
bool StartProcessChannel();

// Only registered messages (0xC000 and above) with plain integer arguments cross processes;
// anything else from a peer is refused. Exposed for tests of the refusal.
bool MessageMayCrossProcesses(UINT message);

}  // namespace platform::user
