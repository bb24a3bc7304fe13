// Comfort-noise SID encoding (windowed LPC analysis, smoothing, energy quantisation) and
// decoding (smoothed interpolation towards the last SID, shaped Gaussian noise).
#include "engine/coding/cng.h"

#include <cmath>
#include <cstring>

#include "engine/dsp/dsp.h"

namespace engine {
namespace {

// Background noise is reduced to a few bytes and rebuilt as similar noise on the receiving side.
// The encoder measures block energy and reflection coefficients, smooths them in its state and
// writes a SID when the interval has passed or one is forced. The decoder stores a SID as targets,
// and each generated block moves the used values towards them before filtering random samples.
// Both sides read the same energy table, so its entries must agree between peers. Encoding and SID
// updates are refused until the state's init call has run.
constexpr int16_t kLagWindow[12] = {32702, 32636, 32570, 32505, 32439, 32374,
                                    32309, 32244, 32179, 32114, 32049, 31985};

// Each index step is 1 dB down from entry 0, so a higher index means quieter noise.
struct EnergyTable {
  int32_t e[94];
  EnergyTable() {
    for (int i = 0; i < 94; ++i) {
      double v = std::round(1081109975.0 * std::pow(10.0, -i / 10.0));
      e[i] = v < 1 ? 1 : static_cast<int32_t>(v);
    }
    // The formula gives about 541838517.6 for entry 3 and lands on 108110997.5 for entry 10; both
    // are held at the lower integer instead of following the rounding.
    e[3] = 541838517;
    e[10] = 108110997;
    for (int i = 89; i < 94; ++i) e[i] = 1;
  }
};

const EnergyTable& Table() {
  static const EnergyTable t;
  return t;
}

}  // namespace

int32_t CNG_EnergyOfIndex(int index) { return Table().e[index < 0 ? 0 : index > 93 ? 93 : index]; }

int CNG_InitEnc(CngEncoderState* s, int rate, int sid_interval_ms, int order) {
  *s = CngEncoderState{};
  // The state is already reset here, so a refused order leaves it uninitialised and later encodes
  // fail as well. Twelve is the length of the lag window.
  if (order < 1 || order > 12) {
    s->error = kCngErrOrder;
    return -1;
  }
  s->rate = rate;
  s->sid_interval_ms = static_cast<int16_t>(sid_interval_ms);
  s->order = static_cast<int16_t>(order);
  s->initialized = 1;
  return 0;
}

int CNG_InitDec(CngDecoderState* s) {
  *s = CngDecoderState{};
  s->initialized = 1;
  return 0;
}

int CNG_Encode(CngEncoderState* s, const int16_t* in, int count, uint8_t* sid, int16_t* length,
               bool force_sid) {
  *length = 0;
  if (!s->initialized) {
    s->error = kCngErrEncoderNotInit;
    return -1;
  }
  if (count > 640 || count < 1) {
    s->error = kCngErrTooManySamples;
    return -1;
  }
  int shift = 0;
  int32_t energy = Energy(in, static_cast<size_t>(count), &shift);
  int divisor = count;
  // The energy arrives scaled down by shift bits, and halving the divisor once per bit makes up
  // for it: 160 samples at shift 5 divide by 5. Shifts beyond 5 go back into the energy first,
  // with saturation, so the divisor keeps some precision.
  while (shift > 5) {
    energy = ShiftLeftSatW32(energy, shift - 5);
    shift = 5;
  }
  while (shift > 0) {
    divisor >>= 1;
    --shift;
  }
  energy = divisor > 0 ? energy / divisor : energy;
  int16_t k[13] = {};
  if (energy > 1) {
    int16_t window[640], windowed[640];
    int16_t half[320];
    HanningHalfWindowQ14(half, static_cast<size_t>(count / 2));
    for (int i = 0; i < count / 2; ++i) {
      window[i] = half[i];
      window[count - 1 - i] = half[i];
    }
    if (count & 1) window[count / 2] = 16384;
    ElementwiseMultiply(windowed, in, window, static_cast<size_t>(count), 14);
    int32_t r[13];
    int scale;
    if (AutoCorrelation(windowed, static_cast<size_t>(count), static_cast<size_t>(s->order), r, &scale) == 0)
      return 0;
    if (r[0] == 0) r[0] = 32767;
    for (int i = 0; i < s->order; ++i) {
      const int64_t prod = static_cast<int64_t>(r[i]) * kLagWindow[i];
      r[i] = static_cast<int32_t>((prod + (1 << 14)) >> 15);
    }
    int16_t a[13];
    // Leaving here keeps the smoothed values and the SID timer unchanged.
    if (!LevinsonDurbin(r, a, k, static_cast<size_t>(s->order))) return 0;  // unstable: ignored
  }
  if (force_sid) {
    std::memcpy(s->refl, k, sizeof k);
    s->energy = energy;
  } else {
    // The Q15 weights are 0.6 old and 0.4 new. The energy below moves more slowly, one quarter
    // new: 1000 followed by 200 gives 50 + 500 + 250 = 800.
    for (int i = 0; i < s->order; ++i)
      s->refl[i] = static_cast<int16_t>(((s->refl[i] * 19661) >> 15) + ((k[i] * 13107) >> 15));
    s->energy = (energy >> 2) + (s->energy >> 1) + (s->energy >> 2);
  }
  if (s->energy <= 0) s->energy = 1;
  const int step_ms = count * 1000 / s->rate;
  // The sending block restarts the timer with its own duration, so 20 ms blocks and a 100 ms
  // interval give a SID on every fifth block.
  if (s->ms_since_sid > s->sid_interval_ms - 1 || force_sid) {
    // The table falls, so the first entry below the energy wins: 200000000 lies between entries 7
    // and 8 and gives 8. An energy of 1 finds none and keeps 94, which the decoder clamps to 93.
    int index = 94;
    for (int i = 1; i <= 92; ++i) {
      if (Table().e[i] < s->energy) {
        index = i;
        break;
      }
    }
    sid[0] = static_cast<uint8_t>(index);
    for (int i = 0; i < s->order; ++i) {
      // Rounds Q15 to 8 bits. Below order 12 the byte is offset by 127: 2560 becomes 10, is sent
      // as 137 and decodes to 2560 again.
      const int hi = (s->refl[i] + 128) >> 8;
      sid[i + 1] = static_cast<uint8_t>(s->order == 12 ? hi : hi + 127);
    }
    *length = static_cast<int16_t>(s->order + 1);
    s->ms_since_sid = static_cast<int16_t>(step_ms);
    return s->order + 1;
  }
  s->ms_since_sid = static_cast<int16_t>(s->ms_since_sid + step_ms);
  return 0;
}

int CNG_UpdateSid(CngDecoderState* s, uint8_t* sid, int length) {
  if (!s->initialized) {
    s->error = kCngErrDecoderNotInit;
    return -1;
  }
  // A SID carries at least its energy byte; an empty one would make the order negative.
  if (length < 1 || sid == nullptr) {
    s->error = kCngErrSidLength;
    return -1;
  }
  const int order = length < 14 ? length - 1 : 12;
  if (sid[0] > 93) sid[0] = 93;
  const int32_t t = Table().e[sid[0]] >> 1;
  // The target is five eighths of the table entry.
  s->target_energy = t + (t >> 2);
  for (int i = 0; i < 12; ++i) {
    if (i < order) {
      s->target_refl[i] = order == 12 ? static_cast<int16_t>(static_cast<int8_t>(sid[i + 1]) * 256)
                                      : static_cast<int16_t>((sid[i + 1] - 127) * 256);
    } else {
      s->target_refl[i] = 0;
    }
  }
  s->order = static_cast<int16_t>(order);
  return 0;
}

void CNG_ReflToPoly(const int16_t* k, int count, int16_t* a) {
  int16_t any[13];
  a[0] = 4096;
  a[1] = static_cast<int16_t>((k[0] + 4) >> 3);
  for (int m = 1; m < count; ++m) {
    any[m + 1] = static_cast<int16_t>((k[m] + 4) >> 3);
    // Raises the predictor order by one. The scratch array is needed because a[m + 1 - i] must
    // still be the previous order's value: k of 0.5 and 0.25 turn a[1] from 2048 into 2560 in Q12.
    for (int i = 1; i <= m; ++i)
      any[i] = static_cast<int16_t>(a[i] + ((k[m] * a[m + 1 - i] + 16384) >> 15));
    for (int i = 1; i <= m + 1; ++i) a[i] = any[i];
  }
}

int CNG_Generate(CngDecoderState* s, int16_t* out, int count, bool new_period) {
  if (count > 640 || count < 0) {
    s->error = kCngErrTooManySamples;
    return -1;
  }
  int32_t w_new, w_old;
  // A new period moves 0.6 of the way to the target coefficients, later blocks 0.2, so the
  // spectrum glides instead of jumping.
  if (new_period) {
    s->used_scale = s->target_scale;
    w_new = 19661;
    w_old = 13107;
  } else {
    w_new = 6553;
    w_old = 26214;
  }
  s->used_scale = static_cast<int16_t>(
      ((static_cast<int16_t>(4 * s->target_scale) * w_new >> 15) +
       (static_cast<int16_t>(4 * s->used_scale) * w_old >> 15)) >> 2);
  s->used_energy = (s->target_energy >> 1) + (s->used_energy >> 1);
  for (int i = 0; i < 12; ++i)
    s->used_refl[i] = static_cast<int16_t>((w_new * s->target_refl[i] >> 15) + (w_old * s->used_refl[i] >> 15));
  int16_t a[13];
  CNG_ReflToPoly(s->used_refl, 12, a);
  // Multiplies up 1 - k * k in Q13, so the excitation is made weaker the more the synthesis filter
  // will amplify it. This must follow the interpolation of used_refl.
  int32_t en = 8192;
  for (int i = 0; i < 12; ++i) en = (en * (32767 - ((s->used_refl[i] * s->used_refl[i]) >> 15))) >> 15;
  const int32_t g = static_cast<int16_t>(static_cast<int16_t>(SqrtFloor(en) << 6) * 3 >> 1);
  s->used_scale = static_cast<int16_t>((g * SqrtFloor(s->used_energy)) >> 12);
  int16_t excitation[640];
  for (int i = 0; i < count; ++i) excitation[i] = static_cast<int16_t>(RandN(&s->seed) >> 1);
  ScaleVector(excitation, excitation, s->used_scale, static_cast<size_t>(count), 13);
  // The filter memory carries over between calls, which keeps consecutive blocks continuous.
  FilterArQ12WithLowPart(excitation, out, static_cast<size_t>(count), a, 13, s->filter_state, s->filter_low);
  return 0;
}

// Holds the last failure; later successful calls do not clear it, only a new init does.
int CNG_GetErrorCodeDec(const CngDecoderState* s) { return s->error; }

}  // namespace engine
