// The iSAC codec end to end: packets from the committed speech fixture, their layout at
// 16 and 32 kHz, decoding quality per mode, damaged payloads and the error codes.
#include "engine/speech/isac/isac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "engine/speech/isac/isac_bitstream.h"
#include "tests/support/tone_power.h"

namespace engine {
namespace {

std::vector<int16_t> LoadSpeech16k() {
  std::ifstream in(std::string(VYR_SOURCE_DIR) + "/tests/engine/voice/data/speech16k.raw", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

// 32 kHz version of the fixture: each sample repeated and smoothed, plus a quiet
// high-band tone so that the upper band has something to code.
std::vector<int16_t> Speech32k(const std::vector<int16_t>& s16) {
  std::vector<int16_t> out(s16.size() * 2);
  for (size_t i = 0; i < s16.size(); ++i) {
    const int next = i + 1 < s16.size() ? s16[i + 1] : s16[i];
    out[2 * i] = s16[i];
    out[2 * i + 1] = static_cast<int16_t>((s16[i] + next) / 2);
  }
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(std::clamp(out[i] + 600.0 * std::sin(2 * M_PI * 11000.0 * i / 32000.0), -32768.0, 32767.0));
  }
  return out;
}

struct Instance {
  IsacMainInstance* inst = nullptr;
  Instance() { EngineIsac_Create(&inst); }
  ~Instance() { EngineIsac_Free(inst); }
};

// Encodes the whole input; returns the payloads.
std::vector<std::vector<uint8_t>> EncodeAll(IsacMainInstance* inst, const std::vector<int16_t>& input, int khz) {
  const int block = khz * 10;
  std::vector<std::vector<uint8_t>> packets;
  uint8_t payload[kIsacMaxPayloadBytes];
  for (size_t pos = 0; pos + block <= input.size(); pos += block) {
    const int16_t n = EngineIsac_Encode(inst, input.data() + pos, payload);
    EXPECT_GE(n, 0);
    if (n > 0) packets.emplace_back(payload, payload + n);
  }
  return packets;
}

std::vector<int16_t> DecodeAll(IsacMainInstance* inst, const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<int16_t> out;
  int16_t decoded[kIsacMaxDecodedSamples];
  for (const auto& p : packets) {
    int16_t type = -1;
    const int16_t n = EngineIsac_Decode(inst, p.data(), static_cast<int16_t>(p.size()), decoded, &type);
    EXPECT_GT(n, 0) << EngineIsac_GetErrorCode(inst);
    if (n > 0) out.insert(out.end(), decoded, decoded + n);
  }
  return out;
}

// Segmental SNR (dB) over 10 ms segments with signal, at the best delay up to max_delay.
double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int segment, int max_delay,
                    int* best_delay) {
  double best = -1e9;
  for (int d = 0; d <= max_delay; ++d) {
    double sum = 0;
    int count = 0;
    for (size_t start = 0; start + segment + d <= std::min(ref.size(), out.size()); start += segment) {
      double s = 0;
      double e = 0;
      for (int i = 0; i < segment; ++i) {
        const double x = ref[start + i];
        const double y = out[start + i + d];
        s += x * x;
        e += (x - y) * (x - y);
      }
      if (s < segment * 1e4) continue;  // skip near-silent segments
      sum += std::clamp(10 * std::log10(s / std::max(e, 1.0)), -10.0, 40.0);
      ++count;
    }
    if (count > 0 && sum / count > best) {
      best = sum / count;
      *best_delay = d;
    }
  }
  return best;
}

struct QualityCase {
  const char* name;
  int khz;
  int16_t mode;      // 0 channel-adaptive, 1 channel-independent
  int32_t rate;      // independent: the rate; adaptive: the initial estimate
  int16_t frame_ms;
  int expected_delay;
  double min_snr;    // segmental SNR floor (dB) on the fixture
};

// Thresholds sit about 1 dB under what this codec measures on the fixture, so a real loss
// of quality fails while table or rounding changes do not.
const QualityCase kQualityCases[] = {
    {"16 kHz 32000 bit/s 30 ms", 16, 1, 32000, 30, 48, 7.7},
    {"16 kHz 20000 bit/s 60 ms", 16, 1, 20000, 60, 48, 6.0},
    {"16 kHz adaptive", 16, 0, 32000, 30, 48, 7.7},
    {"32 kHz 44000 bit/s (12 kHz upper band)", 32, 1, 44000, 30, 100, 5.0},
    {"32 kHz 56000 bit/s (16 kHz upper band)", 32, 1, 56000, 30, 100, 4.5},
    {"32 kHz adaptive", 32, 0, 56000, 30, 100, 4.5},
};

TEST(IsacCodec, EncodeDecodeQualityPerMode) {
  const auto speech16 = LoadSpeech16k();
  ASSERT_GT(speech16.size(), 16000u);
  const auto speech32 = Speech32k(speech16);
  for (const auto& c : kQualityCases) {
    SCOPED_TRACE(c.name);
    const auto& speech = c.khz == 16 ? speech16 : speech32;
    Instance codec;
    ASSERT_EQ(EngineIsac_SetEncSampRate(codec.inst, c.khz), 0);
    ASSERT_EQ(EngineIsac_SetDecSampRate(codec.inst, c.khz), 0);
    ASSERT_EQ(EngineIsac_EncoderInit(codec.inst, c.mode), 0);
    if (c.mode == 1) {
      ASSERT_EQ(EngineIsac_Control(codec.inst, c.rate, c.frame_ms), 0);
    } else {
      ASSERT_EQ(EngineIsac_ControlBwe(codec.inst, c.rate, c.frame_ms, 0), 0);
    }
    ASSERT_EQ(EngineIsac_DecoderInit(codec.inst), 0);
    const auto packets = EncodeAll(codec.inst, speech, c.khz);
    ASSERT_FALSE(packets.empty());
    size_t bytes = 0;
    for (const auto& p : packets) bytes += p.size();
    const auto out = DecodeAll(codec.inst, packets);
    int delay = 0;
    const double snr = SegmentalSnr(speech, out, c.khz * 10, 400, &delay);
    const double seconds = out.size() / (c.khz * 1000.0);
    std::printf("%s: %zu packets, %.0f bit/s, segmental SNR %.2f dB at delay %d\n", c.name, packets.size(),
                bytes * 8.0 / seconds, snr, delay);
    EXPECT_GT(snr, c.min_snr);
    EXPECT_EQ(delay, c.expected_delay);
  }
}

// A steady low tone (-12 dBFS) through the wideband codec alone keeps the 15 dB SINAD that
// calls are held to. Its lower-band model has poles close to the unit circle; if the shape
// quantiser clamps that model, the decoder whitens the tone with the wrong filter and the
// tone comes out 6-12 dB worse. (From about 700 Hz up the lag search gives the two halves of
// each frame lags a few periods apart, and the decoder's pitch emphasis, which does not undo
// the pre-filter, turns the glide between them into noise: a tone there often stays below
// 15 dB by design (about 13 dB at 1 kHz), so these tones stay below 700 Hz.)
TEST(IsacCodec, LowTonesKeepTheirSinad) {
  struct ToneCase {
    double hz;
    int32_t rate;
  };
  const ToneCase cases[] = {{200, 32000}, {300, 20000}, {300, 32000}, {350, 20000}, {350, 32000}};
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate << " bit/s");
    std::vector<int16_t> tone(16000 * 4);
    for (size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<int16_t>(std::lrint(8192 * std::sin(2 * M_PI * c.hz * static_cast<double>(i) / 16000)));
    }
    Instance codec;
    ASSERT_EQ(EngineIsac_SetEncSampRate(codec.inst, 16), 0);
    ASSERT_EQ(EngineIsac_SetDecSampRate(codec.inst, 16), 0);
    ASSERT_EQ(EngineIsac_EncoderInit(codec.inst, 1), 0);
    ASSERT_EQ(EngineIsac_Control(codec.inst, c.rate, 30), 0);
    ASSERT_EQ(EngineIsac_DecoderInit(codec.inst), 0);
    const auto out = DecodeAll(codec.inst, EncodeAll(codec.inst, tone, 16));
    ASSERT_GE(out.size(), 32000u);
    const double sinad = ToneSinadDb(out.data() + out.size() - 32000, 32000, c.hz, 16000);  // the last 2 s
    std::printf("%.0f Hz at %d bit/s: SINAD %.1f dB\n", c.hz, c.rate, sinad);
    EXPECT_GE(sinad, 15.0);
  }
}

