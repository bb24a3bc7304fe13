// A call's audio after faults of one side: its capture held up (a stalled audio thread), or the
// whole side stopped (a stopped process: nothing captured, played or received meanwhile, and
// what the network brought waits in the socket). Two engines call each other, each on the
// platform's audio device module over the file backend, saying speech into the call; their
// packets go through the test, which can hold them. The devices run on a clock the test moves a
// millisecond at a time and the test plays the devices' threads, so a fault lasts exactly as
// long as the test says however loaded the machine is.
//
// What a listener meets is measured from outside the sender: the age of the audio each packet
// carries when it reaches the far end (its RTP timestamp against its arrival), and the far
// end's playout delay as its jitter buffer reports it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/audio_device_core.h"
#include "engine/device/audio_device_impl.h"
#include "engine/voice/adm_voice_device.h"
#include "platform/audio/core_audio.h"
#include "platform/audio/file_backend.h"
#include "platform/time.h"
#include "tests/engine/voice/call_support.h"
#include "tests/engine/voice/platform_side.h"

namespace engine::voe {
namespace {

constexpr int kDeviceRate = 48000;

// What reached a side: each RTP packet's timestamp and sequence number with the device time
// (ms) it was handed to the engine.
struct Arrival {
  uint32_t ts;
  uint16_t seq;
  int64_t atMs;
};

// One side of the call, with the packets on their way to it.
struct Side {
  Side(RtpClock* clock, int id) : module(id), device(*module.adm), call(clock, &device) {
    stats = VoENetEqStats::GetInterface(call.engine);
  }
  ~Side() { stats->Release(); }
  test::PlatformModule module;
  AdmVoiceDevice device;
  test::Endpoint call;  // let go first: the engine before its device
  VoENetEqStats* stats;
  std::deque<std::vector<uint8_t>> rtpOnTheWay, rtcpOnTheWay;
  std::vector<Arrival> arrivals;
};

// Hands what one side sends to the other side's queue.
class Wire : public Transport {
 public:
  explicit Wire(Side* to) : to_(to) {}
  int SendPacket(int, const void* data, int len) override {
    const auto* p = static_cast<const uint8_t*>(data);
    to_->rtpOnTheWay.emplace_back(p, p + len);
    return len;
  }
  int SendRTCPPacket(int, const void* data, int len) override {
    const auto* p = static_cast<const uint8_t*>(data);
    to_->rtcpOnTheWay.emplace_back(p, p + len);
    return len;
  }

