// Processor-level copies of the vector primitives: the same 128-bit integer algorithm compiled
// once per level, so that each level runs with the instruction encodings its processors
// accept. Saturating adds and packs give the 16-bit saturation of the generic copies; the dot
// product keeps exact 64-bit sums (see DotProdBlock).
#include <cstring>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Selects which of the two sets of macro definitions below is compiled. With it, each level gets
// vector bodies that handle eight samples at a time; without it, the same function names forward
// to the generic copies, so callers link alike on every processor family. A primitive added to one
// branch must be added to the other. In the vector bodies, arguments outside the fast path's range
// go to the generic copy, which then decides the status, and so do the samples left over in most
// primitives: for len = 20 the loop covers 16 and the remaining 4 go there.
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

#ifdef G729_HAVE_SIMD

// Every copy of one level carries the level's target; the bodies use SSE2 operations only.
#define G729_LEVEL_COPIES(L, TARGET)                                                                               \
    namespace {                                                                                                    \
    __attribute__((target(TARGET))) inline __m128i Load_##L(const int16_t* p) {                                   \
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));                                               \
    }                                                                                                              \
    __attribute__((target(TARGET))) inline void Store_##L(int16_t* p, __m128i v) {                                \
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);                                                        \
    }                                                                                                              \
    /* a[i] * b[i] rounded by 2^(sf-1), shifted right by sf (0..30) and saturated, eight at a time. */           \
    __attribute__((target(TARGET))) inline __m128i MulRound_##L(__m128i a, __m128i b, __m128i round,             \
                                                               __m128i count) {                                    \
        __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epi16(a, b);                                            \
        __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round);                                             \
        __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round);                                             \
        return _mm_packs_epi32(_mm_sra_epi32(p0, count), _mm_sra_epi32(p1, count));                                \
    }                                                                                                              \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spMin_16s_##L(const int16_t* x, int32_t len, int16_t* out) {         \
        if (!x || !out || len < 8) return spMin_16s_ref(x, len, out);                                              \
        __m128i m = Load_##L(x);                                                                                   \
        int32_t i = 8;                                                                                             \
        for (; i + 8 <= len; i += 8) m = _mm_min_epi16(m, Load_##L(x + i));                                        \
        int16_t lanes[8];                                                                                          \
        Store_##L(lanes, m);                                                                                       \
        int16_t r = lanes[0];                                                                                      \
        for (int k = 1; k < 8; ++k) r = lanes[k] < r ? lanes[k] : r;                                               \
        for (; i < len; ++i) r = x[i] < r ? x[i] : r;                                                              \
        *out = r;                                                                                                  \
        return kStsNoErr;                                                                                          \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spMax_16s_##L(const int16_t* x, int32_t len, int16_t* out) {         \
        if (!x || !out || len < 8) return spMax_16s_ref(x, len, out);                                              \
        __m128i m = Load_##L(x);                                                                                   \
        int32_t i = 8;                                                                                             \
        for (; i + 8 <= len; i += 8) m = _mm_max_epi16(m, Load_##L(x + i));                                        \
        int16_t lanes[8];                                                                                          \
        Store_##L(lanes, m);                                                                                       \
        int16_t r = lanes[0];                                                                                      \
        for (int k = 1; k < 8; ++k) r = lanes[k] > r ? lanes[k] : r;                                               \
        for (; i < len; ++i) r = x[i] > r ? x[i] : r;                                                              \
        *out = r;                                                                                                  \
        return kStsNoErr;                                                                                          \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spRShiftC_16s_I_##L(int32_t val, int16_t* x, int32_t len) {          \
        if (!x || len <= 0 || val <= 0) return spRShiftC_16s_I_ref(val, x, len);                                   \
        const __m128i n = _mm_cvtsi32_si128(val > 15 ? 15 : val);                                                  \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(x + i, _mm_sra_epi16(Load_##L(x + i), n));                          \
        return i < len ? spRShiftC_16s_I_ref(val, x + i, len - i) : kStsNoErr;                                     \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spRShiftC_16s_##L(const int16_t* s, int32_t val, int16_t* d,         \
                                                                int32_t len) {                                      \
        if (!s || !d || len <= 0 || val <= 0) return spRShiftC_16s_ref(s, val, d, len);                            \
        const __m128i n = _mm_cvtsi32_si128(val > 15 ? 15 : val);                                                  \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(d + i, _mm_sra_epi16(Load_##L(s + i), n));                          \
        return i < len ? spRShiftC_16s_ref(s + i, val, d + i, len - i) : kStsNoErr;                                \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spLShiftC_16s_I_##L(int32_t val, int16_t* x, int32_t len) {          \
        if (!x || len <= 0 || val <= 0 || val > 15) return spLShiftC_16s_I_ref(val, x, len);                       \
        const __m128i n = _mm_cvtsi32_si128(val);                                                                  \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(x + i, _mm_sll_epi16(Load_##L(x + i), n));                          \
        return i < len ? spLShiftC_16s_I_ref(val, x + i, len - i) : kStsNoErr;                                     \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spLShiftC_16s_##L(const int16_t* s, int32_t val, int16_t* d,         \
                                                                int32_t len) {                                      \
        if (!s || !d || len <= 0 || val <= 0 || val > 15) return spLShiftC_16s_ref(s, val, d, len);                \
        const __m128i n = _mm_cvtsi32_si128(val);                                                                  \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(d + i, _mm_sll_epi16(Load_##L(s + i), n));                          \
        return i < len ? spLShiftC_16s_ref(s + i, val, d + i, len - i) : kStsNoErr;                                \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spMul_NR_16s_Sfs_##L(const int16_t* a, const int16_t* b,             \
                                                                   int16_t* d, int32_t len, int32_t sf) {           \
        if (!a || !b || !d || len <= 0 || sf < 0 || sf > 30) return spMul_NR_16s_Sfs_ref(a, b, d, len, sf);        \
        const __m128i round = _mm_set1_epi32(sf == 0 ? 0 : 1 << (sf - 1)), count = _mm_cvtsi32_si128(sf);        \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(d + i, MulRound_##L(Load_##L(a + i), Load_##L(b + i), round, count)); \
        return i < len ? spMul_NR_16s_Sfs_ref(a + i, b + i, d + i, len - i, sf) : kStsNoErr;                       \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spMulC_NR_16s_Sfs_##L(const int16_t* s, int16_t val, int16_t* d,     \
                                                                    int32_t len, int32_t sf) {                      \
        if (!s || !d || len <= 0 || sf < 0 || sf > 30) return spMulC_NR_16s_Sfs_ref(s, val, d, len, sf);           \
        const __m128i round = _mm_set1_epi32(sf == 0 ? 0 : 1 << (sf - 1)), count = _mm_cvtsi32_si128(sf);        \
        const __m128i c = _mm_set1_epi16(val);                                                                     \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(d + i, MulRound_##L(Load_##L(s + i), c, round, count));             \
        return i < len ? spMulC_NR_16s_Sfs_ref(s + i, val, d + i, len - i, sf) : kStsNoErr;                        \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spMulC_NR_16s_ISfs_##L(int16_t val, int16_t* x, int32_t len,         \
                                                                     int32_t sf) {                                  \
        if (!x || len <= 0 || sf < 0 || sf > 30) return spMulC_NR_16s_ISfs_ref(val, x, len, sf);                   \
        const __m128i round = _mm_set1_epi32(sf == 0 ? 0 : 1 << (sf - 1)), count = _mm_cvtsi32_si128(sf);        \
        const __m128i c = _mm_set1_epi16(val);                                                                     \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(x + i, MulRound_##L(Load_##L(x + i), c, round, count));             \
        return i < len ? spMulC_NR_16s_ISfs_ref(val, x + i, len - i, sf) : kStsNoErr;                              \
    }                                                                                                              \
    /* Pairwise products add into 32-bit lanes; a lane overflows only when all four of its */                      \
    /* samples are -32768 (2^31), so each lane is lowered by 1 before it is widened, and the */                    \
    /* lowered count is added back at the end: the sum is exact. */                                                \
    __attribute__((target(TARGET))) void kernDotProd_16s64s_##L(const int16_t* a, const int16_t* b, int32_t len,  \
                                                                 int64_t* out) {                                    \
        __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();                                            \
        const __m128i one = _mm_set1_epi32(1);                                                                     \
        int64_t lowered = 0;                                                                                       \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) {                                                                             \
            __m128i p = _mm_sub_epi32(_mm_madd_epi16(Load_##L(a + i), Load_##L(b + i)), one);                      \
            __m128i sign = _mm_srai_epi32(p, 31);                                                                  \
            acc0 = _mm_add_epi64(acc0, _mm_unpacklo_epi32(p, sign));                                               \
            acc1 = _mm_add_epi64(acc1, _mm_unpackhi_epi32(p, sign));                                               \
            lowered += 4;                                                                                          \
        }                                                                                                          \
        int64_t lanes[2];                                                                                          \
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi64(acc0, acc1));                            \
        int64_t s = lanes[0] + lanes[1] + lowered;                                                                 \
        for (; i < len; ++i) s += int32_t(a[i]) * b[i];                                                            \
        *out = s;                                                                                                  \
    }                                                                                                              \
    /* |x| with -32768 giving 32767: the saturating negation does it. */                                          \
    __attribute__((target(TARGET))) SpStatus spAbs_16s_I_##L(int16_t* x, int32_t len) {                          \
        if (!x || len <= 0) return spAbs_16s_I_ref(x, len);                                                        \
        const __m128i zero = _mm_setzero_si128();                                                                  \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) {                                                                             \
            const __m128i v = Load_##L(x + i);                                                                     \
            Store_##L(x + i, _mm_max_epi16(v, _mm_subs_epi16(zero, v)));                                           \
        }                                                                                                          \
        return i < len ? spAbs_16s_I_ref(x + i, len - i) : kStsNoErr;                                              \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spAdd_16s_ISfs_##L(const int16_t* a, int16_t* x, int32_t len,        \
                                                                 int32_t sf) {                                      \
        if (!a || !x || len <= 0 || sf != 0) return spAdd_16s_ISfs_ref(a, x, len, sf);                             \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(x + i, _mm_adds_epi16(Load_##L(x + i), Load_##L(a + i)));          \
        return i < len ? spAdd_16s_ISfs_ref(a + i, x + i, len - i, sf) : kStsNoErr;                                \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spDotProd_16s32s_Sfs_##L(const int16_t* a, const int16_t* b,         \
                                                                       int32_t len, int32_t* dp, int32_t sf) {      \
        if (!a || !b || !dp || len <= 0) return spDotProd_16s32s_Sfs_ref(a, b, len, dp, sf);                       \
        int64_t s;                                                                                                 \
        kernDotProd_16s64s_##L(a, b, len, &s);                                                                     \
        *dp = ScaleDotProduct_64s32s(s, sf);                                                                       \
        return kStsNoErr;                                                                                          \
    } \
    /* (x v1 >> sf) + (y v2 >> sf), each product exact in 32 bits, saturated on packing; the one sum */        \
    /* that leaves 32 bits (two products of 2^30 unshifted) takes the generic copy, as does a shifted */          \
    /* overlap of the output with an input. */                                                                    \
    __attribute__((target(TARGET))) SpStatus spInterpolateC_G729_16s_Sfs_##L(const int16_t* x, int16_t v1,        \
                                                                              const int16_t* y, int16_t v2,        \
                                                                              int16_t* d, int32_t len, int32_t sf) { \
        if (!x || !y || !d || sf < 0 || sf > 31 || len <= 0 || (sf == 0 && v1 == -32768 && v2 == -32768) ||      \
            ShiftedOverlap(d, x, len) || ShiftedOverlap(d, y, len))                                                \
            return spInterpolateC_G729_16s_Sfs_ref(x, v1, y, v2, d, len, sf);                                      \
        const __m128i a = _mm_set1_epi16(v1), b = _mm_set1_epi16(v2), count = _mm_cvtsi32_si128(sf);               \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) {                                                                             \
            const __m128i p = Load_##L(x + i), q = Load_##L(y + i);                                                \
            const __m128i pl = _mm_mullo_epi16(p, a), ph = _mm_mulhi_epi16(p, a);                                  \
            const __m128i ql = _mm_mullo_epi16(q, b), qh = _mm_mulhi_epi16(q, b);                                  \
            const __m128i lo = _mm_add_epi32(_mm_sra_epi32(_mm_unpacklo_epi16(pl, ph), count),                     \
                                             _mm_sra_epi32(_mm_unpacklo_epi16(ql, qh), count));                    \
            const __m128i hi = _mm_add_epi32(_mm_sra_epi32(_mm_unpackhi_epi16(pl, ph), count),                     \
                                             _mm_sra_epi32(_mm_unpackhi_epi16(ql, qh), count));                    \
            Store_##L(d + i, _mm_packs_epi32(lo, hi));                                                             \
        }                                                                                                          \
        return i < len ? spInterpolateC_G729_16s_Sfs_ref(x + i, v1, y + i, v2, d + i, len - i, sf) : kStsNoErr;   \
    }

// Each expansion emits the whole set under its own suffix, and must precede the add, subtract and
// constant-add expansions, which use its Load and Store helpers. Two bounds hold in the bodies.
// Rounded products take sf up to 30, where 2^30 + 2^29 still fits 32 bits; at 31 the rounding term
// alone would bring it to 2^31. In the dot product, four samples of -32768 give 2^31, which wraps
// to INT32_MIN; subtracting 1 wraps it to 2^31 - 1, which widens correctly, and the 4 added to
// lowered per block restores one unit for each of its four lanes.
G729_LEVEL_COPIES(sse2, "sse2")
G729_LEVEL_COPIES(sse3, "sse3")
G729_LEVEL_COPIES(ssse3, "ssse3")
G729_LEVEL_COPIES(sse41, "sse4.1")
G729_LEVEL_COPIES(avx, "avx")

// The saturating add and subtract have copies up to ssse3 (the levels above run the ssse3 ones)
// and the constant add one for sse2 and sse3 and one for ssse3 and above.
#define G729_ADD_SUB_COPIES(L, TARGET) \
    __attribute__((target(TARGET))) SpStatus spAdd_16s_##L(const int16_t* a, const int16_t* b, int16_t* d,       \
                                                            int32_t len) {                                          \
        if (!a || !b || !d || len <= 0) return spAdd_16s_ref(a, b, d, len);                                        \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(d + i, _mm_adds_epi16(Load_##L(a + i), Load_##L(b + i)));          \
        return i < len ? spAdd_16s_ref(a + i, b + i, d + i, len - i) : kStsNoErr;                                  \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spSub_16s_##L(const int16_t* a, const int16_t* b, int16_t* d,       \
                                                            int32_t len) {                                          \
        if (!a || !b || !d || len <= 0) return spSub_16s_ref(a, b, d, len);                                        \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(d + i, _mm_subs_epi16(Load_##L(b + i), Load_##L(a + i)));          \
        return i < len ? spSub_16s_ref(a + i, b + i, d + i, len - i) : kStsNoErr;                                  \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spSub_16s_I_##L(const int16_t* a, int16_t* x, int32_t len) {        \
        if (!a || !x || len <= 0) return spSub_16s_I_ref(a, x, len);                                              \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(x + i, _mm_subs_epi16(Load_##L(x + i), Load_##L(a + i)));          \
        return i < len ? spSub_16s_I_ref(a + i, x + i, len - i) : kStsNoErr;                                       \
    }

#define G729_ADD_CONST_COPY(L, TARGET) \
    __attribute__((target(TARGET))) SpStatus spAddC_16s_I_##L(int16_t val, int16_t* x, int32_t len) {             \
        if (!x || len <= 0) return spAddC_16s_I_ref(val, x, len);                                                  \
        const __m128i c = _mm_set1_epi16(val);                                                                     \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) Store_##L(x + i, _mm_adds_epi16(Load_##L(x + i), c));                        \
        return i < len ? spAddC_16s_I_ref(val, x + i, len - i) : kStsNoErr;                                        \
    }

G729_ADD_SUB_COPIES(sse2, "sse2")
G729_ADD_SUB_COPIES(sse3, "sse3")
G729_ADD_SUB_COPIES(ssse3, "ssse3")
G729_ADD_CONST_COPY(sse2, "sse2")
G729_ADD_CONST_COPY(ssse3, "ssse3")
#undef G729_ADD_SUB_COPIES
#undef G729_ADD_CONST_COPY

#else  // no SIMD on this processor family: every level runs the generic copy

#define G729_LEVEL_COPIES(L)                                                                                       \
    SpStatus spMin_16s_##L(const int16_t* x, int32_t n, int16_t* o) { return spMin_16s_ref(x, n, o); }            \
    SpStatus spMax_16s_##L(const int16_t* x, int32_t n, int16_t* o) { return spMax_16s_ref(x, n, o); }            \
    SpStatus spRShiftC_16s_I_##L(int32_t v, int16_t* x, int32_t n) { return spRShiftC_16s_I_ref(v, x, n); }       \
    SpStatus spRShiftC_16s_##L(const int16_t* s, int32_t v, int16_t* d, int32_t n) { return spRShiftC_16s_ref(s, v, d, n); } \
    SpStatus spLShiftC_16s_I_##L(int32_t v, int16_t* x, int32_t n) { return spLShiftC_16s_I_ref(v, x, n); }       \
    SpStatus spLShiftC_16s_##L(const int16_t* s, int32_t v, int16_t* d, int32_t n) { return spLShiftC_16s_ref(s, v, d, n); } \
    SpStatus spMul_NR_16s_Sfs_##L(const int16_t* a, const int16_t* b, int16_t* d, int32_t n, int32_t f) { return spMul_NR_16s_Sfs_ref(a, b, d, n, f); } \
    SpStatus spMulC_NR_16s_Sfs_##L(const int16_t* s, int16_t v, int16_t* d, int32_t n, int32_t f) { return spMulC_NR_16s_Sfs_ref(s, v, d, n, f); } \
    SpStatus spMulC_NR_16s_ISfs_##L(int16_t v, int16_t* x, int32_t n, int32_t f) { return spMulC_NR_16s_ISfs_ref(v, x, n, f); } \
    void kernDotProd_16s64s_##L(const int16_t* a, const int16_t* b, int32_t n, int64_t* o) { kernDotProd_16s64s_ref(a, b, n, o); } \
    SpStatus spDotProd_16s32s_Sfs_##L(const int16_t* a, const int16_t* b, int32_t n, int32_t* o, int32_t f) { return spDotProd_16s32s_Sfs_ref(a, b, n, o, f); } \
    SpStatus spAbs_16s_I_##L(int16_t* x, int32_t n) { return spAbs_16s_I_ref(x, n); }                            \
    SpStatus spAdd_16s_ISfs_##L(const int16_t* a, int16_t* x, int32_t n, int32_t f) { return spAdd_16s_ISfs_ref(a, x, n, f); } \
    SpStatus spInterpolateC_G729_16s_Sfs_##L(const int16_t* x, int16_t a, const int16_t* y, int16_t b, int16_t* d, int32_t n, int32_t f) { return spInterpolateC_G729_16s_Sfs_ref(x, a, y, b, d, n, f); }

G729_LEVEL_COPIES(sse2)
G729_LEVEL_COPIES(sse3)
G729_LEVEL_COPIES(ssse3)
G729_LEVEL_COPIES(sse41)
G729_LEVEL_COPIES(avx)
#define G729_ADD_SUB_COPIES(L) \
    SpStatus spAdd_16s_##L(const int16_t* a, const int16_t* b, int16_t* d, int32_t n) { return spAdd_16s_ref(a, b, d, n); } \
    SpStatus spSub_16s_##L(const int16_t* a, const int16_t* b, int16_t* d, int32_t n) { return spSub_16s_ref(a, b, d, n); } \
    SpStatus spSub_16s_I_##L(const int16_t* a, int16_t* x, int32_t n) { return spSub_16s_I_ref(a, x, n); }
#define G729_ADD_CONST_COPY(L) \
    SpStatus spAddC_16s_I_##L(int16_t v, int16_t* x, int32_t n) { return spAddC_16s_I_ref(v, x, n); }
G729_ADD_SUB_COPIES(sse2)
G729_ADD_SUB_COPIES(sse3)
G729_ADD_SUB_COPIES(ssse3)
G729_ADD_CONST_COPY(sse2)
G729_ADD_CONST_COPY(ssse3)
#undef G729_ADD_SUB_COPIES
#undef G729_ADD_CONST_COPY

#endif
#undef G729_LEVEL_COPIES

}  // namespace g729
