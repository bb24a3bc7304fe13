// The far end of a call on the same engine: every RTP packet the channel sends comes back to it
// as the peer's, under the peer's own SSRC (one byte of the sender's changed); RTCP goes nowhere.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/voice/voice_engine.h"

namespace engine::voe {

class Mirror : public Transport {
 public:
  Mirror(VoENetwork* network, int channel) : network_(network), channel_(channel) {}
  int SendPacket(int, const void* data, int len) override {
    if (len < 12 || len > static_cast<int>(sizeof packet_)) return -1;
    std::memcpy(packet_, data, static_cast<size_t>(len));
    packet_[8] ^= 0x5A;  // the peer's SSRC
    network_->ReceivedRTPPacket(channel_, packet_, static_cast<unsigned>(len));
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }

 private:
  VoENetwork* network_;
  int channel_;
  uint8_t packet_[1500];
};

}  // namespace engine::voe
