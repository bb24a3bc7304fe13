// CPU per 10 ms of the capture path (transmit mixer, per-channel send, encode, RTP) and of
// the playout path (decode per channel, mixing, device conversion) with 1, 4 and 32 channels
// at 8, 16 and 32 kHz; allocations per 10 ms frame; and how many G.711 calls (capture plus
// playout) one core carries in real time on speech; the same for full-duplex opus calls on
// one engine with the device at 48 kHz, beside one libopus encoder and decoder per call on
// the same speech (the floor of such a call). Packets travel in-process through an external
// transport, so the figures hold no socket time. Reports p50 and p99 per 10 ms as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <new>
#include <vector>

#include <opus.h>

#include "engine/coding/acm_codec_database.h"
#include "engine/dsp_audio/push_resampler.h"
#include "engine/voice/module_runner.h"
#include "engine/voice/voice_device.h"
#include "engine/voice/voice_engine.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace engine::voe {
namespace {

class NullDevice : public VoiceDeviceModule {
 public:
  int32_t RegisterEventObserver(AudioDeviceObserver*) override { return 0; }
  int32_t RegisterAudioCallback(AudioTransport* t) override { transport = t; return 0; }
  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  int32_t InitPlayout() override { return 0; }
  int32_t StartPlayout() override { playing = true; return 0; }
  int32_t StopPlayout() override { playing = false; return 0; }
  bool Playing() const override { return playing; }
  int32_t InitRecording() override { return 0; }
  int32_t StartRecording() override { recording = true; return 0; }
  int32_t StopRecording() override { recording = false; return 0; }
  bool Recording() const override { return recording; }
  int32_t StereoPlayoutIsAvailable(bool* a) const override { *a = false; return 0; }
  int32_t MaxMicrophoneVolume(uint32_t* v) const override { *v = 255; return 0; }
  int32_t MicrophoneVolume(uint32_t* v) const override { *v = 128; return 0; }
  int32_t SetMicrophoneVolume(uint32_t) override { return 0; }
  int32_t MaxSpeakerVolume(uint32_t* v) const override { *v = 255; return 0; }
  int32_t SpeakerVolume(uint32_t* v) const override { *v = 128; return 0; }
  int32_t SetSpeakerVolume(uint32_t) override { return 0; }
  int32_t PlayoutDelay(uint16_t* d) const override { *d = 0; return 0; }
  AudioTransport* transport = nullptr;
  bool playing = false, recording = false;
};

class Clock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now; }
  void CurrentNtp(uint32_t& s, uint32_t& f) override {
    s = 3900000000u + static_cast<uint32_t>(now / 1000);
    f = 0;
  }
  int64_t now = 1000000;
};

// Delivers each packet of a sending channel straight into its partner receiving channel.
class Loop : public Transport {
 public:
  Loop(VoENetwork* to, int channel) : to_(to), channel_(channel) {}
  int SendPacket(int, const void* data, int len) override {
    to_->ReceivedRTPPacket(channel_, data, static_cast<unsigned>(len));
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }

 private:
  VoENetwork* to_;
  int channel_;
};

struct Engine {
  explicit Engine(Clock* clock) {
    VoiceEngineConfig config;
    config.clock = clock;
    config.runner = &runner;
    engine = VoiceEngine::Create(config);
    base = VoEBase::GetInterface(engine);
    codec = VoECodec::GetInterface(engine);
    network = VoENetwork::GetInterface(engine);
    base->Init(&device);
  }
  ~Engine() {
    base->Terminate();
    base->Release();
    codec->Release();
    network->Release();
    VoiceEngine::Delete(engine);
  }
  ManualModuleRunner runner;
  NullDevice device;
  VoiceEngine* engine;
  VoEBase* base;
  VoECodec* codec;
  VoENetwork* network;
};

// Connects `channels` sending channels of tx to receiving channels of rx through loops; with
// a codec, each sender uses it (otherwise the engine's default send codec).
void ConnectCalls(Engine& tx, Engine& rx, std::vector<std::unique_ptr<Loop>>& loops, int channels,
                  const CodecInst* codec) {
  for (int i = 0; i < channels; ++i) {
    const int t = tx.base->CreateChannel(), r = rx.base->CreateChannel();
    loops.push_back(std::make_unique<Loop>(rx.network, r));
    tx.network->RegisterExternalTransport(t, *loops.back());
    rx.network->RegisterExternalTransport(r, *loops.back());
    if (codec != nullptr) tx.codec->SetSendCodec(t, *codec);
    rx.base->StartReceive(r);
    rx.base->StartPlayout(r);
    tx.base->StartSend(t);
  }
}

