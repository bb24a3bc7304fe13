// Cost of one 10 ms output call per channel, against the plain G.711 decode of the same
// 10 ms as the baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/coding/acm_codec_database.h"
#include "engine/coding/g711.h"
#include "engine/coding/neteq.h"

using namespace engine;

namespace {

// Encodes the k-th 20 ms of a continuous sine at 8 kHz. The phase uses 160 * k + i, so consecutive
// packets join without a jump; 0.157 radians a sample is about 200 Hz.
std::vector<uint8_t> Packet(int k) {
  std::vector<int16_t> s(160);
  for (int i = 0; i < 160; ++i) s[i] = static_cast<int16_t>(8000 * std::sin(0.157 * (160 * k + i)));
  std::vector<uint8_t> p(160);
  G711_EncodeU(nullptr, s.data(), 160, p.data());
  return p;
}

void BM_G711Decode10ms(benchmark::State& state) {
  std::vector<uint8_t> p = Packet(0);
  int16_t out[80], type;
  for (auto _ : state) {
    // Decodes 80 of the packet's 160 bytes: G.711 has one byte per sample, and 80 samples are 10
    // ms.
    G711_DecodeU(nullptr, p.data(), 80, out, &type);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_G711Decode10ms);

void BM_NetEqRecOut10ms(benchmark::State& state) {
  NetEq n;
  n.AssignBuffer(ACMCodecDB::NetEqDecoders(), 23);
  n.Init(8000);
  CodecFuncInst d;
  d.codec = kDecoderPCMu;
  d.payload_type = 0;
  d.decode = G711_DecodeU;
  n.CodecDbAdd(d);
  std::vector<std::vector<uint8_t>> packets;
  for (int k = 0; k < 50; ++k) packets.push_back(Packet(k));
  int16_t out[320], len;
  uint32_t k = 0;
  int call = 0;
  for (auto _ : state) {
    // One 20 ms packet goes in for every two 10 ms calls, so input and output keep pace and the
    // buffer neither drains nor overflows.
    if ((call++ & 1) == 0) {
      NetEqRtpInfo rtp;
      // The sequence number wraps at 65536, as RTP expects, while the payloads repeat after 50
      // packets.
      rtp.sequence_number = static_cast<uint16_t>(k);
      rtp.timestamp = 160 * k;
      rtp.ssrc = 7;
      const auto& p = packets[k % packets.size()];
      n.RecIn(rtp, p.data(), 160, 0);
      ++k;
    }
    n.RecOut(out, &len);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NetEqRecOut10ms);

}  // namespace
