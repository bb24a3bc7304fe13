// Processor-level copies of the lower- and higher-rate primitives and kernels, compiled once
// per level from level_copies_body.inc (and the eight-candidate kernels of the top levels from
// level_copies_wide.inc). Every copy gives its generic copy's result bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "g729/annex/annex.h"
#include "g729/annex/annex_internal.h"
#include "g729/annex/pair_lanes.h"
#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"
#include "g729/multirate/level_copies.h"

#if !(defined(__x86_64__) || defined(__i386__))
#error "the processor-level copies of the lower- and higher-rate tools are written for x86 processors"
#endif
#include <immintrin.h>

namespace g729 {

// The two lowest levels keep the windowed and short-vector correlation forms, the higher ones
// the aligned and step-5 forms.
#define G729_LOW_LEVEL 1
#define G729_L sse2
#define G729_TARGET "sse2"
#define G729_ADD_I spAdd_16s_I_sse2
#define G729_ADD spAdd_16s_sse2
#define G729_SUB spSub_16s_sse2
#define G729_SUB_I spSub_16s_I_sse2
#include "g729/annex/level_copies_body.inc"
#define G729_L sse3
#define G729_TARGET "sse3"
#define G729_ADD_I spAdd_16s_I_sse3
#define G729_ADD spAdd_16s_sse3
#define G729_SUB spSub_16s_sse3
#define G729_SUB_I spSub_16s_I_sse3
#include "g729/annex/level_copies_body.inc"
#undef G729_LOW_LEVEL
#define G729_LOW_LEVEL 0
// The saturating adds and subtracts have no copies above ssse3: the two top levels call the ssse3
// ones.
#define G729_L ssse3
#define G729_TARGET "ssse3"
#define G729_ADD_I spAdd_16s_I_ssse3
#define G729_ADD spAdd_16s_ssse3
#define G729_SUB spSub_16s_ssse3
#define G729_SUB_I spSub_16s_I_ssse3
#include "g729/annex/level_copies_body.inc"
#define G729_L sse41
#define G729_TARGET "sse4.1"
#define G729_ADD_I spAdd_16s_I_ssse3
#define G729_ADD spAdd_16s_ssse3
#define G729_SUB spSub_16s_ssse3
#define G729_SUB_I spSub_16s_I_ssse3
#include "g729/annex/level_copies_body.inc"
#define G729_L avx
#define G729_TARGET "avx"
#define G729_ADD_I spAdd_16s_I_ssse3
#define G729_ADD spAdd_16s_ssse3
#define G729_SUB spSub_16s_ssse3
#define G729_SUB_I spSub_16s_I_ssse3
#include "g729/annex/level_copies_body.inc"
#undef G729_LOW_LEVEL

#define G729_L ssse3
#define G729_TARGET "ssse3"
#include "g729/annex/level_copies_wide.inc"
#define G729_WITH_CROSSCORR
#define G729_L sse41
#define G729_TARGET "sse4.1"
#include "g729/annex/level_copies_wide.inc"
#define G729_L avx
#define G729_TARGET "avx"
#include "g729/annex/level_copies_wide.inc"
#undef G729_WITH_CROSSCORR

// The record's first eight words move up one place under the new pitch gain in one 16-byte step
// (the oldest gain leaves through word 6, which then takes the dispersion state); the onset count
// follows, and the spare word after it is not written.
__attribute__((target("sse2"))) SpStatus spPhaseDispersionUpdate_G729D_16s_sse2(int16_t pitchGain, int16_t codeGain,
                                                                              PhaseDispersionState_G729D* pState) {
    if (!pState) return kStsNullPtrErr;
    static_assert(offsetof(PhaseDispersionState_G729D, prevDispState) == 12 &&
                      offsetof(PhaseDispersionState_G729D, prevCodeGain) == 14 &&
                      offsetof(PhaseDispersionState_G729D, onsetCount) == 16,
                  "the update moves the history and the two words after it as one 16-byte block");
    __m128i* words = reinterpret_cast<__m128i*>(pState->pitchGainHistory);
    __m128i v = _mm_slli_si128(_mm_loadu_si128(words), 2);
    v = _mm_insert_epi16(v, pitchGain, 0);
    v = _mm_insert_epi16(v, 2, 6);
    v = _mm_insert_epi16(v, codeGain, 7);
    _mm_storeu_si128(words, v);
    pState->onsetCount = 0;
    return kStsNoErr;
}

// The slot-form correlation kernel of the two lowest levels is the track-table sums on the
// same memory: a slot holds a sample and a zero, exactly the pair layout of the sums.
void kernImpulseCorrMatrix_G729E_16s32s_sse2(const int32_t* hw, int16_t* diag, int32_t* cross) {
    kernTrackCorrSums_G729E_16s32s_sse2(reinterpret_cast<const int16_t*>(hw), diag, cross);
}
void kernImpulseCorrMatrix_G729E_16s32s_sse3(const int32_t* hw, int16_t* diag, int32_t* cross) {
    kernTrackCorrSums_G729E_16s32s_sse3(reinterpret_cast<const int16_t*>(hw), diag, cross);
}
void kernTrackCorrSumsMMX_G729E_16s32s_ssse3(const int16_t* g, int16_t* diag, int32_t* cross) {
    kernTrackCorrSums_G729E_16s32s_ssse3(g, diag, cross);
}
void kernTrackCorrSumsMMX_G729E_16s32s_sse41(const int16_t* g, int16_t* diag, int32_t* cross) {
    kernTrackCorrSums_G729E_16s32s_sse41(g, diag, cross);
}
void kernTrackCorrSumsMMX_G729E_16s32s_avx(const int16_t* g, int16_t* diag, int32_t* cross) {
    kernTrackCorrSums_G729E_16s32s_avx(g, diag, cross);
}

}  // namespace g729
