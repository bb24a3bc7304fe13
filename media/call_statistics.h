// What a call's media did, read from its channel while the channel exists: the codec, the
// packets each way, the loss, the jitter and the round-trip time.
#pragma once

#include <cstdint>
#include <string>

namespace media {

class SIPVEChannel;

struct CallMediaStatistics {
  std::string codec;
  int packetsSent = 0;
  int packetsReceived = 0;
  uint32_t cumulativeLost = 0;
  uint32_t fractionLostPercent = 0;
  uint32_t jitterMs = 0;
  int rttMs = -1;  // -1 until a report came back
};

// False when the channel has no engine or number.
bool ReadCallMediaStatistics(SIPVEChannel& channel, CallMediaStatistics* out);

}  // namespace media