// An instance ready at the given rates, channel-independent at `rate`.
void ReadyInstance(Instance* codec, int khz, int32_t rate, int16_t frame_ms, int decoder_khz = 0) {
  ASSERT_EQ(EngineIsac_SetEncSampRate(codec->inst, khz), 0);
  ASSERT_EQ(EngineIsac_SetDecSampRate(codec->inst, decoder_khz ? decoder_khz : khz), 0);
  ASSERT_EQ(EngineIsac_EncoderInit(codec->inst, 1), 0);
  ASSERT_EQ(EngineIsac_Control(codec->inst, rate, frame_ms), 0);
  ASSERT_EQ(EngineIsac_DecoderInit(codec->inst), 0);
}

// Offset of the upper-band block of a 32 kHz payload (its length byte reaches the end and
// its CRC matches), or -1.
int UpperBandBlock(const std::vector<uint8_t>& p) {
  for (int e = static_cast<int>(p.size()) - 6; e > 0; --e) {
    if (e + p[e] != static_cast<int>(p.size()) || p[e] <= 5) continue;
    uint32_t crc = 0;
    IsacCrc(p.data() + e + 1, static_cast<int16_t>(p[e] - 5), &crc);
    const size_t t = p.size() - 4;
    const uint32_t stored = (uint32_t{p[t]} << 24) | (uint32_t{p[t + 1]} << 16) | (uint32_t{p[t + 2]} << 8) | p[t + 3];
    if (crc == stored) return e;
  }
  return -1;
}

