// Shared pieces of the media bridge tests: an audio device the test drives 10 ms at a time,
// a holder on it, calls made as plain records, the speech fixture, correlation, and bounded
// waits that end as soon as the awaited state is there.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtp/rtp_utility.h"
#include "engine/voice/module_runner.h"
#include "engine/voice/voice_device.h"
#include "media/call_media.h"
#include "media/media_session.h"
#include "media/voice_engine_holder.h"
#include "platform/net/winsock.h"
#include "sip/sip_media_link.h"
#include "sip/sip_services.h"
#include "sip/sip_transaction.h"
#include "tests/support/udp_ports.h"

namespace media::test {

class DrivenDevice : public engine::voe::VoiceDeviceModule {
 public:
  int32_t RegisterEventObserver(engine::voe::AudioDeviceObserver*) override { return 0; }
  int32_t RegisterAudioCallback(engine::voe::AudioTransport* t) override {
    transport = t;
    return 0;
  }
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
  int32_t MicrophoneVolume(uint32_t* v) const override { *v = mic; return 0; }
  int32_t SetMicrophoneVolume(uint32_t v) override { mic = v; return 0; }
  int32_t MaxSpeakerVolume(uint32_t* v) const override { *v = 255; return 0; }
  int32_t SpeakerVolume(uint32_t* v) const override { *v = speaker; return 0; }
  int32_t SetSpeakerVolume(uint32_t v) override { speaker = v; return 0; }
  int32_t PlayoutDelay(uint16_t* d) const override { *d = 0; return 0; }

  void Capture(const int16_t* samples, int rate) {
    uint32_t level = 0;
    transport->RecordedDataIsAvailable(samples, rate / 100, 2, 1, rate, 0, 0, mic, level);
  }
  std::vector<int16_t> Playout(int rate) {
    std::vector<int16_t> out(rate / 100);
    uint32_t n = 0;
    transport->NeedMorePlayData(rate / 100, 2, 1, rate, out.data(), n);
    out.resize(n);
    return out;
  }

  engine::voe::AudioTransport* transport = nullptr;
  bool playing = false, recording = false;
  uint32_t mic = 0, speaker = 0;
};

// The engine's clock, moved by the test.
class TestClock : public engine::RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    const int64_t t = now;
    secs = 3900000000u + static_cast<uint32_t>(t / 1000);
    frac = static_cast<uint32_t>(((t % 1000) << 32) / 1000);
  }
  void Advance(int64_t ms) { now += ms; }
  std::atomic<int64_t> now{1000000};
};

// A holder whose engine runs on a driven device and a module runner the test turns.
struct DrivenHolder {
  explicit DrivenHolder(engine::RtpClock* clock = nullptr) {
    VoiceEngineHolderOptions options;
    options.config.clock = clock;
    options.config.runner = &runner;
    options.device = &device;
    holder.Initialize(options);
  }
  ~DrivenHolder() { holder.Terminate(); }
  engine::voe::ManualModuleRunner runner;
  DrivenDevice device;
  VoiceEngineHolder holder;
};

// The 8 kHz speech fixture of the media tests (found from any test folder).
inline std::vector<int16_t> Speech8k() {
  std::vector<int16_t> x;
  FILE* f = std::fopen((std::string(VYR_SOURCE_DIR) + "/tests/media/data/speech8k.raw").c_str(), "rb");
  if (!f) return x;
  int16_t buf[1024];
  size_t n;
  while ((n = std::fread(buf, sizeof(int16_t), 1024, f)) > 0) x.insert(x.end(), buf, buf + n);
  std::fclose(f);
  return x;
}

// Highest normalised cross-correlation of b against a over lags 0..maxLag (b later than a).
inline double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxLag) {
  double best = 0;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i + lag < b.size() && i < a.size(); ++i) {
      ab += static_cast<double>(a[i]) * b[i + lag];
      aa += static_cast<double>(a[i]) * a[i];
      bb += static_cast<double>(b[i + lag]) * b[i + lag];
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// Waits until pred() holds, yielding between looks; false after five seconds.
inline bool WaitFor(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Media sessions on a test clock: each reading of the tick count moves `ticks` 250 ms on, and
// a pause only yields.
inline void UseSteppedSessionTiming(std::atomic<uint32_t>* ticks) {
  MediaSessionTiming timing;
  timing.tickCount = [ticks] { return ticks->fetch_add(250); };
  timing.pause = [] { std::this_thread::yield(); };
  SetMediaSessionTiming(timing);
}

// Ends the calls' media sessions, waits until none is left, lets the calls' channels go of
// their holders and puts the real session timing back.
inline void EndCallMedia(std::initializer_list<SIPTransactionHandle> calls) {
  for (const auto& call : calls)
    if (call) SIPStopMediaSession(call);
  WaitFor([] { return SIPMediaSessionCount() == 0; });
  for (const auto& call : calls)
    if (call)
      if (auto m = FindCallMedia(call.get())) m->channel.holder = nullptr;
  SetMediaSessionTiming({});
}

using vyr::test::FreeEvenPort;

// A live call record of a container, as the SIP stack would hand it over.
inline SIPTransactionHandle MakeCall(uint32_t container, uint32_t serial) {
  auto call = std::make_shared<SIPTransaction>();
  call->Serial = serial;
  call->InstanceId = serial;
  call->Alive = true;
  call->ScriptOwned = 1;
  call->Connection.Status = 1;
  call->Settings.Container = container;
  call->Kind = SIPKIND_INVITE_UAS;
  call->State = SIPSTATE_ACCEPTED;
  return call;
}

// Records the script events the stack delivers, in order.
class RecordingSink : public SIPEventSink {
 public:
  bool IsValidContainer(uint32_t) override { return true; }
  // Call events read "call:name value" (the stack's value argument); container events "name".
  uint32_t FireScriptEvent(uint32_t, std::string_view name, std::vector<SIPEventArgument>& args,
                           uint32_t) override {
    std::string text(name);
    if (!args.empty())
      if (const SIPTransactionHandle* call = std::get_if<SIPTransactionHandle>(&args[0]))
        text = std::to_string(SIPRef(*call)) + ":" + text;
    if (args.size() >= 2)
      if (const uint32_t* v = std::get_if<uint32_t>(&args[1])) text += " " + std::to_string(*v);
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(text);
    return 0;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }
  std::mutex lock;
  std::vector<std::string> events;
};

}  // namespace media::test
