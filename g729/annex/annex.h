// The 6.4 kbit/s (lower-rate) and 11.8 kbit/s (higher-rate) coding tools of the multi-rate
// G.729 coder: the lower-rate gain quantiser and decoder, phase dispersion and two-pulse
// codebook search; the higher-rate ten- and twelve-pulse codebook search with its correlation,
// scaling, track-table and packing kernels; the correlation and pulse-pair kernels that no
// primitive calls; and the bit layouts of the 8-byte and 15-byte frames.
//
// Every family has a generic copy (_ref) and one copy per processor level (_sse2 ... _avx);
// every copy gives the generic copy's results bit for bit for every input its callers pass (the
// narrowing shift's level copies take a count of 32 or more whole, see kernRShiftSat_32s16s). A
// copy of one level calls the kernels of its own level directly.
#pragma once

#include <cstdint>

#include "g729/core/primitives.h"

namespace g729 {

// ---- Tables ----
extern const int16_t GainCodebook1_G729D[8][2];  // pitch part Q14, correction part Q14
extern const int16_t GainCodebook2_G729D[8][2];
extern const int16_t GainThresholds1_G729D[2];
extern const int16_t GainThresholds2_G729D[2];
extern const int16_t GainIndexMap1_G729D[8];  // transmitted code -> codebook row
extern const int16_t GainIndexMap2_G729D[8];
extern const int16_t GainCodeMap1_G729D[8];  // codebook row -> transmitted code
extern const int16_t GainCodeMap2_G729D[8];
extern const int16_t PhaseDispersionFilters_G729D[3][40];
extern const int16_t PulsePositions0_G729D[16];
extern const int16_t PulsePositions1_G729D[32];

// ---- Phase dispersion record (lives inside the decoder state) ----
struct PhaseDispersionState_G729D {
    int16_t pitchGainHistory[6];  // newest first, Q14
    int16_t prevDispState;        // 0 strong, 1 medium, 2 none
    int16_t prevCodeGain;         // Q1
    int16_t onsetCount;           // 0, 1 or 2
    int16_t reserved;
};
static_assert(sizeof(PhaseDispersionState_G729D) == 20, "the dispersion record is 20 bytes");

// ---- Generic copies of the lower-rate primitives ----
SpStatus spGainQuant_G729D_16s_ref(const int16_t* pTarget, const int16_t* pY1, const int16_t* pCode,
                                   const int16_t* pY2, int16_t* pPastQuaEn, int16_t* pGains, int16_t* pRows,
                                   int16_t taming);
void kernGainCodebookSearch_G729D_16s_ref(int16_t g0, int32_t cand1, int32_t cand2, const int32_t* hi,
                                          const int32_t* lo, int16_t* pRow1, int16_t* pRow2, int16_t taming);
SpStatus spDecodeGain_G729D_16s_ref(int32_t energy, int16_t attenuation, int16_t* pPastQuaEn, const int16_t* pCodes,
                                    int16_t* pGains);
SpStatus spPhaseDispersionGetStateSize_G729D_16s_ref(int32_t* pSize);
SpStatus spPhaseDispersionInit_G729D_16s_ref(PhaseDispersionState_G729D* pState);
SpStatus spPhaseDispersion_G729D_16s_ref(const int16_t* pExc, int16_t* pDispExc, int16_t codeGain, int16_t pitchGain,
                                         int16_t* pCode, PhaseDispersionState_G729D* pState);
SpStatus spPhaseDispersionUpdate_G729D_16s_ref(int16_t pitchGain, int16_t codeGain, PhaseDispersionState_G729D* pState);
SpStatus spFixedCodebookSearch_G729D_16s_ref(const int16_t* pD, const int16_t* pH, int16_t* pCode, int16_t* pY,
                                             int16_t* pSignIndex, int16_t* pPositionIndex);
// The lower-rate correlation matrix: 552 entries (diagonals, then eight 8 x 8 blocks) of the
// correlations of h; the generic copy reads 16-bit samples, the level copies 32-bit slots
// (sample in the low half, zero in the high half).
void kernToeplizMatrix_G729D_16s32s_ref(const int16_t* h, int32_t* rr);
// Signs (+1 / -1) and 16-bit magnitudes of the target.
void kernSignAbs_G729D_16s_ref(const int16_t* d, int16_t* sign, int16_t* mag);
// One block of the two-pulse search: returns 1 and the new best when a pair beats it.
int32_t kernTrackPairSearch_G729D_16s_ref(const int16_t* mag, const int32_t* rowEnergy, const int32_t* block,
                                          const int32_t* colEnergy, int32_t tR, int32_t tC, int16_t* pColPos,
                                          int16_t* pRowPos, int16_t* pBestSq, int16_t* pBestAlpha);

// ---- Generic copies of the higher-rate primitives and kernels ----
SpStatus spFixedCodebookSearch_G729E_16s_ref(int16_t mode, const int16_t* pTarget, const int16_t* pLtpResidual,
                                             const int16_t* pH, int16_t* pCode, int16_t* pY, int16_t* pIndices);
SpStatus spCrossCorrImpulse_16s32s_Sfs_ref(const int16_t* pH, const int16_t* pX, int32_t len, int32_t* pDst,
                                           int32_t sf);
void kernScaleRoundSat_32s16s_Sfs_ref(const int32_t* src, int16_t* dst, int32_t len, int32_t sf);
// dst[i] = sat16(src[i] >> s) for s > 0, sat16(src[i]) for s = 0, nothing for s < 0. The generic
// copy shifts by s modulo 32; the level copies shift by the whole count, so 32 or more gives 0 or
// -1 there. Every caller passes counts below 32.
void kernRShiftSat_32s16s_ref(const int32_t* src, int16_t* dst, int32_t len, int32_t s);
int32_t kernTrackCrossCorr_16s_Sfs_ref(const int16_t* x, const int16_t* y, int32_t len, int32_t step, int16_t* dst,
                                       int32_t count, int32_t sf);
// hn, -hn, single-pulse energies D (track-major) and the signed neighbour-track correlations R.
void kernTrackCorrMatrix_G729E_16s_ref(const int16_t* h, const int16_t* s, const int16_t* sInv, int16_t* hn,
                                       int16_t* hnNeg, int16_t* D, int16_t* R);
// Pair-product correlation sums: g holds 40 pairs of 16-bit values (sample, second member).
void kernTrackCorrSums_G729E_16s32s_ref(const int16_t* g, int16_t* diag, int32_t* cross);
void kernBuildCode35_G729E_16s_ref(const int16_t* pos, const int16_t* sign, const int16_t* hHalf, int16_t* code,
                                   int16_t* y, int16_t* words);
void kernPulseSearch35_G729E_16s_ref(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code, int16_t* y,
                                     int16_t* indices);
void kernPulseSearch44_G729E_16s_ref(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code, int16_t* y,
                                     int16_t* indices);
// The pulse-pair step: tracks {tx, ty}; alp in/out; corX, corY, rr as the search prepares them.
void kernPulsePairSearch_G729E_16s_ref(const int16_t* tracks, const int16_t* ps, int16_t* alp, int16_t* ix,
                                       int16_t* iy, const int16_t* dn, const int16_t* corX, const int16_t* corY,
                                       const int16_t* rr);

// ---- Kernels that no primitive calls ----
int32_t kernAutoCorrNormEMMX_16s32s_ref(const int16_t* src, int32_t len, int32_t* dst, int32_t count,
                                        int32_t* pScale);
void kernInterpolFilter4or16MMX_16s_ref(const int16_t* taps, const int16_t* src, int32_t nTaps, int16_t* dst,
                                        int32_t count);
void kernCrossCorr80_16s32s_ref(const int16_t* a, const int16_t* s, int32_t* dst, int32_t count);
void kernCrossCorr160_16s32s_ref(const int16_t* a, const int16_t* s, int32_t* dst, int32_t count);
int32_t kernPulsePairSearchWide_G729D_16s_ref(const int16_t* dn, const int32_t* rrFirst, const int32_t* rrCross,
                                              const int32_t* rrSecond, int32_t first, int32_t second,
                                              int16_t* pPosSecond, int16_t* pPosFirst, int16_t* pSq, int16_t* pAlp);
void kernPulsePairSearchWide_G729E_16s_ref(const int16_t* ipos, const int16_t* pPs0, int16_t* pAlp, int16_t* pPosA,
                                           int16_t* pPosB, const int16_t* dn, const int16_t* rrA, const int16_t* rrB,
                                           const int16_t* rrAB);

// ---- Level copies ----
#define G729_ANNEX_DECLARE_LEVEL(L)                                                                                 \
    SpStatus spGainQuant_G729D_16s_##L(const int16_t* pTarget, const int16_t* pY1, const int16_t* pCode,           \
                                       const int16_t* pY2, int16_t* pPastQuaEn, int16_t* pGains, int16_t* pRows,   \
                                       int16_t taming);                                                            \
    void kernGainCodebookSearch_G729D_16s_##L(int16_t g0, int32_t cand1, int32_t cand2, const int32_t* hi,         \
                                              const int32_t* lo, int16_t* pRow1, int16_t* pRow2, int16_t taming);  \
    SpStatus spDecodeGain_G729D_16s_##L(int32_t energy, int16_t attenuation, int16_t* pPastQuaEn,                  \
                                        const int16_t* pCodes, int16_t* pGains);                                   \
    SpStatus spPhaseDispersionInit_G729D_16s_##L(PhaseDispersionState_G729D* pState);                              \
    SpStatus spPhaseDispersion_G729D_16s_##L(const int16_t* pExc, int16_t* pDispExc, int16_t codeGain,             \
                                             int16_t pitchGain, int16_t* pCode, PhaseDispersionState_G729D* pState); \
    SpStatus spFixedCodebookSearch_G729D_16s_##L(const int16_t* pD, const int16_t* pH, int16_t* pCode, int16_t* pY, \
                                                 int16_t* pSignIndex, int16_t* pPositionIndex);                    \
    void kernToeplizMatrix_G729D_16s32s_##L(const int32_t* hSlots, int32_t* rr);                                   \
    void kernSignAbs_G729D_16s_##L(const int16_t* d, int16_t* sign, int16_t* mag);                                 \
    int32_t kernTrackPairSearch_G729D_16s_##L(const int16_t* mag, const int32_t* rowEnergy, const int32_t* block,  \
                                              const int32_t* colEnergy, int32_t tR, int32_t tC, int16_t* pColPos,  \
                                              int16_t* pRowPos, int16_t* pBestSq, int16_t* pBestAlpha);            \
    SpStatus spFixedCodebookSearch_G729E_16s_##L(int16_t mode, const int16_t* pTarget, const int16_t* pLtpResidual, \
                                                 const int16_t* pH, int16_t* pCode, int16_t* pY, int16_t* pIndices); \
    SpStatus spCrossCorrImpulse_16s32s_Sfs_##L(const int16_t* pH, const int16_t* pX, int32_t len, int32_t* pDst,   \
                                               int32_t sf);                                                        \
    void kernScaleRoundSat_32s16s_Sfs_##L(const int32_t* src, int16_t* dst, int32_t len, int32_t sf);             \
    void kernRShiftSat_32s16s_##L(const int32_t* src, int16_t* dst, int32_t len, int32_t s);                      \
    int32_t kernTrackCrossCorr_16s_Sfs_##L(const int16_t* x, const int16_t* y, int32_t len, int32_t step,         \
                                           int16_t* dst, int32_t count, int32_t sf);                               \
    void kernTrackCorrMatrix_G729E_16s_##L(const int16_t* h, const int16_t* s, const int16_t* sInv, int16_t* hn,   \
                                           int16_t* hnNeg, int16_t* D, int16_t* R);                                \
    void kernTrackCorrSums_G729E_16s32s_##L(const int16_t* g, int16_t* diag, int32_t* cross);                     \
    void kernBuildCode35_G729E_16s_##L(const int16_t* pos, const int16_t* sign, const int16_t* hHalf,             \
                                       int16_t* code, int16_t* y, int16_t* words);                                \
    void kernPulseSearch35_G729E_16s_##L(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code,         \
                                         int16_t* y, int16_t* indices);                                           \
    void kernPulseSearch44_G729E_16s_##L(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code,         \
                                         int16_t* y, int16_t* indices);                                           \
    void kernPulsePairSearch_G729E_16s_##L(const int16_t* tracks, const int16_t* ps, int16_t* alp, int16_t* ix,   \
                                           int16_t* iy, const int16_t* dn, const int16_t* corX,                   \
                                           const int16_t* corY, const int16_t* rr);                               \
    int32_t kernAutoCorrNormEMMX_16s32s_##L(const int16_t* src, int32_t len, int32_t* dst, int32_t count,          \
                                            int32_t* pScale);                                                      \
    void kernInterpolFilter4or16MMX_16s_##L(const int16_t* taps, const int16_t* src, int32_t nTaps, int16_t* dst,  \
                                            int32_t count);