TEST(IsacInterface, RefusalsBeforeInitialisationAndForBadArguments) {
  Instance codec;
  EXPECT_EQ(EngineIsac_EncSampRate(codec.inst), 16);
  EXPECT_EQ(EngineIsac_DecSampRate(codec.inst), 16);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 0);
  int16_t speech[320] = {};
  uint8_t payload[kIsacMaxPayloadBytes];
  int16_t out[kIsacMaxDecodedSamples];
  int16_t type;
  EXPECT_EQ(EngineIsac_Encode(codec.inst, speech, payload), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6410);
  EXPECT_EQ(EngineIsac_GetRedPayload(codec.inst, payload), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6410);
  EXPECT_EQ(EngineIsac_Decode(codec.inst, payload, 0, out, &type), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6610);
  EXPECT_EQ(EngineIsac_EncoderInit(codec.inst, 2), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6420);
  EXPECT_EQ(EngineIsac_SetEncSampRate(codec.inst, 48), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6050);

  ASSERT_EQ(EngineIsac_EncoderInit(codec.inst, 1), 0);
  ASSERT_EQ(EngineIsac_DecoderInit(codec.inst), 0);
  EXPECT_EQ(EngineIsac_Decode(codec.inst, payload, 0, out, &type), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6620);
  EXPECT_EQ(EngineIsac_Control(codec.inst, 9000, 30), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6030);
  EXPECT_EQ(EngineIsac_Control(codec.inst, 20000, 40), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6040);
  EXPECT_EQ(EngineIsac_ControlBwe(codec.inst, 20000, 30, 0), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6020);
  EXPECT_EQ(EngineIsac_UpdateUplinkBw(codec.inst, 24), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6240);
  EXPECT_EQ(EngineIsac_SetMaxPayloadSize(codec.inst, 100), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6240);  // a clipped value stores no new code
  EXPECT_EQ(EngineIsac_SetMaxRate(codec.inst, 32000), 0);
  EXPECT_EQ(EngineIsac_SetMaxRate(codec.inst, 53401), -1);
}

