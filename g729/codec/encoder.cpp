// The G.729A frame encoder: 80 PCM samples in, one 10-byte frame out. All work arrays come
// from the instance's scratch bank; nothing is allocated, locked or logged per frame.
#include <cstring>

#include "g729/codec/state.h"
#include "g729/codec/vad.h"
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/coder.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {

// Encoder_G729 picks a frame coder from the rate index, the mode and the detector setting.
// EncodeFrame_G729A appends the filtered input to the speech history, derives the prediction
// filter and lets the detector choose between EncodeInactiveFrame and the speech path. The speech
// path quantises the spectrum, then searches pitch, pulses and gains in two subframes, the second
// relying on the excitation, filter memory, sharpening and taming state left by the first. Both
// paths finish by moving the histories down 80 samples and emptying the scratch bank.
template <typename T>
T* Take(ScratchBinding* s, int count, int align = 32) {
    return static_cast<T*>(ScratchTake(s, sizeof(T) * std::size_t(count), std::size_t(align)));
}

// y2 = the fixed codevector filtered through h, built from its four pulse positions.
void FilteredCodevector(int16_t positionIndex, const int16_t* c, const int16_t* h, int16_t* y2) {
    // The index holds three 3-bit positions, a bit choosing between two tracks, and a last 3-bit
    // position. 3594 gives 10, 6, 2 and 19, which can't coincide because each lies on a different
    // track of step 5.
    int q[4] = {5 * (positionIndex & 7), 5 * ((positionIndex >> 3) & 7) + 1, 5 * ((positionIndex >> 6) & 7) + 2,
                5 * ((positionIndex >> 10) & 7) + 3 + ((positionIndex >> 9) & 1)};
    // Ascending order lets the loop below stop at the first pulse that lies after sample n.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            if (q[b] < q[a]) {
                int t = q[a];
                q[a] = q[b];
                q[b] = t;
            }
    int s[4];
    for (int k = 0; k < 4; ++k) s[k] = c[q[k]] >= 0 ? 1 : -1;
    for (int n = 0; n < 40; ++n) {
        if (n < q[0]) {
            y2[n] = 0;
        } else if (n < q[1]) {
            y2[n] = Wrap16(s[0] * int32_t(h[n - q[0]]));
        } else {
            int32_t sum = 0;
            for (int k = 0; k < 4 && q[k] <= n; ++k) sum += s[k] * int32_t(h[n - q[k]]);
            y2[n] = Sat16(sum);
        }
    }
}

}  // namespace

namespace {

// A frame the detector calls noise: comfort noise instead of speech, the weighting and target
// memories carried through it, and a SID frame or nothing.
SpStatus EncodeInactiveFrame(G729EncoderState* st, int16_t* Aq, int16_t* Ap, int16_t* Ap1, uint8_t* dst,
                             int32_t* frameType) {
    int16_t* params = st->params;
    // Has to run before prevVad is cleared below, because it reads that field to recognise the
    // first noise frame.
    CngEncodeFrame_G729B(st->oldExc, st->lspOldQ, Aq, params, st);
    int16_t* excNow = st->oldExc + 154;
    for (int s = 0; s < 2; ++s) {
        int16_t* ap = Ap + 11 * s;
        int16_t* ap1 = Ap1 + 11 * s;
        spMul_NR_16s_Sfs(Aq + 11 * s, kPow075, ap, 11, 15);
        int16_t mem = 0;
        spPreemphasize_G729A_16s(22938, ap, ap1, 11, &mem);
        int16_t r[40];
        // The coded frame starts at 120, 40 samples behind the newest input at 160; the last 40
        // samples of the buffer are look-ahead.
        spResidualFilter_G729_16s(st->oldSpeech + 120 + 40 * s, Aq + 11 * s, r);
        int16_t* wsp = st->oldWsp + 143 + 40 * s;
        spSynthesisFilter_NR_16s_Sfs(ap1, r, wsp, 40, 12, st->memW->samples);
        spCopy_16s(wsp + 30, st->memW->samples, 10);
        // Residual minus comfort-noise excitation, filtered through ap, leaves the weighted error
        // whose last ten samples the next speech frame needs as memW0.
        spSub_16s_I(excNow + 40 * s, r, 40);
        spSynthesisFilterLow_NR_16s_ISfs(ap, r, 40, 12, st->memW0);
        spCopy_16s(r + 30, st->memW0, 10);
    }
    auto* vad = static_cast<VadState_G729B*>(st->vadState);
    vad->prevPrevVad = vad->prevVad;
    vad->prevVad = 0;
    // The lowest value the speech path allows, so speech resumes with the weakest pitch
    // sharpening.
    st->sharp = 3277;
    spMove_16s(st->oldSpeech + 80, st->oldSpeech, 160);
    spMove_16s(st->oldWsp + 80, st->oldWsp, 143);
    spMove_16s(st->oldExc + 80, st->oldExc, 154);
    if (params[0] == 0) {
        *frameType = 0;
    } else {
        *frameType = 1;
        // Fifteen bits are packed as 1, 5, 4 and 5, with the lowest bit left zero. The values 1,
        // 3, 6 and 9 give bytes 141 and 146.
        dst[0] = uint8_t((params[1] & 1) << 7 | (params[2] & 31) << 2 | ((params[3] >> 2) & 3));
        dst[1] = uint8_t((params[3] & 3) << 6 | (params[4] & 31) << 1);
    }
    st->scratch.top = st->scratch.base;
    return 0;
}

}  // namespace

