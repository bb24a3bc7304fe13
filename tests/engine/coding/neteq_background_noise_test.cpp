/*
 * Checks how the background noise model learns from decoded audio and how noise is generated from
 * it. Most tests synthesise a signal, pass one update a pointer to its end, and compare the
 * model's fields with the signal's measured energy. Adoption depends on both level and
 * predictability, so the signals vary one or the other. The generator then filters an excitation
 * through the model, which must yield zeros until a model has been adopted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/coding/neteq_background_noise.h"
#include "engine/dsp/dsp.h"

namespace engine {
namespace {

std::vector<int16_t> Uniform(int n, int amp, uint32_t seed) {
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    // With amp 300 the remainder runs 0..600, giving -300..300 and a mean energy near 300 * 301 /
    // 3 = 30,100.
    s[i] = static_cast<int16_t>(static_cast<int>((seed >> 16) % (2 * amp + 1)) - amp);
  }
  return s;
}

double MeanEnergy(const int16_t* x, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return e / n;
}

TEST(BackgroundNoise, SilenceLeavesTheModelAndGivesZeros) {
  BackgroundNoise b;
  std::vector<int16_t> zeros(256, 0);
  // The pointer is one past the newest sample: the history is read backwards from it.
  UpdateBackgroundNoise(&b, zeros.data() + 256, false, false);
  EXPECT_FALSE(b.initialised);
  EXPECT_EQ(b.coef[0], 4096);
  EXPECT_EQ(b.minimum, 500000);
  // Filled with ones so that the zeros expected below must have been written by the call.
  std::vector<int16_t> exc(100, 8192), out(100, 1);
  GenerateBackgroundNoise(&b, exc.data(), out.data(), 100);
  EXPECT_EQ(out, std::vector<int16_t>(100, 0));
}

TEST(BackgroundNoise, NoiseIsModelledAtItsLevel) {
  for (int amp : {300, 1000}) {  // below the start minimum of 500,000 per sample
    BackgroundNoise b;
    const auto x = Uniform(256, amp, 11 + amp);
    UpdateBackgroundNoise(&b, x.data() + 256, false, false);
    ASSERT_TRUE(b.initialised) << amp;
    const double e = MeanEnergy(x.data(), 256);
    EXPECT_NEAR(b.energy, e, 0.02 * e) << amp;
    EXPECT_EQ(b.minimum, b.energy);
    // Generated noise has about the modelled level.
    std::vector<int16_t> exc(4000), out(4000);
    uint32_t seed = 5;
    for (auto& v : exc) v = RandN(&seed);
    GenerateBackgroundNoise(&b, exc.data(), out.data(), 4000);
    EXPECT_NEAR(std::sqrt(MeanEnergy(out.data(), 4000)), std::sqrt(e), 0.3 * std::sqrt(e)) << amp;
  }
}

TEST(BackgroundNoise, PredictableSignalIsNotAdopted) {
  BackgroundNoise b;
  std::vector<int16_t> tone(256);
  // Amplitude 500 means an energy near 125,000, under the start minimum, so level alone would not
  // rule the tone out.
  for (int i = 0; i < 256; ++i) tone[i] = static_cast<int16_t>(500 * std::sin(2 * M_PI * 440 * i / 8000.0));
  UpdateBackgroundNoise(&b, tone.data() + 256, false, false);
  EXPECT_FALSE(b.initialised);
  EXPECT_LT(b.minimum, 500000);  // the minimum still follows the level
}

// Coloured noise x[i] = a x[i-1] + w[i] has a prediction gain of 1 / (1 - a^2): a model is
// only taken from noise whose gain stays at or below 3.2.
TEST(BackgroundNoise, AdoptedOnlyUpToAPredictionGainOfThreePointTwo) {
  struct Case {
    double a;
    bool adopted;
  } cases[] = {{0.0, true}, {0.6, true}, {0.8, true}, {0.9, false}, {0.97, false}};
  // By that formula 0.8 gives 2.78 and 0.9 gives 5.26, either side of the limit.
  for (const Case& c : cases) {
    const auto w = Uniform(512, 300, 21);
    std::vector<int16_t> x(512);
    double y = 0;
    for (int i = 0; i < 512; ++i) {
      // The recursion runs on the unrounded value, so rounding is not fed back.
      y = c.a * y + w[i];
      x[i] = static_cast<int16_t>(std::lround(y));
    }
    BackgroundNoise b;
    UpdateBackgroundNoise(&b, x.data() + 512, false, false);
    EXPECT_EQ(b.initialised, c.adopted) << "a = " << c.a;
  }
}

TEST(BackgroundNoise, MinimumCreepsUpAndFollowsTheMaximum) {
  BackgroundNoise b;
  const auto quiet = Uniform(256, 500, 3);
  UpdateBackgroundNoise(&b, quiet.data() + 256, false, false);
  ASSERT_TRUE(b.initialised);
  const int32_t m0 = b.minimum;
  const auto loud = Uniform(256, 8000, 4);
  UpdateBackgroundNoise(&b, loud.data() + 256, false, false);
  // The rise is 229/65536, about 0.35 % per update, with the fraction kept in carry: a minimum of
  // 80,000 gains 279 and carries 35,456.
  EXPECT_EQ(b.minimum, m0 + ((int64_t{m0} * 229) >> 16));
  EXPECT_EQ(b.carry, (int64_t{m0} * 229) & 0xFFFF);
  EXPECT_NEAR(b.maximum, MeanEnergy(loud.data(), 256), 0.02 * MeanEnergy(loud.data(), 256));
  EXPECT_EQ(b.energy, m0);  // the model stays
  // A detector that reports speech stops the estimate.
  BackgroundNoise v;
  // The same quiet signal was adopted above, so only the flags can make the difference.
  UpdateBackgroundNoise(&v, quiet.data() + 256, true, true);
  EXPECT_FALSE(v.initialised);
  EXPECT_EQ(v.minimum, 500000);
}

}  // namespace
}  // namespace engine
