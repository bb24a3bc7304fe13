// Received VP8 payloads: the descriptor parser must stay inside the bytes it is given, and
// what it reports must lie inside them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/rtp/vp8_payload_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized copy so any read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  engine::RTPPayloadVP8Parsed parsed;
  if (engine::ParseVp8Payload(copy.data(), copy.size(), &parsed)) {
    const uint8_t* begin = copy.data();
    const uint8_t* end = begin + copy.size();
    if (parsed.vp8.data < begin || parsed.vp8.data >= end ||
        parsed.vp8.dataLength != static_cast<size_t>(end - parsed.vp8.data) || parsed.vp8.partitionID > 8)
      std::abort();
  }
  return 0;
}
