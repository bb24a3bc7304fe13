// Cost of one iSAC packet: encode and decode of 30 and 60 ms packets at 16 kHz and 30 ms
// packets at 32 kHz (where the upper band is coded), over the speech fixture, plus the
// worst case of an encoder squeezed by a small payload limit into its re-scaling loop.
// Real-time factor = seconds of audio handled per second of CPU time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/speech/isac/isac.h"

namespace {

using namespace engine;

// Times whole iSAC packets, each made of several 10 ms encoder calls, on speech that is loaded
// once and kept at 16 and 32 kHz. The 32 kHz copy repeats every 16 kHz sample, so both have the
// same duration. One helper builds an instance with both directions set up, which lets the decode
// benchmark produce its own packets before the timed loop and then decode them with the same
// instance.
const std::vector<int16_t>& Speech(int khz) {
  static const std::vector<int16_t> s16 = [] {
    std::ifstream in(std::string(VYR_SOURCE_DIR) + "/tests/engine/voice/data/speech16k.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = int16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    // Six seconds of silence at 16 kHz stand in for a missing file, so there is always a block to
    // encode.
    if (s.empty()) s.assign(96000, 0);
    return s;
  }();
  static const std::vector<int16_t> s32 = [] {
    std::vector<int16_t> s(s16.size() * 2);
    for (size_t i = 0; i < s16.size(); ++i) s[2 * i] = s[2 * i + 1] = s16[i];
    return s;
  }();
  return khz == 16 ? s16 : s32;
}

// The sampling rates are set before the encoder and decoder are initialised, and the bit rate and
// packet length after the encoder's initialisation. The caller owns the instance and releases it
// with EngineIsac_Free.
IsacMainInstance* Make(int khz, int32_t rate, int16_t frame_ms) {
  IsacMainInstance* inst = nullptr;
  EngineIsac_Create(&inst);
  EngineIsac_SetEncSampRate(inst, khz);
  EngineIsac_SetDecSampRate(inst, khz);
  EngineIsac_EncoderInit(inst, 1);
  EngineIsac_Control(inst, rate, frame_ms);
  EngineIsac_DecoderInit(inst);
  return inst;
}

void SetRealTimeFactor(benchmark::State& state, int frame_ms) {
  state.counters["realtime_factor"] =
      benchmark::Counter(frame_ms / 1000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// One packet per iteration: frame_ms / 10 calls of 10 ms.
void EncodePacket(IsacMainInstance* inst, const std::vector<int16_t>& speech, int khz, int frame_ms,
                  size_t* position, uint8_t* payload, int16_t* length) {
  // 10 ms of samples: 160 at 16 kHz, 320 at 32 kHz. A 30 ms packet takes three such calls.
  const size_t block = size_t(khz) * 10;
  for (int call = 0; call < frame_ms / 10; ++call) {
    // The position lives in the caller, so successive packets continue through the speech and
    // restart when less than one block is left.
    if (*position + block > speech.size()) *position = 0;
    const int16_t n = EngineIsac_Encode(inst, &speech[*position], payload);
    // Just a positive result is a packet length; other calls leave the previous value in place.
    if (n > 0) *length = n;
    *position += block;
  }
}

void BM_Encode(benchmark::State& state) {
  const int khz = int(state.range(0));
  const int frame_ms = int(state.range(1));
  const int32_t rate = int32_t(state.range(2));
  IsacMainInstance* inst = Make(khz, rate, int16_t(frame_ms));
  // The limit is in bytes. At 56000 bit/s a 30 ms packet aims at 1680 bits, or 210 bytes, so 120
  // forces the encoder to shrink it.
  if (state.range(3)) EngineIsac_SetMaxPayloadSize(inst, 120);
  const auto& speech = Speech(khz);
  uint8_t payload[kIsacMaxPayloadBytes];
  size_t position = 0;
  int16_t length = 0;
  for (auto _ : state) {
    EncodePacket(inst, speech, khz, frame_ms, &position, payload, &length);
    benchmark::DoNotOptimize(length);
  }
  SetRealTimeFactor(state, frame_ms);
  EngineIsac_Free(inst);
}

void BM_Decode(benchmark::State& state) {
  const int khz = int(state.range(0));
  const int frame_ms = int(state.range(1));
  const int32_t rate = int32_t(state.range(2));
  IsacMainInstance* inst = Make(khz, rate, int16_t(frame_ms));
  const auto& speech = Speech(khz);
  std::vector<std::vector<uint8_t>> packets;
  uint8_t payload[kIsacMaxPayloadBytes];
  size_t position = 0;
  for (int i = 0; i < 50; ++i) {
    // Reset for every packet, so that a round without output is skipped and does not store the
    // previous payload again.
    int16_t length = 0;
    EncodePacket(inst, speech, khz, frame_ms, &position, payload, &length);
    if (length > 0) packets.emplace_back(payload, payload + length);
  }
  int16_t out[kIsacMaxDecodedSamples];
  int16_t type = 0;
  size_t next = 0;
  for (auto _ : state) {
    // Cycles through the stored packets in order; the decoder state is not reset when the list
    // starts over.
    const auto& p = packets[next++ % packets.size()];
    benchmark::DoNotOptimize(EngineIsac_Decode(inst, p.data(), int16_t(p.size()), out, &type));
  }
  SetRealTimeFactor(state, frame_ms);
  EngineIsac_Free(inst);
}

// khz, frame ms, rate, squeezed payload limit
BENCHMARK(BM_Encode)
    ->Args({16, 30, 32000, 0})
    ->Args({16, 60, 20000, 0})
    ->Args({32, 30, 44000, 0})
    ->Args({32, 30, 56000, 0})
    ->Args({32, 30, 56000, 1});
// Three arguments are enough here, as the payload limit is read by the encode benchmark alone.
BENCHMARK(BM_Decode)->Args({16, 30, 32000})->Args({16, 60, 20000})->Args({32, 30, 44000})->Args({32, 30, 56000});

}  // namespace
