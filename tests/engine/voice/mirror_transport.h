// The far end of a call on the same engine: every RTP packet the channel sends comes back to it
// as the peer's, under the peer's own SSRC (one byte of the sender's changed); RTCP goes nowhere.
// Packets are handed back by Deliver(), after the engine's call that sent them has returned, as
// a network would: never from inside the sending channel.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/voice/voice_engine.h"

namespace engine::voe {

class Mirror : public Transport {
 public:
  Mirror(VoENetwork* network, int channel) : network_(network), channel_(channel) {}
  int SendPacket(int, const void* data, int len) override {
    if (len < 12 || len > 1500) return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    pending_.emplace_back(bytes, bytes + len);
    pending_.back()[8] ^= 0x5A;  // the peer's SSRC
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
  // The packets sent since the last call, received by the channel.
  void Deliver() {
    for (const std::vector<uint8_t>& p : pending_)
      network_->ReceivedRTPPacket(channel_, p.data(), static_cast<unsigned>(p.size()));
    pending_.clear();
  }

 private:
  VoENetwork* network_;
  int channel_;
  std::vector<std::vector<uint8_t>> pending_;
};

}  // namespace engine::voe
