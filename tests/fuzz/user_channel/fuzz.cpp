// Requests that another process of the user sends to this one's window channel: any bytes
// must decode to a request, ask for more, or be refused, without reading past the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/user/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that any over-read is caught.
  std::vector<uint8_t> bytes(data, data + size);
  platform::user::ChannelRequest request;
  size_t used = 0;
  int state = platform::user::DecodeChannelRequest(bytes.data(), bytes.size(), &request, &used);
  if (state == 1 && used > size) __builtin_trap();
  return 0;
}
