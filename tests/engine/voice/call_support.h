// Shared pieces of the engine's call tests: an engine with its fake device on 127.0.0.1, a
// plain UDP receiver that keeps every datagram it gets, the speech fixture and waits that
// end as soon as the awaited packets are there (bounded, no fixed sleeps).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "engine/system/trace.h"
#include "engine/system/udp_transport.h"
#include "engine/voice/channel_manager.h"
#include "engine/voice/module_runner.h"
#include "engine/voice/voice_engine_impl.h"
#include "engine/voice/voice_engine.h"
#include "platform/net/winsock.h"
#include "tests/engine/rtp/rtp_test_support.h"
#include "tests/engine/voice/fake_device.h"
#include "tests/support/udp_ports.h"

namespace engine::voe::test {

// Keeps every line the engine traces.
class TraceLines : public TraceCallback {
 public:
  void Print(int32_t, const char* line, uint16_t length) override {
    std::lock_guard<std::mutex> l(lock);
    lines.emplace_back(line, length);
  }
  // How many kept lines hold the text.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> l(lock);
    int n = 0;
    for (auto& s : lines) n += s.find(text) != std::string::npos;
    return n;
  }
  bool Contains(const std::string& text) { return Count(text) > 0; }
  std::mutex lock;
  std::vector<std::string> lines;
};

// A test that keeps every trace line, of every level, while it runs.
struct Traced : ::testing::Test {
  void SetUp() override {
    Trace::Create();
    Trace::SetLevelFilter(kTraceAll);
    Trace::SetTraceCallback(&trace);
  }
  void TearDown() override {
    Trace::SetTraceCallback(nullptr);
    Trace::SetLevelFilter(0);
    Trace::Release();
  }
  TraceLines trace;
};

using vyr::test::FreeEvenPort;

inline std::vector<int16_t> Speech16k() {
  std::vector<int16_t> x;
  FILE* f = std::fopen((std::string(VYR_TEST_DATA_DIR) + "/speech16k.raw").c_str(), "rb");
  if (!f) return x;
  int16_t buf[1024];
  size_t n;
  while ((n = std::fread(buf, sizeof(int16_t), 1024, f)) > 0) x.insert(x.end(), buf, buf + n);
  std::fclose(f);
  return x;
}

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The 44-byte header of a 16 kHz mono 16-bit PCM WAV file whose samples take data_bytes.
inline std::string Wav16kMonoHeader(uint32_t data_bytes) {
  std::string b;
  auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>(v >> (8 * k))); };
  auto u16 = [&](uint16_t v) { for (int k = 0; k < 2; ++k) b.push_back(static_cast<char>(v >> (8 * k))); };
  b += "RIFF";
  u32(36 + data_bytes);
  b += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  b += "data";
  u32(data_bytes);
  return b;
}

// A client stream in memory that cannot rewind (a player would loop a stream that rewinds).
struct MemoryIn : InStream {
  explicit MemoryIn(std::string b) : bytes(std::move(b)) {}
  int Read(void* buf, int len) override {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(len), bytes.size() - pos));
    std::memcpy(buf, bytes.data() + pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    return n;
  }
  std::string bytes;
  size_t pos = 0;
};

