// Prints the statistics that tools/make_trained_tables.py builds the parameter coder's tables
// from: means and covariances of the lower-band log-area ratios and log gains, and of the
// 32 kHz upper band's LAR vectors and gains, as this codec's analysis produces them over the
// speech fixture (16 kHz; for the upper band the fixture upsampled to 32 kHz with a quiet
// 11 kHz tone, as the codec tests use it). Build the `isac_training_stats` target and run:
//   isac_training_stats <speech16k.raw> > tools/training_stats.txt
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/speech/isac/isac_internal.h"
#include "engine/speech/isac/isac_parameter_coding.h"

using namespace engine;

namespace {

using Rows = std::vector<std::vector<double>>;

// Runs the codec's own analysis over a speech recording and reduces the results to one printed
// line per statistic. main gathers rows of log-area ratios and log gains in frame order, because
// the analysis states carry history from one frame to the next. Mean then averages the rows by
// position, and the two covariance helpers use the pooled means to relate either the values inside
// a group or the groups of a row. The lower band is done first, then the same widened signal is
// analysed with fresh states for the 12 and 16 bandwidth settings.
std::vector<double> Mean(const Rows& rows) {
  // The first row sets the width, so the rows must share one length. No rows give an empty mean.
  std::vector<double> m(rows.empty() ? 0 : rows[0].size(), 0.0);
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size(); ++i) m[i] += r[i] / rows.size();
  return m;
}

void Print(const char* name, const std::vector<double>& v) {
  std::printf("%s", name);
  for (double x : v) std::printf(" %.6g", x);
  std::printf("\n");
}

// Covariance of the rows' dimensions (dimension = `dims` consecutive values; `groups` groups per
// row are pooled), after removing `mean` and multiplying dimension i by scale[i].
std::vector<double> Covariance(const Rows& rows, const std::vector<double>& mean, const std::vector<double>& scale,
                               int dims, int groups) {
  // The mean may be shorter than a row, since its index wraps. With 108-value rows and an 18-value
  // mean, group 2, dimension 3 is element 39 and uses mean[3]. The result is a dims x dims matrix
  // stored row by row.
  std::vector<double> c(dims * dims, 0.0);
  double n = 0;
  for (const auto& r : rows) {
    for (int g = 0; g < groups; ++g) {
      for (int i = 0; i < dims; ++i) {
        for (int j = 0; j < dims; ++j) {
          const double a = (r[g * dims + i] - mean[(g * dims + i) % mean.size()]) * scale[i];
          const double b = (r[g * dims + j] - mean[(g * dims + j) % mean.size()]) * scale[j];
          c[i * dims + j] += a * b;
        }
      }
      // A row counts once per group, so the divisor is rows times groups and there must be at
      // least one row.
      n += 1;
    }
  }
  for (double& x : c) x /= n;
  return c;
}

// Covariance across the `groups` of each row (pooled over the dims positions).
std::vector<double> GroupCovariance(const Rows& rows, const std::vector<double>& mean,
                                    const std::vector<double>& scale, int dims, int groups) {
  // Here the matrix is groups x groups: entry s * groups + t multiplies the same position p in
  // groups s and t. The scale therefore follows p, and the divisor is rows times dims.
  std::vector<double> c(groups * groups, 0.0);
  double n = 0;
  for (const auto& r : rows) {
    for (int p = 0; p < dims; ++p) {
      for (int s = 0; s < groups; ++s) {
        for (int t = 0; t < groups; ++t) {
          const double a = (r[s * dims + p] - mean[(s * dims + p) % mean.size()]) * scale[p];
          const double b = (r[t * dims + p] - mean[(t * dims + p) % mean.size()]) * scale[p];
          c[s * groups + t] += a * b;
        }
      }
      n += 1;
    }
  }
  for (double& x : c) x /= n;
  return c;
}

std::vector<int16_t> Load(const char* path) {
  std::vector<int16_t> s;
  FILE* f = std::fopen(path, "rb");
  // An unreadable file gives an empty vector, which main turns away by its length check.
  if (!f) return s;
  // Samples are assembled low byte first, whatever the host's byte order. An odd last byte is
  // dropped.
  uint8_t b[2];
  while (std::fread(b, 1, 2, f) == 2) s.push_back(static_cast<int16_t>(b[0] | (b[1] << 8)));
  std::fclose(f);
  return s;
}

