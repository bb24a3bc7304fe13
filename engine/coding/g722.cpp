// G.722 encoder and decoder: QMF analysis/synthesis and the two adaptive ADPCM bands with the
// constant tables of the ITU-T recommendation. 16-bit saturation at every step, as the
// recommendation specifies, so the arithmetic never overflows.
#include "engine/coding/g722.h"

#include <cstring>
#include <new>

namespace engine {
namespace {

// Pairs of samples are split into a low and a high band, and each band's prediction error is coded
// in a few bits; decoding reverses this. For each code, both directions look up the quantised
// difference, adapt the band's step size and then call UpdateBand, which prepares the prediction
// for the next sample. The two ends stay in step because they run the same integer updates on the
// same bits, so adaptation arithmetic must change on both sides together. Filter history and
// leftover packed bits persist in the state between calls, so it must be initialised before the
// first one.
int32_t Sat(int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

// Half of a 24-tap filter; the other half is this list read backwards. The taps sum to 4096, so a
// steady input of 1000 becomes a low band of 500 and decodes to 1000.
constexpr int kQmf[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};
// Low-band decision levels, multiplied by the step size before comparing. The search uses entries
// 1 to 29.
constexpr int kQ6[32] = {0,    35,   72,   110,  150,  190,  233,  276,  323,  370,  422,
                         473,  530,  587,  650,  714,  786,  858,  940,  1023, 1121, 1219,
                         1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0,    0};
constexpr int kIln[32] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                          18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  0};
constexpr int kIlp[32] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                          46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 0};
constexpr int kWl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
constexpr int kRl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
// One octave in 32 steps, 2048 * 2^(i / 32), used to turn the logarithmic step size into a linear
// one.
constexpr int kIlb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                          2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                          3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
// Signed multiples of the step size in Q15, indexed by a 4-bit code. The next tables do the same
// for 2-, 5- and 6-bit codes.
constexpr int kQm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                          20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
constexpr int kQm2[4] = {-7408, -1616, 7408, 1616};
constexpr int kQm5[32] = {-280,  -280,  -23352, -17560, -14120, -11664, -9752, -8184,
                          -6864, -5712, -4696,  -3784,  -2960,  -2208,  -1520, -880,
                          23352, 17560, 14120,  11664,  9752,   8184,   6864,  5712,
                          4696,  3784,  2960,   2208,   1520,   880,    280,   -280};
constexpr int kQm6[64] = {-136,   -136,   -136,   -136,   -24808, -21904, -19008, -16704,
                          -14984, -13512, -12280, -11192, -10232, -9360,  -8576,  -7856,
                          -7192,  -6576,  -6000,  -5456,  -4944,  -4464,  -4008,  -3576,
                          -3168,  -2776,  -2400,  -2032,  -1688,  -1360,  -1040,  -728,
                          24808,  21904,  19008,  16704,  14984,  13512,  12280,  11192,
                          10232,  9360,   8576,   7856,   7192,   6576,   6000,   5456,
                          4944,   4464,   4008,   3576,   3168,   2776,   2400,   2032,
                          1688,   1360,   1040,   728,    432,    136,    -432,   -136};
constexpr int kIhn[3] = {0, 1, 0};
constexpr int kIhp[3] = {0, 3, 2};
constexpr int kWh[3] = {0, -214, 798};
constexpr int kIh2[4] = {2, 1, 2, 1};

// Adaptive predictor update of one band with the quantised difference d.
void UpdateBand(G722Band* b, int32_t d) {
  // Index 0 holds the current sample until the delay shift below. New coefficients go to ap and bp
  // first, so the calculations here still see the old a and b.
  b->d[0] = d;
  b->r[0] = Sat(b->s + d);
  b->p[0] = Sat(b->sz + d);
  // Second pole coefficient.
  for (int i = 0; i < 3; ++i) b->sg[i] = b->p[i] >> 15;
  int32_t wd1 = Sat(b->a[1] * 4);
  int32_t wd2 = (b->sg[0] == b->sg[1]) ? -wd1 : wd1;
  // Negating -32768 gives 32768, one above the 16-bit range.
  if (wd2 > 32767) wd2 = 32767;
  int32_t wd3 = (b->sg[0] == b->sg[2]) ? 128 : -128;
  wd3 += wd2 >> 7;
  // The old coefficient leaks by 127/128, and the limit of 12288 is 0.75 in Q14. Bounding both
  // poles keeps the recursive predictor stable.
  wd3 += (b->a[2] * 32512) >> 15;
  if (wd3 > 12288) wd3 = 12288;
  else if (wd3 < -12288) wd3 = -12288;
  b->ap[2] = wd3;
  // First pole coefficient.
  b->sg[0] = b->p[0] >> 15;
  b->sg[1] = b->p[1] >> 15;
  wd1 = (b->sg[0] == b->sg[1]) ? 192 : -192;
  wd2 = (b->a[1] * 32640) >> 15;
  b->ap[1] = Sat(wd1 + wd2);
  // The first pole's limit depends on the second, so ap[2] has to be final by now.
  wd3 = Sat(15360 - b->ap[2]);
  if (b->ap[1] > wd3) b->ap[1] = wd3;
  else if (b->ap[1] < -wd3) b->ap[1] = -wd3;
  // Zero coefficients.
  wd1 = d == 0 ? 0 : 128;
  b->sg[0] = d >> 15;
  for (int i = 1; i < 7; ++i) {
    b->sg[i] = b->d[i] >> 15;
    wd2 = (b->sg[i] == b->sg[0]) ? wd1 : -wd1;
    wd3 = (b->b[i] * 32640) >> 15;
    b->bp[i] = Sat(wd2 + wd3);
  }
  // Delays.
  for (int i = 6; i > 0; --i) {
    b->d[i] = b->d[i - 1];
    b->b[i] = b->bp[i];
  }
  for (int i = 2; i > 0; --i) {
    b->r[i] = b->r[i - 1];
    b->p[i] = b->p[i - 1];
    b->a[i] = b->ap[i];
  }
  // Pole and zero sections, and the new estimate.
  wd1 = Sat(b->r[1] + b->r[1]);
  wd1 = (b->a[1] * wd1) >> 15;
  wd2 = Sat(b->r[2] + b->r[2]);
  wd2 = (b->a[2] * wd2) >> 15;
  b->sp = Sat(wd1 + wd2);
  b->sz = 0;
  for (int i = 6; i > 0; --i) {
    wd1 = Sat(b->d[i] + b->d[i]);
    b->sz += (b->b[i] * wd1) >> 15;
  }
  b->sz = Sat(b->sz);
  // This estimate is what the next sample of the band is compared with or added to.
  b->s = Sat(b->sp + b->sz);
}

// The bits of nb from 11 up are the octave and bits 6 to 10 the position within it. An nb of 0
// gives 32 with base shift 8 and 8 with base shift 10, the same values G722_InitState sets; the
// callers' upper limits of 18432 and 22528 both give 16384.
int32_t ScaleFactor(int32_t nb, int base_shift) {
  const int32_t wd1 = (nb >> 6) & 31;
  const int32_t wd2 = base_shift - (nb >> 11);
  const int32_t wd3 = wd2 < 0 ? kIlb[wd1] << -wd2 : kIlb[wd1] >> wd2;
  return wd3 << 2;
}

}  // namespace