TEST(IsacInterface, UplinkBandwidthIsRoundedDownToTheRatesTheEncoderUses) {
  const std::pair<int32_t, int32_t> cases[] = {{40000, 40000}, {33000, 32000}, {46000, 45000}, {20000, 20000}};
  for (const auto& [set, expected] : cases) {
    Instance codec;
    ASSERT_EQ(EngineIsac_SetEncSampRate(codec.inst, 32), 0);
    ASSERT_EQ(EngineIsac_EncoderInit(codec.inst, 1), 0);
    ASSERT_EQ(EngineIsac_Control(codec.inst, set, 30), 0);
    int32_t b = 0;
    EngineIsac_GetUplinkBw(codec.inst, &b);
    EXPECT_EQ(b, expected) << set;
  }
}

TEST(IsacInterface, PacketsCompleteAfterThirtyOrSixtyMilliseconds) {
  for (int16_t frame_ms : {int16_t{30}, int16_t{60}}) {
    Instance codec;
    ReadyInstance(&codec, 16, 20000, frame_ms);
    const auto speech = LoadSpeech16k();
    uint8_t payload[kIsacMaxPayloadBytes];
    const int calls = frame_ms / 10;
    for (int i = 0; i < calls - 1; ++i) EXPECT_EQ(EngineIsac_Encode(codec.inst, speech.data() + 8000 + 160 * i, payload), 0);
    EXPECT_GT(EngineIsac_Encode(codec.inst, speech.data() + 8000 + 160 * (calls - 1), payload), 0);
    EXPECT_EQ(EngineIsac_GetNewFrameLen(codec.inst), 16 * frame_ms);
  }
}

TEST(IsacInterface, SuperWidebandPayloadCarriesItsUpperBandBlock) {
  const auto speech = Speech32k(LoadSpeech16k());
  Instance codec;
  ReadyInstance(&codec, 32, 56000, 30);
  const auto packets = EncodeAll(codec.inst, speech, 32);
  int with_upper = 0;
  for (const auto& p : packets) {
    ASSERT_LE(p.size(), 600u);
    const int e = UpperBandBlock(p);
    if (e < 0) continue;
    ++with_upper;
    EXPECT_LE(p[e], 255);
    EXPECT_EQ(e + p[e], static_cast<int>(p.size()));
  }
  EXPECT_GT(with_upper, static_cast<int>(packets.size()) * 9 / 10);
  // 60 ms is refused while the upper band is coded.
  EXPECT_EQ(EngineIsac_Control(codec.inst, 56000, 60), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(codec.inst), 6040);
}

TEST(IsacInterface, FlippedUpperBandBitGivesSilentUpperBand) {
  const auto speech = Speech32k(LoadSpeech16k());
  Instance encoder;
  ReadyInstance(&encoder, 32, 56000, 30);
  const auto packets = EncodeAll(encoder.inst, speech, 32);
  const auto& packet = packets[100];
  const int e = UpperBandBlock(packet);
  ASSERT_GT(e, 0);
  auto flipped = packet;
  flipped[e + 3] ^= 0x10;
  const std::vector<uint8_t> lower_only(packet.begin(), packet.begin() + e);

  auto decode = [&](const std::vector<uint8_t>& p, std::vector<int16_t>* out) {
    Instance d;
    EngineIsac_SetDecSampRate(d.inst, 32);
    EngineIsac_DecoderInit(d.inst);
    out->resize(kIsacMaxDecodedSamples);
    int16_t type;
    const int16_t n = EngineIsac_Decode(d.inst, p.data(), static_cast<int16_t>(p.size()), out->data(), &type);
    out->resize(std::max<int16_t>(n, 0));
    return n;
  };
  std::vector<int16_t> intact, damaged, silent;
  EXPECT_EQ(decode(packet, &intact), 960);
  EXPECT_EQ(decode(flipped, &damaged), 960);
  EXPECT_EQ(decode(lower_only, &silent), 960);
  EXPECT_EQ(damaged, silent);
  EXPECT_NE(intact, silent);
}

