// The complex FFT against a direct DFT, its refusals, and the time-to-spectrum transforms:
// zero in, zero out; the decoder transform returns 128 x the encoder's input.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <thread>
#include <vector>

#include "engine/speech/isac/signal/transform.h"
#include "signal_test_support.h"

namespace engine {
namespace {

using isac_test::Noise;

// Checks the transform functions against values worked out independently: Dft evaluates the
// defining sum directly in O(n^2) and serves as the reference for the one-dimensional FFT tests,
// while the two-dimensional test sums its own. IsacFft overwrites its input arrays, so each
// reference is computed before the call. The band transforms are then judged by round trip, by
// norm and at full scale, and each test passes its own IsacFftState as working storage.
std::vector<std::complex<double>> Dft(const std::vector<double>& re, const std::vector<double>& im, int sign) {
  const size_t n = re.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> acc = 0.0;
    for (size_t t = 0; t < n; ++t) {
      // Reducing k * t modulo n drops whole turns, which keeps the angle below 2 pi and the
      // reference accurate: for n = 480 and k = t = 479 the product 229441 becomes 1.
      const double angle = sign * 2.0 * M_PI * static_cast<double>((k * t) % n) / static_cast<double>(n);
      acc += std::complex<double>(re[t], im[t]) * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    out[k] = acc;
  }
  return out;
}

TEST(IsacFft, MatchesTheDirectTransformForMixedRadixLengths) {
  // One state serves every length and both signs, so whatever a longer or shorter transform leaves
  // in it must not affect the next.
  auto state = std::make_unique<IsacFftState>();
  for (const int n : {2, 3, 4, 5, 7, 12, 16, 60, 77, 143, 240, 256, 480}) {
    for (const int sign : {-1, 1}) {
      // The seed is 3n + 4 or 3n + 6, different for every length and sign.
      Noise noise(static_cast<uint32_t>(n * 3 + sign + 5));
      std::vector<double> re(n), im(n);
      for (int i = 0; i < n; ++i) {
        re[i] = noise.Next();
        im[i] = noise.Next();
      }
      const auto expected = Dft(re, im, sign);
      const int dims[1] = {n};
      ASSERT_EQ(IsacFft(1, dims, re.data(), im.data(), sign, 1, state.get()), 0) << n;
      for (int k = 0; k < n; ++k) {
        // The tolerance grows with the length because each output sums n terms; at n = 480 it is
        // 4.8e-7.
        ASSERT_NEAR(re[k], expected[k].real(), 1e-9 * n) << n << " " << k;
        ASSERT_NEAR(im[k], expected[k].imag(), 1e-9 * n) << n << " " << k;
      }
    }
  }
}

TEST(IsacFft, ScalingDividesAndStrideSkipsInterleavedValues) {
  auto state = std::make_unique<IsacFftState>();
  const int n = 240;
  Noise noise(11);
  std::vector<double> re(2 * n), im(2 * n), plain_re(n), plain_im(n);
  for (int i = 0; i < n; ++i) {
    plain_re[i] = re[2 * i] = noise.Next();
    plain_im[i] = im[2 * i] = noise.Next();
    re[2 * i + 1] = 99.0;  // not part of the strided sequence
    im[2 * i + 1] = -99.0;
  }
  const auto expected = Dft(plain_re, plain_im, 1);
  const int dims[1] = {n};
  // The magnitude of the sign argument is the stride and its sign the direction of the exponent,
  // so 2 takes every second value with a positive exponent. The scale argument n divides the
  // result by 240.
  ASSERT_EQ(IsacFft(1, dims, re.data(), im.data(), 2, n, state.get()), 0);
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(re[2 * k], expected[k].real() / n, 1e-12);
    EXPECT_NEAR(im[2 * k], expected[k].imag() / n, 1e-12);
    EXPECT_EQ(re[2 * k + 1], 99.0);
    EXPECT_EQ(im[2 * k + 1], -99.0);
  }
}

TEST(IsacFft, TwoDimensionsTransformRowsAndColumns) {
  auto state = std::make_unique<IsacFftState>();
  const int n1 = 4, n2 = 6;  // first dimension varies fastest
  Noise noise(3);
  std::vector<double> re(n1 * n2), im(n1 * n2);
  for (auto& v : re) v = noise.Next();
  for (auto& v : im) v = noise.Next();
  std::vector<std::complex<double>> expected(n1 * n2);
  for (int k1 = 0; k1 < n1; ++k1) {
    for (int k2 = 0; k2 < n2; ++k2) {
      std::complex<double> acc = 0.0;
      for (int t1 = 0; t1 < n1; ++t1) {
        for (int t2 = 0; t2 < n2; ++t2) {
          // The exponent separates into one term per dimension, and element (t1, t2) sits at t1 +
          // 4 * t2, so (1, 2) is index 9.
          const double angle = -2.0 * M_PI * (static_cast<double>(k1 * t1) / n1 + static_cast<double>(k2 * t2) / n2);
          acc += std::complex<double>(re[t1 + n1 * t2], im[t1 + n1 * t2]) * std::polar(1.0, angle);
        }
      }
      expected[k1 + n1 * k2] = acc;
    }
  }
  // With a count of 0 the dimensions are read up to the terminating zero, here 4 and 6. The scale
  // of 0 in the call leaves the sums undivided, like the reference.
  const int dims[3] = {n1, n2, 0};
  ASSERT_EQ(IsacFft(0, dims, re.data(), im.data(), -1, 0, state.get()), 0);
  for (int i = 0; i < n1 * n2; ++i) {
    EXPECT_NEAR(re[i], expected[i].real(), 1e-10);
    EXPECT_NEAR(im[i], expected[i].imag(), 1e-10);
  }
}

TEST(IsacFft, RefusesBadDimensionsAndLeavesLengthOneAlone) {
  auto state = std::make_unique<IsacFftState>();
  double re[4] = {1, 2, 3, 4}, im[4] = {5, 6, 7, 8};
  struct Case {
    int count;
    std::vector<int> dims;
    int result;
  };
  // In order: an empty zero-terminated list, a negative length, a zero among counted dimensions,
  // one past the maximum, and the valid length 1. The arrays hold only four values, so an
  // oversized length has to be refused before any element is touched.
  const Case cases[] = {
      {0, {0}, -1}, {1, {-3}, -1}, {2, {4, 0}, -1}, {1, {kIsacFftMaxLength + 1}, -1}, {1, {1}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsacFft(c.count, c.dims.data(), re, im, -1, 1, state.get()), c.result) << c.dims[0];
  }
  // A sign of 0 gives neither direction nor stride. The temporary vector lives until the end of
  // the full expression, so its pointer stays valid during the call.
  EXPECT_EQ(IsacFft(1, std::vector<int>{4}.data(), re, im, 0, 1, state.get()), -1);
  EXPECT_EQ(re[0], 1.0);
  EXPECT_EQ(im[0], 5.0);
}

TEST(IsacTransform, TablesHoldTheAccumulatedAngles) {
  IsacInitTransformTables();
  const IsacTransformTables& t = IsacGetTransformTables();
  EXPECT_EQ(t.cos1[0], 1.0);
  EXPECT_EQ(t.sin1[0], 0.0);
  // Entry k of the first table is at angle k pi / 240, so entry 120 is at pi / 2.
  EXPECT_NEAR(t.cos1[120], 0.0, 1e-12);
  EXPECT_NEAR(t.sin1[1], std::sin(3.14159265358979 / 240), 1e-15);
  EXPECT_NEAR(t.cos2[0], std::cos(239 * 3.14159265358979 / 480), 1e-15);
  // The second table starts at 239 pi / 480 and advances by 239 pi / 240 per entry. Rounding
  // builds up over 119 additions, hence the looser tolerance.
  EXPECT_NEAR(t.sin2[119], std::sin(239 * 3.14159265358979 / 480 + 119 * 239 * 3.14159265358979 / 240), 1e-9);
}

TEST(IsacTransform, TablesAreFilledOnceUnderConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<double> seen(8);
  for (int i = 0; i < 8; ++i) {
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed;
    // i is captured by value because the loop goes on changing it.
    threads.emplace_back([&seen, i] { seen[i] = IsacGetTransformTables().sin1[17]; });
  }
  for (auto& t : threads) t.join();
  for (double v : seen) EXPECT_EQ(v, seen[0]);
}

TEST(IsacTransform, ZeroBandsGiveZeroSpectrum) {
  auto state = std::make_unique<IsacFftState>();
  double lower[240] = {}, upper[240] = {};
  int16_t a[240], b[240];
  IsacTimeToSpectrum(lower, upper, a, b, state.get());
  for (int i = 0; i < 240; ++i) {
    ASSERT_EQ(a[i], 0);
    ASSERT_EQ(b[i], 0);
  }
}

TEST(IsacTransform, SpectrumToTimeReturns128TimesTheBands) {
  auto state = std::make_unique<IsacFftState>();
  Noise noise(21);
  double lower[240], upper[240];
  for (int i = 0; i < 240; ++i) {
    lower[i] = 60.0 * noise.Next();  // keeps every spectral value inside 16 bits
    upper[i] = 40.0 * noise.Next();
  }
  int16_t a[240], b[240];
  IsacTimeToSpectrum(lower, upper, a, b, state.get());
  double da[240], db[240], lo[240], hi[240];
  for (int i = 0; i < 240; ++i) {
    // The quantised spectrum is widened to double, the type the inverse takes; the rounding to
    // integers has already happened.
    da[i] = a[i];
    db[i] = b[i];
  }
  IsacSpectrumToTime(da, db, lo, hi, state.get());
  // The only error is the rounding of 480 values by at most 0.5 each; the inverse scales
  // norms by sqrt(2), so the error norm stays below sqrt(2) * 0.5 * sqrt(480).
  double error = 0.0, signal = 0.0;
  for (int i = 0; i < 240; ++i) {
    error += std::pow(lo[i] - 128.0 * lower[i], 2) + std::pow(hi[i] - 128.0 * upper[i], 2);
    signal += std::pow(128.0 * lower[i], 2) + std::pow(128.0 * upper[i], 2);
  }
  // The bound derived above is about 15.5; the limit of sqrt(480), about 21.9, leaves a margin of
  // sqrt(2).
  EXPECT_LT(std::sqrt(error), std::sqrt(480.0));
  // The error energy must lie more than 60 dB below the signal, which also fails if both are zero.
  EXPECT_GT(signal, 1e6 * error);
}

TEST(IsacTransform, SpectrumNormIs64Sqrt2TimesTheBandNorm) {
  // Forward: 0.5/sqrt(240) x an unnormalised 240-point DFT (norm x sqrt(240)), the pairing of
  // bins i and 239 - i (x sqrt(2)), x 128; the inverse brings the remaining sqrt(2) to 128.
  auto state = std::make_unique<IsacFftState>();
  Noise noise(5);
  double lower[240], upper[240];
  double in_norm = 0.0;
  for (int i = 0; i < 240; ++i) {
    lower[i] = 50.0 * noise.Next();
    upper[i] = 50.0 * noise.Next();
    in_norm += lower[i] * lower[i] + upper[i] * upper[i];
  }
  int16_t a[240], b[240];
  IsacTimeToSpectrum(lower, upper, a, b, state.get());
  double out_norm = 0.0;
  // The casts keep the products and their sum in double instead of int.
  for (int i = 0; i < 240; ++i) out_norm += static_cast<double>(a[i]) * a[i] + static_cast<double>(b[i]) * b[i];
  EXPECT_NEAR(std::sqrt(out_norm / in_norm), 64.0 * std::sqrt(2.0), 0.01);
}

TEST(IsacTransform, FullScaleBandsKeepTheLow16BitsWithoutOverflow) {
  auto state = std::make_unique<IsacFftState>();
  double lower[240], upper[240];
  // By the norm ratio of about 90.5, bands at this level give spectral values near 3 million rms,
  // against a 16-bit limit of 32767.
  for (int i = 0; i < 240; ++i) lower[i] = upper[i] = (i % 2 ? 32767.0 : -32768.0);
  int16_t a[240], b[240];
  IsacTimeToSpectrum(lower, upper, a, b, state.get());  // values far beyond 16 bits wrap
  double da[240], db[240], lo[240], hi[240];
  for (int i = 0; i < 240; ++i) da[i] = a[i], db[i] = b[i];
  IsacSpectrumToTime(da, db, lo, hi, state.get());
  // Wrapped values no longer represent the bands, so only finiteness is checked, not the round
  // trip.
  EXPECT_TRUE(isac_test::AllFinite(lo, 240));
  EXPECT_TRUE(isac_test::AllFinite(hi, 240));
}

}  // namespace
}  // namespace engine
