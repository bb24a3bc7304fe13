// Cost of one voice-activity decision on a 20 ms block at 8 kHz: the audio-processing
// library's detector, which the send side and the jitter buffer now call per packet, against
// the energy detector in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/audio_processing/voice_detection.h"
#include "engine/dsp_audio/vad.h"

using namespace engine;

namespace {

std::vector<int16_t> Block() {
  std::vector<int16_t> s(160);
  for (int i = 0; i < 160; ++i) s[i] = static_cast<int16_t>(6000 * std::sin(0.11 * i) + 1500 * std::sin(0.73 * i));
  return s;
}

void BM_LibraryVoiceDetection20ms(benchmark::State& state) {
  auto vad = VoiceDetection::Create();
  if (!vad) {
    state.SkipWithError("no detector");
    return;
  }
  const std::vector<int16_t> block = Block();
  for (auto _ : state) benchmark::DoNotOptimize(vad->Process(8000, block.data(), 160));
}
BENCHMARK(BM_LibraryVoiceDetection20ms);

void BM_EnergyVoiceDetection20ms(benchmark::State& state) {
  VoiceActivityDetector vad;
  vad.Init(0);
  const std::vector<int16_t> block = Block();
  for (auto _ : state) benchmark::DoNotOptimize(vad.Process(8000, block.data(), 160));
}
BENCHMARK(BM_EnergyVoiceDetection20ms);

}  // namespace
