// Long-term (pitch) filter of the lower sub-band in its four modes: pre-filter, post-filter,
// pre-filter with look-ahead, and gain analysis (output plus its derivatives with respect to
// the four sub-frame gains, state untouched). Lag and gain glide in five 12-sample steps per
// sub-frame; lags beyond what the 190-value history serves are limited, never read outside it.
#include <cmath>
#include <cstring>

#include "engine/speech/isac/signal/pitch_filter.h"

namespace engine {
namespace {

// Subtracts from each input sample a delayed, interpolated and damped value of u, the sum of input
// and output, which makes the filter recursive. The wrappers lead into IsacPitchFilter, which
// copies the history into a Work on the stack and moves lag and gain one step at a time. SetLag
// must run before Segment, which relies on the integer lag, table row and derivative weights left
// in Work.
constexpr int kTaps = 9;
constexpr int kFractions = 8;
constexpr int kStepsPerSubframe = 5;
constexpr int kStepSamples = 12;
constexpr int kMaxSamples = kIsacPitchOutput;
constexpr int kWork = kIsacPitchBuffer + kMaxSamples;

// Row f centres the interpolation about 3.5 + f/8 taps after the oldest one, so row 0 falls midway
// between taps 3 and 4 and row 4 on tap 4.
constexpr double kInterpolation[kFractions][kTaps] = {
    {-0.02239172458614, 0.06653315052934, -0.16515880017569, 0.60701333734125, 0.64671399919202,
     -0.20249000396417, 0.09926548334755, -0.04765933793109, 0.01754159521746},
    {-0.01985640750434, 0.05816126837866, -0.13991265473714, 0.44560418147643, 0.79117042386876,
     -0.20266133815188, 0.09585268418555, -0.04533310458084, 0.01654127246314},
    {-0.01463300534216, 0.0422988847506, -0.09897034715253, 0.28284326017787, 0.90385267956632,
     -0.16976950138649, 0.07704272393639, -0.03584218578311, 0.01295781500709},
    {-0.00764851320885, 0.02184035544377, -0.04985561057281, 0.13083306574393, 0.97545011664662,
     -0.10177807997561, 0.04400901776474, -0.02010737175166, 0.00719783432422},
    {0, 0, -1e-14, 1e-14, 0.99999999999999, 1e-14, -1e-14, 0, 0},
    {0.00719783432422, -0.02010737175166, 0.04400901776474, -0.10177807997562, 0.97545011664663,
     0.13083306574393, -0.0498556105728, 0.02184035544377, -0.00764851320885},
    {0.0129578150071, -0.03584218578312, 0.0770427239364, -0.1697695013865, 0.90385267956634,
     0.28284326017785, -0.09897034715252, 0.04229888475059, -0.01463300534216},
    {0.01654127246315, -0.04533310458085, 0.09585268418557, -0.2026613381519, 0.79117042386878,
     0.4456041814764, -0.13991265473712, 0.05816126837865, -0.01985640750433}};

// Newest first.
constexpr double kDamping[5] = {-0.07, 0.25, 0.64, 0.25, -0.07};

// The interpolation taps reach u(n - Li + 8); Li >= 9 keeps them on computed samples and
// Li <= 190 inside the history. Lags of the analysis (20..140) never meet these limits.
constexpr double kMinLag = 7.0;
constexpr double kMaxLag = 187.0;

struct Work {
  double u[kWork];           // u(n) at index kIsacPitchBuffer + n
  double damping[5];
  double lag;
  double gain;
  int integer_lag;
  const double* filter;
  IsacPitchFilterMode mode;
  int subframe;
  int position;
  double dz[kIsacSubframes][5];  // mode 3: damping histories of the derivatives
  double weight[kIsacSubframes];
};

// The weights are symmetric and sum to 1, so steady values pass unscaled and the result lags by
// two samples. SetLag's delays leave room for those two.
double Damp(const double* e) {
  double sum = 0.0;
  for (int k = 0; k < 5; ++k) sum += kDamping[k] * e[k];
  return sum;
}

void SetLag(Work* w) {
  double lag = w->lag;
  if (!(lag >= kMinLag)) lag = kMinLag;  // also catches NaN
  if (lag > kMaxLag) lag = kMaxLag;
  int li = static_cast<int>(std::nearbyint(lag + 1.5 + 0.5));
  // Lag 50.25 gives li = 52 and 8 * 0.25 - 0.5 = 1.5, which rounds to row 2: a delay of 52 - 3.75
  // = 48.25, plus two from the damping.
  int fraction = static_cast<int>(std::nearbyint(kFractions * (li - (lag + 1.5)) - 0.5));
  if (fraction >= kFractions) {
    // A rounding tie (lag + 2 = m + 0.5, m odd): the same delay one integer lower, row 0.
    li -= 1;
    fraction = 0;
  }
  // The difference is 0 at the least, but rounding error could push the argument just under -0.5
  // and give row -1.
  if (fraction < 0) fraction = 0;
  w->integer_lag = li;
  w->filter = kInterpolation[fraction];
  if (w->mode == kIsacPitchGainAnalysis) {
    const int i = w->subframe;
    // weight[i] is the share of gains[i] in the current gain. It grows by 0.2 per step while the
    // previous sub-frame's share shrinks, so the first step of sub-frame 1 has 0.2 and 0.8. The
    // cap keeps a preset 1.0 in place.
    w->weight[i] = std::fmin(w->weight[i] + 0.2, 1.0);
    if (i > 0) w->weight[i - 1] -= 0.2;
  }
}

void Segment(Work* w, const double* input, double* output, double* derivatives, int count) {
  for (int c = 0; c < count; ++c) {
    const int n = w->position;
    for (int k = 4; k > 0; --k) w->damping[k] = w->damping[k - 1];
    const double* lagged = w->u + kIsacPitchBuffer + n - w->integer_lag;
    double s = 0.0;
    for (int k = 0; k < kTaps; ++k) s += w->filter[k] * lagged[k];
    w->damping[0] = w->gain * s;
    if (w->mode == kIsacPitchGainAnalysis) {
      for (int j = 0; j < kIsacSubframes; ++j) {
        for (int k = 4; k > 0; --k) w->dz[j][k] = w->dz[j][k - 1];
      }
      // Gains of later sub-frames have not acted yet, so their derivatives keep the zeros set by
      // the driver.
      for (int j = 0; j <= w->subframe; ++j) {
        double* d = derivatives + j * kMaxSamples;
        double sigma = 0.0;
        for (int k = 0; k < kTaps; ++k) {
          const int at = n - w->integer_lag + k;
          // Samples before the frame do not depend on this frame's gains and contribute nothing.
          if (at >= 0) sigma += w->filter[k] * d[at];
        }
        // Product rule on gain * s: the first term carries the effect through earlier outputs, the
        // second the direct effect of the gain.
        w->dz[j][0] = w->gain * sigma + w->weight[j] * s;
        d[n] = -Damp(w->dz[j]);
      }
    }
    const double out = input[n] - Damp(w->damping);
    output[n] = out;
    // input[n] is read again after output[n] is written, so the two arrays must not share storage.
    w->u[kIsacPitchBuffer + n] = input[n] + out;
    ++w->position;
  }
}

}  // namespace

void InitPitchFilter(IsacPitchFilterState* state) {
  std::memset(state, 0, sizeof(*state));
  // A non-zero start keeps the jump test in IsacPitchFilter meaningful: first lags from 33.5 to 75
  // glide from 50, others start at once.
  state->old_lag = 50.0;
  state->old_gain = 0.0;
}

void IsacPitchFilter(const double* input, IsacPitchFilterState* state, const double* lags,
                     double* gains, IsacPitchFilterMode mode, double* output, double* derivatives) {
  Work w;
  std::memset(&w, 0, sizeof(w));
  std::memcpy(w.u, state->buffer, sizeof(state->buffer));
  std::memcpy(w.damping, state->damping, sizeof(state->damping));
  w.mode = mode;
  if (mode == kIsacPitchGainAnalysis) {
    std::memset(derivatives, 0, sizeof(double) * kIsacSubframes * kMaxSamples);
  }
  if (mode == kIsacPitchPostFilter) {
    // Flipping the sign alone would undo the pre-filter, since both then build the same u; the
    // factor 1.3 goes beyond that. old_gain later stores the scaled value, so the next glide
    // starts on the same scale.
    for (int i = 0; i < kIsacSubframes; ++i) gains[i] *= -1.3;
  }
  double start_lag = state->old_lag;
  double start_gain = state->old_gain;
  // A large lag jump is not glided through. From 50 to 80 the first sub-frame stays at 80
  // throughout, while 50 to 60 steps through 52, 54, 56, 58 and 60.
  if (lags[0] > 1.5 * state->old_lag || lags[0] < 0.67 * state->old_lag) {
    start_lag = lags[0];
    start_gain = gains[0];
    // With no glide the whole first sub-frame runs at gains[0], so its share is full from the
    // first step.
    if (mode == kIsacPitchGainAnalysis) w.weight[0] = 1.0;
  }
  w.lag = start_lag;
  w.gain = start_gain;
  for (int i = 0; i < kIsacSubframes; ++i) {
    w.subframe = i;
    const double lag_step = (lags[i] - start_lag) / kStepsPerSubframe;
    const double gain_step = (gains[i] - start_gain) / kStepsPerSubframe;
    for (int step = 0; step < kStepsPerSubframe; ++step) {
      w.lag += lag_step;
      w.gain += gain_step;
      SetLag(&w);
      Segment(&w, input, output, derivatives, kStepSamples);
    }
    start_lag = lags[i];
    start_gain = gains[i];
  }
  if (mode != kIsacPitchGainAnalysis) {
    state->old_lag = lags[3];
    state->old_gain = gains[3];
    // Index 240 is sample 50, so samples 50 to 239 are kept. This must come before the look-ahead
    // below, or the next frame would start from a history 24 samples too far on.
    std::memcpy(state->buffer, w.u + kIsacBandSamples, sizeof(state->buffer));
    std::memcpy(state->damping, w.damping, sizeof(state->damping));
  }
  if (mode == kIsacPitchPreFilterLookahead || mode == kIsacPitchGainAnalysis) {
    w.subframe = kIsacSubframes - 1;
    // The look-ahead goes on from sample 240 with the last lag, gain and weights held, as SetLag
    // is not called again.
    Segment(&w, input, output, derivatives, kIsacLookahead);
  }
}

void IsacPitchPreFilter(const double* input, double* output, IsacPitchFilterState* state,
                        const double* lags, const double* gains) {
  // The driver takes writable gains because the post-filter scales them; the copy keeps the
  // caller's array const.
  double g[kIsacSubframes];
  std::memcpy(g, gains, sizeof(g));
  IsacPitchFilter(input, state, lags, g, kIsacPitchPreFilter, output, nullptr);
}

void IsacPitchPostFilter(const double* input, double* output, IsacPitchFilterState* state,
                         const double* lags, double* gains) {
  IsacPitchFilter(input, state, lags, gains, kIsacPitchPostFilter, output, nullptr);
}

void IsacPitchPreFilterLookahead(const double* input, double* output, IsacPitchFilterState* state,
                                 const double* lags, const double* gains) {
  double g[kIsacSubframes];
  std::memcpy(g, gains, sizeof(g));
  IsacPitchFilter(input, state, lags, g, kIsacPitchPreFilterLookahead, output, nullptr);
}

void IsacPitchGainAnalysisFilter(const double* input, double* output, double* derivatives,
                                 const IsacPitchFilterState* state, const double* lags,
                                 const double* gains) {
  double g[kIsacSubframes];
  std::memcpy(g, gains, sizeof(g));
  IsacPitchFilterState copy = *state;
  IsacPitchFilter(input, &copy, lags, g, kIsacPitchGainAnalysis, output, derivatives);
}

}  // namespace engine