G722State* G722_InitState(G722State* s, int rate, int options) {
  // With a null argument the state is allocated here and belongs to the caller; null is returned
  // only when that allocation fails.
  if (s == nullptr) s = new (std::nothrow) G722State;
  if (s == nullptr) return nullptr;
  std::memset(s, 0, sizeof *s);
  s->bits_per_sample = rate == 48000 ? 6 : rate == 56000 ? 7 : 8;
  if (options & 1) s->eight_k = 1;
  // Packing matters only for 6- and 7-bit codes, since 8-bit codes fill whole bytes.
  if ((options & 2) && s->bits_per_sample != 8) s->packed = 1;
  s->band[0].det = 32;
  s->band[1].det = 8;
  return s;
}

int16_t G722_Init(void* state) {
  if (state == nullptr) return -1;
  // At 64000 the packing option has no effect, so each code takes one byte.
  G722_InitState(static_cast<G722State*>(state), 64000, 2);
  return 0;
}

int16_t G722_Encode(G722State* s, const int16_t* in, int16_t count, uint8_t* out) {
  if (count < 0) return -1;
  int g = 0;
  int32_t xlow = 0, xhigh = 0;
  for (int j = 0; j < count;) {
    if (s->test_mode) {
      xlow = xhigh = in[j++] >> 1;
    } else if (s->eight_k) {
      xlow = in[j++] >> 1;
    } else {
      std::memmove(s->x, s->x + 2, 22 * sizeof(int32_t));
      s->x[22] = in[j++];
      // An odd last sample is paired with 0.
      s->x[23] = j < count ? in[j++] : 0;
      int32_t sumodd = 0, sumeven = 0;
      for (int i = 0; i < 12; ++i) {
        sumodd += s->x[2 * i] * kQmf[i];
        sumeven += s->x[2 * i + 1] * kQmf[11 - i];
      }
      xlow = (sumeven + sumodd) >> 14;
      // The sum of the two filter halves is the low band and their difference the high band, each
      // at half amplitude.
      xhigh = (sumeven - sumodd) >> 14;
    }
    // Low band.
    G722Band* lo = &s->band[0];
    const int32_t el = Sat(xlow - lo->s);
    int32_t wd = el >= 0 ? el : -(el + 1);
    int i = 1;
    // Finds the first scaled level above the magnitude. With step size 32 and a difference of 10,
    // level 23 scales to 11, so i is 23 and the positive code is 39.
    for (; i < 30; ++i)
      if (wd < ((kQ6[i] * lo->det) >> 12)) break;
    const int ilow = el < 0 ? kIln[i] : kIlp[i];
    // Adaptation sees only the top four of the six bits, so a decoder receiving 4 or 5 low-band
    // bits tracks the same state. Code 39 becomes 9, the quantised difference is 12, nb rises from
    // 0 to 1198 and the step size from 32 to 44.
    const int ril = ilow >> 2;
    const int32_t dlow = (lo->det * kQm4[ril]) >> 15;
    int32_t nb = ((lo->nb * 127) >> 7) + kWl[kRl42[ril]];
    lo->nb = nb < 0 ? 0 : nb > 18432 ? 18432 : nb;
    lo->det = ScaleFactor(lo->nb, 8);
    UpdateBand(lo, dlow);
    int ihigh;
    if (s->eight_k) {
      ihigh = 3;  // high bits 0xC0
    } else {
      G722Band* hi = &s->band[1];
      const int32_t eh = Sat(xhigh - hi->s);
      wd = eh >= 0 ? eh : -(eh + 1);
      // The high band has just two magnitudes, split at 564/4096 of its step size.
      const int mih = wd >= ((564 * hi->det) >> 12) ? 2 : 1;
      ihigh = eh < 0 ? kIhn[mih] : kIhp[mih];
      const int32_t dhigh = (hi->det * kQm2[ihigh]) >> 15;
      nb = ((hi->nb * 127) >> 7) + kWh[kIh2[ihigh]];
      hi->nb = nb < 0 ? 0 : nb > 22528 ? 22528 : nb;
      hi->det = ScaleFactor(hi->nb, 10);
      UpdateBand(hi, dhigh);
    }
    // Lower rates drop the least significant low-band bits; the high band keeps both of its bits.
    const int code = ((ihigh << 6) | ilow) >> (8 - s->bits_per_sample);
    if (s->packed) {
      // Codes are packed from the low bit up, and a partial byte waits in the state for the next
      // call. Four 6-bit codes make three bytes.
      s->out_buffer |= static_cast<uint32_t>(code) << s->out_bits;
      s->out_bits += s->bits_per_sample;
      if (s->out_bits >= 8) {
        out[g++] = static_cast<uint8_t>(s->out_buffer & 0xFF);
        s->out_bits -= 8;
        s->out_buffer >>= 8;
      }
    } else {
      out[g++] = static_cast<uint8_t>(code);
    }
  }
  return static_cast<int16_t>(g);
}

