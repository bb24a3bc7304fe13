// Dot products and sums: exact 64-bit accumulation, then scaling with round-half-to-even
// and 32-bit saturation. No intermediate value is ever rounded or clamped.
#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"
#include "g729/core/primitives.h"

namespace g729 {

namespace {
// S / 2^k rounded to nearest with ties to even, 1 <= k <= 62.
int64_t RoundEvenShift(int64_t s, int k) {
    // Adding 2^(k-1) - 1 rounds an exact half down, and adding the lowest kept bit tips it up only
    // when the floor is odd, so ties land on the even neighbour. With k = 2, s = 6 (1.5) gives (6
    // + 2 - 1 + 1) >> 2 = 2, and s = 10 (2.5) gives (10 + 2 - 1 + 0) >> 2 = 2. Negative values
    // follow the same path, since the shift floors: s = -6 gives -5 >> 2 = -2. k = 0 would shift
    // by -1, so callers handle a zero factor themselves.
    return (s + (int64_t(1) << (k - 1)) - 1 + ((s >> k) & 1)) >> k;
}
}  // namespace

// Exact sum with no checks: the caller guarantees valid pointers, and a len of zero or less stores
// 0.
void kernDotProd_16s64s_ref(const int16_t* pSrc1, const int16_t* pSrc2, int32_t len, int64_t* pSum) {
    int64_t s = 0;
    // A product is at most 2^30 in magnitude, so it fits 32 bits, and even 2^31 terms stay within
    // 2^61, far inside the 64-bit sum.
    for (int32_t i = 0; i < len; ++i) s += int32_t(pSrc1[i]) * pSrc2[i];
    *pSum = s;
}

SpStatus spDotProd_16s32s_Sfs_ref(const int16_t* pSrc1, const int16_t* pSrc2, int32_t len, int32_t* pDp,
                                  int32_t sf) {
    // Null pointers are reported ahead of a bad length, and *pDp is left untouched on either
    // error.
    if (!pSrc1 || !pSrc2 || !pDp) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    int64_t s;
    kernDotProd_16s64s_ref(pSrc1, pSrc2, len, &s);
    *pDp = ScaleDotProduct_64s32s(s, sf);
    return kStsNoErr;
}

// Scaling kept apart from the summing so that the level copies, which form the same exact sum with
// vector code, share one rounding and saturation rule. A positive sf divides by 2^sf and a
// negative one multiplies by 2^-sf.
int32_t ScaleDotProduct_64s32s(int64_t s, int32_t sf) {
    if (sf == 0) return Sat32(s);
    // Factors above 31 act as 31, which also keeps the shift within RoundEvenShift's range.
    if (sf > 0) return Sat32(RoundEvenShift(s, sf >= 31 ? 31 : sf));
    int k = -sf >= 31 ? 31 : -sf;
    // The limits are tested before scaling, so the product below cannot overflow. With k = 4 the
    // largest value let through is 134217727, giving 2147483632; 134217728 would give 2^31 and
    // saturates.
    if (s >= 0 && s > (int64_t(INT32_MAX) >> k)) return INT32_MAX;
    // The negative side reaches one step further: with k = 4, -134217728 passes and gives exactly
    // INT32_MIN.
    if (s < 0 && s < -(int64_t(1) << (31 - k))) return INT32_MIN;
    // Multiplying by the power of two, instead of shifting s, keeps negative sums clear of a left
    // shift of a negative value.
    return int32_t(s * (int64_t(1) << k));
}

SpStatus spSum_16s32s_Sfs_ref(const int16_t* pSrc, int32_t len, int32_t* pSum, int32_t sf) {
    if (!pSrc || !pSum) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    // The 64-bit sum holds every possible length exactly: 2^31 samples of magnitude 2^15 reach
    // only 2^46.
    int64_t s = 0;
    for (int32_t i = 0; i < len; ++i) s += pSrc[i];
    *pSum = ScaleSum_64s32s(s, sf);
    return kStsNoErr;
}

// Same sign convention as ScaleDotProduct_64s32s, but large factors are not capped at 31: right
// shifts keep their full size and large left shifts saturate.
int32_t ScaleSum_64s32s(int64_t s, int32_t sf) {
    if (sf == 0) return Sat32(s);
    // A sum of 16-bit samples is at most 2^46 in magnitude, so dividing by 2^49 or more leaves
    // less than one half and rounds to 0. Returning early also keeps the shift within
    // RoundEvenShift's limit of 62.
    if (sf > 0) return sf >= 49 ? 0 : Sat32(RoundEvenShift(s, sf));
    // Clamping before a left shift changes nothing: a sum already outside 32 bits still fails the
    // range tests below and saturates with the same sign.
    const int32_t t = Sat32(s);
    const int k = -sf;
    // Beyond 31 places every nonzero value saturates and zero stays zero; the shifts below would
    // also be out of range.
    if (k > 31) return t > 0 ? INT32_MAX : t < 0 ? INT32_MIN : 0;
    if (t > (INT32_MAX >> k)) return INT32_MAX;
    // With k = 31 the limit is -1: t = -1 gives exactly INT32_MIN, while t = -2 saturates here.
    if (int64_t(t) < -(int64_t(1) << (31 - k))) return INT32_MIN;
    return int32_t(int64_t(t) * (int64_t(1) << k));
}

}  // namespace g729
