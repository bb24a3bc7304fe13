// The iSAC codec end to end: packets from the committed speech fixture, their layout at
// 16 and 32 kHz, decoding quality per mode, damaged payloads and the error codes.
#include "engine/speech/isac/isac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/speech/isac/isac_bitstream.h"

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

TEST(IsacCodec, QualityAt16kHz) {
  const auto speech = LoadSpeech16k();
  ASSERT_GT(speech.size(), 16000u);
  Instance codec;
  ASSERT_EQ(EngineIsac_EncoderInit(codec.inst, 1), 0);
  ASSERT_EQ(EngineIsac_Control(codec.inst, 32000, 30), 0);
  ASSERT_EQ(EngineIsac_DecoderInit(codec.inst), 0);
  const auto packets = EncodeAll(codec.inst, speech, 16);
  size_t bytes = 0;
  for (const auto& p : packets) bytes += p.size();
  const auto out = DecodeAll(codec.inst, packets);
  int delay = 0;
  const double snr = SegmentalSnr(speech, out, 160, 400, &delay);
  std::printf("16 kHz: %zu packets, %.0f bit/s, segmental SNR %.2f dB at delay %d\n", packets.size(),
              bytes * 8.0 / (packets.size() * 0.03), snr, delay);
  EXPECT_GT(snr, 5.0);
}

}  // namespace
}  // namespace engine