TEST(IsacInterface, TwelveKilohertzUpperBandsAfterAPacketWithoutOneAreMuted) {
  const auto speech = Speech32k(LoadSpeech16k());
  Instance encoder;
  ReadyInstance(&encoder, 32, 44000, 30);
  const auto packets = EncodeAll(encoder.inst, speech, 32);
  auto lower_only = [&](const std::vector<uint8_t>& p) {
    const int e = UpperBandBlock(p);
    EXPECT_GT(e, 0);
    return std::vector<uint8_t>(p.begin(), p.begin() + e);
  };
  // The decoder under test gets one packet without upper band, then three whole packets; the
  // reference gets the lower bands only. The first two whole packets must sound the same.
  const std::vector<std::vector<uint8_t>> tested = {lower_only(packets[60]), packets[61], packets[62], packets[63]};
  const std::vector<std::vector<uint8_t>> reference = {lower_only(packets[60]), lower_only(packets[61]),
                                                       lower_only(packets[62]), packets[63]};
  Instance a;
  Instance b;
  for (Instance* d : {&a, &b}) {
    EngineIsac_SetDecSampRate(d->inst, 32);
    EngineIsac_DecoderInit(d->inst);
  }
  const auto out_a = DecodeAll(a.inst, tested);
  const auto out_b = DecodeAll(b.inst, reference);
  ASSERT_EQ(out_a.size(), 4u * 960);
  ASSERT_EQ(out_b.size(), 4u * 960);
  EXPECT_TRUE(std::equal(out_a.begin(), out_a.begin() + 3 * 960, out_b.begin()));
  EXPECT_FALSE(std::equal(out_a.begin() + 3 * 960, out_a.end(), out_b.begin() + 3 * 960));
}

TEST(IsacInterface, MalformedPayloadsAreRefused) {
  const auto speech16 = LoadSpeech16k();
  const auto speech32 = Speech32k(speech16);
  Instance wide;
  ReadyInstance(&wide, 32, 56000, 30);
  const auto packets = EncodeAll(wide.inst, speech32, 32);
  const auto& packet = packets[50];
  const int e = UpperBandBlock(packet);
  ASSERT_GT(e, 0);
  int16_t out[kIsacMaxDecodedSamples];
  int16_t type;

  // A zero block byte after the lower band.
  auto zero_block = packet;
  zero_block[e] = 0;
  EXPECT_EQ(EngineIsac_Decode(wide.inst, zero_block.data(), static_cast<int16_t>(zero_block.size()), out, &type), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(wide.inst), 6730);

  // Eleven one-byte blocks after the lower band; ten are accepted.
  for (int blocks : {10, 11}) {
    std::vector<uint8_t> p(packet.begin(), packet.begin() + e);
    p.insert(p.end(), blocks, 1);
    const int16_t n = EngineIsac_Decode(wide.inst, p.data(), static_cast<int16_t>(p.size()), out, &type);
    EXPECT_EQ(n, blocks == 10 ? 960 : -1);
  }

  // A trailing byte that no block accounts for.
  auto longer = packet;
  longer.push_back(7);
  EXPECT_EQ(EngineIsac_Decode(wide.inst, longer.data(), static_cast<int16_t>(longer.size()), out, &type), -1);

  // A 60 ms lower band followed by a valid upper-band block.
  Instance narrow;
  ReadyInstance(&narrow, 32, 30000, 60);
  const auto long_packets = EncodeAll(narrow.inst, speech32, 32);
  ASSERT_FALSE(long_packets.empty());
  auto combined = long_packets[10];
  ASSERT_EQ(UpperBandBlock(combined), -1);
  combined.insert(combined.end(), packet.begin() + e, packet.end());
  EXPECT_EQ(EngineIsac_Decode(wide.inst, combined.data(), static_cast<int16_t>(combined.size()), out, &type), -1);
  EXPECT_EQ(EngineIsac_GetErrorCode(wide.inst), 6730);
}

