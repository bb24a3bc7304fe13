// Test doubles shared by the RTP tests: an injected clock, a transport that keeps what
// it is given, and a receiver-side sink that records payloads and callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/system/udp_transport.h"

namespace engine::test {

// Stands in for the clock, network and receiver around an RTP module, so that a test decides the
// time and can look at both ends afterwards. The clock moves only when told to, the transport
// stores a copy of each outgoing packet under a mutex, and the receiver turns callbacks into
// vectors of values and short strings. The receiver takes no lock, so its vectors may be read only
// when no callback can run. RtpPacket builds the input packets.
class FakeRtpClock : public RtpClock {
 public:
  explicit FakeRtpClock(int64_t start_ms = 1000000) : now_ms(start_ms) {}
  int64_t TimeInMilliseconds() override { return now_ms; }
  // Reads now_ms once, so both halves describe the same instant even if another thread advances
  // the clock. The remainder is below 1000, so shifting it by 32 stays well inside 64 bits: at
  // 2500 ms, secs is kBaseSeconds + 2 and frac is (500 << 32) / 1000 = 0x80000000, half a second.
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    const int64_t now = now_ms;
    secs = kBaseSeconds + static_cast<uint32_t>(now / 1000);
    frac = static_cast<uint32_t>(((now % 1000) << 32) / 1000);
  }
  void Advance(int64_t ms) { now_ms += ms; }
  static constexpr uint32_t kBaseSeconds = 3900000000u;
  std::atomic<int64_t> now_ms;
};

class CapturingTransport : public Transport {
 public:
  // The packet is stored even when fail is set, so a test can still see what was attempted; only
  // the return value changes.
  int SendPacket(int, const void* data, int len) override {
    std::lock_guard<std::mutex> l(lock);
    rtp.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    return fail ? -1 : len;
  }
  int SendRTCPPacket(int, const void* data, int len) override {
    std::lock_guard<std::mutex> l(lock);
    rtcp.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    return fail ? -1 : len;
  }
  std::mutex lock;
  std::vector<std::vector<uint8_t>> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
  bool fail = false;
};

class RecordingReceiver : public RtpData, public RtpFeedback, public RtpAudioFeedback, public RtcpFeedback {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* data, uint16_t size, const RTPHeader* header) override {
    payloads.emplace_back(data, data + size);
    payload_types.push_back(header->header.payloadType);
    return 0;
  }
  // std::string reads name up to its terminator, and pt is widened to a number, so "PCMU" with
  // type 0 is kept as "PCMU/0".
  int32_t OnInitializeDecoder(int32_t, int8_t pt, const char name[kRtpPayloadNameSize], int, uint8_t, uint32_t) override {
    decoder_inits.push_back(std::string(name) + "/" + std::to_string(pt));
    return 0;
  }
  void OnPacketTimeout(int32_t) override { ++timeouts; }
  void OnReceivedPacket(int32_t, int kind) override { received_kinds.push_back(kind); }
  void OnPeriodicDeadOrAlive(int32_t, RTPAliveType alive) override { alive_states.push_back(alive); }
  void OnIncomingSSRCChanged(int32_t, uint32_t ssrc) override { ssrc_changes.push_back(ssrc); }
  void OnIncomingCSRCChanged(int32_t, uint32_t csrc, bool added) override {
    csrc_changes.push_back((added ? "+" : "-") + std::to_string(csrc));
  }
  void OnReceivedTelephoneEvent(int32_t, uint8_t event, bool end) override {
    events.push_back((end ? "end " : "start ") + std::to_string(event));
  }
  void OnPlayTelephoneEvent(int32_t, uint8_t event, uint16_t ms, uint8_t) override {
    played.push_back(std::to_string(event) + "/" + std::to_string(ms));
  }
  void OnApplicationDataReceived(int32_t, uint8_t sub, uint32_t name, uint16_t length, const uint8_t*) override {
    app.push_back(std::to_string(sub) + "/" + std::to_string(name) + "/" + std::to_string(length));
    order.push_back("app");
  }
  void OnRTCPTimeout(int32_t) override { ++rtcp_timeouts; }
  void OnSenderReport(int32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { order.push_back("sr"); }
  void OnReceiverReport(int32_t, uint32_t) override { order.push_back("rr"); }

  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint8_t> payload_types;
  std::vector<std::string> decoder_inits;
  std::vector<int> received_kinds;
  std::vector<RTPAliveType> alive_states;
  std::vector<uint32_t> ssrc_changes;
  std::vector<std::string> csrc_changes;
  std::vector<std::string> events;
  std::vector<std::string> played;
  std::vector<std::string> app;
  // Shared by the application-data, sender-report and receiver-report callbacks, so their relative
  // order can be checked across kinds.
  std::vector<std::string> order;
  int timeouts = 0;
  int rtcp_timeouts = 0;
};

// An RTP packet with the given fields and payload.
inline std::vector<uint8_t> RtpPacket(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc,
                                      const std::vector<uint8_t>& payload, bool marker = false) {
  std::vector<uint8_t> p(12);
  p[0] = 0x80;
  // pt must stay below 128, since the top bit is the marker: type 96 with the marker gives 0xE0.
  p[1] = static_cast<uint8_t>(pt | (marker ? 0x80 : 0));
  WriteBigEndian16(&p[2], seq);
  WriteBigEndian32(&p[4], ts);
  WriteBigEndian32(&p[8], ssrc);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

}  // namespace engine::test