// Interpolates between LAR vectors to get one polynomial per step. Two vectors give 6 steps, with
// t running from 0 to 1 so that both ends are hit. Otherwise four vectors give three segments of 4
// steps, each ending exactly on its right-hand vector: step 5 lies halfway (t = 2/4) between
// vectors 1 and 2.
void UpperBandSteps(const double* lars, int vectors, double* records) {
  const int steps = vectors == 2 ? 6 : 12;
  for (int b = 0; b < steps; ++b) {
    const double* from = vectors == 2 ? lars : lars + (b / 4) * 4;
    const double* to = from + 4;
    const double t = vectors == 2 ? b / 5.0 : (b % 4 + 1) / 4.0;
    double lar[4];
    for (int i = 0; i < 4; ++i) lar[i] = from[i] + t * (to[i] - from[i]);
    // Element 0 of each record is left as the caller set it. The polynomial starts at element 1.
    LarToPoly(lar, 4, records + b * kIsacUbRecord + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s speech16k.raw\n", argv[0]);
    return 2;
  }
  const auto speech = Load(argv[1]);
  // 4800 samples guarantee ten lower-band frames and nine upper-band ones, so the means and
  // covariances below have rows to work on.
  if (speech.size() < 4800) return 1;

  // Lower band: one row per frame, 6 x 18 LARs and 6 x 2 log gains.
  Rows lars;
  Rows gains;
  std::vector<double> gain_histogram(144, 0.0);
  std::vector<std::vector<double>> lag_histograms(12);  // class * 4 + coefficient
  {
    IsacFilterbankState filterbank;
    IsacPitchAnalysisState pitch;
    IsacLpcAnalysisState lpc;
    // The states are set up once, outside the loop, so that each frame continues from the one
    // before it.
    InitPreFilterbank(&filterbank);
    InitPitchAnalysis(&pitch);
    InitAnalysisState(&lpc);
    // Frames do not overlap, and a tail shorter than 480 samples is left out.
    for (size_t pos = 0; pos + 480 <= speech.size(); pos += 480) {
      float input[480];
      for (int i = 0; i < 480; ++i) input[i] = speech[pos + i];
      float lo[240], hi[240];
      double lo_la[240], hi_la[240], pitch_out[264], lags[4], g[4];
      IsacAnalysisFilterbank(input, lo, hi, lo_la, hi_la, &filterbank);
      IsacPitchAnalysis(lo_la, pitch_out, &pitch, lags, g);
      int16_t q12[4];
      // The gain is clamped to 0..1 before scaling, so 0.5 becomes 2048 and the largest result is
      // 4096, well inside 16 bits.
      for (int i = 0; i < 4; ++i) q12[i] = static_cast<int16_t>(std::fmin(std::fmax(g[i], 0.0), 1.0) * 4096);
      // The encoders are run for the indices they report. The bitstream is a throwaway, started
      // anew for each frame.
      IsacBitstream scratch;
      InitBitstream(&scratch);
      int index;
      EncodePitchGain(q12, &scratch, &index);
      gain_histogram[index] += 1;
      int lag_indices[4];
      double quantised_lags[4] = {lags[0], lags[1], lags[2], lags[3]};
      EncodePitchLag(quantised_lags, q12, &scratch, lag_indices);
      const double mean_gain = MeanPitchGain(q12);
      // Lags are counted separately for three ranges of mean gain, a boundary value going to the
      // higher class. A mean gain of 0.3 is class 1, so its coefficient 2 is counted in histogram
      // 6.
      const int lag_class = mean_gain < 0.2 ? 0 : (mean_gain < 0.4 ? 1 : 2);
      for (int k = 0; k < 4; ++k) {
        auto& h = lag_histograms[lag_class * 4 + k];
        // Each histogram grows to the highest index met, so the printed lines differ in length and
        // a class that never occurs prints only its name.
        if (h.size() <= static_cast<size_t>(lag_indices[k])) h.resize(lag_indices[k] + 1, 0.0);
        h[lag_indices[k]] += 1;
      }
      double lower[78], upper[42];
      IsacLpcAnalysisLb(pitch_out, hi_la, &lpc, TargetSnr(32000, 480), q12, lower, upper);
      std::vector<double> l(108), v(12);
      // Each subframe fills 18 LARs, 12 from the lower record and then 6 from the upper. For s = 2
      // the lower coefficients start at lower[27] and go to l[36..47], the upper ones start at
      // upper[15] and go to l[48..53].
      for (int s = 0; s < 6; ++s) {
        PolyToLar(lower + 13 * s + 1, 12, &l[18 * s]);
        PolyToLar(upper + 7 * s + 1, 6, &l[18 * s + 12]);
        // The floor keeps a zero gain from becoming minus infinity, which would spoil the mean and
        // covariance of the whole run.
        v[2 * s] = std::log(std::fmax(lower[13 * s], 1e-30));
        v[2 * s + 1] = std::log(std::fmax(upper[7 * s], 1e-30));
      }
      lars.push_back(l);
      gains.push_back(v);
    }
  }
  Print("pitch_gain_hist", gain_histogram);
  for (int h = 0; h < 12; ++h) Print(("pitch_lag_hist_" + std::to_string(h)).c_str(), lag_histograms[h]);
  // The float literals are widened to double, so the scales hold the float-rounded values. The
  // first 12 positions use one scale and the last 6 another, matching the row layout.
  std::vector<double> lar_scale(18, 2.1f);
  for (int p = 12; p < 18; ++p) lar_scale[p] = 0.45f;
  const auto lar_mean = Mean(lars);
  std::vector<double> lar_mean18(lar_mean.begin(), lar_mean.begin() + 18);
  // Averages the six subframe means into one per position. The covariance helpers then reuse these
  // 18 values for every subframe through their wrapping index.
  for (int p = 0; p < 18; ++p) {
    double m = 0;
    for (int s = 0; s < 6; ++s) m += lar_mean[18 * s + p] / 6;
    lar_mean18[p] = m;
  }
  Print("lar_mean", lar_mean18);
  // The same rows are reduced two ways: 18 x 18 values across the positions of a subframe, then 6
  // x 6 values across the subframes.
  Print("lar_cov", Covariance(lars, lar_mean18, lar_scale, 18, 6));
  Print("lar_time_cov", GroupCovariance(lars, lar_mean18, lar_scale, 18, 6));
  const auto gain_mean12 = Mean(gains);
  std::vector<double> gain_mean = {0, 0};
  // Even elements of a gain row come from the lower record and odd ones from the upper, so the
  // pooled mean has two entries.
  for (int s = 0; s < 6; ++s) {
    gain_mean[0] += gain_mean12[2 * s] / 6;
    gain_mean[1] += gain_mean12[2 * s + 1] / 6;
  }
  Print("gain_mean", gain_mean);
  Print("gain_pair_cov", Covariance(gains, gain_mean, {4, 4}, 2, 6));
  Print("gain_time_cov", GroupCovariance(gains, gain_mean, {4, 4}, 2, 6));

  // Upper band at 32 kHz.
  std::vector<int16_t> wide(speech.size() * 2);
  // Doubles the rate by linear interpolation: even samples are the originals, odd ones the
  // midpoint truncated toward zero, so 100 and 103 give 101. The last sample has no successor and
  // is repeated.
  for (size_t i = 0; i < speech.size(); ++i) {
    const int next = i + 1 < speech.size() ? speech[i + 1] : speech[i];
    wide[2 * i] = speech[i];
    wide[2 * i + 1] = static_cast<int16_t>((speech[i] + next) / 2);
  }
  for (size_t i = 0; i < wide.size(); ++i) {
    // 11 kHz lies in the upper half of the 0 to 16 kHz range, so the tone gives the upper band
    // something to analyse. The clamp below stops loud peaks from wrapping in the cast.
    const double v = wide[i] + 600.0 * std::sin(2 * 3.14159265358979 * 11000.0 * i / 32000.0);
    wide[i] = static_cast<int16_t>(std::fmin(std::fmax(v, -32768.0), 32767.0));
  }
  for (int bandwidth : {12, 16}) {
    IsacBandSplitState split{};
    IsacFilterbankState filterbank;
    IsacLpcAnalysisState lpc;
    InitPreFilterbank(&filterbank);
    InitAnalysisState(&lpc);
    std::vector<float> band;
    // The whole signal is split first, in order, with one running split state. Only the upper half
    // is kept, 160 samples per block of 320.
    for (size_t pos = 0; pos + 320 <= wide.size(); pos += 320) {
      float lo[160], up[160];
      IsacSplitBands(&wide[pos], 320, lo, up, &split);
      band.insert(band.end(), up, up + 160);
    }
    Rows vectors;
    Rows log_gains;
    double previous[4] = {0, 0, 0, 0};
    bool have_previous = false;
    // Windows advance by 480 but need 528 samples, because the 16 setting reads from 48 samples
    // past pos.
    for (size_t pos = 0; pos + 528 <= band.size(); pos += 480) {
      double sets[12], correlations[60], scales[2];
      double l[16];
      int count;
      if (bandwidth == 12) {
        float lo[240], hi[240];
        double lo_la[240], hi_la[240];
        IsacAnalysisFilterbank(&band[pos], lo, hi, lo_la, hi_la, &filterbank);
        IsacLpcAnalysisUb(lo_la, &lpc, sets, correlations, scales, 12);
        for (int v = 0; v < 2; ++v) PolyToLar(sets + 4 * v, 4, l + 4 * v);
        count = 2;
      } else {
        double analysed[480];
        for (int i = 0; i < 480; ++i) analysed[i] = band[pos + 48 + i];
        IsacLpcAnalysisUb(analysed, &lpc, sets, correlations, scales, 16);
        // The three new vectors go to slots 1 to 3, leaving slot 0 for the vector that ended the
        // previous frame.
        for (int v = 0; v < 3; ++v) PolyToLar(sets + 4 * v, 4, l + 4 * (v + 1));
        // The first frame has no predecessor and repeats its own first vector. Slot 0 must be
        // filled before previous is overwritten with this frame's last vector.
        std::memcpy(l, have_previous ? previous : l + 4, sizeof(previous));
        std::memcpy(previous, l + 12, sizeof(previous));
        have_previous = true;
        count = 4;
      }
      vectors.emplace_back(l, l + 4 * count);
      double records[12 * kIsacUbRecord] = {};
      UpperBandSteps(l, count, records);
      double g[12];
      const int steps = count == 2 ? 6 : 12;
      IsacLpcGainsUb(TargetSnr(32000, 480), records, steps, g, correlations, scales);
      // Twelve steps yield two rows of six log gains, six steps yield one.
      for (int set = 0; set < steps / 6; ++set) {
        std::vector<double> row(6);
        for (int i = 0; i < 6; ++i) row[i] = std::log(std::fmax(g[6 * set + i], 1e-30)) + 3.3822;
        log_gains.push_back(row);
      }
    }
    const int count = bandwidth == 12 ? 2 : 4;
    const auto m = Mean(vectors);
    std::vector<double> mean4(4, 0.0);
    for (int v = 0; v < count; ++v)
      for (int i = 0; i < 4; ++i) mean4[i] += m[4 * v + i] / count;
    const std::string prefix = bandwidth == 12 ? "ub12" : "ub16";
    Print((prefix + "_mean").c_str(), mean4);
    Print((prefix + "_cov").c_str(), Covariance(vectors, mean4, {1, 1, 1, 1}, 4, count));
    Print((prefix + "_inter_cov").c_str(), GroupCovariance(vectors, mean4, {1, 1, 1, 1}, 4, count));
    if (bandwidth == 16) {
      const auto gm = Mean(log_gains);
      Print("ubgain_mean", gm);
      // With a single group per row this relates the six steps of a set to one another.
      Print("ubgain_cov", Covariance(log_gains, gm, std::vector<double>(6, 1.0), 6, 1));
    }
  }
  return 0;
}
