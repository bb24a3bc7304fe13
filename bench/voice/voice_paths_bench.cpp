// CPU per 10 ms of the capture path (transmit mixer, per-channel send, encode, RTP) and of
// the playout path (decode per channel, mixing, device conversion) with 1, 4 and 32 channels
// at 8, 16 and 32 kHz; allocations per 10 ms frame; how many G.711 calls (capture plus
// playout) one core carries in real time on speech; and full-duplex opus and PCMU calls with
// the call's audio processing, beside the same libraries called directly (see
// BM_CallAgainstLibraries). Packets travel in-process through an external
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

#include "bench/thread_cpu_clock.h"
#include "engine/coding/acm_codec_database.h"
#include "engine/audio_processing/library.h"
#include "engine/coding/g711.h"
#include "engine/dsp_audio/push_resampler.h"
#include "engine/voice/module_runner.h"
#include "engine/voice/voice_device.h"
#include "engine/voice/voice_engine.h"
#include "tests/engine/voice/mirror_transport.h"
#include "tests/support/spoken_speech.h"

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

// espeak-ng's speech at `rate`, whole 10 ms blocks.
std::vector<int16_t> SpeechAt(int rate) {
  std::vector<int16_t> s = vyr::test::SpokenSpeech(rate);
  s.resize(s.size() / (rate / 100) * (rate / 100));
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

// Full-duplex calls on one engine, as a call runs them (echo cancellation, noise suppression
// at the moderate level, adaptive analog gain control, the engine's high-pass filter), beside
// what the same work costs when the libraries are called directly, on the same device blocks
// and at the same delay.
//
// The device: 48 kHz for opus, 16 kHz for PCMU. The engine opens a device at 48 kHz where it
// offers that rate (the platform's sound cards and its file device do), at 16 kHz mono when
// the device cancels echo itself, and at 8 kHz only when nothing else is offered. While its
// echo canceller runs, the engine processes a narrowband call's capture at 16 kHz, where the
// canceller holds the audio back 7 ms instead of 14; a user calling the libraries directly on
// a 16 kHz device processes the device's blocks as they come, at 16 kHz too, so both sides
// give the call the same delay. (Letting the library convert to the codec's 8 kHz instead
// makes it process at 8 kHz: about half the canceller's cost, 7 ms more delay.)
//
// Engine side, per 10 ms: the device's captured block through the transmit mixer (audio
// processing at 16 kHz for PCMU, 32 kHz for opus; for PCMU the same processing without the
// canceller beside it, for double talk; the block brought to 8 kHz once for all PCMU calls,
// while opus calls take it at 32 kHz and their coder converts it; each call's encoder and RTP
// packet) and the device's playout block through the output mixer (each call's jitter buffer,
// decoder and post-decode voice detection, the mix of up to three voices, with a limiter when
// more than one call plays, the far end handed to the echo canceller at the processing rate,
// the mix brought to the device's rate, which on the 16 kHz device is the canceller's copy).
// The far end of each call is the call itself: every packet comes back to it under the peer's
// SSRC.
//
// Anchor, per 10 ms: one instance of the audio-processing library with the same settings
// processes the captured block at the device's rate (ProcessStream with the stream delay and
// analog level set) and analyses the block played (AnalyzeReverseStream); per call, the codec
// library encodes the processed speech in the call's 20 ms frames and decodes what it encoded
// (libopus for opus at 48 kHz, the engine's G.711 routines for PCMU), and the decoded blocks
// are summed. For PCMU the processed block is brought to 8 kHz and the sum back to the
// device's 16 kHz by the engine's resampler, once each for all calls (a direct user needs a
// resampler there too; the engine's is used so that the two sides convert alike). No network,
// jitter buffer, voice detection or mixer on this side. The two are measured in turns, each
// 20 ms in the thread's CPU time; the counters are the medians per 10 ms of all calls
// together and their ratio.
struct AnchorCall {
  OpusEncoder* encoder = nullptr;
  OpusDecoder* decoder = nullptr;
  std::vector<int16_t> decoded;  // 20 ms at the codec's rate
};

class LibraryAnchor {
 public:
  LibraryAnchor(bool opus, int calls, int bit_rate, int device_rate)
      : opus_(opus), device_rate_(device_rate), codec_rate_(opus ? 48000 : 8000) {
    apm_library::Config config;
    config.Set<apm_library::ExperimentalAgc>(new apm_library::ExperimentalAgc(false));
    apm_.reset(apm_library::AudioProcessing::Create(config));
    const auto mono = apm_library::AudioProcessing::kMono;
    apm_->Initialize(device_rate_, device_rate_, device_rate_, mono, mono, mono);
    apm_->high_pass_filter()->Enable(true);
    apm_->echo_cancellation()->Enable(true);
    apm_->echo_cancellation()->set_suppression_level(apm_library::EchoCancellation::kModerateSuppression);
    apm_->noise_suppression()->set_level(apm_library::NoiseSuppression::kModerate);
    apm_->noise_suppression()->Enable(true);
    apm_->gain_control()->set_analog_level_limits(0, 255);
    apm_->gain_control()->set_mode(apm_library::GainControl::kAdaptiveAnalog);
    apm_->gain_control()->Enable(true);
    for (int i = 0; i < calls; ++i) {
      AnchorCall c;
      if (opus) {
        int error = 0;
        c.encoder = opus_encoder_create(codec_rate_, 1, OPUS_APPLICATION_VOIP, &error);
        c.decoder = opus_decoder_create(codec_rate_, 1, &error);
        opus_encoder_ctl(c.encoder, OPUS_SET_BITRATE(bit_rate));
      }
      c.decoded.assign(static_cast<size_t>(2 * codec_rate_ / 100), 0);
      calls_v_.push_back(std::move(c));
    }
  }
  ~LibraryAnchor() {
    for (AnchorCall& c : calls_v_) {
      if (c.encoder) opus_encoder_destroy(c.encoder);
      if (c.decoder) opus_decoder_destroy(c.decoder);
    }
  }
  // 20 ms of the call: two 10 ms device blocks in, two out.
  void Run20Ms(const int16_t* captured) {
    const int block = device_rate_ / 100, coded = codec_rate_ / 100;
    for (int half = 0; half < 2; ++half) {
      frame_.UpdateFrame(0, 0, captured + half * block, static_cast<size_t>(block), device_rate_,
                         apm_library::AudioFrame::kNormalSpeech, apm_library::AudioFrame::kVadUnknown, 1);
      apm_->set_stream_delay_ms(0);
      apm_->gain_control()->set_stream_analog_level(level_);
      apm_->ProcessStream(&frame_);
      level_ = apm_->gain_control()->stream_analog_level();
      if (codec_rate_ == device_rate_)
        std::memcpy(processed_ + half * coded, frame_.data_, sizeof(int16_t) * coded);
      else
        to_codec_.Resample10Msec(frame_.data_, device_rate_, processed_ + half * coded, codec_rate_, 1);
    }
    for (AnchorCall& c : calls_v_) {
      if (opus_) {
        const int bytes = opus_encode(c.encoder, processed_, 2 * coded, packet_, sizeof packet_);
        (void)opus_decode(c.decoder, packet_, bytes, c.decoded.data(), 2 * coded, 0);
      } else {
        int16_t type = 0;
        G711_EncodeU(nullptr, processed_, static_cast<int16_t>(2 * coded), packet_);
        G711_DecodeU(nullptr, packet_, static_cast<int16_t>(2 * coded), c.decoded.data(), &type);
      }
    }
    for (int half = 0; half < 2; ++half) {
      int32_t mix[480] = {};
      for (const AnchorCall& c : calls_v_)
        for (int i = 0; i < coded; ++i) mix[i] += c.decoded[half * coded + i];
      int16_t summed[480], played[480];
      int16_t* sum = codec_rate_ == device_rate_ ? played : summed;
      for (int i = 0; i < coded; ++i) sum[i] = static_cast<int16_t>(std::clamp(mix[i], -32768, 32767));
      if (sum != played) to_device_.Resample10Msec(summed, codec_rate_, played, device_rate_, 1);
      reverse_.UpdateFrame(0, 0, played, static_cast<size_t>(block), device_rate_,
                           apm_library::AudioFrame::kNormalSpeech, apm_library::AudioFrame::kVadUnknown, 1);
      apm_->AnalyzeReverseStream(&reverse_);
    }
  }

 private:
  const bool opus_;
  const int device_rate_, codec_rate_;
  std::unique_ptr<apm_library::AudioProcessing> apm_;
  apm_library::AudioFrame frame_, reverse_;
  PushResampler to_codec_, to_device_;
  std::vector<AnchorCall> calls_v_;
  int16_t processed_[960];
  uint8_t packet_[1500];
  int level_ = 128;
};

void BM_CallAgainstLibraries(benchmark::State& state) {
  const bool opus = state.range(0) == 1;
  const int calls = static_cast<int>(state.range(1));
  const int rate = opus ? 48000 : 16000, block = rate / 100;  // the device's
  Clock clock;
  std::vector<std::unique_ptr<Mirror>> mirrors;  // outlives the channels that send through it
  Engine engine(&clock);
  CodecInst codec;
  AudioCodingModule::CodecByName(opus ? "opus" : "PCMU", codec, opus ? 48000 : 8000, 1);
  VoEAudioProcessing* processing = VoEAudioProcessing::GetInterface(engine.engine);
  processing->SetNsStatus(true, kNsModerateSuppression);
  processing->SetEcStatus(true, kEcAec);
  processing->SetAgcStatus(true, kAgcAdaptiveAnalog);
  for (int i = 0; i < calls; ++i) {
    const int ch = engine.base->CreateChannel();
    mirrors.push_back(std::make_unique<Mirror>(engine.network, ch));
    engine.network->RegisterExternalTransport(ch, *mirrors.back());
    engine.codec->SetSendCodec(ch, codec);
    engine.base->StartReceive(ch);
    engine.base->StartPlayout(ch);
    engine.base->StartSend(ch);
  }
  LibraryAnchor anchor(opus, calls, codec.rate, rate);
  const std::vector<int16_t> speech = SpeechAt(rate);
  std::vector<int16_t> out(block);
  size_t at = 0;
  uint32_t mic = 128, n = 0;
  auto next20ms = [&] {
    if (at + 2 * block > speech.size()) at = 0;
    const int16_t* p = speech.data() + at;
    at += 2 * block;
    return p;
  };
  auto engine20ms = [&](const int16_t* in) {
    for (int half = 0; half < 2; ++half) {
      engine.device.transport->RecordedDataIsAvailable(in + half * block, block, 2, 1, rate, 0, 0, mic, mic);
      for (const std::unique_ptr<Mirror>& m : mirrors) m->Deliver();
      engine.device.transport->NeedMorePlayData(block, 2, 1, rate, out.data(), n);
      clock.now += 10;
    }
  };
  for (int w = 0; w < 50; ++w) {  // jitter buffers fill, the processing settles
    const int16_t* in = next20ms();
    engine20ms(in);
    anchor.Run20Ms(in);
  }
  std::vector<double> engine_us, anchor_us;
  for (auto _ : state) {
    const int16_t* in = next20ms();
    const double t0 = vyr::bench::ThreadCpuMicros();
    engine20ms(in);
    const double t1 = vyr::bench::ThreadCpuMicros();
    anchor.Run20Ms(in);
    const double t2 = vyr::bench::ThreadCpuMicros();
    engine_us.push_back((t1 - t0) / 2);
    anchor_us.push_back((t2 - t1) / 2);
  }
  processing->Release();
  const double ours = vyr::bench::Median(engine_us), theirs = vyr::bench::Median(anchor_us);
  state.counters["engine_us_per_10ms"] = ours;
  state.counters["libraries_us_per_10ms"] = theirs;
  state.counters["ratio_to_libraries"] = theirs > 0 ? ours / theirs : 0;
}

BENCHMARK(BM_CapturePath)->ArgsProduct({{1, 4, 32}, {8000, 16000, 32000}});
BENCHMARK(BM_PlayoutPath)->ArgsProduct({{1, 4, 32}, {8000, 16000, 32000}});
BENCHMARK(BM_G711CallsPerCore)->Arg(32);
// {opus (1) or PCMU (0), calls}
BENCHMARK(BM_CallAgainstLibraries)->ArgsProduct({{1, 0}, {1, 8}});

}  // namespace
}  // namespace engine::voe
