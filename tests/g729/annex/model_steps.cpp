// Test model: the fixed-codebook and gain steps of one subframe at 6.4 and 11.8 kbit/s, as a
// frame coder runs them after the adaptive codebook, written from the frame coders' steps: backward-filtered target, codebook search,
// pitch sharpening of the code vector, gain quantisation and the transmitted words; and the
// decoder's counterpart from the received words.
#include "model_steps.h"

#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {
// Runs the codebook and gain steps of one subframe for both coder sides. The encoder searches the
// codebook, sharpens the code vector, quantises the gains and builds the gain word; the decoder
// rebuilds the vector from those words, sharpens it the same way and decodes the gains from its
// energy. Sharpening must therefore come before the gain step on both sides, or their gains would
// part. The caller keeps pastQuaEn between subframes, one copy per side. From a lag of 40 on, no
// sample in the subframe has a predecessor one lag back, so sharpening is skipped.
void Sharpen(int16_t T0, int16_t sharpFactor, int16_t* v) {
    if (T0 < 40) spHarmonicFilter_16s_I(sharpFactor, T0, v + T0, 40 - T0);
}
}  // namespace

SpStatus EncodeSubframeCodebook_G729D(const CodebookStepInput& in, int16_t* pastQuaEn, int16_t* code, int16_t* y2,
                                      int16_t* gains, int16_t* params) {
    if (!in.h || !in.x || !in.x2 || !in.y1 || !pastQuaEn || !code || !y2 || !gains || !params) return kStsNullPtrErr;
    alignas(32) int16_t d[40];
    spCrossCorr_NormM_16s(in.h, in.x2, 40, d);
    int16_t sign = 0, position = 0;
    spFixedCodebookSearch_G729D_16s(d, in.h, code, y2, &sign, &position);
    // Only code is sharpened here; y2 stays as the search left it, since the search already ran
    // with the caller's sharpened h.
    Sharpen(in.T0, in.sharpFactor, code);
    int16_t rows[2];
    const SpStatus s = spGainQuant_G729D_16s(in.x, in.y1, code, y2, pastQuaEn, gains, rows, in.taming);
    // On failure params stays unwritten, though code and y2 have already changed.
    if (s != kStsNoErr) return s;
    params[0] = position;
    params[1] = sign;
    // The table rows are mapped to transmitted codes first: codes 5 and 3 make 43, which the
    // decoder splits as 43 >> 3 = 5 and 43 & 7 = 3.
    params[2] = int16_t(GainCodeMap1_G729D[rows[0]] * 8 + GainCodeMap2_G729D[rows[1]]);
    return kStsNoErr;
}

SpStatus EncodeSubframeCodebook_G729E(int16_t lpcMode, const CodebookStepInput& in, const int16_t* ltpResidual,
                                      int16_t* pastQuaEn, int16_t* code, int16_t* y2, int16_t* gains,
                                      int16_t* params) {
    if (!in.h || !in.x || !in.x2 || !in.y1 || !ltpResidual || !pastQuaEn || !code || !y2 || !gains || !params)
        return kStsNullPtrErr;
    spFixedCodebookSearch_G729E_16s(lpcMode, in.x2, ltpResidual, in.h, code, y2, params);
    Sharpen(in.T0, in.sharpFactor, code);
    int16_t rows[2];
    const SpStatus s = spGainQuant_G729_16s(in.x, in.y1, code, y2, pastQuaEn, gains, rows, in.taming);
    // The search has already been handed params by now, so a failure here leaves only the gain
    // word unset.
    if (s != kStsNoErr) return s;
    params[5] = int16_t(kGainMap1[rows[0]] * 16 + kGainMap2[rows[1]]);
    return kStsNoErr;
}

SpStatus DecodeSubframeCodebook_G729D(const int16_t* params, int16_t T0, int16_t sharpFactor, int16_t* pastQuaEn,
                                      int16_t* code, int16_t* gains) {
    if (!params || !pastQuaEn || !code || !gains) return kStsNullPtrErr;
    DecodeCodeVector_G729D(params[0], params[1], code);
    Sharpen(T0, sharpFactor, code);
    // The energy is taken over the sharpened vector, after any pulses have been repeated at the
    // lag.
    int32_t energy = 0;
    spDotProd_16s32s_Sfs(code, code, 40, &energy, 0);
    const int16_t codes[2] = {int16_t((params[2] >> 3) & 7), int16_t(params[2] & 7)};
    return spDecodeGain_G729D_16s(energy, 1, pastQuaEn, codes, gains);
}

SpStatus DecodeSubframeCodebook_G729E(int16_t lpcMode, const int16_t* params, int16_t T0, int16_t sharpFactor,
                                      int16_t* pastQuaEn, int16_t* code, int16_t* gains) {
    if (!params || !pastQuaEn || !code || !gains) return kStsNullPtrErr;
    DecodeCodeVector_G729E(lpcMode, params, code);
    Sharpen(T0, sharpFactor, code);
    int32_t energy = 0;
    spDotProd_16s32s_Sfs(code, code, 40, &energy, 0);
    // Three bits and four bits: a word of 89 gives codes 5 and 9, undoing 5 * 16 + 9.
    const int16_t codes[2] = {int16_t((params[5] >> 4) & 7), int16_t(params[5] & 15)};
    return spDecodeGain_G729_16s(energy, pastQuaEn, codes, gains);
}

}  // namespace g729
