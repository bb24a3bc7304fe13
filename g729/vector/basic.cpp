// Elementwise and reducing 16-bit vector operations (generic copies). Every sum saturates;
// a failing call (null pointer first, then length) writes nothing.
#include <cstring>

#include "g729/core/fixed.h"
#include "g729/core/primitives.h"

namespace g729 {

SpStatus spZero_16s_ref(int16_t* pDst, int32_t len) {
    if (!pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    std::memset(pDst, 0, std::size_t(len) * 2);
    return kStsNoErr;
}

SpStatus spCopy_16s_ref(const int16_t* pSrc, int16_t* pDst, int32_t len) {
    if (!pSrc || !pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    // memcpy must not get overlapping ranges, so equal pointers skip the copy. Ranges that overlap
    // in part need spMove_16s_ref.
    if (pSrc != pDst) std::memcpy(pDst, pSrc, std::size_t(len) * 2);
    return kStsNoErr;
}

SpStatus spMove_16s_ref(const int16_t* pSrc, int16_t* pDst, int32_t len) {
    if (!pSrc || !pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    if (pSrc != pDst) std::memmove(pDst, pSrc, std::size_t(len) * 2);
    return kStsNoErr;
}

SpStatus spSub_16s_ref(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len) {
    if (!pSrc1 || !pSrc2 || !pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    // The first operand is the one subtracted: 1 in pSrc1 and 5 in pSrc2 give 4. The difference is
    // formed in 32 bits, so 32767 - (-1) reaches Sat16 as 32768, not wrapped.
    for (int32_t i = 0; i < len; ++i) pDst[i] = Sat16(int32_t(pSrc2[i]) - pSrc1[i]);
    return kStsNoErr;
}

SpStatus spSub_16s_I_ref(const int16_t* pSrc, int16_t* pSrcDst, int32_t len) {
    if (!pSrc || !pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    for (int32_t i = 0; i < len; ++i) pSrcDst[i] = Sat16(int32_t(pSrcDst[i]) - pSrc[i]);
    return kStsNoErr;
}

SpStatus spAdd_16s_ref(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len) {
    if (!pSrc1 || !pSrc2 || !pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    for (int32_t i = 0; i < len; ++i) pDst[i] = Sat16(int32_t(pSrc1[i]) + pSrc2[i]);
    return kStsNoErr;
}

SpStatus spAdd_16s_I_ref(const int16_t* pSrc, int16_t* pSrcDst, int32_t len) {
    if (!pSrc || !pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    for (int32_t i = 0; i < len; ++i) pSrcDst[i] = Sat16(int32_t(pSrcDst[i]) + pSrc[i]);
    return kStsNoErr;
}

SpStatus spAddC_16s_I_ref(int16_t val, int16_t* pSrcDst, int32_t len) {
    if (!pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    // Adding zero changes nothing, but the test comes after the checks so that a null pointer or
    // bad length is still reported.
    if (val == 0) return kStsNoErr;
    for (int32_t i = 0; i < len; ++i) pSrcDst[i] = Sat16(int32_t(pSrcDst[i]) + val);
    return kStsNoErr;
}

SpStatus spAdd_16s_ISfs_ref(const int16_t* pSrc, int16_t* pSrcDst, int32_t len, int32_t sf) {
    if (!pSrc || !pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    // A sum lies in [-65536, 65534]. Divided by 2^17 or more it is at most one half in magnitude,
    // and the half itself (-65536 / 2^17) ties to the even 0, so the result is all zeros.
    if (sf > 16) return spZero_16s_ref(pSrcDst, len);
    for (int32_t i = 0; i < len; ++i) {
        int32_t s = int32_t(pSrc[i]) + pSrcDst[i];
        int16_t r;
        // A positive sf divides by 2^sf: with sf = 1, sums of 1, 3 and 5 give 0, 2 and 2. Halving
        // already brings the sum into 16 bits, so that branch needs no saturation.
        if (sf == 0) {
            r = Sat16(s);
        } else if (sf > 0) {
            // Round to nearest, ties to even.
            r = int16_t((s + (1 << (sf - 1)) - 1 + ((s >> sf) & 1)) >> sf);
        } else if (sf >= -15) {
            // Scaling up multiplies in 64 bits, which avoids left-shifting a negative sum: -3 with
            // sf = -2 gives -12.
            r = Sat16(int64_t(s) * (int64_t(1) << -sf));
        } else {
            // Scaled by 2^16 or more, a nonzero sum leaves the 16-bit range, so its sign alone
            // decides the result.
            r = s > 0 ? int16_t(32767) : s < 0 ? int16_t(-32768) : int16_t(0);
        }
        pSrcDst[i] = r;
    }
    return kStsNoErr;
}

SpStatus spAbs_16s_ref(const int16_t* pSrc, int16_t* pDst, int32_t len) {
    if (!pSrc || !pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    for (int32_t i = 0; i < len; ++i) pDst[i] = Abs16(pSrc[i]);
    return kStsNoErr;
}

SpStatus spAbs_16s_I_ref(int16_t* pSrcDst, int32_t len) {
    if (!pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    for (int32_t i = 0; i < len; ++i)
        if (pSrcDst[i] < 0) pSrcDst[i] = Abs16(pSrcDst[i]);
    return kStsNoErr;
}

SpStatus spMin_16s_ref(const int16_t* pSrc, int32_t len, int16_t* pMin) {
    if (!pSrc || !pMin) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    // Seeding from the first element makes a one-element vector return that element.
    int16_t m = pSrc[0];
    for (int32_t i = 1; i < len; ++i)
        if (pSrc[i] < m) m = pSrc[i];
    *pMin = m;
    return kStsNoErr;
}

SpStatus spMax_16s_ref(const int16_t* pSrc, int32_t len, int16_t* pMax) {
    if (!pSrc || !pMax) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    int16_t m = pSrc[0];
    for (int32_t i = 1; i < len; ++i)
        if (pSrc[i] > m) m = pSrc[i];
    *pMax = m;
    return kStsNoErr;
}

SpStatus spMaxAbs_32s_ref(const int32_t* pSrc, int32_t len, int32_t* pMaxAbs) {
    if (!pSrc || !pMaxAbs) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    uint32_t m = 0;
    for (int32_t i = 0; i < len; ++i) {
        // Negating in unsigned arithmetic gives |-2^31| its true value 2^31, which int32_t cannot
        // hold. It is clamped to INT32_MAX when stored.
        uint32_t a = pSrc[i] < 0 ? 0u - uint32_t(pSrc[i]) : uint32_t(pSrc[i]);
        if (a > m) m = a;
    }
    *pMaxAbs = m > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(m);
    return kStsNoErr;
}

}  // namespace g729