int16_t G722_Decode(void* state, const uint8_t* in, int16_t length, int16_t* out, int16_t* speech_type) {
  G722State* s = static_cast<G722State*>(state);
  if (s == nullptr || length < 0) return -1;
  int outlen = 0;
  for (int j = 0; j < length;) {
    int code;
    if (s->packed) {
      // One byte is enough, as a code has at most 8 bits. Unused bits stay in the state for the
      // next call.
      if (s->in_bits < s->bits_per_sample) {
        s->in_buffer |= static_cast<uint32_t>(in[j++]) << s->in_bits;
        s->in_bits += 8;
      }
      code = static_cast<int>(s->in_buffer & ((1u << s->bits_per_sample) - 1));
      s->in_buffer >>= s->bits_per_sample;
      s->in_bits -= s->bits_per_sample;
    } else {
      code = in[j++];
    }
    int wd1, ihigh, wd2;
    switch (s->bits_per_sample) {
      // All the received low-band bits shape the output through wd2, while wd1 is cut to four bits
      // for adaptation, as in the encoder.
      case 7: wd1 = code & 0x1F; ihigh = (code >> 5) & 3; wd2 = kQm5[wd1]; wd1 >>= 1; break;
      case 6: wd1 = code & 0x0F; ihigh = (code >> 4) & 3; wd2 = kQm4[wd1]; break;
      default: wd1 = code & 0x3F; ihigh = (code >> 6) & 3; wd2 = kQm6[wd1]; wd1 >>= 2; break;
    }
    G722Band* lo = &s->band[0];
    int32_t rlow = lo->s + ((lo->det * wd2) >> 15);
    // Band signals stay within 15 bits because the synthesis filter doubles them.
    rlow = rlow > 16383 ? 16383 : rlow < -16384 ? -16384 : rlow;
    const int32_t dlow = (lo->det * kQm4[wd1]) >> 15;
    int32_t nb = ((lo->nb * 127) >> 7) + kWl[kRl42[wd1]];
    lo->nb = nb < 0 ? 0 : nb > 18432 ? 18432 : nb;
    lo->det = ScaleFactor(lo->nb, 8);
    UpdateBand(lo, dlow);
    int32_t rhigh = 0;
    if (!s->eight_k) {
      G722Band* hi = &s->band[1];
      const int32_t dhigh = (hi->det * kQm2[ihigh]) >> 15;
      rhigh = dhigh + hi->s;
      rhigh = rhigh > 16383 ? 16383 : rhigh < -16384 ? -16384 : rhigh;
      nb = ((hi->nb * 127) >> 7) + kWh[kIh2[ihigh]];
      hi->nb = nb < 0 ? 0 : nb > 22528 ? 22528 : nb;
      hi->det = ScaleFactor(hi->nb, 10);
      UpdateBand(hi, dhigh);
    }
    if (s->test_mode) {
      out[outlen++] = static_cast<int16_t>(rlow << 1);
      out[outlen++] = static_cast<int16_t>(rhigh << 1);
    } else if (s->eight_k) {
      out[outlen++] = static_cast<int16_t>(Sat(rlow << 1));
    } else {
      std::memmove(s->x, s->x + 2, 22 * sizeof(int32_t));
      // Sum and difference undo the encoder's band split, giving two output samples per code, so
      // out needs room for twice as many samples as there are codes.
      s->x[22] = rlow + rhigh;
      s->x[23] = rlow - rhigh;
      int32_t xout1 = 0, xout2 = 0;
      for (int i = 0; i < 12; ++i) {
        xout2 += s->x[2 * i] * kQmf[i];
        xout1 += s->x[2 * i + 1] * kQmf[11 - i];
      }
      out[outlen++] = static_cast<int16_t>(Sat(xout1 >> 11));
      out[outlen++] = static_cast<int16_t>(Sat(xout2 >> 11));
    }
  }
  if (speech_type) *speech_type = 1;
  return static_cast<int16_t>(outlen);
}

}  // namespace engine
