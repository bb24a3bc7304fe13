// The channel between the user's processes that lets one process find another's top-level
// window by class and title and deliver registered messages to it. Each process listens on a
// Unix socket in the user's runtime folder; a peer of another user is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform::user {

// Starts listening and lets FindWindow and PostMessage/SendNotifyMessage reach the other
// processes. Safe to call more than once; false when the socket cannot be made.
bool StartProcessChannel();

// Only registered messages (0xC000 and above) with plain integer arguments cross processes;
// anything else from a peer is refused. Exposed for tests of the refusal.
bool MessageMayCrossProcesses(UINT message);

// One request of the channel, decoded from the bytes a peer sent.
struct ChannelRequest {
  uint32_t op = 0;  // 1 find, 2 post
  bool anyClass = false;
  bool anyTitle = false;
  std::string className;
  std::string title;
  uint32_t window = 0;
  uint32_t message = 0;
  uint64_t wParam = 0;
  uint64_t lParam = 0;
};
// 1 when `bytes` hold a whole request (its length in *used), 0 when more bytes are needed,
// -1 when they can never form a request (bad magic, unknown operation, oversized names).
int DecodeChannelRequest(const uint8_t* bytes, size_t length, ChannelRequest* request, size_t* used);

}  // namespace platform::user
