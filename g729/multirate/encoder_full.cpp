// The 8 kbit/s frame encoder with full-complexity searches and the adaptive perceptual
// weighting: 80 samples in, one 10-byte frame out. Work arrays come from the scratch bank.
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/coder.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {
template <typename T>
T* Take(ScratchBinding* s, int count, int align = 32) {
    return static_cast<T*>(ScratchTake(s, sizeof(T) * std::size_t(count), std::size_t(align)));
}
int16_t Clamp(int16_t v, int16_t lo, int16_t hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace

// Returns 0 after writing the packed frame and its type, -3 for null sample buffers, -4 for
// missing state memory or frameType, and -5 for a wrong magic. Filter memories, predictors and
// histories in st carry over, so frames must be given in order.
SpStatus EncodeFrame_G729(G729EncoderState* st, const int16_t* src, uint8_t* dst, int32_t* frameType) {
    if (!src || !dst) return -3;
    if (!st->hpfState || st->size <= 0) return -4;
    if (st->magic != kEncoderMagic) return -5;
    ScratchBinding* sc = &st->scratch;
    if (!sc->base || !frameType) return -4;
    G729MultiRateEncoderFields& mr = st->mr;
    // Set on first use: new synthesis starts behind 65 samples of history.
    if (!mr.synthNew) mr.synthNew = mr.synthHist + 65;

    int16_t* h = Take<int16_t>(sc, 40);
    int16_t* x = Take<int16_t>(sc, 40);
    int16_t* x2 = Take<int16_t>(sc, 40);
    int16_t* code = Take<int16_t>(sc, 40);
    int16_t* y1 = Take<int16_t>(sc, 40);
    int16_t* y2 = Take<int16_t>(sc, 40);
    int16_t* adapt = Take<int16_t>(sc, 40);
    int16_t* zero = Take<int16_t>(sc, 40);
    int16_t* Aq = Take<int16_t>(sc, 22);
    int16_t* A = Take<int16_t>(sc, 22);
    int16_t* W = Take<int16_t>(sc, 44);     // per subframe: Ap1 (11) then Ap2 (11)
    int16_t* lsfNorm = Take<int16_t>(sc, 20);
    int16_t* lspNew = Take<int16_t>(sc, 10);
    int16_t* lspQ = Take<int16_t>(sc, 10);
    int16_t* lspInt = Take<int16_t>(sc, 10);
    int16_t* rc = Take<int16_t>(sc, 10);
    int16_t* work = Take<int16_t>(sc, 10);
    int16_t* windowed = Take<int16_t>(sc, 240);
    int32_t* r = Take<int32_t>(sc, 12, 4);
    int32_t* matrix = Take<int32_t>(sc, 616);
    int16_t* d = Take<int16_t>(sc, 40);
    int16_t* pair = Take<int16_t>(sc, 2, 2);
    int16_t* cb = Take<int16_t>(sc, 2, 2);
    if (!cb) {
        sc->top = sc->base;
        return -4;
    }
    // Serves as the cleared filter memory for the impulse response, which must not depend on past
    // subframes.
    spZero_16s(zero, 40);

    // Pre-processing: 140 Hz high-pass with the input halved.
    spCopy_16s(src, st->oldSpeech + 160, 80);
    spHighPassFilter_G729_16s_ISfs(st->oldSpeech + 160, 80, 12, st->hpfState);

    // LPC analysis, order 10.
    spMul_NR_16s_Sfs(st->oldSpeech, kLpcWindow, windowed, 240, 15);
    // Each overflow in the autocorrelation divides the windowed copy by 4 and repeats it; the
    // speech buffer itself is untouched.
    int32_t norm = 0;
    while (spAutoCorr_NormE_16s32s(windowed, 240, r, 11, &norm) == kStsOverflow) spRShiftC_16s_I(2, windowed, 240);
    spLagWindow_G729_32s_I(r + 1, 10);
    int16_t energy;
    // If the recursion fails, the last good filter and its first two reflection coefficients are
    // reused; only successful results are saved for that.
    if (spLevinsonDurbin_G729_32s16s(r, A + 11, rc, &energy) == kStsOverflow) {
        spCopy_16s(st->oldA, A + 11, 11);
        rc[0] = st->oldRc[0];
        rc[1] = st->oldRc[1];
    } else {
        spCopy_16s(A + 11, st->oldA, 11);
        st->oldRc[0] = rc[0];
        st->oldRc[1] = rc[1];
    }
    spLPCToLSP_G729_16s(A + 11, st->lspOld, lspNew);

    // LSP quantisation; quantised and unquantised filters of both subframes.
    st->params[0] = kFrame8k;
    st->cngExcCount = 0;
    st->cngSeed = 11111;
    spLSPQuant_G729_16s(lspNew, st->prevFreq, lspQ, st->params + 1);
    // The first subframe uses LSPs interpolated with the previous frame, the second the new ones
    // directly. The old vectors must therefore stay intact until both the quantised and
    // unquantised filters are built.
    spInterpolate_G729_16s(lspQ, st->lspOldQ, lspInt, 10);
    spLSPToLPC_G729_16s(lspInt, Aq);
    spLSPToLPC_G729_16s(lspQ, Aq + 11);
    spInterpolate_G729_16s(lspNew, st->lspOld, lspInt, 10);
    spLSPToLPC_G729_16s(lspInt, A);
    spLSPToLPC_G729_16s(lspNew, A + 11);
    spLSPToLSF_Norm_G729_16s(lspInt, lsfNorm);
    spLSPToLSF_Norm_G729_16s(lspNew, lsfNorm + 10);
    spCopy_16s(lspNew, st->lspOld, 10);
    spCopy_16s(lspQ, st->lspOldQ, 10);

    // Adaptive weighting factors from the log-area ratios of the first two reflection coefficients.
    int16_t lar[2], larPair[4], gamma1[2], gamma2[2];
    ReflectionToLar_G729(rc, lar, 2);
    // The first subframe takes the mean of the old and new ratios, so 1000 and 2000 give 1500; the
    // second takes the new ones. prevLar may change only afterwards.
    larPair[0] = int16_t(Wrap16(int32_t(mr.prevLar[0]) + lar[0]) >> 1);
    larPair[1] = int16_t(Wrap16(int32_t(mr.prevLar[1]) + lar[1]) >> 1);
    larPair[2] = lar[0];
    larPair[3] = lar[1];
    mr.prevLar[0] = lar[0];
    mr.prevLar[1] = lar[1];
    for (int s = 0; s < 2; ++s) {
        // gammaFlat is passed by address and kept in the state, so each decision can depend on the
        // one before, across subframes and frames.
        WeightingGammas_G729(larPair + 2 * s, lsfNorm + 10 * s, &mr.gammaFlat, &gamma1[s], &gamma2[s], work);
        spMulPowerC_NR_16s_Sfs(A + 11 * s, gamma1[s], W + 22 * s, 11, 15);
        spMulPowerC_NR_16s_Sfs(A + 11 * s, gamma2[s], W + 22 * s + 11, 11, 15);
        // The input starts at 110, ten samples before the subframe at 120, to give the filter its
        // past input.
        spWeightingFilter_G729_16s(W + 22 * s, st->oldSpeech + 110 + 40 * s, st->oldWsp + 143 + 40 * s,
                                   st->memW->samples + 20);
    }
    int16_t Top = 0;
    // One open-loop lag is found per frame, and only the first subframe searches around it.
    spOpenLoopPitchSearch_G729_16s(st->oldWsp + 143, &Top);

    int16_t* excNow = st->oldExc + 154;
    int16_t* prm = st->params + 3;
    int16_t T0first = 0;
    for (int s = 0; s < 2; ++s) {
        const int i = 40 * s;
        const int16_t* aq = Aq + 11 * s;
        const int16_t* ap1 = W + 22 * s;
        const int16_t* ap2 = W + 22 * s + 11;
        // Eleven weighting coefficients followed by 60 zeros form the input; passing them through
        // the two synthesis filters gives the impulse response h of the weighted synthesis.
        spZero_16s(mr.aiZero, 71);
        spCopy_16s(ap1, mr.aiZero, 11);
        spSynthesisFilter_NR_16s_Sfs(aq, mr.aiZero, h, 40, 12, zero);
        spSynthesisFilterLow_NR_16s_ISfs(ap2, h, 40, 12, zero);
        // The target x is built from the LPC residual, synthesised with the past coding error as
        // filter memory and then weighted. This removes the ringing of earlier subframes from what
        // the searches must match.
        spResidualFilter_G729_16s(st->oldSpeech + 120 + i, aq, excNow + i);
        spSynthesisFilter_NR_16s_Sfs(aq, excNow + i, mr.memErr + 30, 40, 12, mr.memErr + 20);
        spWeightingFilter_G729_16s(ap1 - 0, mr.memErr + 20, x, st->memW0 + 20);

        // The second subframe searches near the first one's lag, and its index is coded relative
        // to it.
        const int16_t T = s == 0 ? Top : T0first;
        spAdaptiveCodebookSearch_G729_16s(T, x, h, st->oldExc + i, pair, adapt, int16_t(s));
        const int16_t T0 = pair[0], frac = pair[1];
        const int16_t index = EncodePitchIndex_G729(T0, frac, s, T0first);
        *prm++ = index;
        if (s == 0) {
            T0first = T0;
            *prm++ = PitchParity_G729(index);
        }
        int16_t gp = 0;
        spAdaptiveCodebookGain_G729_16s(x, h, adapt, y1, &gp);
        // The test looks at accumulated excitation error around the lag, rounded up for a positive
        // fraction. When it fires, the pitch gain is held to 0.95 (15564) and the gain quantiser
        // is told as well.
        const bool taming = TamingTest_G729(int16_t(frac > 0 ? T0 + 1 : T0), st->excErr);
        if (taming && gp > 15564) gp = 15564;
        const int16_t factor = int16_t(2 * st->sharp);
        // h is sharpened only after the adaptive gain has used the plain response, and before the
        // fixed search, which then accounts for sharpening without altering its pulses.
        if (T0 < 40) spHarmonicFilter_16s_I(factor, T0, h + T0, 40 - T0);
        spAdaptiveCodebookContribution_G729_16s(gp, y1, x, x2);

        spCrossCorr_NormM_16s(h, x2, 40, d);
        spToeplizMatrix_G729_16s32s(h, matrix);
        spFixedCodebookSearch_G729_32s16s(d, matrix, code, cb, &mr.acelpExtra, int16_t(i));
        // Filters the unsharpened code with the sharpened h; sharpening the code first would count
        // it twice. cb[1] is then stored ahead of cb[0], as the decoder reads positions before
        // signs.
        FilteredCodevector(uint16_t(cb[1]), code, h, y2);
        *prm++ = cb[1];
        *prm++ = cb[0];
        if (T0 < 40) spHarmonicFilter_16s_I(factor, T0, code + T0, 40 - T0);

        int16_t gains[2], rows[2];
        // The chosen rows are remapped and packed as first * 16 + second, so mapped values 5 and 3
        // make 83, which the decoder splits with a shift and a mask.
        spGainQuant_G729_16s(x, y1, code, y2, st->pastQuaEn, gains, rows, int16_t(taming ? 1 : 0));
        *prm++ = int16_t(kGainMap1[rows[0]] * 16 + kGainMap2[rows[1]]);
        // Uses the quantised gain, the one the decoder will apply, so that the error estimate
        // follows the real decoder.
        TamingUpdate_G729(st->excErr, gains[0], T0);
        st->sharp = Clamp(gains[0], 3277, 13017);
        spInterpolateC_NR_G729_16s_Sfs(excNow + i, gains[0], code, gains[1], excNow + i, 40, 14);

        int16_t* syn = mr.synthNew + i;
        // The synthesis memory advances only when the filter reports no overflow.
        if (spSynthesisFilter_NR_16s_Sfs(aq, excNow + i, syn, 40, 12, st->memAux->samples + 20) != kStsOverflow)
            spCopy_16s(syn + 30, st->memAux->samples + 20, 10);
        // The last ten samples of speech minus synthesis become the filter memory for the next
        // target.
        spSub_16s(syn + 30, st->oldSpeech + 120 + i + 30, mr.memErr + 20, 10);
        for (int j = 0; j < 10; ++j) {
            // Subtracts both scaled contributions from the target to get the weighting memory
            // without another filter pass. With y1 = 1000 at gain 8192 and y2 = 100 at gain 16384,
            // t is 500 + 200 = 700, and x = 900 leaves 200.
            const int32_t t = Sat16(((int32_t(y1[30 + j]) * gains[0]) >> 14) + ((int32_t(y2[30 + j]) * gains[1]) >> 13));
            st->memW0[20 + j] = Sat16(int32_t(x[30 + j]) - t);
        }
    }

    // Shifts the histories by one frame after both subframes are done, since the searches address
    // them by fixed offsets.
    spMove_16s(st->oldSpeech + 80, st->oldSpeech, 160);
    spMove_16s(st->oldWsp + 80, st->oldWsp, 143);
    spMove_16s(st->oldExc + 80, st->oldExc, 154);
    *frameType = kFrame8k;
    // Packing starts at params + 1 because word 0 holds the frame type, which is returned
    // separately.
    PackFrame_G729I(kFrame8k, st->params + 1, dst);
    sc->top = sc->base;
    return 0;
}

}  // namespace g729