TEST(IsacInterface, WidebandDecoderReadsTheLowerBandOfASuperWidebandPayload) {
  const auto speech32 = Speech32k(LoadSpeech16k());
  Instance wide;
  ReadyInstance(&wide, 32, 56000, 30, 16);
  const auto packets = EncodeAll(wide.inst, speech32, 32);
  int16_t out[kIsacMaxDecodedSamples];
  int16_t type;
  for (const auto& p : packets) {
    ASSERT_EQ(EngineIsac_Decode(wide.inst, p.data(), static_cast<int16_t>(p.size()), out, &type), 480);
  }
}

TEST(IsacInterface, SilenceAndFullScaleInputEncodeAndDecode) {
  for (int khz : {16, 32}) {
    std::vector<int16_t> silence(khz * 1000, 0);
    std::vector<int16_t> loud(khz * 1000);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 7) % 2 ? 32767 : -32768;
    for (const auto* input : {&silence, &loud}) {
      Instance codec;
      ReadyInstance(&codec, khz, khz == 16 ? 32000 : 56000, 30);
      const auto packets = EncodeAll(codec.inst, *input, khz);
      EXPECT_GE(packets.size(), 30u);
      const auto out = DecodeAll(codec.inst, packets);
      if (input == &silence) {
        for (int16_t v : out) ASSERT_LE(std::abs(v), 16);  // near silence: a few steps of dither
      }
    }
  }
}

TEST(IsacInterface, LoudNoiseStaysWithinTheMaximumPayload) {
  struct Limit {
    int khz;
    int32_t rate;
    int16_t max_payload;
  };
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> sample(-30000, 30000);
  for (const Limit& l : {Limit{16, 32000, 120}, Limit{16, 32000, 400}, Limit{32, 56000, 160}, Limit{32, 56000, 600},
                         Limit{32, 44000, 200}}) {
    SCOPED_TRACE(l.max_payload);
    std::vector<int16_t> noise(l.khz * 1000);
    for (auto& v : noise) v = static_cast<int16_t>(sample(rng));
    Instance codec;
    ReadyInstance(&codec, l.khz, l.rate, 30);
    ASSERT_GE(EngineIsac_SetMaxPayloadSize(codec.inst, l.max_payload), 0);
    const auto packets = EncodeAll(codec.inst, noise, l.khz);
    EXPECT_GE(packets.size(), 25u);  // a packet may be dropped when nothing fits
    for (const auto& p : packets) EXPECT_LE(static_cast<int>(p.size()), l.max_payload);
    const auto out = DecodeAll(codec.inst, packets);
    EXPECT_EQ(out.size(), packets.size() * 3 * l.khz * 10);
  }
}

TEST(IsacInterface, DecodingAfterLostPacketsStaysBounded) {
  const auto speech = LoadSpeech16k();
  Instance codec;
  ReadyInstance(&codec, 16, 32000, 30);
  auto packets = EncodeAll(codec.inst, speech, 16);
  std::vector<std::vector<uint8_t>> received;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i % 4 != 3) received.push_back(packets[i]);
  }
  const auto out = DecodeAll(codec.inst, received);
  double in_peak = 0;
  for (int16_t v : speech) in_peak = std::max(in_peak, std::fabs(static_cast<double>(v)));
  double out_peak = 0;
  for (int16_t v : out) out_peak = std::max(out_peak, std::fabs(static_cast<double>(v)));
  EXPECT_LT(out_peak, 2 * in_peak);
}

