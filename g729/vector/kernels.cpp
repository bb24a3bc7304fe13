// Energy, dot-product, logarithm/power and gain-predictor kernels shared by the pitch, gain
// and postfilter primitives. Kernels check nothing; their callers have.
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"
#include "g729/tables/tables.h"

namespace g729 {

// Updates the predictor memory when no decoded gain is used: the new entry is the mean of the four
// past energies less 4 dB, held at or above -14 dB (4096 and 14336 in Q10). Four entries of 0 give
// -4096; four of -14336 give -18432, which is raised back to -14336.
void kernGainUpdateErasure_G729_16s_ref(int16_t* past) {
    // The mean must be taken before the history moves, as past[3] is overwritten below. The sum is
    // formed in 32 bits and the shift floors, so the mean of four 16-bit values fits 16 bits
    // again.
    int32_t av = int16_t((int32_t(past[0]) + past[1] + past[2] + past[3]) >> 2);
    av = Sat16(av - 4096);
    if (av <= -14336) av = -14336;
    // Moved from the oldest end, so that each value is copied before its slot is overwritten;
    // past[0] is the newest.
    past[3] = past[2];
    past[2] = past[1];
    past[1] = past[0];
    past[0] = int16_t(av);
}

// Sum of squares of the samples, each shifted right before squaring, so a shift of 2 lowers the
// energy by about 2^4. A shift of zero or less leaves the samples as they are.
SpStatus kernEnergy_16s32s_ref(const int16_t* src, int32_t len, int32_t shift, int32_t* pSum) {
    int64_t s = 0;
    for (int32_t i = 0; i < len; ++i) {
        // Capping at 15 keeps the result of larger shifts: non-negative samples become 0 and
        // negative ones -1, so each negative sample still adds 1.
        int32_t v = shift > 0 ? (src[i] >> (shift > 15 ? 15 : shift)) : src[i];
        s += v * v;
    }
    // The exact sum is tested only once, at the end. On overflow the caller gets both a usable
    // saturated value and a status; kernPitchGainWith_G729_16s uses the value and ignores the
    // status.
    if (s > INT32_MAX) {
        *pSum = INT32_MAX;
        return kStsOverflow;
    }
    *pSum = int32_t(s);
    return kStsNoErr;
}

// Sums modulo 2^32, unlike the exact 64-bit sum behind the Sfs form. The accumulator is unsigned
// because signed overflow would be undefined; a total of 2^31 therefore comes out as INT32_MIN.
void kernDotProdKernel_16s32s_ref(const int16_t* a, const int16_t* b, int32_t n, int32_t* out) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += uint32_t(int32_t(a[i]) * b[i]);
    *out = int32_t(sum);
}

void kernDotProd_16s32s_ref(const int16_t* a, const int16_t* b, int32_t len, int32_t* pSum) {
    kernDotProdKernel_16s32s_ref(a, b, len, pSum);
}

// Base-2 logarithm as an integer part and a Q15 fraction. The value is normalised so its top bit
// sits at bit 30; the shift count gives the exponent, the next five bits pick a table interval,
// and the 15 bits below them interpolate within it.
void kernLog2_32s16s(int32_t x, int16_t* pExponent, int16_t* pFraction) {
    // Zero and negative input have no logarithm and report 0, the same exponent as x = 1, so
    // callers cannot tell them apart from the exponent alone.
    if (x <= 0) {
        *pExponent = 0;
        *pFraction = 0;
        return;
    }
    int n = Norm32(x);
    int32_t y = ShlW(x, n);
    // After normalising, y >> 25 lies in 32..63, so i is 0..31, and the i + 1 read below needs a
    // 33rd table entry. For x = 3, n = 29 and y = 3 * 2^29, giving y >> 25 = 48, i = 16, a = 0 and
    // an exponent of 30 - 29 = 1.
    int32_t i = (y >> 25) - 32;
    int32_t a = (y >> 10) & 0x7FFF;
    *pExponent = int16_t(30 - n);
    *pFraction = Wrap16((int32_t(kTabLog[i]) * 32768 - a * (kTabLog[i] - kTabLog[i + 1])) >> 15);
}

// Computes 2^(exponent + fraction / 32768), the inverse of kernLog2_32s16s. The fraction must be
// 0..32767, since a negative one would index before the table.
int32_t kernPow2_16s32s_ref(int16_t exponent, int16_t fraction) {
    // The top five fraction bits select the interval and the lower ten, scaled to 15 bits, give
    // the position in it. A fraction of 1536 gives i = 1 and a = 512 * 32 = 16384, halfway between
    // entries 1 and 2.
    int32_t i = fraction >> 10;
    int32_t a = (int32_t(fraction) * 32) & 0x7FFF;
    int32_t diff = Wrap16(int32_t(kTabPow[i]) - kTabPow[i + 1]);
    // The entry sits in the upper half and the product is doubled to match: at a = 16384 the term
    // 2 * a * diff is diff * 2^15, half of diff in the upper half.
    int32_t L = SubW(int32_t(uint32_t(uint16_t(kTabPow[i])) << 16), 2 * a * diff);
    int s = 30 - exponent;
    // A negative exponent means a result below one and returns 0; an exponent of 30 or more
    // returns the interpolated value without a shift.
    if (s >= 31) return 0;
    if (s <= 0) return L;
    // Adding the last bit shifted out rounds to nearest with halves upward. An exponent of 14
    // gives s = 16, so the result is the rounded upper half of L, as the gain predictor uses it
    // for its mantissa.
    return (L >> s) + ((L >> (s - 1)) & 1);
}

