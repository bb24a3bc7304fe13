// One adapter serves the capture thread and the render thread at once, as the engine's two
// mixers use it: the far end's audio handed to the echo canceller must never come out of the
// capture path (it would go back onto the wire to the far end).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/audio_processing/audio_processing_adapter.h"

namespace engine {
namespace {

TEST(AudioProcessingAdapter, RenderAudioNeverLeaksIntoTheCaptureStream) {
  auto apm = AudioProcessingAdapter::Create();
  ASSERT_NE(apm, nullptr);
  // Every component off: the capture block passes through as it is (silence).
  const int rate = 16000, block = rate / 100, blocks = 3000;
  std::atomic<bool> done{false};
  std::thread render([&] {
    std::vector<int16_t> tone(block);
    for (int i = 0; i < block; ++i) tone[i] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 1000 * i / rate));
    while (!done.load()) apm->AnalyzeReverseStream(tone.data(), block, rate, 1);
  });
  int leaked_blocks = 0;
  for (int b = 0; b < blocks; ++b) {
    std::vector<int16_t> capture(block, 0);
    ASSERT_EQ(apm->ProcessStream(capture.data(), block, rate, 1, nullptr), 0);
    for (int16_t s : capture) {
      if (s != 0) {
        ++leaked_blocks;
        break;
      }
    }
  }
  done = true;
  render.join();
  EXPECT_EQ(leaked_blocks, 0);
  EXPECT_EQ(apm->sample_rate_hz(), rate);
}

}  // namespace
}  // namespace engine
