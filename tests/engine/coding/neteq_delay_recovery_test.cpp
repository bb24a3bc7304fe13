// The receive delay after network stalls. A call carries real speech with the pauses of a
// conversation (where only the far end's room noise arrives) as a steady stream of 20 ms
// packets; now and then the network stalls for 100-190 ms: the packets sent meanwhile are held
// and then arrive in one burst. Time is the test's own: one output call every 10 ms, each packet
// delivered once its arrival time has come.
//
// The delay is measured from outside, as a listener would: the played audio is matched sample
// for sample against the sent audio decoded by the same codec, and the lag of the match is the
// delay. Once the network is steady again the buffer must come back to where it was before the
// stalls, and play the sent audio unchanged at that delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/coding/acm_codec_database.h"
#include "engine/coding/g711.h"
#include "engine/coding/neteq.h"
#include "engine/coding/opus_glue.h"

namespace engine {
namespace {

std::vector<int16_t> LoadSpeech8k() {
  std::ifstream f(std::string(VYR_SOURCE_DIR) + "/tests/engine/speech/ilbc/data/speech_8k.raw", std::ios::binary);
  std::vector<int16_t> s;
  int16_t v;
  while (f.read(reinterpret_cast<char*>(&v), sizeof v)) s.push_back(v);
  return s;
}

// `seconds` of conversation at 8 kHz: two seconds of the recording in turn with two seconds of
// the far end listening, where only the low noise of a quiet room arrives (about -68 dBFS).
std::vector<int16_t> Conversation(int seconds) {
  const std::vector<int16_t> speech = LoadSpeech8k();
  std::vector<int16_t> out;
  if (speech.empty()) return out;
  uint32_t seed = 12345;
  size_t pos = 0;
  while (static_cast<int>(out.size()) < seconds * 8000) {
    for (int i = 0; i < 16000; ++i, pos = (pos + 1) % speech.size()) out.push_back(speech[pos]);
    for (int i = 0; i < 16000; ++i) {
      seed = seed * 1103515245u + 12345u;
      out.push_back(static_cast<int16_t>(static_cast<int>((seed >> 16) % 41) - 20));
    }
  }
  out.resize(static_cast<size_t>(seconds) * 8000);
  return out;
}

// The sending side and the reference decoder of one codec: payload n carries 20 ms from
// sample 160n of the 8 kHz conversation; Reference() is what a decoder makes of every payload
// in order, at the jitter buffer's rate.
struct Sender {
  virtual ~Sender() = default;
  virtual int rate() const = 0;            // jitter buffer rate
  virtual uint32_t ts_per_packet() const = 0;  // RTP timestamp step
  virtual CodecFuncInst Decoder() = 0;
  virtual std::vector<uint8_t> Payload(int n) = 0;
  virtual std::vector<int16_t> Reference(const std::vector<std::vector<uint8_t>>& payloads) = 0;
  std::vector<int16_t> audio;
};

struct PcmuSender : Sender {
  int rate() const override { return 8000; }
  uint32_t ts_per_packet() const override { return 160; }
  CodecFuncInst Decoder() override {
    CodecFuncInst d;
    d.codec = kDecoderPCMu;
    d.payload_type = 0;
    d.sample_rate = 8000;
    d.decode = G711_DecodeU;
    return d;
  }
  std::vector<uint8_t> Payload(int n) override {
    std::vector<uint8_t> p(160);
    G711_EncodeU(nullptr, audio.data() + 160 * n, 160, p.data());
    return p;
  }
  std::vector<int16_t> Reference(const std::vector<std::vector<uint8_t>>& payloads) override {
    std::vector<int16_t> ref;
    for (const auto& p : payloads) {
      int16_t out[160], type;
      G711_DecodeU(nullptr, p.data(), 160, out, &type);
      ref.insert(ref.end(), out, out + 160);
    }
    return ref;
  }
};

struct OpusSender : Sender {
  OpusSender() {
    EXPECT_EQ(OpusGlue_EncoderCreate(&encoder, 1), 0);
    EXPECT_EQ(OpusGlue_SetBitRate(encoder, 32000), 0);
    EXPECT_EQ(OpusGlue_DecoderCreate(&decoder, 1), 0);
    EXPECT_EQ(OpusGlue_DecoderCreate(&reference, 1), 0);
  }
  ~OpusSender() override {
    OpusGlue_EncoderFree(encoder);
    OpusGlue_DecoderFree(decoder);
    OpusGlue_DecoderFree(reference);
  }
  int rate() const override { return 32000; }
  uint32_t ts_per_packet() const override { return 960; }
  CodecFuncInst Decoder() override {
    CodecFuncInst d;
    d.codec = kDecoderOpus;
    d.payload_type = 120;
    d.sample_rate = 32000;
    d.decode = OpusGlue_Decode;
    d.init = OpusGlue_DecoderInit;
    d.state = decoder;
    return d;
  }
  std::vector<uint8_t> Payload(int n) override {
    // The 8 kHz audio brought to 48 kHz by linear interpolation.
    int16_t up[960];
    for (int i = 0; i < 960; ++i) {
      const int j = 160 * n + i / 6;
      const int next = std::min<int>(j + 1, static_cast<int>(audio.size()) - 1);
      up[i] = static_cast<int16_t>(audio[j] + (audio[next] - audio[j]) * (i % 6) / 6);
    }
    std::vector<uint8_t> p(1500);
    const int bytes = OpusGlue_Encode(encoder, up, 960, 1500, p.data());
    EXPECT_GT(bytes, 0);
    p.resize(std::max(bytes, 1));
    return p;
  }
  std::vector<int16_t> Reference(const std::vector<std::vector<uint8_t>>& payloads) override {
    std::vector<int16_t> ref;
    OpusGlue_DecoderInit(reference);
    for (const auto& p : payloads) {
      int16_t out[3840], type;
      const int n = OpusGlue_Decode(reference, p.data(), static_cast<int16_t>(p.size()), out, &type);
      EXPECT_EQ(n, 640);
      ref.insert(ref.end(), out, out + std::max(n, 0));
    }
    return ref;
  }
  OpusEncRecord* encoder = nullptr;
  OpusDecRecord* decoder = nullptr;
  OpusDecRecord* reference = nullptr;
};

struct Stall {
  int at_ms, length_ms;
};

// The smallest lag d (samples) at which played[from + i] == ref[from + i - d] over `len`
// samples; -1 when the played audio there is not the sent audio at any lag up to max_lag.
int MatchedLag(const std::vector<int16_t>& played, const std::vector<int16_t>& ref, size_t from, size_t len,
               int max_lag) {
  for (int d = 0; d <= max_lag && static_cast<size_t>(d) <= from; ++d) {
    size_t i = 0;
    while (i < len && from + i < played.size() && from + i - d < ref.size() &&
           played[from + i] == ref[from + i - d])
      ++i;
    if (i == len) return d;
  }
  return -1;
}

struct CallResult {
  int delay_before_ms = -1;    // matched delay over the steady seconds before the first stall
  int delay_after_ms = -1;     // matched delay over the steady tail of the call
  int buffered_before_ms = 0;  // the buffer's own largest level over the same stretches
  int buffered_after_ms = 0;
  int buffered_peak_ms = 0;    // its largest level at any time
};

constexpr int kWindowMs = 3000;  // the steady stretch before the first stall
constexpr int kTailMs = 6000;    // the steady tail of the call, from `settled_ms` to its end

// Runs a call through one jitter buffer up to settled_ms + kTailMs; the stretch of kWindowMs
// before the first stall and the tail from settled_ms are matched against the sent audio.
CallResult RunCall(Sender& sender, const std::vector<Stall>& stalls, int settled_ms) {
  CallResult result;
  const int total_ms = settled_ms + kTailMs;
  sender.audio = Conversation(total_ms / 1000 + 1);
  NetEq neteq;
  EXPECT_EQ(neteq.AssignBuffer(ACMCodecDB::NetEqDecoders(), 23), 0);
  EXPECT_EQ(neteq.Init(8000), 0);
  EXPECT_EQ(neteq.CodecDbAdd(sender.Decoder()), 0);
  const CodecFuncInst decoder = sender.Decoder();
  auto arrival_ms = [&](int packet) {
    const int sent = 20 * packet;
    for (const Stall& s : stalls)
      if (sent >= s.at_ms && sent < s.at_ms + s.length_ms) return s.at_ms + s.length_ms;
    return sent;
  };
  const int rate = sender.rate(), spc = rate / 100;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<int16_t> played;
  std::vector<int> buffered_ms;  // per output call
  int next = 0;
  for (int now = 0; now < total_ms; now += 10) {
    while (arrival_ms(next) <= now) {
      payloads.push_back(sender.Payload(next));
      NetEqRtpInfo rtp;
      rtp.payload_type = static_cast<uint8_t>(decoder.payload_type);
      rtp.sequence_number = static_cast<uint16_t>(next);
      rtp.timestamp = sender.ts_per_packet() * static_cast<uint32_t>(next);
      rtp.ssrc = 0x5151;
      EXPECT_EQ(neteq.RecIn(rtp, payloads.back().data(), static_cast<int>(payloads.back().size()), 0), 0);
      ++next;
    }
    int16_t out[640];
    int16_t len = 0;
    EXPECT_EQ(neteq.RecOut(out, &len), 0) << "at " << now << " ms, code " << neteq.ErrorCode();
    // Every call plays exactly 10 ms: the output keeps real time whatever the buffer does.
    EXPECT_EQ(len, spc) << "at " << now << " ms";
    played.insert(played.end(), out, out + spc);
    buffered_ms.push_back(neteq.BufferedSamples() * 1000 / rate);
  }
  const std::vector<int16_t> ref = sender.Reference(payloads);
  const int per_ms = rate / 1000, max_lag = 500 * per_ms;
  auto stretch = [&](int from_ms, int length_ms, int* delay_ms, int* buffered) {
    const int lag = MatchedLag(played, ref, static_cast<size_t>(from_ms) * per_ms,
                               static_cast<size_t>(length_ms) * per_ms, max_lag);
    if (lag >= 0) *delay_ms = lag / per_ms;
    *buffered = *std::max_element(buffered_ms.begin() + from_ms / 10, buffered_ms.begin() + (from_ms + length_ms) / 10);
  };
  stretch(stalls.front().at_ms - kWindowMs, kWindowMs, &result.delay_before_ms, &result.buffered_before_ms);
  stretch(settled_ms, kTailMs, &result.delay_after_ms, &result.buffered_after_ms);
  result.buffered_peak_ms = *std::max_element(buffered_ms.begin(), buffered_ms.end());
  return result;
}

// How long the buffer may take to come back once the network is steady and the target it keeps
// is the steady one again. With a target of one packet the level filter keeps 251/256 of its
// value per 10 ms call (a time constant of about 0.5 s); each accelerate takes out one pitch
// period, at least 2.5 ms, and after one the next waits until the hold has run out (six calls)
// unless the level is far above the target: 180 ms of surplus goes in about 4.3 s even at the
// shortest period. Ten seconds covers that with room for the attempts that find the speech not
// periodic enough to cut.
constexpr int kComeBackMs = 10000;
// Once back, the filtered level may rest anywhere from three quarters of the target to one
// packet above it without any time-stretching: 20 ms, plus 10 ms for the call granularity.
constexpr int kBandMs = 30;
// On a steady stream of 20 ms packets the target is one packet, and nothing is stretched while
// the level stays below one packet and three quarters: with a call of 10 ms in hand, 50 ms.
constexpr int kSteadyMaxMs = 50;

// When the target the buffer keeps is the steady one again. A lone peak in the arrival times
// leaves the target alone; three or more within 10 s of each other raise it to the largest of
// them for twice the longest spacing between them after the last.
int SteadyTargetFrom(const std::vector<Stall>& stalls) {
  const int last = stalls.back().at_ms + stalls.back().length_ms;
  if (stalls.size() < 3) return last;
  int spacing = 0;
  for (size_t i = 1; i < stalls.size(); ++i)
    spacing = std::max(spacing, stalls[i].at_ms + stalls[i].length_ms - stalls[i - 1].at_ms - stalls[i - 1].length_ms);
  return last + 2 * spacing;
}

struct StallCase {
  const char* name;
  std::vector<Stall> stalls;
};

class NetEqDelayRecovery : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<Sender> MakeSender() const {
    if (GetParam()) return std::make_unique<OpusSender>();
    return std::make_unique<PcmuSender>();
  }
};

TEST_P(NetEqDelayRecovery, DelayComesBackOnceTheNetworkIsSteady) {
  const StallCase cases[] = {
      {"one stall of 190 ms", {{4000, 190}}},
      {"stalls of 100, 150 and 190 ms three seconds apart", {{4000, 100}, {7000, 150}, {10000, 190}}},
      {"stalls of 190, 120 and 170 ms five seconds apart", {{4000, 190}, {9000, 120}, {14000, 170}}},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Sender> sender = MakeSender();
    const int settled = SteadyTargetFrom(c.stalls) + kComeBackMs;
    const CallResult r = RunCall(*sender, c.stalls, settled);
    ASSERT_GE(r.delay_before_ms, 0) << "before the stalls the played audio is not the sent audio";
    // The stalls did reach the buffer: its level jumped by about their length.
    EXPECT_GE(r.buffered_peak_ms, r.buffered_before_ms + 80);
    // Back and staying back: over the whole tail the buffer stays in the band, and the played
    // audio is the sent audio, unchanged, at one delay (no time-stretching left).
    ASSERT_GE(r.delay_after_ms, 0) << "after the stalls the played audio is not the sent audio, unchanged";
    EXPECT_LE(r.delay_after_ms, r.delay_before_ms + kBandMs);
    EXPECT_LE(r.buffered_after_ms, r.buffered_before_ms + kBandMs);
    EXPECT_LE(r.buffered_before_ms, kSteadyMaxMs);
    EXPECT_LE(r.buffered_after_ms, kSteadyMaxMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, NetEqDelayRecovery, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Opus" : "Pcmu"; });

}  // namespace
}  // namespace engine