// Predicted code gain of a subframe from the code-vector energy E (Q26) and the four past
// quantised energies (Q10 dB): E~ in Q8 dB = (-10 log10(2 E) + constant) plus the MA sum, then
// 2^(E~ log2(10) / 20) as a mantissa 16384..32767 and an exponent (gain = mantissa * 2^-exponent).
void kernGainPredictWith_G729_16s(const int16_t* past, int32_t energy, int16_t* pMantissa, int16_t* pExponent,
                                  Pow2Kernel pow2) {
    // The power-of-two kernel is a parameter so that a processor level can supply its own copy
    // while this arithmetic stays common.
    int16_t e, f;
    kernLog2_32s16s(Wrap32(int64_t(energy) * 2), &e, &f);
    // -24660 is -10 log10(2) in Q13, so both the integer part and the Q15 fraction of the
    // logarithm yield Q13 dB. An energy of 0 gives e = f = 0 and leaves only the constant, 1042816
    // / 8192, or about 127.3 dB.
    int64_t L = int64_t(e) * -24660 + ((int64_t(f) * -24660) >> 15) + 1042816;
    // Raises Q13 to Q23, the scale of the Q10 energies times the Q13 weights added next. The
    // weights are about 0.68, 0.58, 0.34 and 0.19, newest first, so the order kept by the update
    // kernels matters.
    L *= 1024;
    L += 5571 * int64_t(past[0]) + 4751 * int64_t(past[1]) + 2785 * int64_t(past[2]) + 1556 * int64_t(past[3]);
    // Q23 down to Q8 dB. Saturating to 16 bits also guarantees that the product with 5439 below
    // fits 32 bits.
    const int32_t g = Sat16(L >> 15);
    // 5439 is log2(10) / 20 in Q15, so t is a base-2 exponent in Q23: t >> 23 is its integer part
    // and bits 8..22 its Q15 fraction. For 20 dB, g = 5120 and t = 27847680, giving an integer
    // part of 3, a fraction of 10476 and a gain near 9.98. For negative g the shift floors and the
    // mask keeps the fraction non-negative, as the power kernel requires.
    const int32_t t = g * 5439;
    *pMantissa = int16_t(pow2(14, int16_t((t >> 8) & 0x7FFF)));
    *pExponent = int16_t(14 - (t >> 23));
}

void kernGainPredict_G729_16s_ref(const int16_t* past, int32_t energy, int16_t* pMantissa, int16_t* pExponent) {
    kernGainPredictWith_G729_16s(past, energy, pMantissa, pExponent, kernPow2_16s32s_ref);
}

// Pushes 20 log10(gamma) in Q10 dB onto the history, with gamma in Q13. This is the counterpart of
// the erasure update for a gain that was received, and it keeps the same newest-first order.
void kernGainUpdate_G729_16s(int16_t* past, int32_t gamma) {
    past[3] = past[2];
    past[2] = past[1];
    past[1] = past[0];
    int16_t e, f;
    kernLog2_32s16s(gamma, &e, &f);
    // Subtracting 13 removes the Q13 scale of gamma, leaving log2 of the gain in Q16.
    int32_t L = (int32_t(e) - 13) * 65536 + 2 * int32_t(f);
    // Saturates once the logarithm leaves -4..4, which bounds the stored value to about 24 dB
    // either way. A gamma of zero or less gives -13 here, saturates to t = -32768 and stores
    // -24660.
    L = ShlSat32(L, 13);
    int32_t t = L >> 16;
    // t is the logarithm in Q13 and 24660 is 20 log10(2) in Q12, so the shift by 15 leaves Q10. A
    // doubled gain, gamma = 16384 with a zero fraction, gives t = 8192 and stores 6165, or 6.02
    // dB.
    past[0] = Wrap16((t * 24660) >> 15);
}

namespace {
// Mantissa (rounded upper half after norm_l) and its normalisation count.
void NormRound(int32_t v, int16_t* mant, int* count) {
    // The count is returned because the caller needs it to undo the scaling. For v = 1 it is 30
    // and the mantissa 16384.
    int n = Norm32(v);
    *count = n;
    *mant = RoundHi(ShlW(v, n));
}
}  // namespace

// Generic entries of the kernel table. The initialisers are positional, so their order must follow
// the fields of GainKernels.
const GainKernels kGainKernelsRef = {kernEnergy_16s32s_ref, kernDotProd_16s32s_ref, spDotProd_16s32s_Sfs_ref,
                                     kernGainPredict_G729_16s_ref};

