// The opus decoder's 48-to-32 kHz step against sox on the same tones: the gain across the
// band the jitter buffer keeps, and what is left of tones above 16 kHz that would fold back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/coding/opus_glue.h"
#include "tests/support/sox_resample.h"

namespace engine {
namespace {

using vyr::test::Amplitude;
using vyr::test::Tones;

// Through the step in 20 ms packets, as decoded opus arrives.
std::vector<int16_t> Ours(const std::vector<int16_t>& in) {
  int16_t history[7] = {};
  std::vector<int16_t> out;
  for (size_t at = 0; at + 960 <= in.size(); at += 960) {
    int16_t block[640];
    const int n = Resample48To32(in.data() + at, 960, history, block);
    EXPECT_EQ(n, 640);
    out.insert(out.end(), block, block + n);
  }
  return out;
}

double Db(double ratio) { return 20 * std::log10(ratio); }

TEST(OpusResampleReference, PassBandGainFollowsSox) {
  ScratchDir dir("opus-resample");
  // The kernel's cut-off sits near 14.5 kHz; its gentle slope starts to bend the top octave.
  struct Tone {
    double hz, max_db;
  } tones[] = {{300, 0.3}, {1000, 0.3}, {3000, 0.3}, {6000, 0.5}, {9000, 1.0}, {11000, 2.5}};
  for (const Tone& t : tones) {
    const auto in = Tones({t.hz}, 48000, 0.6, 16000);
    const auto ref = vyr::test::SoxResample(dir, in, 48000, 32000, 0);
    ASSERT_FALSE(ref.empty());
    const double gain = Db(Amplitude(Ours(in), 32000, t.hz) / Amplitude(ref, 32000, t.hz));
    EXPECT_LT(std::abs(gain), t.max_db) << t.hz << " Hz";
  }
}

TEST(OpusResampleReference, TonesAboveTheOutputBandStayLow) {
  ScratchDir dir("opus-resample");
  // Eight taps give a short slope: the nearer a tone is to 16 kHz, the more of it folds back.
  struct Tone {
    double hz, max_db;
  } tones[] = {{19000, -14}, {21000, -24}, {23000, -45}};
  for (const Tone& t : tones) {
    const double hz = t.hz;
    const auto in = Tones({hz}, 48000, 0.6, 16000);
    const auto ours = Ours(in), ref = vyr::test::SoxResample(dir, in, 48000, 32000, 0);
    const double alias = 32000 - hz;  // where the tone folds to at 32 kHz
    const double ours_db = Db(Amplitude(ours, 32000, alias) / 16000), ref_db = Db(Amplitude(ref, 32000, alias) / 16000);
    EXPECT_LT(ref_db, -60.0) << "sox keeps " << hz << " Hz";
    EXPECT_LT(ours_db, t.max_db) << hz << " Hz";
  }
}

}  // namespace
}  // namespace engine