TEST(IsacInterface, RedundantPayloadOfASixtyMillisecondPacketHoldsBothFrames) {
  const auto speech = LoadSpeech16k();
  Instance codec;
  ReadyInstance(&codec, 16, 20000, 60);
  uint8_t payload[kIsacMaxPayloadBytes];
  int16_t n = 0;
  for (int i = 0; i < 6; ++i) n = EngineIsac_Encode(codec.inst, speech.data() + 16000 + 160 * i, payload);
  ASSERT_GT(n, 0);
  uint8_t red[kIsacMaxPayloadBytes];
  const int16_t r = EngineIsac_GetRedPayload(codec.inst, red);
  ASSERT_GT(r, 0);
  EXPECT_LT(r, n);
  int16_t out[kIsacMaxDecodedSamples];
  int16_t type;
  EXPECT_EQ(EngineIsac_DecodeRedundant(codec.inst, red, r, out, &type), 960);
  // Another rate for the same packet.
  const int16_t again = EngineIsac_GetNewBitStream(codec.inst, 5, 0, 15000, red, 0);
  ASSERT_GT(again, 0);
  EXPECT_EQ(EngineIsac_Decode(codec.inst, red, again, out, &type), 960);
}

TEST(IsacInterface, AdaptiveModePadsSmallPacketsToTheInitialBurstRate) {
  // Silence codes into a few bytes; after ten packets the rate model asks for 20000 bit/s
  // (75 bytes per 30 ms) for five packets, and the padding says its own length.
  Instance codec;
  ASSERT_EQ(EngineIsac_EncoderInit(codec.inst, 0), 0);
  ASSERT_EQ(EngineIsac_ControlBwe(codec.inst, 32000, 30, 1), 0);
  ASSERT_EQ(EngineIsac_DecoderInit(codec.inst), 0);
  const std::vector<int16_t> silence(16000, 0);
  const auto packets = EncodeAll(codec.inst, silence, 16);
  ASSERT_GE(packets.size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    if (i >= 10 && i < 15) {
      EXPECT_EQ(packets[i].size(), 75u) << i;
    } else {
      EXPECT_LT(packets[i].size(), 75u) << i;
    }
  }
  const auto out = DecodeAll(codec.inst, packets);
  EXPECT_EQ(out.size(), packets.size() * 480);
}

TEST(IsacInterface, AdaptiveModePadsEarlyPacketsAndFollowsTheFarEndsBandwidth) {
  const auto speech = Speech32k(LoadSpeech16k());
  Instance codec;
  ASSERT_EQ(EngineIsac_SetEncSampRate(codec.inst, 32), 0);
  ASSERT_EQ(EngineIsac_SetDecSampRate(codec.inst, 32), 0);
  ASSERT_EQ(EngineIsac_EncoderInit(codec.inst, 0), 0);
  ASSERT_EQ(EngineIsac_DecoderInit(codec.inst), 0);
  const auto packets = EncodeAll(codec.inst, speech, 32);
  size_t largest = 0;
  int16_t out[kIsacMaxDecodedSamples];
  int16_t type;
  for (const auto& p : packets) {
    largest = std::max(largest, p.size());
    ASSERT_GT(EngineIsac_Decode(codec.inst, p.data(), static_cast<int16_t>(p.size()), out, &type), 0)
        << EngineIsac_GetErrorCode(codec.inst);
  }
  // The initial burst: 56000 bit/s over 30 ms is 210 bytes.
  EXPECT_GE(largest, 200u);
  // The far end reports a narrow path: the encoder drops to the lower band alone.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(EngineIsac_UpdateUplinkBw(codec.inst, 0), 0);
  int32_t b = 0;
  EngineIsac_GetUplinkBw(codec.inst, &b);
  EXPECT_LT(b, 12000);
  const auto later = EncodeAll(codec.inst, speech, 32);
  EXPECT_EQ(UpperBandBlock(later.back()), -1);
}

}  // namespace
}  // namespace engine