G729_ANNEX_DECLARE_LEVEL(sse2)
G729_ANNEX_DECLARE_LEVEL(sse3)
G729_ANNEX_DECLARE_LEVEL(ssse3)
G729_ANNEX_DECLARE_LEVEL(sse41)
G729_ANNEX_DECLARE_LEVEL(avx)
#undef G729_ANNEX_DECLARE_LEVEL

// The dispersion record's update: the sse2 copy serves sse2 only, the generic copy every other level.
SpStatus spPhaseDispersionUpdate_G729D_16s_sse2(int16_t pitchGain, int16_t codeGain, PhaseDispersionState_G729D* pState);
// The higher-rate correlation kernel on 32-bit slots (the same sums as the track-table sums).
void kernImpulseCorrMatrix_G729E_16s32s_sse2(const int32_t* hw, int16_t* diag, int32_t* cross);
void kernImpulseCorrMatrix_G729E_16s32s_sse3(const int32_t* hw, int16_t* diag, int32_t* cross);
// The track-table sums in their second form (the same code as the 128-bit form).
void kernTrackCorrSumsMMX_G729E_16s32s_ssse3(const int16_t* g, int16_t* diag, int32_t* cross);
void kernTrackCorrSumsMMX_G729E_16s32s_sse41(const int16_t* g, int16_t* diag, int32_t* cross);
void kernTrackCorrSumsMMX_G729E_16s32s_avx(const int16_t* g, int16_t* diag, int32_t* cross);
// Fixed-length doubled correlations of the two top levels, and the eight-candidate pulse-pair
// kernels of the three top levels.
void kernCrossCorr80_16s32s_sse41(const int16_t* a, const int16_t* s, int32_t* dst, int32_t count);
void kernCrossCorr80_16s32s_avx(const int16_t* a, const int16_t* s, int32_t* dst, int32_t count);
void kernCrossCorr160_16s32s_sse41(const int16_t* a, const int16_t* s, int32_t* dst, int32_t count);
void kernCrossCorr160_16s32s_avx(const int16_t* a, const int16_t* s, int32_t* dst, int32_t count);
#define G729_ANNEX_DECLARE_WIDE(L)                                                                                  \
    int32_t kernPulsePairSearchWide_G729D_16s_##L(const int16_t* dn, const int32_t* rrFirst,                       \
                                                  const int32_t* rrCross, const int32_t* rrSecond, int32_t first,  \
                                                  int32_t second, int16_t* pPosSecond, int16_t* pPosFirst,         \
                                                  int16_t* pSq, int16_t* pAlp);                                    \
    void kernPulsePairSearchWide_G729E_16s_##L(const int16_t* ipos, const int16_t* pPs0, int16_t* pAlp,            \
                                               int16_t* pPosA, int16_t* pPosB, const int16_t* dn,                 \
                                               const int16_t* rrA, const int16_t* rrB, const int16_t* rrAB);
G729_ANNEX_DECLARE_WIDE(ssse3)
G729_ANNEX_DECLARE_WIDE(sse41)
G729_ANNEX_DECLARE_WIDE(avx)
#undef G729_ANNEX_DECLARE_WIDE

}  // namespace g729