// Binds the shared pitch-gain arithmetic to the generic kernels.
void kernPitchGain_G729_16s_ref(int32_t start, const int16_t* y, const int16_t* x, int16_t* coeff, int16_t* gain) {
    kernPitchGainWith_G729_16s(start, y, x, coeff, gain, kGainKernelsRef);
}

void kernPitchGainWith_G729_16s(int32_t start, const int16_t* y, const int16_t* x, int16_t* coeff, int16_t* gain,
                                const GainKernels& k) {
    // Computes the gain <x, y> / <y, y> over 40 samples in Q14, limited to 0..1.2. Energy and
    // correlation are each reduced to a 16-bit mantissa and a shift count, the mantissas are
    // divided, and the difference of the counts scales the quotient.
    int32_t E;
    // A scale factor of 0 makes this sum saturate instead of wrap, so a large energy reliably
    // reaches the test below.
    k.dotSfs(y, y, 40, &E, 0);
    int adjE = 0;
    // From 2^30 - 1 upward, doubling would reach the 32-bit limit. The energy is then retaken from
    // samples shifted right by 2, which divides it by about 16, and adjE = -4 accounts for that in
    // the exponent.
    if (E >= 1073741823) {
        k.energy(y, 40, 2, &E);
        adjE = -4;
    }
    int16_t mE;
    int nE;
    // The added 1 keeps the value positive even for an all-zero y: E = 0 gives 1, a mantissa of
    // 16384 and a count of 30. The division further down therefore never has a zero divisor.
    NormRound(Sat32(2 * int64_t(E) + 1), &mE, &nE);
    int expE = nE + adjE;

    int32_t C;
    k.dot(y, x, 40, &C);
    int adjC = 0;
    // Same headroom test for both signs, as the correlation may be negative. Only y is shifted,
    // into a local copy that leaves the caller's input unchanged, so the product drops by 2 bits
    // where the energy dropped by 4.
    if (C >= 1073741823 || C <= -1073741824) {
        int16_t ys[40];
        spRShiftC_16s_ref(y, 2, ys, 40);
        k.dot(x, ys, 40, &C);
        adjC = -2;
    }
    int16_t mC;
    int nC;
    // start is added to the doubled sum, so it weighs half as much as one unit of C, whether or
    // not the samples were scaled down.
    NormRound(Sat32(int64_t(start) + 2 * int64_t(C)), &mC, &nC);
    int expC = nC + adjC;

    // Energy and correlation go out as mantissa and exponent pairs. They are stored before the
    // early return below, so the caller receives them even when the gain is 0.
    coeff[0] = mE;
    coeff[1] = int16_t(15 - expE);
    coeff[2] = mC;
    coeff[3] = int16_t(15 - expC);

    // A normalised positive mantissa is far above 4, so this catches a zero or negative
    // correlation, for which the gain is 0.
    if (mC < 4) {
        *gain = 0;
        return;
    }
    // Halving the numerator keeps it at 16383 or less, below the smallest mE of 16384, so the
    // quotient stays under 2^15. It also makes the result Q14: equal mantissas of 16384 give 8192
    // * 32768 / 16384 = 16384, which is 1.0.
    int32_t q = ((int32_t(mC) >> 1) * 32768) / mE;
    // A larger count means a smaller original value, so a positive difference scales the quotient
    // down and a negative one scales it up.
    int d = expC - expE;
    int32_t g;
    // q is below 2^15, so 15 or more places leave nothing.
    if (d >= 0) g = d >= 15 ? 0 : q >> d;
    else g = Sat16(int64_t(q) << (-d > 20 ? 20 : -d));
    // 19661 is 1.2 in Q14, the upper limit of the pitch gain.
    if (g > 19661) g = 19661;
    *gain = int16_t(g);
}

// First n outputs of the convolution of x and h, without the tail. For n = 2, y[0] = x[0] h[0] and
// y[1] = x[0] h[1] + x[1] h[0]. Both inputs must hold n samples, and y must not overlap them,
// because later outputs read their early samples again.
SpStatus kernConvPartial_16s_Sfs_ref(const int16_t* x, const int16_t* h, int16_t* y, int32_t n, int32_t s) {
    if (!x || !h || !y) return kStsNullPtrErr;
    if (s < 0) return kStsNegScaleErr;
    if (n <= 0) return kStsSizeErr;
    for (int32_t i = 0; i < n; ++i) {
        // The sum wraps modulo 2^32 in unsigned arithmetic; saturation comes only after the
        // scaling shift, when the result is narrowed to 16 bits.
        uint32_t sum = 0;
        for (int32_t k = 0; k <= i; ++k) sum += uint32_t(int32_t(x[k]) * h[i - k]);
        y[i] = Sat16(Shr(int32_t(sum), s));
    }
    return kStsNoErr;
}

// Element-wise Mpy32 products narrowed by wrapping, not saturation: only the low 16 bits are kept,
// so the caller must see that results fit.
void kernMpy32_32s16s(const int32_t* a, const int32_t* b, int16_t* r, int32_t n) {
    for (int32_t i = 0; i < n; ++i) r[i] = Wrap16(Mpy32(a[i], b[i]));
}

}  // namespace g729
