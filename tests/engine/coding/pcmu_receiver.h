// A PCMU receive side for jitter-buffer tests: one jitter buffer at 8 kHz with the G.711
// mu-law decoder, fed 20 ms packets cut from `signal` and pulled 10 ms at a time; what it
// played and the mode after each pull are kept for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/coding/acm_codec_database.h"
#include "engine/coding/g711.h"
#include "engine/coding/neteq.h"

namespace engine {

struct PcmuReceiver {
  NetEq neteq;
  std::vector<int16_t> signal, played;
  std::vector<int> modes;  // last mode after each pull
  explicit PcmuReceiver(std::vector<int16_t> s) : signal(std::move(s)) {
    EXPECT_EQ(neteq.AssignBuffer(ACMCodecDB::NetEqDecoders(), 23), 0);
    EXPECT_EQ(neteq.Init(8000), 0);
    CodecFuncInst d;
    d.codec = kDecoderPCMu;
    d.payload_type = 0;
    d.decode = G711_DecodeU;
    EXPECT_EQ(neteq.CodecDbAdd(d), 0);
  }
  // Packet n: samples 160n .. 160n + 159, sequence n, timestamp 160n.
  void Insert(int n) {
    std::vector<uint8_t> p(160);
    G711_EncodeU(nullptr, signal.data() + 160 * n, 160, p.data());
    NetEqRtpInfo rtp;
    rtp.sequence_number = static_cast<uint16_t>(n);
    rtp.timestamp = static_cast<uint32_t>(160 * n);
    rtp.ssrc = 7;
    ASSERT_EQ(neteq.RecIn(rtp, p.data(), 160, 0), 0);
  }
  void Pull() {
    int16_t buf[320];
    int16_t len = 0;
    ASSERT_EQ(neteq.RecOut(buf, &len), 0);
    played.insert(played.end(), buf, buf + len);
    modes.push_back(neteq.last_mode());
  }
};

}  // namespace engine
