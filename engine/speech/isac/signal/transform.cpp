// Time-to-spectrum transforms of the 16 kHz core and the complex FFT under them. The FFT is a
// mixed-radix decimation-in-time transform (Stockham order, radix 4, 2, 3, 5 and general odd
// kernels) on the instance's work arrays: no allocation, no shared writable state. The shared
// twiddle tables of the transforms are filled once under std::call_once.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "engine/speech/isac/signal/transform.h"

namespace engine {
namespace {

constexpr int kN = kIsacBandSamples;
constexpr double kPi = 3.14159265358979;  // the tables' own value of pi

IsacTransformTables g_tables;
std::once_flag g_tables_once;

void FillTables() {
  double angle = 0.0;
  for (int k = 0; k < 240; ++k) {
    g_tables.cos1[k] = std::cos(angle);
    g_tables.sin1[k] = std::sin(angle);
    angle += kPi / 240.0;
  }
  angle = 239.0 * kPi / 480.0;
  for (int k = 0; k < 120; ++k) {
    g_tables.cos2[k] = std::cos(angle);
    g_tables.sin2[k] = std::sin(angle);
    angle += 239.0 * kPi / 240.0;
  }
}

// Round half to even into 32 bits, keep the low 16 bits.
int16_t RoundToInt16(double v) {
  const double r = std::nearbyint(v);  // default mode: to nearest, ties to even
  int64_t wide = 0;
  if (std::isfinite(r) && r > -9.2e18 && r < 9.2e18) wide = static_cast<int64_t>(r);
  const auto low32 = static_cast<uint32_t>(static_cast<uint64_t>(wide));
  return static_cast<int16_t>(static_cast<uint16_t>(low32 & 0xFFFFu));
}

// Factorises n: radix 4 first, then 2, 3, 5 and any other primes. Returns false when the
// factor list would exceed its capacity.
bool Factorise(int n, IsacFftState* state) {
  int count = 0;
  auto push = [&](int f) {
    if (count >= kIsacFftMaxFactors) return false;
    state->factors[count++] = f;
    return true;
  };
  while (n % 4 == 0) {
    if (!push(4)) return false;
    n /= 4;
  }
  for (int p = 2; n > 1;) {
    if (n % p == 0) {
      if (!push(p)) return false;
      n /= p;
    } else {
      p = (p == 2) ? 3 : p + 2;
    }
  }
  state->factor_count = count;
  return true;
}

void PrepareTwiddles(int n, IsacFftState* state) {
  if (state->twiddle_length == n) return;
  for (int k = 0; k < n; ++k) {
    const double angle = 2.0 * M_PI * k / n;
    state->twiddle_cos[k] = std::cos(angle);
    state->twiddle_sin[k] = std::sin(angle);
  }
  state->twiddle_length = n;
}

// One line of length n (in work array 0), direction dir = -1 or +1. Stockham autosort: after
// the stages so far, index s*m + k holds bin k of the length-m DFT of x[s], x[s + n/m], ...;
// each stage merges p such transforms into one of length m*p, so the result is in natural
// order without a separate permutation.
void TransformLine(int n, int dir, IsacFftState* state, double*& re, double*& im) {
  double* in_re = state->work_re[0];
  double* in_im = state->work_im[0];
  double* out_re = state->work_re[1];
  double* out_im = state->work_im[1];
  double tr[kIsacFftMaxLength];
  double ti[kIsacFftMaxLength];
  int m = 1;            // length of the sub-transforms already done
  int l = n;            // remaining length
  for (int f = 0; f < state->factor_count; ++f) {
    const int p = state->factors[f];
    l /= p;
    // Input viewed as x[q][s][j]: q in [0,p) strides l*m, s in [0,l) strides m, j in [0,m).
    // Output y[s][k][j] with k the radix-p output index: sub-transform length m*p.
    for (int s = 0; s < l; ++s) {
      for (int j = 0; j < m; ++j) {
        // Twiddle w^(q*j) with w = exp(dir*2πi/(m*p)); index into the length-n table.
        const int step = (n / (m * p)) * j;
        for (int q = 0; q < p; ++q) {
          const int src = q * l * m + s * m + j;
          const double ar = in_re[src];
          const double ai = in_im[src];
          const int t = (q * step) % n;
          const double c = state->twiddle_cos[t];
          const double sn = dir * state->twiddle_sin[t];
          tr[q] = ar * c - ai * sn;
          ti[q] = ar * sn + ai * c;
        }
        const int dst0 = s * m * p + j;
        if (p == 2) {
          out_re[dst0] = tr[0] + tr[1];
          out_im[dst0] = ti[0] + ti[1];
          out_re[dst0 + m] = tr[0] - tr[1];
          out_im[dst0 + m] = ti[0] - ti[1];
        } else if (p == 4) {
          const double s0r = tr[0] + tr[2], s0i = ti[0] + ti[2];
          const double d0r = tr[0] - tr[2], d0i = ti[0] - ti[2];
          const double s1r = tr[1] + tr[3], s1i = ti[1] + ti[3];
          const double d1r = tr[1] - tr[3], d1i = ti[1] - ti[3];
          // multiply d1 by dir*i
          const double rr = -dir * d1i, ri = dir * d1r;
          out_re[dst0] = s0r + s1r;
          out_im[dst0] = s0i + s1i;
          out_re[dst0 + m] = d0r + rr;
          out_im[dst0 + m] = d0i + ri;
          out_re[dst0 + 2 * m] = s0r - s1r;
          out_im[dst0 + 2 * m] = s0i - s1i;
          out_re[dst0 + 3 * m] = d0r - rr;
          out_im[dst0 + 3 * m] = d0i - ri;
        } else if (p == 3) {
          constexpr double kSin60 = 0.8660254037844386;
          const double sr = tr[1] + tr[2], si = ti[1] + ti[2];
          const double dr = tr[1] - tr[2], di = ti[1] - ti[2];
          const double mr = tr[0] - 0.5 * sr, mi = ti[0] - 0.5 * si;
          const double rr = -dir * kSin60 * di, ri = dir * kSin60 * dr;
          out_re[dst0] = tr[0] + sr;
          out_im[dst0] = ti[0] + si;
          out_re[dst0 + m] = mr + rr;
          out_im[dst0 + m] = mi + ri;
          out_re[dst0 + 2 * m] = mr - rr;
          out_im[dst0 + 2 * m] = mi - ri;
        } else if (p == 5) {
          constexpr double kCos72 = 0.3090169943749474;
          constexpr double kSin72 = 0.9510565162951535;
          constexpr double kCos144 = -0.8090169943749475;
          constexpr double kSin144 = 0.5877852522924731;
          const double s1r = tr[1] + tr[4], s1i = ti[1] + ti[4];
          const double d1r = tr[1] - tr[4], d1i = ti[1] - ti[4];
          const double s2r = tr[2] + tr[3], s2i = ti[2] + ti[3];
          const double d2r = tr[2] - tr[3], d2i = ti[2] - ti[3];
          const double a1r = tr[0] + kCos72 * s1r + kCos144 * s2r;
          const double a1i = ti[0] + kCos72 * s1i + kCos144 * s2i;
          const double a2r = tr[0] + kCos144 * s1r + kCos72 * s2r;
          const double a2i = ti[0] + kCos144 * s1i + kCos72 * s2i;
          // dir*i*(sin72 d1 + sin144 d2) and dir*i*(sin144 d1 - sin72 d2)
          const double b1r = -dir * (kSin72 * d1i + kSin144 * d2i);
          const double b1i = dir * (kSin72 * d1r + kSin144 * d2r);
          const double b2r = -dir * (kSin144 * d1i - kSin72 * d2i);
          const double b2i = dir * (kSin144 * d1r - kSin72 * d2r);
          out_re[dst0] = tr[0] + s1r + s2r;
          out_im[dst0] = ti[0] + s1i + s2i;
          out_re[dst0 + m] = a1r + b1r;
          out_im[dst0 + m] = a1i + b1i;
          out_re[dst0 + 4 * m] = a1r - b1r;
          out_im[dst0 + 4 * m] = a1i - b1i;
          out_re[dst0 + 2 * m] = a2r + b2r;
          out_im[dst0 + 2 * m] = a2i + b2i;
          out_re[dst0 + 3 * m] = a2r - b2r;
          out_im[dst0 + 3 * m] = a2i - b2i;
        } else {
          // General odd radix: direct DFT with the length-n twiddle table.
          const int unit = n / p;
          for (int k = 0; k < p; ++k) {
            double accr = 0.0;
            double acci = 0.0;
            for (int q = 0; q < p; ++q) {
              const int t = ((q * k) % p) * unit;
              const double c = state->twiddle_cos[t];
              const double sn = dir * state->twiddle_sin[t];
              accr += tr[q] * c - ti[q] * sn;
              acci += tr[q] * sn + ti[q] * c;
            }
            out_re[dst0 + k * m] = accr;
            out_im[dst0 + k * m] = acci;
          }
        }
      }
    }
    std::swap(in_re, out_re);
    std::swap(in_im, out_im);
    m *= p;
  }
  re = in_re;
  im = in_im;
}

}  // namespace

void IsacInitTransformTables() { std::call_once(g_tables_once, FillTables); }

const IsacTransformTables& IsacGetTransformTables() {
  IsacInitTransformTables();
  return g_tables;
}

int IsacFftPass(int total, int length, int span, int sign, double* re, double* im,
                IsacFftState* state) {
  if (length <= 0 || total <= 0 || span <= 0 || sign == 0) return -1;
  if (length < 2) return 0;
  if (length > kIsacFftMaxLength) return -1;
  if (!Factorise(length, state)) return -1;
  PrepareTwiddles(length, state);
  const int dir = sign < 0 ? -1 : 1;
  const int element = sign < 0 ? -sign : sign;
  const int stride = span / length;  // distance between consecutive values of a line
  const int limit = total * element;
  // Lines start at every element offset below `stride` inside each block of `span` values.
  for (int block = 0; block < limit; block += span) {
    for (int offset = 0; offset < stride; offset += element) {
      double* wr = state->work_re[0];
      double* wi = state->work_im[0];
      for (int k = 0; k < length; ++k) {
        wr[k] = re[block + offset + k * stride];
        wi[k] = im[block + offset + k * stride];
      }
      double* out_r = nullptr;
      double* out_i = nullptr;
      TransformLine(length, dir, state, out_r, out_i);
      for (int k = 0; k < length; ++k) {
        re[block + offset + k * stride] = out_r[k];
        im[block + offset + k * stride] = out_i[k];
      }
    }
  }
  return 0;
}

int IsacFft(int dimension_count, const int* dims, double* re, double* im, int sign, int scaling,
            IsacFftState* state) {
  if (sign == 0 || dims == nullptr) return -1;
  int list[32];
  int count = 0;
  if (dimension_count == 0 || dims[0] == 0) {
    // The list runs to its terminating 0; a leading 0 leaves it empty.
    while (count < 32 && dims[count] != 0) {
      list[count] = dims[count];
      ++count;
    }
  } else {
    if (dimension_count < 0 || dimension_count > 32) return -1;
    for (int i = 0; i < dimension_count; ++i) list[count++] = dims[i];
  }
  if (count == 0) return -1;
  int64_t total = 1;
  for (int i = 0; i < count; ++i) {
    if (list[i] <= 0) return -1;
    total *= list[i];
    if (total > (1 << 24)) return -1;
  }
  const int stride = sign < 0 ? -sign : sign;
  int span = stride;
  for (int i = 0; i < count; ++i) {
    span *= list[i];
    const int r = IsacFftPass(static_cast<int>(total), list[i], span, sign, re, im, state);
    if (r != 0) return r;
  }
  if (scaling > 1) {
    const double factor = 1.0 / scaling;
    for (int64_t k = 0; k < total; ++k) {
      re[k * stride] *= factor;
      im[k * stride] *= factor;
    }
  }
  return 0;
}

void IsacTimeToSpectrum(const double* lower, const double* upper, int16_t* a, int16_t* b,
                        IsacFftState* state) {
  const IsacTransformTables& t = IsacGetTransformTables();
  const double f = 0.5 / std::sqrt(240.0);
  double xr[kN];
  double xi[kN];
  for (int k = 0; k < kN; ++k) {
    xr[k] = f * (t.cos1[k] * lower[k] + t.sin1[k] * upper[k]);
    xi[k] = f * (t.cos1[k] * upper[k] - t.sin1[k] * lower[k]);
  }
  const int dims[1] = {kN};
  IsacFft(1, dims, xr, xi, -1, 1, state);
  for (int i = 0; i < kN / 2; ++i) {
    const double c = t.cos2[i];
    const double s = t.sin2[i];
    const int j = kN - 1 - i;
    const double pr = xr[i] + xr[j];
    const double yr = xr[j] - xr[i];
    const double pi = xi[i] - xi[j];
    const double yi = xi[j] + xi[i];
    a[i] = RoundToInt16(128.0 * (c * pr - s * pi));
    b[i] = RoundToInt16(128.0 * (s * pr + c * pi));
    a[j] = RoundToInt16(128.0 * (-s * yi - c * yr));
    b[j] = RoundToInt16(128.0 * (s * yr - c * yi));
  }
}

void IsacSpectrumToTime(const double* a, const double* b, double* lower, double* upper,
                        IsacFftState* state) {
  const IsacTransformTables& t = IsacGetTransformTables();
  double* re = lower;
  double* im = upper;
  double rr[kN];
  double ii[kN];
  for (int i = 0; i < kN / 2; ++i) {
    const double c = t.cos2[i];
    const double s = t.sin2[i];
    const int j = kN - 1 - i;
    const double xr = c * a[i] + s * b[i];
    const double xi = c * b[i] - s * a[i];
    const double yr = -c * b[j] - s * a[j];
    const double yi = s * b[j] - c * a[j];
    rr[i] = xr - yi;
    rr[j] = xr + yi;
    ii[i] = xi + yr;
    ii[j] = yr - xi;
  }
  // a/b may alias nothing of lower/upper; compute into locals first, then work in place.
  std::memcpy(re, rr, sizeof(rr));
  std::memcpy(im, ii, sizeof(ii));
  const int dims[1] = {kN};
  IsacFft(1, dims, re, im, 1, kN, state);
  const double root = std::sqrt(240.0);
  for (int k = 0; k < kN; ++k) {
    const double r = re[k];
    const double i = im[k];
    lower[k] = root * (t.cos1[k] * r - t.sin1[k] * i);
    upper[k] = root * (t.sin1[k] * r + t.cos1[k] * i);
  }
}

}  // namespace engine