// Sender and receiver engines with `channels` calls at `rate`; measures one path per 10 ms.
void RunPaths(benchmark::State& state, bool capture) {
  const int channels = static_cast<int>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  const char* name = rate == 8000 ? "PCMU" : rate == 16000 ? "G722" : "L16";
  Clock clock;
  std::vector<std::unique_ptr<Loop>> loops;  // outlives the channels that send through it
  Engine tx(&clock), rx(&clock);
  CodecInst codec;
  AudioCodingModule::CodecByName(name, codec, rate, 1);
  if (rate == 32000) codec.pacsize = 320;
  ConnectCalls(tx, rx, loops, channels, &codec);
  std::vector<int16_t> in(rate / 100), out(rate / 100);
  uint32_t mic = 0, n = 0;
  int k = 0;
  auto block = [&] {
    for (int i = 0; i < rate / 100; ++i) in[i] = static_cast<int16_t>(6000 * std::sin(0.05 * (k * rate / 100 + i)));
    ++k;
  };
  // Warm up: jitter buffers fill, codecs and resamplers settle.
  for (int w = 0; w < 50; ++w) {
    block();
    tx.device.transport->RecordedDataIsAvailable(in.data(), rate / 100, 2, 1, rate, 0, 0, 0, mic);
    rx.device.transport->NeedMorePlayData(rate / 100, 2, 1, rate, out.data(), n);
    clock.now += 10;
  }
  std::vector<double> us;
  long allocations = 0, frames = 0;
  for (auto _ : state) {
    block();
    const long before = g_allocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    if (capture) {
      tx.device.transport->RecordedDataIsAvailable(in.data(), rate / 100, 2, 1, rate, 0, 0, 0, mic);
    } else {
      rx.device.transport->NeedMorePlayData(rate / 100, 2, 1, rate, out.data(), n);
    }
    const auto t1 = std::chrono::steady_clock::now();
    allocations += g_allocations.load() - before;
    ++frames;
    // The other path runs too, untimed, so the call stays in step.
    if (capture) rx.device.transport->NeedMorePlayData(rate / 100, 2, 1, rate, out.data(), n);
    else tx.device.transport->RecordedDataIsAvailable(in.data(), rate / 100, 2, 1, rate, 0, 0, 0, mic);
    clock.now += 10;
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / frames : 0;
}

void BM_CapturePath(benchmark::State& state) { RunPaths(state, true); }
void BM_PlayoutPath(benchmark::State& state) { RunPaths(state, false); }

// Speech for the call benchmarks: the 8 kHz recording of the test data as is, or brought to
// 48 kHz from the 16 kHz recording by the engine's resampler, in whole 10 ms blocks.
const std::vector<int16_t>& Speech(int rate) {
  static std::vector<int16_t> at8k, at48k;
  std::vector<int16_t>& s = rate == 8000 ? at8k : at48k;
  if (!s.empty()) return s;
  auto load = [](const char* file) {
    std::vector<int16_t> v;
    if (FILE* f = std::fopen((std::string(VYR_SOURCE_DIR) + file).c_str(), "rb")) {
      int16_t x;
      while (std::fread(&x, sizeof x, 1, f) == 1) v.push_back(x);
      std::fclose(f);
    }
    return v;
  };
  if (rate == 8000) {
    s = load("/tests/engine/speech/ilbc/data/speech_8k.raw");
    s.resize(s.size() / 80 * 80);
  } else {
    const std::vector<int16_t> wide = load("/tests/engine/voice/data/speech16k.raw");
    PushResampler up;
    int16_t block[480];
    for (size_t i = 0; i + 160 <= wide.size(); i += 160) {
      if (up.Resample10Msec(wide.data() + i, 16000, block, 48000, 1) != 480) break;
      s.insert(s.end(), block, block + 480);
    }
  }
  if (s.empty()) s.assign(rate / 100, 0);
  return s;
}

// Both paths of G.711 calls on speech; real-time calls per core = 10 ms / (CPU per call per
// 10 ms).
void BM_G711CallsPerCore(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  Clock clock;
  std::vector<std::unique_ptr<Loop>> loops;  // outlives the channels that send through it
  Engine tx(&clock), rx(&clock);
  ConnectCalls(tx, rx, loops, channels, nullptr);
  const std::vector<int16_t>& speech = Speech(8000);
  std::vector<int16_t> out(80);
  size_t at = 0;
  uint32_t mic = 0, n = 0;
  double total_us = 0;
  long frames = 0;
  for (auto _ : state) {
    const int16_t* in = speech.data() + at;
    at = (at + 80) % speech.size();
    const auto t0 = std::chrono::steady_clock::now();
    tx.device.transport->RecordedDataIsAvailable(in, 80, 2, 1, 8000, 0, 0, 0, mic);
    rx.device.transport->NeedMorePlayData(80, 2, 1, 8000, out.data(), n);
    total_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    ++frames;
    clock.now += 10;
  }
  const double per_call_us = total_us / frames / channels;
  state.counters["us_per_call_per_10ms"] = per_call_us;
  state.counters["realtime_calls_per_core"] = per_call_us > 0 ? 10000.0 / per_call_us : 0;
}

// The far end of a call on the same engine: every packet the channel sends comes back to it as
// the peer's, under the peer's own SSRC.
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

// Full-duplex opus calls (20 ms packets) on one engine with the device at 48 kHz: each call
// sends the captured speech and plays what its peer sends, both paths per 10 ms and call.
// The anchor is what libopus alone spends on such a call, measured in turns with the engine:
// one encoder and one decoder per call, made as the coding module makes its own (48 kHz, mono,
// VoIP, the call's bit rate, the library's default complexity), encoding the same speech in
// the same 20 ms frames and decoding what they encode.
void BM_OpusCallsPerCore(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  constexpr int kRate = 48000, kBlock = 480;
  Clock clock;
  std::vector<std::unique_ptr<Mirror>> mirrors;  // outlives the channels that send through it
  Engine engine(&clock);
  CodecInst codec;
  AudioCodingModule::CodecByName("opus", codec, kRate, 1);
  for (int i = 0; i < calls; ++i) {
    const int ch = engine.base->CreateChannel();
    mirrors.push_back(std::make_unique<Mirror>(engine.network, ch));
    engine.network->RegisterExternalTransport(ch, *mirrors.back());
    engine.codec->SetSendCodec(ch, codec);
    engine.base->StartReceive(ch);
    engine.base->StartPlayout(ch);
    engine.base->StartSend(ch);
  }
  struct AnchorCall {
    OpusEncoder* encoder;
    OpusDecoder* decoder;
  };
  std::vector<AnchorCall> anchor(static_cast<size_t>(calls));
  for (AnchorCall& a : anchor) {
    int error = 0;
    a.encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    a.decoder = opus_decoder_create(kRate, 1, &error);
    opus_encoder_ctl(a.encoder, OPUS_SET_BITRATE(codec.rate));
  }
  const std::vector<int16_t>& speech = Speech(kRate);
  std::vector<int16_t> out(kBlock), anchor_out(2 * kBlock);
  size_t at = 0;
  uint32_t mic = 0, n = 0;
  auto step = [&](const int16_t* captured) {
    engine.device.transport->RecordedDataIsAvailable(captured, kBlock, 2, 1, kRate, 0, 0, 0, mic);
    engine.device.transport->NeedMorePlayData(kBlock, 2, 1, kRate, out.data(), n);
    clock.now += 10;
  };
  auto next20ms = [&] {
    if (at + 2 * kBlock > speech.size()) at = 0;
    const int16_t* p = speech.data() + at;
    at += 2 * kBlock;
    return p;
  };
  for (int w = 0; w < 50; ++w) {  // jitter buffers fill, resamplers settle
    const int16_t* in = next20ms();
    step(in);
    step(in + kBlock);
  }
  double engine_us = 0, anchor_us = 0;
  long frames = 0;
  uint8_t packet[1500];
  for (auto _ : state) {
    // 20 ms of speech: two 10 ms steps of the engine, then each call's encoder and decoder.
    const int16_t* in = next20ms();
    const auto t0 = std::chrono::steady_clock::now();
    step(in);
    step(in + kBlock);
    const auto t1 = std::chrono::steady_clock::now();
    for (AnchorCall& a : anchor) {
      const int bytes = opus_encode(a.encoder, in, 2 * kBlock, packet, sizeof packet);
      benchmark::DoNotOptimize(opus_decode(a.decoder, packet, bytes, anchor_out.data(), 2 * kBlock, 0));
    }
    const auto t2 = std::chrono::steady_clock::now();
    engine_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
    anchor_us += std::chrono::duration<double, std::micro>(t2 - t1).count();
    frames += 2;
  }
  for (AnchorCall& a : anchor) {
    opus_encoder_destroy(a.encoder);
    opus_decoder_destroy(a.decoder);
  }
  const double per_call_us = engine_us / frames / calls, anchor_per_call_us = anchor_us / frames / calls;
  state.counters["us_per_call_per_10ms"] = per_call_us;
  state.counters["libopus_us_per_10ms"] = anchor_per_call_us;
  state.counters["ratio_to_libopus"] = per_call_us / anchor_per_call_us;
  state.counters["realtime_calls_per_core"] = per_call_us > 0 ? 10000.0 / per_call_us : 0;
}

BENCHMARK(BM_CapturePath)->ArgsProduct({{1, 4, 32}, {8000, 16000, 32000}});
BENCHMARK(BM_PlayoutPath)->ArgsProduct({{1, 4, 32}, {8000, 16000, 32000}});
BENCHMARK(BM_G711CallsPerCore)->Arg(32);
BENCHMARK(BM_OpusCallsPerCore)->Arg(1)->Arg(8);

}  // namespace
}  // namespace engine::voe