// Waits until pred() holds, yielding between looks; false after thirty seconds (a sanitizer's
// build on a loaded machine may keep a packet's thread waiting for seconds). A block's packet has
// arrived when the receiver counts at least what the sender sent: a stray datagram another
// program sent to a port it used before may be counted too.
inline bool WaitFor(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// One engine with its device (the test's own, or `other`), a manual module runner and the
// engine clock of the test.
struct Endpoint {
  explicit Endpoint(RtpClock* clock, VoiceDeviceModule* other = nullptr) {
    VoiceEngineConfig config;
    config.clock = clock;
    config.runner = &runner;
    engine = VoiceEngine::Create(config);
    base = VoEBase::GetInterface(engine);
    codec = VoECodec::GetInterface(engine);
    dtmf = VoEDtmf::GetInterface(engine);
    apm = VoEAudioProcessing::GetInterface(engine);
    network = VoENetwork::GetInterface(engine);
    rtp = VoERTP_RTCP::GetInterface(engine);
    volume = VoEVolumeControl::GetInterface(engine);
    if (other) {
      base->Init(other);
    } else {
      base->Init(&device);
    }
    // The test compares decoded audio with what was sent: no capture processing in between.
    apm->SetAgcStatus(false);
    apm->EnableHighPassFilter(false);
    channel = base->CreateChannel();
  }
  ~Endpoint() {
    base->DeleteChannel(channel);
    base->Terminate();
    for (int (*release)(Endpoint&) : {+[](Endpoint& e) { return e.base->Release(); },
                                      +[](Endpoint& e) { return e.codec->Release(); },
                                      +[](Endpoint& e) { return e.dtmf->Release(); },
                                      +[](Endpoint& e) { return e.apm->Release(); },
                                      +[](Endpoint& e) { return e.network->Release(); },
                                      +[](Endpoint& e) { return e.rtp->Release(); },
                                      +[](Endpoint& e) { return e.volume->Release(); }})
      release(*this);
    VoiceEngine::Delete(engine);
  }
  int PacketsSent() {
    CallStatistics s;
    rtp->GetRTCPStatistics(channel, s);
    return s.packetsSent;
  }
  int PacketsReceived() {
    CallStatistics s;
    rtp->GetRTCPStatistics(channel, s);
    return s.packetsReceived;
  }

  ManualModuleRunner runner;
  FakeDevice device;
  VoiceEngine* engine;
  VoEBase* base;
  VoECodec* codec;
  VoEDtmf* dtmf;
  VoEAudioProcessing* apm;
  VoENetwork* network;
  VoERTP_RTCP* rtp;
  VoEVolumeControl* volume;
  int channel;
};

// The endpoint's channel, looked up and let go at once: a test that held the channel's scope
// across engine calls would take the engine's locks in the opposite order to the engine. The
// channel lives until the endpoint deletes it.
inline Channel* ChannelOf(Endpoint& e) {
  ScopedChannel scoped(static_cast<VoiceEngineImpl&>(*e.engine).channel_manager(), e.channel);
  return scoped.ChannelPtr();
}

// A's channel receives on port_a and sends to port_b, B's the other way round, all on 127.0.0.1.
inline ::testing::AssertionResult Connect(Endpoint& a, uint16_t port_a, Endpoint& b, uint16_t port_b) {
  if (a.base->SetLocalReceiver(a.channel, port_a, -1, "127.0.0.1") != 0) {
    return ::testing::AssertionFailure() << "A cannot receive on " << port_a;
  }
  if (b.base->SetLocalReceiver(b.channel, port_b, -1, "127.0.0.1") != 0) {
    return ::testing::AssertionFailure() << "B cannot receive on " << port_b;
  }
  if (a.base->SetSendDestination(a.channel, port_b, "127.0.0.1") != 0) {
    return ::testing::AssertionFailure() << "A cannot send to " << port_b;
  }
  if (b.base->SetSendDestination(b.channel, port_a, "127.0.0.1") != 0) {
    return ::testing::AssertionFailure() << "B cannot send to " << port_a;
  }
  return ::testing::AssertionSuccess();
}

// A plain receiver on 127.0.0.1 that keeps every datagram (RTP and RTCP sockets).
class PacketSink : public UdpTransportData {
 public:
  explicit PacketSink(uint16_t port) {
    uint8_t threads = 1;
    udp = UdpTransport::Create(99, threads);
    ok = udp->InitializeReceiveSockets(this, port, "127.0.0.1") == 0 && udp->StartReceiving(8) == 0;
  }
  ~PacketSink() override {
    udp->StopReceiving();
    UdpTransport::Destroy(udp);
  }
  void IncomingRTPPacket(const int8_t* p, int32_t n, const char*, uint16_t) override {
    std::lock_guard<std::mutex> l(lock);
    rtp.emplace_back(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + n);
  }
  void IncomingRTCPPacket(const int8_t* p, int32_t n, const char*, uint16_t) override {
    std::lock_guard<std::mutex> l(lock);
    rtcp.emplace_back(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + n);
  }
  size_t RtpCount() {
    std::lock_guard<std::mutex> l(lock);
    return rtp.size();
  }
  size_t RtcpCount() {
    std::lock_guard<std::mutex> l(lock);
    return rtcp.size();
  }

  UdpTransport* udp;
  bool ok = false;
  std::mutex lock;
  std::vector<std::vector<uint8_t>> rtp, rtcp;
};

// The codec's own encode and decode of a signal, without a network in between.
class LocalCodec : public AudioPacketizationCallback {
 public:
  explicit LocalCodec(const CodecInst& codec) : tx(1), rx(2) {
    tx.RegisterSendCodec(codec);
    tx.RegisterTransportCallback(this);
    rx.InitializeReceiver();
    rx.RegisterReceiveCodec(codec);
  }
  int32_t SendData(FrameType type, uint8_t pt, uint32_t ts, const uint8_t* payload, uint16_t len,
                   const RTPFragmentationHeader*) override {
    RTPHeader h;
    h.header.payloadType = pt;
    h.header.timestamp = ts;
    h.header.sequenceNumber = seq++;
    h.header.ssrc = 1;
    h.frameType = type;
    return rx.IncomingPacket(payload, len, h);
  }
  AudioCodingModuleImpl tx, rx;
  uint16_t seq = 1;
};

}  // namespace engine::voe::test
