// Block sizes shared by the signal blocks of the wideband speech codec (16 kHz core: two
// 4 kHz sub-bands sampled at 8 kHz, one 30 ms frame = 480 input / 240 sub-band samples).
#pragma once

namespace engine {

constexpr int kIsacBlockSamples = 480;    // 30 ms at 16 kHz, analysis filterbank input
constexpr int kIsacBandSamples = 240;     // 30 ms of one sub-band at 8 kHz
constexpr int kIsacLookahead = 24;        // sub-band look-ahead samples (3 ms)
constexpr int kIsacPitchOutput = 264;     // pitch analysis output: 24 old + 240 new
constexpr int kIsacSubframes = 4;         // pitch sub-frames of 60 samples
constexpr int kIsacSubframeSamples = 60;
constexpr int kIsacLpcSteps = 6;          // LPC sub-blocks of 40 samples per frame
constexpr int kIsacLpcStepSamples = 40;
constexpr int kIsacLpcOrderLower = 12;    // lower sub-band model order
constexpr int kIsacLpcOrderUpper = 6;     // upper sub-band model order
constexpr int kIsacLpcOrderSuperWide = 4; // 32 kHz upper band model order
constexpr int kIsacMaxLatticeOrder = 12;

}  // namespace engine
