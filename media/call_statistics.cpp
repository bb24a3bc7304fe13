// Call media statistics (see call_statistics.h).
#include "media/call_statistics.h"

#include "media/sip_ve_channel.h"
#include "sip/sip_transaction.h"

namespace media {

// Copies the engine's figures for one channel into the caller's struct. A failed RTCP read returns
// false with the struct untouched, while a failed RTP read only leaves jitterMs as it was.
bool ReadCallMediaStatistics(SIPVEChannel& channel, CallMediaStatistics* out) {
  VoiceEngineHolder* h = channel.holder;
  if (h == nullptr || h->rtpRtcp == nullptr || channel.channel < 0) return false;
  engine::voe::CallStatistics s;
  if (h->rtpRtcp->GetRTCPStatistics(channel.channel, s) != 0) return false;
  out->codec = std::string(SIPCodecName(channel.sendCodec));
  out->packetsSent = s.packetsSent;
  out->packetsReceived = s.packetsReceived;
  out->cumulativeLost = s.cumulativeLost;
  // Scales 0..255 to whole percent, rounding down: 64 gives 6400 / 255 = 25.
  out->fractionLostPercent = s.fractionLost * 100u / 255u;
  out->rttMs = s.rttMs;
  unsigned int average = 0, maximum = 0, discarded = 0;
  if (h->rtpRtcp->GetRTPStatistics(channel.channel, average, maximum, discarded) == 0) out->jitterMs = average;
  return true;
}

}  // namespace media