 private:
  Side* to_;
};

enum class Fault { kCaptureStall, kStopped };

struct FaultAt {
  int atMs, lengthMs;
  Fault what;  // on side A
};

struct CallTrace {
  std::vector<int> delayMs;   // B's jitter buffer's current delay, every 10 ms (index = ms / 10)
  std::vector<int> targetMs;  // B's jitter buffer's target delay, the same
  std::vector<int> aDelayMs;  // A's current delay, the same
  std::vector<Arrival> atB, atA;
};

// A speech loop at 48 kHz from the 16 kHz fixture.
std::vector<int16_t> Speech48k() {
  const std::vector<int16_t> s = test::Speech16k();
  std::vector<int16_t> out;
  out.reserve(s.size() * 3);
  for (size_t i = 0; i < s.size(); ++i) {
    const int next = i + 1 < s.size() ? s[i + 1] : s[i];
    for (int k = 0; k < 3; ++k) out.push_back(static_cast<int16_t>(s[i] + (next - s[i]) * k / 3));
  }
  return out;
}

// A steady tone at 48 kHz: one second, a whole number of periods, so that it loops seamlessly.
// Its period is shorter than any voice's, so time-stretching, a period at a time, takes out the
// least per step: the slowest case for working a backlog off.
std::vector<int16_t> Tone48k(int hz) {
  std::vector<int16_t> out(kDeviceRate);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(9000 * std::sin(2 * 3.14159265358979323846 * hz * static_cast<double>(i) / kDeviceRate));
  return out;
}

enum class Mic { kSpeech, kTone };

void Deliver(Side& side, int64_t nowMs) {
  while (!side.rtpOnTheWay.empty()) {
    const std::vector<uint8_t>& p = side.rtpOnTheWay.front();
    if (p.size() >= 12) {
      const uint32_t ts = uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7];
      side.arrivals.push_back({ts, static_cast<uint16_t>(p[2] << 8 | p[3]), nowMs});
    }
    EXPECT_EQ(0, side.call.network->ReceivedRTPPacket(side.call.channel, p.data(), static_cast<unsigned>(p.size())));
    side.rtpOnTheWay.pop_front();
  }
  while (!side.rtcpOnTheWay.empty()) {
    const std::vector<uint8_t>& p = side.rtcpOnTheWay.front();
    side.call.network->ReceivedRTCPPacket(side.call.channel, p.data(), static_cast<unsigned>(p.size()));
    side.rtcpOnTheWay.pop_front();
  }
}

CallTrace RunCall(const char* codecName, int codecRate, int seconds, const std::vector<FaultAt>& faults,
                  Mic mic = Mic::kSpeech) {
  CallTrace t;
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride useClock(&clock);
  platform::audio::FileBackend backend;
  platform::audio::SetBackend(&backend);
  test::UseMonoHeadset(backend, kDeviceRate);
  backend.SetCaptureSamples("in", mic == Mic::kSpeech ? Speech48k() : Tone48k(1000));
  backend.SetKeepFrames(0);

  engine::test::FakeRtpClock rtpClock;
  {
    Side a(&rtpClock, 1), b(&rtpClock, 2);
    Wire toB(&b), toA(&a);
    EXPECT_EQ(0, a.call.network->RegisterExternalTransport(a.call.channel, toB));
    EXPECT_EQ(0, b.call.network->RegisterExternalTransport(b.call.channel, toA));
    CodecInst codec;
    EXPECT_GE(AudioCodingModule::CodecByName(codecName, codec, codecRate, 1), 0);
    for (Side* s : {&a, &b}) {
      EXPECT_EQ(0, s->call.codec->SetSendCodec(s->call.channel, codec));
      EXPECT_EQ(0, s->call.base->StartReceive(s->call.channel));
      EXPECT_EQ(0, s->call.base->StartPlayout(s->call.channel));
      EXPECT_EQ(0, s->call.base->StartSend(s->call.channel));
    }
    const int64_t startMs = static_cast<int64_t>(clock.MonotonicMs());
    for (int ms = 0; ms < seconds * 1000; ++ms) {
      bool aCaptures = true, aRuns = true;
      for (const FaultAt& f : faults) {
        if (ms < f.atMs || ms >= f.atMs + f.lengthMs) continue;
        aCaptures = false;
        if (f.what == Fault::kStopped) aRuns = false;
      }
      const int64_t now = startMs + ms;
      if (aCaptures) EXPECT_EQ(0, a.module.core->CaptureEvent()) << ms;
      EXPECT_EQ(0, b.module.core->CaptureEvent()) << ms;
      if (aRuns) Deliver(a, now);
      Deliver(b, now);
      if (aRuns) EXPECT_EQ(0, a.module.core->RenderEvent()) << ms;
      EXPECT_EQ(0, b.module.core->RenderEvent()) << ms;
      if (ms % 10 == 0) {
        NetworkStatistics s{};
        EXPECT_EQ(0, b.stats->GetNetworkStatistics(b.call.channel, s));
        t.delayMs.push_back(s.currentBufferSize);
        t.targetMs.push_back(s.preferredBufferSize);
        NetworkStatistics sa{};
        if (aRuns) a.stats->GetNetworkStatistics(a.call.channel, sa);
        t.aDelayMs.push_back(aRuns ? sa.currentBufferSize : (t.aDelayMs.empty() ? 0 : t.aDelayMs.back()));
      }
      clock.AdvanceUs(1000);
      rtpClock.Advance(1);
    }
    for (Side* s : {&a, &b}) {
      s->call.base->StopSend(s->call.channel);
      s->call.base->StopPlayout(s->call.channel);
      s->call.network->DeRegisterExternalTransport(s->call.channel);
    }
    for (Arrival& r : b.arrivals) r.atMs -= startMs;
    for (Arrival& r : a.arrivals) r.atMs -= startMs;
    t.atB = b.arrivals;
    t.atA = a.arrivals;
  }
  platform::audio::SetBackend(nullptr);
  return t;
}

// The largest value of a 10 ms series over [fromMs, toMs).
int MaxOver(const std::vector<int>& v, int fromMs, int toMs) {
  int m = 0;
  for (int ms = fromMs; ms < toMs && ms / 10 < static_cast<int>(v.size()); ms += 10) m = std::max(m, v[ms / 10]);
  return m;
}

// How much older than the steady packets' audio each packet's audio is when it arrives: the
// arrival time less the capture time its RTP timestamp stands for, less the least such
// difference of the call (the path's own constant delay).
std::vector<int64_t> LateBy(const std::vector<Arrival>& arrivals, int samplesPerMs) {
  std::vector<int64_t> late;
  if (arrivals.empty()) return late;
  const uint32_t ts0 = arrivals.front().ts;
  int64_t least = INT64_MAX;
  for (const Arrival& r : arrivals) {
    late.push_back(r.atMs - static_cast<int64_t>(static_cast<uint32_t>(r.ts - ts0) / samplesPerMs));
    least = std::min(least, late.back());
  }
  for (int64_t& l : late) l -= least;
  return late;
}

struct Codec {
  const char* name;
  int rate;           // the codec's rate as the engine names it
  int samplesPerMs;   // RTP timestamp units per ms
};
constexpr Codec kCodecs[] = {{"PCMU", 8000, 8}, {"opus", 48000, 48}};

// The far end's jitter buffer waits `target` for a packet; audio later than that has been
// concealed there already. A held-up capture thread must not send it afterwards: no packet
// arrives with audio older than the steady packets' by more than the far end's target and the
// 10 ms block a device hands over at a time. The timestamps keep the capture's time (a packet
// after the stall that kept the old count would arrive "late" by all the time left out), and
// the far end's delay stays where it was.
TEST(CallFaults, CaptureHeldUpIsNotSentLate) {
  constexpr int kAtMs = 4000;
  for (const Codec& codec : kCodecs) {
    for (int stallMs : {120, 400, 900}) {
      SCOPED_TRACE(std::string(codec.name) + ", capture held up for " + std::to_string(stallMs) + " ms");
      const CallTrace t = RunCall(codec.name, codec.rate, 10, {{kAtMs, stallMs, Fault::kCaptureStall}});
      ASSERT_GT(t.atB.size(), 300u);
      const int target = t.targetMs[kAtMs / 10 - 1];
      ASSERT_GT(target, 0);
      const std::vector<int64_t> late = LateBy(t.atB, codec.samplesPerMs);
      int64_t worst = 0, gapMs = 0;
      for (size_t i = 0; i < late.size(); ++i) {
        worst = std::max(worst, late[i]);
        if (i > 0) gapMs = std::max(gapMs, t.atB[i].atMs - t.atB[i - 1].atMs);
      }
      EXPECT_GE(gapMs, stallMs) << "the stall held the packets up";
      EXPECT_LE(worst, target + 10 + 10) << "audio older than the far end waits for was sent";
      // Sent audio goes on to the end of the call.
      EXPECT_GE(t.atB.back().atMs, 10000 - 100);
      const int before = MaxOver(t.delayMs, kAtMs - 1000, kAtMs);
      EXPECT_LE(MaxOver(t.delayMs, kAtMs + stallMs + 1000, 10000), before + 30);
    }
  }
}

// A side stopped for about a second (a debugger, a suspended machine) finds the far end's
// audio of that second waiting in its socket. Played through, it would stand as a second of
// extra delay that time-stretching takes many seconds to work off; the stopped side's playout
// delay is back within 30 ms of what it was within five seconds, and stays there. The far
// end meets no late audio from the stopped side either.
TEST(CallFaults, AStoppedSideIsBackToItsDelayWithinFiveSeconds) {
  constexpr int kAtMs = 4000, kCallMs = 14000;
  for (const Codec& codec : kCodecs) {
    for (Mic mic : {Mic::kSpeech, Mic::kTone}) {
      for (int stopMs : {600, 1000, 1500}) {
        SCOPED_TRACE(std::string(codec.name) + (mic == Mic::kTone ? ", a tone" : ", speech") + ", stopped for " +
                     std::to_string(stopMs) + " ms");
        const CallTrace t = RunCall(codec.name, codec.rate, kCallMs / 1000, {{kAtMs, stopMs, Fault::kStopped}}, mic);
        const int resumed = kAtMs + stopMs;
        const int before = MaxOver(t.aDelayMs, kAtMs - 1000, kAtMs);
        ASSERT_GT(before, 0);
        // The stop did leave a backlog: the far end's packets of the stop arrived at once.
        EXPECT_GE(MaxOver(t.aDelayMs, resumed, resumed + 100), before + 100);
        EXPECT_LE(MaxOver(t.aDelayMs, resumed + 5000, kCallMs), before + 30);
        const int farBefore = MaxOver(t.delayMs, kAtMs - 1000, kAtMs);
        EXPECT_LE(MaxOver(t.delayMs, resumed + 1000, kCallMs), farBefore + 30);
        const int target = t.targetMs[kAtMs / 10 - 1];
        const std::vector<int64_t> late = LateBy(t.atB, codec.samplesPerMs);
        EXPECT_LE(*std::max_element(late.begin(), late.end()), target + 20);
      }
    }
  }
}

// A sender's pause of 340 ms on a loaded machine, whose capture thread was already held up
// for 70 ms now and then: the far end's target and delay are what they were once the pause
// has passed, for the rest of the call. (Bursts of late audio after each hold-up looked like
// network jitter peaks there; three within ten seconds keep the target at the largest burst
// for twice their spacing.) Both kinds of pause are met: the capture thread alone, and the
// whole sending process.
TEST(CallFaults, ASendersPauseAmongLoadStallsLeavesNoLastingDelay) {
  constexpr int kPauseAtMs = 9000, kCallMs = 20000;
  for (const Codec& codec : kCodecs) {
    for (Fault what : {Fault::kCaptureStall, Fault::kStopped}) {
      SCOPED_TRACE(std::string(codec.name) + (what == Fault::kStopped ? ", process paused" : ", capture paused"));
      std::vector<FaultAt> faults;
      for (int at = 2000; at < kPauseAtMs; at += 2300) faults.push_back({at, 70, what});
      faults.push_back({kPauseAtMs, 340, what});
      const CallTrace t = RunCall(codec.name, codec.rate, kCallMs / 1000, faults);
      const int before = MaxOver(t.delayMs, 1000, 2000);
      const int targetBefore = MaxOver(t.targetMs, 1000, 2000);
      ASSERT_GT(targetBefore, 0);
      const int settled = kPauseAtMs + 340 + 1000;
      EXPECT_LE(MaxOver(t.targetMs, settled, kCallMs), targetBefore + 20);
      EXPECT_LE(MaxOver(t.delayMs, settled, kCallMs), before + 30);
    }
  }
}

}  // namespace
}  // namespace engine::voe