SpStatus EncodeFrame_G729A(G729EncoderState* st, const int16_t* src, uint8_t* dst, int32_t* frameType) {
    if (!src || !dst) return -3;
    if (!st->hpfState || st->size <= 0) return -4;
    if (st->magic != kEncoderMagic) return -5;
    ScratchBinding* sc = &st->scratch;
    if (!sc->base) return -4;
    st->codingMode = st->mode;

    int16_t* h = Take<int16_t>(sc, 40);
    int16_t* x = Take<int16_t>(sc, 40);
    int16_t* x2 = Take<int16_t>(sc, 40);
    int16_t* code = Take<int16_t>(sc, 40);
    int16_t* y1 = Take<int16_t>(sc, 40);
    int16_t* y2 = Take<int16_t>(sc, 40);
    int16_t* Aq = Take<int16_t>(sc, 22);
    int16_t* Ap = Take<int16_t>(sc, 22);
    int16_t* Ap1 = Take<int16_t>(sc, 22);
    int16_t* lspInt = Take<int16_t>(sc, 10);
    int16_t* adapt = Take<int16_t>(sc, 40);
    int16_t* lagFrac = Take<int16_t>(sc, 2, 2);
    int16_t* cbIndex = Take<int16_t>(sc, 2, 2);
    // Arrays taken after this mark serve the analysis alone; releasing them makes room for the
    // codebook search matrix, while those taken before it survive.
    unsigned char* analysisMark = sc->top;
    int16_t* rc = Take<int16_t>(sc, 10);
    int16_t* lspNew = Take<int16_t>(sc, 10);
    int16_t* lspQ = Take<int16_t>(sc, 10);
    int32_t* r = Take<int32_t>(sc, 14, 4);
    int16_t* windowed = Take<int16_t>(sc, 240);
    // Gives up before the speech history has been touched.
    if (!windowed) {
        sc->top = sc->base;
        return -4;
    }

    // Pre-processing: 140 Hz high-pass with the input halved.
    spCopy_16s(src, st->oldSpeech + 160, 80);
    spHighPassFilter_G729_16s_ISfs(st->oldSpeech + 160, 80, 12, st->hpfState);

    // LPC analysis.
    spMul_NR_16s_Sfs(st->oldSpeech, kLpcWindow, windowed, 240, 15);
    // With voice activity detection the analysis runs to order 12 and keeps the energy exponent.
    const bool vadOn = st->vad == 1;
    const int order = vadOn ? 12 : 10;
    int32_t norm = 0;
    int repeats = 0;
    // Each retry divides the windowed samples by four, which takes four bits off the energy.
    while (spAutoCorr_NormE_16s32s(windowed, 240, r, order + 1, &norm) == kStsOverflow) {
        spRShiftC_16s_I(2, windowed, 240);
        ++repeats;
    }
    // Counts those four bits per retry against the normalisation shift: no retry and norm 3 give
    // -2, one retry and norm 0 give 5.
    const int16_t expR0 = int16_t(1 + 4 * repeats - norm);
    int16_t rHigh[11];
    // Taken before the lag window alters r in place, so the noise coder averages unwindowed
    // values.
    if (vadOn)
        for (int i = 0; i < 11; ++i) rHigh[i] = int16_t(r[i] >> 16);
    spLagWindow_G729_32s_I(r + 1, order);
    int16_t A[11], energy;
    // The fallback filter is shared with the noise coder, whose Filter also writes oldA and oldRc.
    if (spLevinsonDurbin_G729_32s16s(r, A, rc, &energy) == kStsOverflow) {
        spCopy_16s(st->oldA, A, 11);
        rc[0] = st->oldRc[0];
        rc[1] = st->oldRc[1];
    } else {
        spCopy_16s(A, st->oldA, 11);
        st->oldRc[0] = rc[0];
        st->oldRc[1] = rc[1];
    }
    spLPCToLSP_G729A_16s(A, st->lspOld, lspNew);

    auto* vad = static_cast<VadState_G729B*>(st->vadState);
    // Stays 1 with detection off, so that each frame is then coded as speech.
    int16_t decision = 1;
    if (vadOn) {
        int16_t lsfNorm[10], work[13];
        spLSPToLSF_Norm_G729_16s(lspNew, lsfNorm);
        Vad_G729B(st->oldSpeech, lsfNorm, r, expR0, rc[1], &decision, vad, work);
        CngEncoderUpdate_G729B(rHigh, expR0, decision, st);
    }
    if (decision == 0) {
        sc->top = analysisMark;
        return EncodeInactiveFrame(st, Aq, Ap, Ap1, dst, frameType);
    }
    st->params[0] = 1;
    // Restarting the counter and seed makes each noise stretch after speech begin from the same
    // random state.
    st->cngExcCount = 0;
    st->cngSeed = 11111;
    // Written even with detection off, so vadState must point to a valid record in both cases.
    vad->prevPrevVad = vad->prevVad;
    vad->prevVad = 1;

    // LSP quantisation and interpolation.
    spLSPQuant_G729_16s(lspNew, st->prevFreq, lspQ, st->params + 1);
    // The first subframe takes the interpolated set and the second the new one; lspOldQ may be
    // replaced only after this.
    spInterpolate_G729_16s(lspQ, st->lspOldQ, lspInt, 10);
    spLSPToLPC_G729_16s(lspInt, Aq);
    spLSPToLPC_G729_16s(lspQ, Aq + 11);
    int16_t gamma[22];
    // The weights are laid out twice so that one call covers both subframe filters.
    spCopy_16s(kPow075, gamma, 11);
    spCopy_16s(kPow075, gamma + 11, 11);
    spMul_NR_16s_Sfs(Aq, gamma, Ap, 22, 15);
    spCopy_16s(lspNew, st->lspOld, 10);
    spCopy_16s(lspQ, st->lspOldQ, 10);
    sc->top = analysisMark;

    // Weighted speech and open-loop pitch.
    int16_t* excNow = st->oldExc + 154;
    spResidualFilter_G729_16s(st->oldSpeech + 120, Aq, excNow);
    spResidualFilter_G729_16s(st->oldSpeech + 160, Aq + 11, excNow + 40);
    for (int s = 0; s < 2; ++s) {
        int16_t mem = 0;
        spPreemphasize_G729A_16s(22938, Ap + 11 * s, Ap1 + 11 * s, 11, &mem);
        int16_t* wsp = st->oldWsp + 143 + 40 * s;
        spSynthesisFilter_NR_16s_Sfs(Ap1 + 11 * s, excNow + 40 * s, wsp, 40, 12, st->memW->samples);
        spCopy_16s(wsp + 30, st->memW->samples, 10);
    }
    int16_t Top = 0;
    spOpenLoopPitchSearch_G729A_16s(st->oldWsp + 143, &Top);

    // Parameters follow the two LSP words: pitch index, parity, positions, signs and gains for the
    // first subframe, then the same without parity for the second.
    int16_t* prm = st->params + 3;
    int16_t T0first = 0;
    for (int s = 0; s < 2; ++s) {
        const int i = 40 * s;
        const int16_t* ApS = Ap + 11 * s;
        spImpulseResponse_G729A_16s_Sfs(ApS, h, 40, 12);
        // memW0 carries the coding error of the previous subframe into this target.
        spSynthesisFilter_NR_16s_Sfs(ApS, excNow + i, x, 40, 12, st->memW0);
        int16_t T = s == 0 ? Top : T0first;
        spAdaptiveCodebookSearch_G729A_16s(T, x, h, st->oldExc + i, lagFrac, adapt, int16_t(s));
        const int16_t T0 = lagFrac[0], frac = lagFrac[1];
        const int16_t index = EncodePitchIndex_G729(T0, frac, s, T0first);
        *prm++ = index;
        if (s == 0) {
            T0first = T0;
            *prm++ = PitchParity_G729(index);
        }
        int16_t gp = 0;
        spAdaptiveCodebookGain_G729A_16s(x, ApS, excNow + i, y1, &gp);
        // A positive fraction rounds the lag up: 50 with fraction 1 is tested as 51. When the test
        // trips, the gain is capped at 15564, about 0.95 in Q14.
        const bool taming = TamingTest_G729(int16_t(frac > 0 ? T0 + 1 : T0), st->excErr);
        if (taming && gp > 15564) gp = 15564;
        spAdaptiveCodebookContribution_G729_16s(gp, y1, x, x2);
        // sharp is the previous subframe's clamped Q14 gain; doubling gives Q15 and at most 26034,
        // which fits 16 bits.
        const int16_t factor = int16_t(2 * st->sharp);
        // For lags shorter than a subframe the pitch repetition is folded into h, after the
        // adaptive search that needs the plain response and before the pulse search.
        if (T0 < 40) spHarmonicFilter_16s_I(factor, T0, h + T0, 40 - T0);

        unsigned char* searchMark = sc->top;
        int32_t* matrix = Take<int32_t>(sc, 616);
        int16_t* d = Take<int16_t>(sc, 40);
        if (!matrix || !d) {
            sc->top = sc->base;
            return -4;
        }
        spCrossCorr_NormM_16s(h, x2, 40, d);
        spToeplizMatrix_G729_16s32s(h, matrix);
        spFixedCodebookSearch_G729A_32s16s(d, matrix, code, cbIndex);
        sc->top = searchMark;
        // Must precede the harmonic filter on code: the pulse signs are read from the bare pulses,
        // and h already contains the repetition.
        FilteredCodevector(cbIndex[1], code, h, y2);
        *prm++ = cbIndex[1];
        *prm++ = cbIndex[0];
        if (T0 < 40) spHarmonicFilter_16s_I(factor, T0, code + T0, 40 - T0);

        int16_t gains[2], rows[2];
        // The taming flag reaches the quantiser too. The two mapped rows share one word as first *
        // 16 + second, so 5 and 9 give 89.
        spGainQuant_G729_16s(x, y1, code, y2, st->pastQuaEn, gains, rows, int16_t(taming ? 1 : 0));
        *prm++ = int16_t(kGainMap1[rows[0]] * 16 + kGainMap2[rows[1]]);
        TamingUpdate_G729(st->excErr, gains[0], T0);
        st->sharp = gains[0] > 13017 ? int16_t(13017) : gains[0] < 3277 ? int16_t(3277) : gains[0];
        // Mixed in place because the next subframe and later frames search this buffer for their
        // pitch vector.
        spInterpolateC_NR_G729_16s_Sfs(excNow + i, gains[0], code, gains[1], excNow + i, 40, 14);
        // The filter memory is computed directly as target minus both scaled contributions. With
        // y1 1000 at gain 8192 and y2 2000 at gain 4096, t is 500 + 1000, so x 1600 leaves 100.
        for (int j = 0; j < 10; ++j) {
            int32_t t = Sat16(((int32_t(y1[30 + j]) * gains[0]) >> 14) + ((int32_t(y2[30 + j]) * gains[1]) >> 13));
            st->memW0[j] = Sat16(int32_t(x[30 + j]) - t);
        }
    }

    spMove_16s(st->oldSpeech + 80, st->oldSpeech, 160);
    spMove_16s(st->oldWsp + 80, st->oldWsp, 143);
    spMove_16s(st->oldExc + 80, st->oldExc, 154);
    *frameType = 3;
    PackSpeechFrame_G729(st->params + 1, dst);
    sc->top = sc->base;
    return 0;
}

SpStatus Encoder_G729(G729EncoderState* st, const int16_t* src, uint8_t* dst, int32_t rateIndex, int32_t* frameType) {
    if (!st) return -1;
    // Only mode 4 takes its coding mode from the caller's rate index; other modes keep their own.
    st->codingMode = st->mode == 4 ? rateIndex : st->mode;
    SpStatus r;
    if (rateIndex == kRateIndex8kA) {
        r = EncodeFrame_G729A(st, src, dst, frameType);
    } else if (st->mode == 1) {
        // An Annex A state was set up without the histories of the other coders.
        return -1;
    } else if (st->codingMode == kRateIndex8k && st->vad != 1) {
        r = EncodeFrame_G729(st, src, dst, frameType);
    } else {
        r = EncodeFrame_G729I(st, src, dst, rateIndex, frameType);
    }
    // Callers see a single failure code, whatever the frame coder returned.
    return r == 0 ? 0 : -1;
}

}  // namespace g729
