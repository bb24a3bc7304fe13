// Cost of one iLBC frame: encode and decode in 20 ms and 30 ms mode, over the speech
// fixture, plus a concealed frame. Real-time factor = frame duration / time per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/speech/ilbc/ilbc.h"

namespace {

using namespace engine;

// Times iLBC calls on a speech buffer that is read once and shared by the encode and decode
// benchmarks. Encoding steps through the buffer block by block, while decoding first codes the
// buffer into a list of frames and then replays that list. Each benchmark creates its codec
// instance, initialises it with the mode in milliseconds and frees it after the loop; the state
// inside runs on across iterations.
const std::vector<int16_t>& Speech() {
  static const std::vector<int16_t> samples = [] {
    std::ifstream file(std::string(VYR_SOURCE_DIR) + "/tests/engine/speech/ilbc/data/speech_8k.raw",
                       std::ios::binary);
    std::vector<int16_t> s;
    // Samples are put together low byte first, whatever the byte order of the machine: 0x34, 0x12
    // gives 0x1234. An odd last byte is dropped.
    uint8_t b[2];
    while (file.read(reinterpret_cast<char*>(b), 2)) s.push_back(int16_t(uint16_t(b[0]) | (uint16_t(b[1]) << 8)));
    // Silence in place of a missing file; 76800 samples divide evenly into 480 blocks of 160 or
    // 320 blocks of 240.
    if (s.empty()) s.assign(76800, 0);
    return s;
  }();
  return samples;
}

// Seconds of audio handled per second of CPU time.
void SetRealTimeFactor(benchmark::State& state, int16_t mode) {
  // For example, 1000 frames of 30 ms are 30 s of audio; handled in 0.5 s of CPU time they give a
  // factor of 60.
  state.counters["realtime_factor"] =
      benchmark::Counter(double(mode) / 1000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Encode(benchmark::State& state) {
  const int16_t mode = int16_t(state.range(0));
  const size_t block = mode == 20 ? 160 : 240;
  const auto& speech = Speech();
  IlbcEncoderInstance* encoder = nullptr;
  IlbcEncoderCreate(&encoder);
  IlbcEncoderInit(encoder, mode);
  // 25 words are 50 bytes, the size of a 30 ms frame; the 38 bytes of a 20 ms frame fit too.
  int16_t out[25];
  size_t position = 0;
  for (auto _ : state) {
    // Checked before the read, so a tail shorter than one block is never passed to the encoder.
    if (position + block > speech.size()) position = 0;
    benchmark::DoNotOptimize(IlbcEncode(encoder, &speech[position], int16_t(block), out));
    position += block;
  }
  SetRealTimeFactor(state, mode);
  EngineCodec_Free(encoder);
}

void BM_Decode(benchmark::State& state) {
  const int16_t mode = int16_t(state.range(0));
  const size_t block = mode == 20 ? 160 : 240;
  const int bytes = mode == 20 ? 38 : 50;
  const auto& speech = Speech();
  IlbcEncoderInstance* encoder = nullptr;
  IlbcEncoderCreate(&encoder);
  IlbcEncoderInit(encoder, mode);
  std::vector<std::vector<int16_t>> frames;
  for (size_t p = 0; p + block <= speech.size(); p += block) {
    std::vector<int16_t> f(25);
    // Each frame gets a buffer of 25 words in both modes; the decoder is told the real length in
    // bytes.
    IlbcEncode(encoder, &speech[p], int16_t(block), f.data());
    frames.push_back(f);
  }
  EngineCodec_Free(encoder);
  IlbcDecoderInstance* decoder = nullptr;
  IlbcDecoderCreate(&decoder);
  IlbcDecoderInit(decoder, mode);
  int16_t out[240], type;
  size_t index = 0;
  for (auto _ : state) {
    if (index == frames.size()) index = 0;
    benchmark::DoNotOptimize(IlbcDecode(decoder, frames[index++].data(), int16_t(bytes), out, &type));
  }
  SetRealTimeFactor(state, mode);
  EngineCodec_Free(decoder);
}

// No frame is ever decoded here, so every iteration conceals a loss that follows the initial state
// or another concealed frame.
void BM_Conceal(benchmark::State& state) {
  const int16_t mode = int16_t(state.range(0));
  IlbcDecoderInstance* decoder = nullptr;
  IlbcDecoderCreate(&decoder);
  IlbcDecoderInit(decoder, mode);
  int16_t out[240];
  for (auto _ : state) benchmark::DoNotOptimize(IlbcDecodePlc(decoder, out));
  SetRealTimeFactor(state, mode);
  EngineCodec_Free(decoder);
}

BENCHMARK(BM_Encode)->Arg(20)->Arg(30);
BENCHMARK(BM_Decode)->Arg(20)->Arg(30);
BENCHMARK(BM_Conceal)->Arg(20)->Arg(30);

}  // namespace
