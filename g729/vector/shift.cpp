// Shifts of 16- and 32-bit vectors. Right shifts are arithmetic and a count beyond the
// width acts as a sign fill; left shifts keep the low 16 bits and never saturate.
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"

namespace g729 {

// Shifts vectors by one count for the whole vector, in place or from a source to a destination. A
// zero count leaves the data as it is or becomes a plain copy, and a negative count is refused
// once the pointers and length pass. Counts too large for the element are settled before the loop
// for 16-bit data: right shifts are limited to 15, which already leaves only the sign (-5 >> 15 is
// -1), and left shifts become a zero fill.
SpStatus spRShiftC_16s_I_ref(int32_t val, int16_t* pSrcDst, int32_t len) {
    if (!pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    if (val < 0) return kStsShiftErr;
    if (val == 0) return kStsNoErr;
    int s = val > 15 ? 15 : val;
    for (int32_t i = 0; i < len; ++i) pSrcDst[i] = int16_t(pSrcDst[i] >> s);
    return kStsNoErr;
}

SpStatus spRShiftC_16s_ref(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len) {
    if (val == 0) return spCopy_16s_ref(pSrc, pDst, len);
    if (!pSrc || !pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    if (val < 0) return kStsShiftErr;
    int s = val > 15 ? 15 : val;
    for (int32_t i = 0; i < len; ++i) pDst[i] = int16_t(pSrc[i] >> s);
    return kStsNoErr;
}

SpStatus spLShiftC_16s_I_ref(int32_t val, int16_t* pSrcDst, int32_t len) {
    // This comes before the function's own checks, so for large counts the zero fill's status is
    // what the caller gets.
    if (val > 15) return spZero_16s_ref(pSrcDst, len);
    if (!pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    if (val < 0) return kStsShiftErr;
    if (val == 0) return kStsNoErr;
    // Multiplying avoids shifting a negative value left. The product stays within 2^30 in size,
    // and wrapping keeps its low half: 24576 with a count of 1 gives 49152, stored as -16384.
    for (int32_t i = 0; i < len; ++i) pSrcDst[i] = Wrap16(int32_t(pSrcDst[i]) * (1 << val));
    return kStsNoErr;
}

SpStatus spLShiftC_16s_ref(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len) {
    if (val == 0) return spCopy_16s_ref(pSrc, pDst, len);
    if (val > 15) {
        // The zero fill receives only the destination, so a null source has to be caught here.
        if (!pSrc) return kStsNullPtrErr;
        return spZero_16s_ref(pDst, len);
    }
    if (!pSrc || !pDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    if (val < 0) return kStsShiftErr;
    for (int32_t i = 0; i < len; ++i) pDst[i] = Wrap16(int32_t(pSrc[i]) * (1 << val));
    return kStsNoErr;
}

SpStatus spRShiftC_32s_I_ref(int32_t val, int32_t* pSrcDst, int32_t len) {
    if (!pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    if (val < 0) return kStsShiftErr;
    if (val == 0) return kStsNoErr;
    for (int32_t i = 0; i < len; ++i) pSrcDst[i] = Shr(pSrcDst[i], val);
    return kStsNoErr;
}

}  // namespace g729
