// Processor-level copies of the fixed-codebook primitives: the impulse-response correlation
// matrix, and the sign weighting and second-stage rows of the codebook search, compiled once
// per level (the bodies are in level_copies_body.inc). Every copy gives its generic copy's
// result bit for bit: all sums are 32-bit and wrap exactly as the generic running sums do.
#include <array>
#include <cstdint>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

namespace {

// Where each of the 616 matrix entries sits in the table of diagonal suffix sums T[x][delta]
// (x = the smaller position, delta = the distance, 40 x 40): the five diagonal blocks
// (entry 8 t + i is position 5 i + t with itself), then the nine cross blocks of track pairs
// (a, b) in the order 01 02 03 04 12 13 14 23 24, entry 8 i + j pairing 5 i + a with 5 j + b.
constexpr std::array<uint16_t, 616> MakeCorrIndex() {
    std::array<uint16_t, 616> idx{};
    for (int t = 0; t < 5; ++t)
        for (int i = 0; i < 8; ++i) idx[8 * t + i] = uint16_t((5 * i + t) * 40);
    const int pairs[9][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}};
    int n = 40;
    for (const auto& pr : pairs)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const int x = 5 * i + pr[0], y = 5 * j + pr[1];
                const int lo = x < y ? x : y, d = x < y ? y - x : x - y;
                idx[n++] = uint16_t(lo * 40 + d);
            }
    return idx;
}
constexpr std::array<uint16_t, 616> kCorrIndex = MakeCorrIndex();

}  // namespace

#ifdef G729_HAVE_SIMD

#define G729_LEVEL_BODY "g729/codebook/level_copies_body.inc"
#include "g729/core/each_level.inc"

#else  // no SIMD on this processor family: every level runs the generic copy

#define G729_CODEBOOK_GENERIC(L)                                                                                  \
    void kernImpulseCorrMatrix_G729_16s32s_##L(const int16_t* h, int32_t* m) {                                    \
        kernImpulseCorrMatrix_G729_16s32s_ref(h, m);                                                              \
    }                                                                                                             \
    SpStatus spToeplizMatrix_G729_16s32s_##L(const int16_t* h, int32_t* m) {                                      \
        return spToeplizMatrix_G729_16s32s_ref(h, m);                                                             \
    }                                                                                                             \
    SpStatus spFixedCodebookSearch_G729A_32s16s_##L(const int16_t* d, int32_t* m, int16_t* c, int16_t* ip) {      \
        return spFixedCodebookSearch_G729A_32s16s_ref(d, m, c, ip);                                               \
    }                                                                                                             \
    void kernCorrMatrixSign_G729A_32s_I_##L(int32_t* m, const int32_t* s, const int32_t* v) {                     \
        kernSignMatrix_G729A_32s_ref(s, v, m);                                                                    \
    }                                                                                                             \
    void kernCorrMatrixSignNarrow_G729A_32s_I_##L(int32_t* m, const int32_t* s, const int32_t* v) {               \
        kernSignMatrix_G729A_32s_ref(s, v, m);                                                                    \
    }                                                                                                             \
    void kernSignMatrix_G729A_32s_##L(const int32_t* s, const int32_t* v, int32_t* m) {                           \
        kernSignMatrix_G729A_32s_ref(s, v, m);                                                                    \
    }                                                                                                             \
    void kernACELPSearch_G729A_32s16s_##L(const int16_t* d, int32_t* m, int16_t* c, int16_t* ip) {                \
        kernACELPSearch_G729A_32s16s_ref(d, m, c, ip);                                                            \
    }                                                                                                             \
    int32_t kernPulsePairSearch_G729A_32s_##L(int16_t ca, int16_t ea, const int32_t* o1, const int32_t* o2,       \
                                              int32_t s2, const int32_t* d, const int32_t* b, const int16_t* a,   \
                                              int16_t* qb, int16_t* eb, int32_t* po, int32_t* pi) {               \
        return kernPulsePairSearch_G729A_32s_ref(ca, ea, o1, o2, s2, d, b, a, qb, eb, po, pi);                    \
    }                                                                                                             \
    void kernPitchGain_G729_16s_##L(int32_t s, const int16_t* y, const int16_t* x, int16_t* c, int16_t* g) {      \
        kernPitchGain_G729_16s_ref(s, y, x, c, g);                                                                \
    }                                                                                                             \
    SpStatus spGainQuant_G729_16s_##L(const int16_t* x, const int16_t* y1, const int16_t* c, const int16_t* y2,    \
                                      int16_t* p, int16_t* g, int16_t* r, int16_t t) {                            \
        return spGainQuant_G729_16s_ref(x, y1, c, y2, p, g, r, t);                                                \
    }                                                                                                             \
    SpStatus spDecodeGain_G729_16s_##L(int32_t e, int16_t* p, const int16_t* c, int16_t* g) {                     \
        return spDecodeGain_G729_16s_ref(e, p, c, g);                                                             \
    }
G729_CODEBOOK_GENERIC(sse2)
G729_CODEBOOK_GENERIC(sse3)
G729_CODEBOOK_GENERIC(ssse3)
G729_CODEBOOK_GENERIC(sse41)
G729_CODEBOOK_GENERIC(avx)
#undef G729_CODEBOOK_GENERIC
void kernSignMatrixBlocks_G729A_32s_ssse3(int32_t* m, const int32_t* s, const int32_t* v) { kernSignMatrix_G729A_32s_ref(s, v, m); }
void kernSignMatrixBlocks_G729A_32s_sse41(int32_t* m, const int32_t* s, const int32_t* v) { kernSignMatrix_G729A_32s_ref(s, v, m); }
void kernSignMatrixBlocks_G729A_32s_avx(int32_t* m, const int32_t* s, const int32_t* v) { kernSignMatrix_G729A_32s_ref(s, v, m); }

#endif

}  // namespace g729
