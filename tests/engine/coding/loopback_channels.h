// Both ends of a one-way call on 127.0.0.1 for the coding module's loopback tests: a send side
// whose coding module packetises through an RTP module and a real UDP transport, and a receive
// side that queues datagrams on the transport's worker and delivers them from the test thread, so
// the test keeps the playout schedule. The clock is the test's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "engine/rtp/rtp_rtcp.h"
#include "engine/system/udp_transport.h"

namespace engine::loopback {

class ManualClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 3900000000u + static_cast<uint32_t>(now_ms / 1000);
    frac = static_cast<uint32_t>(((now_ms % 1000) << 32) / 1000);
  }
  std::atomic<int64_t> now_ms{5000000};
};

// Receiving end: datagrams queue up on the transport's worker and are delivered to the RTP
// module by the test thread, which keeps the playout schedule under its control.
class ReceiveChannel : public UdpTransportData, public RtpData {
 public:
  ReceiveChannel(RtpClock* clock, const CodecInst& codec) : acm(2) {
    uint8_t threads = 1;
    udp = UdpTransport::Create(1, threads);
    RtpRtcpSettings s;
    s.id = 1;
    s.clock = clock;
    s.incoming_data = this;
    module.reset(RtpRtcp::CreateRtpRtcp(s));
    module->RegisterReceivePayload(codec.plname, static_cast<int8_t>(codec.pltype), codec.plfreq, 1, codec.rate);
    acm.RegisterReceiveCodec(codec);
  }
  ~ReceiveChannel() override {
    udp->StopReceiving();
    module.reset();
    UdpTransport::Destroy(udp);
  }
  void IncomingRTPPacket(const int8_t* p, int32_t n, const char*, uint16_t) override {
    std::lock_guard<std::mutex> l(lock_);
    queue_.emplace_back(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + n);
    cv_.notify_all();
  }
  void IncomingRTCPPacket(const int8_t*, int32_t, const char*, uint16_t) override {}
  int32_t OnReceivedPayloadData(const uint8_t* data, uint16_t size, const RTPHeader* header) override {
    payloads.emplace_back(data, data + size);
    return acm.IncomingPacket(data, size, *header);
  }
  // Waits (bounded, no polling) for one datagram and delivers it; returns its size or -1.
  int DeliverOne() {
    std::unique_lock<std::mutex> l(lock_);
    if (!cv_.wait_for(l, std::chrono::seconds(5), [&] { return !queue_.empty(); })) return -1;
    std::vector<uint8_t> d = std::move(queue_.front());
    queue_.pop_front();
    l.unlock();
    datagrams.push_back(d);
    module->IncomingPacket(d.data(), static_cast<uint16_t>(d.size()));
    return static_cast<int>(d.size());
  }

  UdpTransport* udp;
  std::unique_ptr<RtpRtcp> module;
  AudioCodingModuleImpl acm;
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<std::vector<uint8_t>> payloads;

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> queue_;
};

class SendChannel : public AudioPacketizationCallback, public Transport, public UdpTransportData {
 public:
  SendChannel(RtpClock* clock, const CodecInst& codec) : acm(1) {
    uint8_t threads = 1;
    udp = UdpTransport::Create(0, threads);
    RtpRtcpSettings s;
    s.clock = clock;
    s.outgoing_transport = this;
    module.reset(RtpRtcp::CreateRtpRtcp(s));
    module->RegisterSendPayload(codec.plname, static_cast<int8_t>(codec.pltype), codec.plfreq, 1, codec.rate);
    module->SetSendingStatus(true);
    module->SetSendingMediaStatus(true);
    acm.RegisterSendCodec(codec);
    acm.RegisterTransportCallback(this);
  }
  ~SendChannel() override {
    module.reset();
    UdpTransport::Destroy(udp);
  }
  int32_t SendData(FrameType type, uint8_t pt, uint32_t ts, const uint8_t* payload, uint16_t len,
                   const RTPFragmentationHeader* frag) override {
    return module->SendOutgoingData(type, static_cast<int8_t>(pt), ts, -1, payload, len, frag);
  }
  int SendPacket(int channel, const void* data, int len) override { return udp->SendPacket(channel, data, len); }
  int SendRTCPPacket(int, const void*, int) override { return 0; }
  void IncomingRTPPacket(const int8_t*, int32_t, const char*, uint16_t) override {}
  void IncomingRTCPPacket(const int8_t*, int32_t, const char*, uint16_t) override {}

  UdpTransport* udp;
  std::unique_ptr<RtpRtcp> module;
  AudioCodingModuleImpl acm;
};

}  // namespace engine::loopback
