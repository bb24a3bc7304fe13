// Scaled products and the two weighted sums used as interpolations. The NR forms round half
// up; spMulC_16s_ISfs rounds half to even. Every stored element saturates to 16 bits.
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"

namespace g729 {

namespace {
// Multiplies 16-bit vectors by a vector or a constant and scales by 2 to the minus sf, with two
// routines that add two weighted vectors. Arguments are checked before anything is stored, so an
// error status leaves the output untouched. Products stay within 2^30 in size, and rounding and
// summing are done in 64 bits before the result is saturated. The NR routines and both
// interpolations refuse a negative sf, while the in-place half-to-even routine takes it as a left
// shift.
inline int32_t RoundTerm(int32_t sf) { return sf == 0 ? 0 : int32_t(1) << (sf > 30 ? 30 : sf - 1); }
// The sum needs 64 bits: -32768 * -32768 is 2^30, and the largest rounding term, also 2^30, takes
// it past int32_t. With sf 1 a product of 5 gives (5 + 1) >> 1 = 3.
inline int16_t ScaleNR(int64_t p, int32_t sf) { return Sat16(Shr64(p + RoundTerm(sf), sf)); }
}  // namespace

SpStatus spMul_NR_16s_Sfs_ref(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len, int32_t sf) {
    if (!pSrc1 || !pSrc2 || !pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    if (sf < 0) return kStsScaleErr;
    for (int32_t i = 0; i < len; ++i) pDst[i] = ScaleNR(int32_t(pSrc1[i]) * pSrc2[i], sf);
    return kStsNoErr;
}

SpStatus spMulC_NR_16s_Sfs_ref(const int16_t* pSrc, int16_t val, int16_t* pDst, int32_t len, int32_t sf) {
    if (!pSrc || !pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    if (sf < 0) return kStsScaleErr;
    for (int32_t i = 0; i < len; ++i) pDst[i] = ScaleNR(int32_t(pSrc[i]) * val, sf);
    return kStsNoErr;
}

SpStatus spMulC_NR_16s_ISfs_ref(int16_t val, int16_t* pSrcDst, int32_t len, int32_t sf) {
    if (!pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    if (sf < 0) return kStsScaleErr;
    for (int32_t i = 0; i < len; ++i) pSrcDst[i] = ScaleNR(int32_t(pSrcDst[i]) * val, sf);
    return kStsNoErr;
}

SpStatus spInterpolateC_G729_16s_Sfs_ref(const int16_t* pSrc1, int16_t val1, const int16_t* pSrc2, int16_t val2,
                                         int16_t* pDst, int32_t len, int32_t sf) {
    if (!pSrc1 || !pSrc2 || !pDst) return kStsNullPtrErr;
    if (sf < 0) return kStsScaleErr;
    if (len <= 0) return kStsSizeErr;
    for (int32_t i = 0; i < len; ++i) {
        // Each product is shifted without rounding before the sum, so two products of 1 with sf 1
        // give 0 + 0 = 0. The NR form adds first and gives (1 + 1 + 1) >> 1 = 1.
        int64_t a = Shr64(int64_t(pSrc1[i]) * val1, sf), b = Shr64(int64_t(pSrc2[i]) * val2, sf);
        pDst[i] = Sat16(a + b);
    }
    return kStsNoErr;
}

SpStatus spInterpolateC_NR_G729_16s_Sfs_ref(const int16_t* pSrc1, int16_t val1, const int16_t* pSrc2,
                                            int16_t val2, int16_t* pDst, int32_t len, int32_t sf) {
    if (!pSrc1 || !pSrc2 || !pDst) return kStsNullPtrErr;
    if (sf < 0) return kStsScaleErr;
    if (len <= 0) return kStsSizeErr;
    for (int32_t i = 0; i < len; ++i) {
        int64_t s = int64_t(pSrc1[i]) * val1 + int64_t(pSrc2[i]) * val2 + RoundTerm(sf);
        pDst[i] = Sat16(Shr64(s, sf));
    }
    return kStsNoErr;
}

SpStatus spMulC_16s_ISfs_ref(int16_t val, int16_t* pSrcDst, int32_t len, int32_t sf) {
    if (!pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    // A product is at most 2^30, so dividing by 2^31 or more gives at most one half, which rounds
    // to the even 0.
    if (val == 0 || sf >= 31) return spZero_16s_ref(pSrcDst, len);
    if (sf == 0 && val == 1) return kStsNoErr;
    for (int32_t i = 0; i < len; ++i) {
        int32_t p = int32_t(pSrcDst[i]) * val;
        int16_t r;
        // For a positive sf the bias is half less one, plus the lowest kept bit, so ties go to
        // even: with sf 1, 5 gives 2 and 7 gives 4. Below -15 a nonzero product saturates by its
        // sign, since even 1 * 2^16 exceeds 16 bits.
        if (sf == 0) r = Sat16(p);
        else if (sf > 0) r = Sat16((int64_t(p) + (int64_t(1) << (sf - 1)) - 1 + ((p >> sf) & 1)) >> sf);
        else if (sf >= -15) r = Sat16(int64_t(Sat16(p)) * (int64_t(1) << -sf));
        else r = p > 0 ? int16_t(32767) : p < 0 ? int16_t(-32768) : int16_t(0);
        pSrcDst[i] = r;
    }
    return kStsNoErr;
}

}  // namespace g729
