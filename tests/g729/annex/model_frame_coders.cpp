// Test model of the 6.4 kbit/s (and forward-LPC 11.8 kbit/s) frame coders: speech frames of 64 bits (8 bytes) with
// the adaptive weighting, the lower-rate pitch search and its 4-bit second-subframe index, the
// two-pulse codebook and the 3 + 3-bit gains; the decoder with erasure concealment, phase
// dispersion and the multi-rate postfilter. Work arrays come from the scratch bank.
#include "model_frame_coders.h"

#include "model_steps.h"
#include "g729/codec/vad.h"
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/coder.h"
#include "g729/tables/tables.h"

namespace g729 {

namespace {

// Hands out count elements of T from the state's scratch bank, 32-byte aligned unless told
// otherwise. Nothing is freed singly: the frame functions release the whole bank by setting top
// back to base on the way out.
template <typename T>
T* Take(ScratchBinding* s, int count, int align = 32) {
    return static_cast<T*>(ScratchTake(s, sizeof(T) * std::size_t(count), std::size_t(align)));
}
int16_t Clamp(int16_t v, int16_t lo, int16_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Lowest lag of the ten-lag window (tmin to tmin + 9) searched around the first subframe's lag,
// held inside 20..143. T0first 60 gives 55..64, 22 gives 20..29, and 141 would give 136..145, so
// it is pulled back to 134..143. Encoder and decoder must both derive the window here or the 4-bit
// index means different lags.
int16_t SecondLagMin(int16_t T0first) {
    int16_t tmin = int16_t(T0first - 5 < 20 ? 20 : T0first - 5);
    if (tmin + 9 > 143) tmin = 134;
    return tmin;
}

}  // namespace

// Maps a lag to 0..15 by its distance i from the window's start: whole lags at both ends, thirds
// in the middle. With T0first 60 the window starts at 55, so lag 60 with fraction 0 has i = 5 and
// index 3 * 5 - 6 + 0 = 9. The final clamp keeps a lag outside the window within four bits.
int16_t EncodeSecondPitchIndex_G729D(int16_t T0, int16_t frac, int16_t T0first) {
    const int i = T0 - SecondLagMin(T0first);
    int index;
    if (i < 3) index = i;
    else if (i < 7) index = 3 * i - 6 + frac;
    else index = i + 6;
    // The fractional lags next to the integer ones share their codes: (3, -1) with (2, 0) and
    // (6, +1) with (7, 0); the coder rebuilds its adaptive vector from the decoded lag.
    return int16_t(index < 0 ? 0 : index > 15 ? 15 : index);
}

// Inverse of the encoder's mapping; pair receives the integer lag, then the fraction in thirds.
// Index 9 with T0first 60 gives i = (9 + 7) / 3 = 5, so lag 60 and fraction 9 - 15 + 6 = 0. Index
// 5 gives i = 4 and fraction -1. Bits above the low four are ignored.
void DecodeSecondPitchIndex_G729D(int16_t index, int16_t T0first, int16_t* pair) {
    const int tmin = SecondLagMin(T0first);
    const int idx = index & 15;
    if (idx < 3) {
        pair[0] = int16_t(tmin + idx);
        pair[1] = 0;
    } else if (idx < 13) {
        const int i = (idx + 7) / 3;
        pair[0] = int16_t(tmin + i);
        pair[1] = int16_t(idx - 3 * i + 6);
    } else {
        pair[0] = int16_t(tmin + idx - 6);
        pair[1] = 0;
    }
}

namespace {

// One forward-LPC speech frame at 6.4 kbit/s (rate index 2) or 11.8 kbit/s (rate index 3).
SpStatus EncodeForwardFrame(G729EncoderState* st, const int16_t* src, uint8_t* dst, int32_t* frameType,
                            int32_t rate) {
    // These checks come before any scratch is taken or state changed, so their returns need no
    // clean-up.
    if (!src || !dst) return -3;
    if (!st->hpfState || st->size <= 0) return -4;
    if (st->magic != kEncoderMagic) return -5;
    ScratchBinding* sc = &st->scratch;
    if (!sc->base || !frameType) return -4;
    G729MultiRateEncoderFields& mr = st->mr;
    // The new synthesis is written straight after 65 samples of history in the same buffer, so
    // synthNew has to stay bound to this offset.
    if (!mr.synthNew) mr.synthNew = mr.synthHist + 65;
    st->codingMode = rate;
    const bool lower = rate == kRateIndex6k4;

    int16_t* h = Take<int16_t>(sc, 40);
    int16_t* x = Take<int16_t>(sc, 40);
    int16_t* x2 = Take<int16_t>(sc, 40);
    int16_t* code = Take<int16_t>(sc, 40);
    int16_t* y1 = Take<int16_t>(sc, 40);
    int16_t* y2 = Take<int16_t>(sc, 40);
    int16_t* zero = Take<int16_t>(sc, 40);
    int16_t* Aq = Take<int16_t>(sc, 22);
    int16_t* A = Take<int16_t>(sc, 22);
    int16_t* W = Take<int16_t>(sc, 44);  // per subframe: Ap1 (11) then Ap2 (11)
    int16_t* lsfNorm = Take<int16_t>(sc, 20);
    int16_t* lspNew = Take<int16_t>(sc, 10);
    int16_t* lspQ = Take<int16_t>(sc, 10);
    int16_t* lspInt = Take<int16_t>(sc, 10);
    int16_t* rc = Take<int16_t>(sc, 10);
    int16_t* work = Take<int16_t>(sc, 10);
    int16_t* windowed = Take<int16_t>(sc, 240);
    int32_t* r = Take<int32_t>(sc, 13, 4);
    int16_t* adapt = Take<int16_t>(sc, 40);
    int16_t* residual = Take<int16_t>(sc, 40);
    int16_t* ltp = Take<int16_t>(sc, 40);
    // The last array taken is the one tested for exhaustion, so a further Take belongs above this
    // line.
    int16_t* pair = Take<int16_t>(sc, 2, 2);
    if (!pair) {
        sc->top = sc->base;
        return -4;
    }
    // Serves as the empty filter memory when the impulse response is computed in both subframes,
    // so nothing may write to it.
    spZero_16s(zero, 40);

    // Pre-processing, then the order-10 analysis with the lag window over 12 lags.
    spCopy_16s(src, st->oldSpeech + 160, 80);
    // Runs in place on the newest 80 of the 240 samples, after the copy, so the caller's src stays
    // untouched. hpfState carries the filter over from frame to frame, so each frame must pass
    // through once and in order.
    spHighPassFilter_G729_16s_ISfs(st->oldSpeech + 160, 80, 12, st->hpfState);
    spMul_NR_16s_Sfs(st->oldSpeech, kLpcWindow, windowed, 240, 15);
    // If the autocorrelation overflows, the windowed copy is shifted right by two bits and the sum
    // is tried again. Only the copy loses precision; oldSpeech keeps its level for the filters
    // below.
    int32_t norm = 0;
    while (spAutoCorr_NormE_16s32s(windowed, 240, r, 13, &norm) == kStsOverflow) spRShiftC_16s_I(2, windowed, 240);
    // Starts at r + 1 because lag 0, the energy, is left unweighted; the 12 lags after it are
    // tapered.
    spLagWindow_G729_32s_I(r + 1, 12);
    int16_t energy;
    // The new filter goes to the second half of A, the second subframe's place. On overflow the
    // last good filter and its first two reflection coefficients stand in; two are enough because
    // only rc[0] and rc[1] are read later, for the log area ratios.
    if (spLevinsonDurbin_G729E_32s16s(r, 10, A + 11, rc, &energy) == kStsOverflow) {
        spCopy_16s(st->oldA, A + 11, 11);
        rc[0] = st->oldRc[0];
        rc[1] = st->oldRc[1];
    } else {
        spCopy_16s(A + 11, st->oldA, 11);
        st->oldRc[0] = rc[0];
        st->oldRc[1] = rc[1];
    }
    spLPCToLSP_G729_16s(A + 11, st->lspOld, lspNew);

    // Speech frame: LSP quantisation (the predictor memory moves on at once: every frame of
    // this rate is a forward frame) and the filters of both subframes.
    st->params[0] = int16_t(lower ? kFrame6k4 : kFrame11k8);
    st->cngSeed = 11111;
    st->cngExcCount = 0;
    // A state without a voice activity detector is allowed. With one, its history has to move on
    // here as well, recording this frame as active, since the detector itself is not run.
    if (auto* vad = static_cast<VadState_G729B*>(st->vadState)) {
        vad->prevPrevVad = vad->prevVad;
        vad->prevVad = 1;
    }
    // Keeps the last 65 synthesis samples (80..144) as history. This has to come before the
    // subframe loop, which overwrites everything from offset 65 up.
    spMove_16s(mr.synthHist + 80, mr.synthHist, 65);
    if (!lower) st->params[1] = 0;  // LPC mode word: forward
    spLSPQuant_G729_16s(lspNew, st->prevFreq, lspQ, st->params + (lower ? 1 : 2));
    // After a forward frame the first subframe uses LSPs interpolated between the old and new
    // sets. After a backward frame (mode not 0) it takes the new set directly. The old sets are
    // read here, so they may be replaced only after this block.
    if (mr.prevLpcMode == 0) {
        spInterpolate_G729_16s(lspQ, st->lspOldQ, lspInt, 10);
        spLSPToLPC_G729_16s(lspInt, Aq);
        spInterpolate_G729_16s(lspNew, st->lspOld, lspInt, 10);
        spLSPToLPC_G729_16s(lspInt, A);
        spLSPToLSF_Norm_G729_16s(lspInt, lsfNorm);
    } else {
        spLSPToLPC_G729_16s(lspQ, Aq);
        spLSPToLPC_G729_16s(lspNew, A);
        spLSPToLSF_Norm_G729_16s(lspNew, lsfNorm);
    }
    spLSPToLPC_G729_16s(lspQ, Aq + 11);
    spLSPToLSF_Norm_G729_16s(lspNew, lsfNorm + 10);
    spCopy_16s(lspNew, st->lspOld, 10);
    spCopy_16s(lspQ, st->lspOldQ, 10);

    // Weighting (on the quantised filters while backward frames dominate) and open-loop pitch.
    const int16_t* Aw = mr.bwdDominant ? Aq : A;
    int16_t lar[2], larPair[4], gamma1[2], gamma2[2];
    // The second subframe uses this frame's two log area ratios, the first their mean with the
    // previous frame's: 1000 before and 2000 now give 1500, then 2000. prevLar is overwritten only
    // after the mean is taken.
    ReflectionToLar_G729(rc, lar, 2);
    larPair[0] = int16_t(Wrap16(int32_t(mr.prevLar[0]) + lar[0]) >> 1);
    larPair[1] = int16_t(Wrap16(int32_t(mr.prevLar[1]) + lar[1]) >> 1);
    larPair[2] = lar[0];
    larPair[3] = lar[1];
    mr.prevLar[0] = lar[0];
    mr.prevLar[1] = lar[1];
    for (int s = 0; s < 2; ++s) {
        // gammaFlat is both read and updated, carrying the decision from one subframe to the next
        // and on into the next frame, so the subframes must be handled in order.
        WeightingGammas_G729(larPair + 2 * s, lsfNorm + 10 * s, &mr.gammaFlat, &gamma1[s], &gamma2[s], work);
        spMulPowerC_NR_16s_Sfs(Aw + 11 * s, gamma1[s], W + 22 * s, 11, 15);
        spMulPowerC_NR_16s_Sfs(Aw + 11 * s, gamma2[s], W + 22 * s + 11, 11, 15);
        // The speech pointer starts ten samples ahead of the subframe, which begins at offset 120,
        // to give the order-10 filter its past input. The coded frame is therefore samples
        // 120..199, with 200..239 as look-ahead.
        spWeightingFilter_G729_16s(W + 22 * s, st->oldSpeech + 110 + 40 * s, st->oldWsp + 143 + 40 * s,
                                   st->memW->samples + 20);
    }
    int16_t Top = 0;
    spOpenLoopPitchSearch_G729_16s(st->oldWsp + 143, &Top);
    // The last filter is stored in a 31-coefficient layout, with zeros above order 10.
    spCopy_16s(Aq + 11, mr.prevFilter, 11);
    spZero_16s(mr.prevFilter + 11, 20);
    spZero_16s(mr.aiZero + 11, 20);
    // Lag history.
    for (int k = 0; k < 4; ++k) mr.lagHist[k] = mr.lagHist[k + 1];
    {
        // m is the rounded mean of the four earlier lags. A Top close to twice or three times m is
        // stored divided down, so a pitch multiple does not disturb the history. With m = 41, Top
        // 82 is stored as 41 and Top 121 as 40. Top itself is unchanged for the closed-loop
        // search.
        const int32_t m = ((int32_t(mr.lagHist[0]) + mr.lagHist[1] + mr.lagHist[2] + mr.lagHist[3] + 2) * 8192) >> 15;
        const int16_t d2 = Wrap16(int32_t(Top) - 2 * m), d3 = Wrap16(int32_t(Top) - 3 * m);
        auto small = [](int16_t d, int limit) { return d != -32768 && (d < 0 ? -d : d) < limit; };
        if (small(d2, 4)) mr.lagHist[4] = int16_t(Top >> 1);
        else if (small(d3, 6)) mr.lagHist[4] = int16_t((int32_t(Top) * 10923) >> 15);
        else mr.lagHist[4] = Top;
    }

    // 154 samples of past excitation come before the frame, the reach the adaptive codebook needs
    // for its longest lags and interpolation.
    int16_t* excNow = st->oldExc + 154;
    int16_t* prm = st->params + (lower ? 3 : 4);
    int16_t T0first = 0;
    for (int s = 0; s < 2; ++s) {
        const int i = 40 * s;
        const int16_t* aq = Aq + 11 * s;
        const int16_t* ap1 = W + 22 * s;
        // Clears 71 entries so that the 11 weighting coefficients are followed by zeros. Filtering
        // that sequence through the synthesis filter and then the second weighting filter, both
        // from empty memory, yields the weighted impulse response h.
        spZero_16s(mr.aiZero, 71);
        spCopy_16s(ap1, mr.aiZero, 11);
        spSynthesisFilter_NR_16s_Sfs(aq, mr.aiZero, h, 40, 12, zero);
        spSynthesisFilterLow_NR_16s_ISfs(ap1 + 11, h, 40, 12, zero);
        // The search target x is built in three steps: the LPC residual of the speech, its
        // synthesis starting from the last speech-minus-synthesis error in memErr, and the
        // weighting of the result. The residual also fills the current part of the excitation
        // buffer for the pitch search, until the adaptive vector replaces it.
        spResidualFilter_G729_16s(st->oldSpeech + 120 + i, aq, excNow + i);
        spSynthesisFilter_NR_16s_Sfs(aq, excNow + i, mr.memErr + 30, 40, 12, mr.memErr + 20);
        spWeightingFilter_G729_16s(ap1, mr.memErr + 20, x, st->memW0 + 20);

        // Closed-loop pitch, its index (and parity), and the adaptive vector of the coded lag.
        spCopy_16s(excNow + i, residual, 40);
        if (lower) {
            spAdaptiveCodebookSearch_G729D_16s(s == 0 ? Top : T0first, x, h, st->oldExc + i, int16_t(s), pair);
            if (s == 0) {
                *prm++ = EncodePitchIndex_G729(pair[0], pair[1], 0, 0);
                T0first = pair[0];
            } else {
                // The index is decoded straight back because some fractional lags share a code
                // with a whole lag. With T0first 60, lag 58 with fraction -1 becomes index 2,
                // which decodes to 57 and 0. Going on with the searched lag would let the
                // encoder's excitation drift from the decoder's.
                const int16_t index = EncodeSecondPitchIndex_G729D(pair[0], pair[1], T0first);
                DecodeSecondPitchIndex_G729D(index, T0first, pair);
                *prm++ = index;
            }
            spDecodeAdaptiveVector_G729_16s_I(pair, st->oldExc + i);
            spCopy_16s(excNow + i, adapt, 40);
        } else {
            spAdaptiveCodebookSearch_G729_16s(s == 0 ? Top : T0first, x, h, st->oldExc + i, pair, adapt, int16_t(s));
            const int16_t index = EncodePitchIndex_G729(pair[0], pair[1], s, T0first);
            *prm++ = index;
            // Only the first subframe's lag carries a parity word, and its integer lag becomes the
            // centre of the second subframe's search.
            if (s == 0) {
                T0first = pair[0];
                *prm++ = int16_t(PitchParity_G729(index) ^ ((index >> 1) & 1));
            }
        }
        const int16_t T0 = pair[0], frac = pair[1];
        // The excitation buffer must hold the adaptive vector from here on, as the gain step below
        // mixes the code vector into it in place.
        spDecodeAdaptiveVector_G729_16s_I(pair, st->oldExc + i);
        int16_t gp = 0;
        spAdaptiveCodebookGain_G729_16s(x, h, adapt, y1, &gp);
        // A positive fraction rounds the lag up for the test. When the accumulated error calls for
        // taming, the pitch gain is held to 15564, about 0.95 in Q14, and the flag is passed on to
        // the codebook step.
        const bool taming = TamingTest_G729(int16_t(frac > 0 ? T0 + 1 : T0), st->excErr);
        if (taming && gp > 15564) gp = 15564;
        // Doubling turns the Q14 sharpening gain into Q15; its ceiling of 13017 gives 26034, which
        // still fits 16 bits. Lags under 40 repeat within the subframe, so h is sharpened from
        // sample T0 on. This must follow the computation of y1, which needs the plain h.
        const int16_t factor = int16_t(2 * st->sharp);
        if (T0 < 40) spHarmonicFilter_16s_I(factor, T0, h + T0, 40 - T0);
        spAdaptiveCodebookContribution_G729_16s(gp, y1, x, x2);

        const CodebookStepInput in{h, x, x2, y1, T0, factor, int16_t(taming ? 1 : 0)};
        int16_t gains[2], cb[6];
        SpStatus cs;
        if (lower) {
            cs = EncodeSubframeCodebook_G729D(in, st->pastQuaEn, code, y2, gains, cb);
        } else {
            // The ten-pulse search also needs the residual with the pitch contribution removed.
            // The saved copy is used because the excitation buffer no longer holds the residual.
            spAdaptiveCodebookContribution_G729_16s(gp, adapt, residual, ltp);
            cs = EncodeSubframeCodebook_G729E(0, in, ltp, st->pastQuaEn, code, y2, gains, cb);
        }
        if (cs != kStsNoErr) {
            sc->top = sc->base;
            return -1;
        }
        // Three words (positions, signs, gains) follow the pitch word at 6.4 kbit/s, and six (five
        // codebook words, then gains) at 11.8 kbit/s.
        for (int k = 0; k < (lower ? 3 : 6); ++k) *prm++ = cb[k];
        TamingUpdate_G729(st->excErr, gains[0], T0);
        for (int k = 0; k < 4; ++k) mr.gainHist[k] = mr.gainHist[k + 1];
        mr.gainHist[4] = gains[0];
        // Taken from the quantised gain, which the decoder also has, and held to about 0.2..0.79
        // in Q14. It takes effect in the next subframe, as this one's factor is already computed.
        st->sharp = Clamp(gains[0], 3277, 13017);
        spInterpolateC_NR_G729_16s_Sfs(excNow + i, gains[0], code, gains[1], excNow + i, 40, 14);

        int16_t* syn = mr.synthNew + i;
        // The last ten output samples become the next subframe's filter memory; after an overflow
        // the earlier memory is kept.
        if (spSynthesisFilter_NR_16s_Sfs(aq, excNow + i, syn, 40, 12, st->memAux->samples + 20) != kStsOverflow)
            spCopy_16s(syn + 30, st->memAux->samples + 20, 10);
        // Leaves the last ten samples of the coding error where the next subframe's target
        // computation starts from.
        spSub_16s(syn + 30, st->oldSpeech + 120 + i + 30, mr.memErr + 20, 10);
        for (int j = 0; j < 10; ++j) {
            // Weighted error at the end of the subframe: the target less the filtered pitch and
            // code contributions at their quantised gains. It becomes the weighting filter's
            // memory for the next target, so y1 and y2 must still match the chosen vectors.
            const int32_t t = Sat16(((int32_t(y1[30 + j]) * gains[0]) >> 14) + ((int32_t(y2[30 + j]) * gains[1]) >> 13));
            st->memW0[20 + j] = Sat16(int32_t(x[30 + j]) - t);
        }
    }

    // Moves the three histories on by one 80-sample frame, which can happen only once both
    // subframes have read them.
    spMove_16s(st->oldSpeech + 80, st->oldSpeech, 160);
    spMove_16s(st->oldWsp + 80, st->oldWsp, 143);
    spMove_16s(st->oldExc + 80, st->oldExc, 154);
    mr.prevLpcMode = 0;
    *frameType = lower ? kFrame6k4 : kFrame11k8;
    // Skips params[0], which holds the frame type and is not part of the packed bits.
    if (lower) PackFrame_G729D(st->params + 1, dst);
    else PackFrame_G729E(st->params + 1, dst);
    sc->top = sc->base;
    return 0;
}

}  // namespace

SpStatus EncodeFrameLowerRate_G729(G729EncoderState* st, const int16_t* src, uint8_t* dst, int32_t* frameType) {
    return EncodeForwardFrame(st, src, dst, frameType, kRateIndex6k4);
}

SpStatus EncodeFrameHigherRateForward_G729(G729EncoderState* st, const int16_t* src, uint8_t* dst,
                                           int32_t* frameType) {
    return EncodeForwardFrame(st, src, dst, frameType, kRateIndex11k8);
}

namespace {

// Decodes or conceals one frame: unpack the words, rebuild two LPC filters, then per subframe form
// the excitation from lag, code vector and gains and synthesise it, and finally postfilter the
// frame. An erased frame takes the same path with substitutes drawn from the state. bits must be
// non-null even then, although it is not read.
SpStatus DecodeForwardFrame(G729DecoderState* st, const uint8_t* bits, int32_t frameType, int16_t* out, int32_t rate) {
    if (!bits || !out) return -3;
    if (st->size <= 0) return -4;
    if (st->magic != kDecoderMagic) return -5;
    const bool lower = rate == kRateIndex6k4;
    const int32_t ownType = lower ? kFrame6k4 : kFrame11k8;
    if (frameType != ownType && frameType != kFrameErased) return -5;
    ScratchBinding* sc = &st->scratch;
    // Both rates need the dispersion state: 6.4 kbit/s filters with it and 11.8 kbit/s still
    // updates it.
    if (!sc->base || !st->phaseDispersion) return -4;
    G729MultiRateDecoderFields& mr = st->mr;
    auto* disp = static_cast<PhaseDispersionState_G729D*>(st->phaseDispersion);
    int16_t* Aq = Take<int16_t>(sc, 22);
    int16_t* lspNew = Take<int16_t>(sc, 10);
    int16_t* code = Take<int16_t>(sc, 40);
    int16_t* dispersed = Take<int16_t>(sc, 40);
    int16_t* pair = Take<int16_t>(sc, 2, 2);
    if (!pair) {
        sc->top = sc->base;
        return -4;
    }
    pair[0] = pair[1] = 0;

    int parityFail = 0;
    if (frameType == kFrameErased) {
        // An erasure after a frame of another rate is the multi-rate decoder's to conceal.
        if (st->prevFrameType != ownType) {
            sc->top = sc->base;
            return -5;
        }
        st->badFrame = 1;
    } else if (lower) {
        st->badFrame = 0;
        st->parsedType = kFrame6k4;
        st->dispatch = kRateIndex6k4;
        UnpackFrame_G729D(bits, st->params);
    } else {
        // Unpacked into a local array first, so that a refused backward frame leaves the state's
        // parameters as they were.
        int16_t words[18];
        UnpackFrame_G729E(bits, words);
        // Backward-LPC frames need the backward analysis of the multi-rate decoder.
        if (words[0] != 0) {
            sc->top = sc->base;
            return -5;
        }
        st->badFrame = 0;
        st->parsedType = kFrame11k8;
        st->dispatch = kRateIndex11k8;
        // Drops the mode word, so the LSP words and first pitch word sit at the same positions for
        // both rates.
        for (int k = 0; k < 17; ++k) st->params[k] = words[1 + k];
        // The encoder sends the parity of the index XOR its bit 1, so the three terms add up to an
        // even number when the words agree. An odd sum has only the first subframe's lag treated
        // as lost; the rest of the frame is decoded normally.
        parityFail = (PitchParity_G729(st->params[2]) + ((st->params[2] >> 1) & 1) + st->params[3]) & 1;
    }
    const int bad = st->badFrame;
    if (!bad) {
        mr.gainAttenuation = 32767;
        mr.erasedCount = 0;
    }
    // Read now because the field is cleared and set anew by the postfilter at the end; concealment
    // needs the previous frame's decision.
    const int16_t voicingAtStart = st->voicing;
    // Puts the last ten synthesis samples directly before the area about to be overwritten, which
    // starts at offset 65.
    spCopy_16s(st->synth + 135, st->synth + 55, 10);
    const int16_t* prm = st->params;
    st->noiseCount = 0;
    st->noiseSeed = 11111;
    if (!bad) {
        // Splits the two LSP words into predictor mode (1 bit), first stage (7 bits) and two
        // second-stage indices (5 bits each). For example, 0x85 gives mode 1 and index 5, and 0x43
        // gives 2 and 3.
        const int16_t idx[4] = {int16_t((prm[0] >> 7) & 1), int16_t(prm[0] & 127), int16_t((prm[1] >> 5) & 31),
                                int16_t(prm[1] & 31)};
        // Kept because an erased frame updates the LSF predictor with the last mode received.
        st->prevMaMode = idx[0];
        spLSFDecode_G729_16s(idx, st->prevFreq, st->prevLsf);
    } else {
        spLSFDecodeErased_G729_16s(st->prevMaMode, st->prevFreq, st->prevLsf);
    }
    spLSFToLSP_G729_16s(st->prevLsf, lspNew);
    // Mirrors the encoder's choice of first-subframe filter. Interpolating into prevLsp itself is
    // fine, since the new set replaces it just below.
    if (mr.prevLpcMode == 0) {
        spInterpolate_G729_16s(lspNew, st->prevLsp, st->prevLsp, 10);
        spLSPToLPC_G729_16s(st->prevLsp, Aq);
    } else {
        spLSPToLPC_G729_16s(lspNew, Aq);
    }
    spLSPToLPC_G729_16s(lspNew, Aq + 11);
    spCopy_16s(lspNew, st->prevLsp, 10);
    spCopy_16s(Aq + 11, mr.prevFilter, 11);
    spZero_16s(mr.prevFilter + 11, 20);
    mr.switchFactor = 4506;
    mr.bwdSubframeCount = 0;

    // The postfilter gets the first subframe's lag for both subframes.
    int16_t pfLag = st->prevLag;
    int16_t T0first = st->prevLag;
    // Word positions: 6.4 kbit/s {L, L, P1, C, S, G, P2, C, S, G}; 11.8 kbit/s forward
    // {L, L, P1, P0, C x 5, G, P2, C x 5, G}.
    const int pitchAt[2] = {2, lower ? 6 : 10};
    const int codeAt[2] = {lower ? 3 : 4, lower ? 7 : 11};
    for (int s = 0; s < 2; ++s) {
        const int i = 40 * s;
        if (s == 0) {
            DecodePitchLag_G729(prm[2], 0, bad + (lower ? 0 : parityFail), rate, &st->prevLag, &st->prevFrac, pair);
            pfLag = pair[0];
            T0first = pair[0];
        } else if (bad || !lower) {
            DecodePitchLag_G729(prm[pitchAt[1]], 1, bad, rate, &st->prevLag, &st->prevFrac, pair);
        } else {
            // Only an intact 6.4 kbit/s frame uses the 4-bit relative index. The previous lag and
            // fraction are stored by hand here, as a later erasure conceals from them.
            DecodeSecondPitchIndex_G729D(prm[pitchAt[1]], T0first, pair);
            st->prevLag = pair[0];
            st->prevFrac = pair[1];
        }
        spDecodeAdaptiveVector_G729_16s_I(pair, st->exc + i);

        // Uses the previous subframe's pitch gain, so it has to be read before sharp is updated
        // below.
        const int16_t factor = int16_t(2 * st->sharp);
        const int16_t* words = prm + codeAt[s];
        if (!bad) {
            if (lower) DecodeSubframeCodebook_G729D(words, pair[0], factor, st->pastQuaEn, code, st->gains);
            else DecodeSubframeCodebook_G729E(0, words, pair[0], factor, st->pastQuaEn, code, st->gains);
        } else if (lower) {
            // A 16-bit wrapping congruential generator replaces the lost codebook words, one draw
            // for positions and one for signs. A seed of 1 becomes 45670, wrapped to -19866, whose
            // low nine bits give index 102. The order and number of draws decide the concealed
            // output.
            st->erasureSeed = Wrap16(int32_t(st->erasureSeed) * 31821 + 13849);
            const int16_t index = st->erasureSeed;
            st->erasureSeed = Wrap16(int32_t(st->erasureSeed) * 31821 + 13849);
            DecodeCodeVector_G729D(int16_t(index & 0x1FF), int16_t(st->erasureSeed & 3), code);
            if (pair[0] < 40) spHarmonicFilter_16s_I(factor, pair[0], code + pair[0], 40 - pair[0]);
            spDecodeGain_G729_16s(0, st->pastQuaEn, nullptr, st->gains);
        } else {
            int16_t random[5];
            for (auto& w : random) {
                st->erasureSeed = Wrap16(int32_t(st->erasureSeed) * 31821 + 13849);
                w = int16_t(st->erasureSeed & 0x7F);
            }
            DecodeCodeVector_G729E(0, random, code);
            if (pair[0] < 40) spHarmonicFilter_16s_I(factor, pair[0], code + pair[0], 40 - pair[0]);
            // Both gains attenuated; the first two erased subframes keep a fixed pitch gain and
            // the code gain of before, later ones shrink the attenuation.
            const int16_t codeGainBefore = st->gains[1];
            spDecodeGain_G729D_16s(0, mr.gainAttenuation, st->pastQuaEn, nullptr, st->gains);
            // erasedCount counts subframes, so this covers the first erased frame. From the third
            // subframe on the attenuation shrinks by about 0.98 after each use: the third still
            // uses 32767, the fourth 32111.
            if (mr.erasedCount < 2) {
                st->gains[0] = 15564;
                st->gains[1] = codeGainBefore;
            } else {
                mr.gainAttenuation = int16_t((int32_t(mr.gainAttenuation) * 32112) >> 15);
            }
        }
        st->sharp = Clamp(st->gains[0], 3277, 13017);
        // Local copies, so that muting one contribution below does not alter the stored gains from
        // which later concealment continues.
        int16_t gp = st->gains[0], gc = st->gains[1];
        if (bad) {
            mr.erasedCount = int16_t(mr.erasedCount + 1);
            // After a voiced frame only the pitch part is kept, after an unvoiced one only the
            // random code vector.
            if (voicingAtStart != 0) gc = 0;
            else gp = 0;
        }
        int16_t* e = st->exc + 154 + i;
        spInterpolateC_NR_G729_16s_Sfs(e, gp, code, gc, e, 40, 14);

        int16_t* syn = st->synth + 65 + i;
        int16_t* mem = st->synthMem->samples + 20;
        const int16_t* drive = e;
        if (lower) {
            // The synthesis runs on the dispersed excitation; the history keeps the undispersed one.
            spPhaseDispersion_G729D_16s(e, dispersed, gc, gp, code, disp);
            drive = dispersed;
        } else {
            // No dispersion is applied at this rate, but its state still has to follow the gains.
            spPhaseDispersionUpdate_G729D_16s(gp, gc, disp);
        }
        if (spSynthesisFilter_NR_16s_Sfs(Aq + 11 * s, drive, syn, 40, 12, mem) == kStsOverflow) ++st->synthRescales;
        spCopy_16s(syn + 30, mem, 10);
    }

    if (!bad) {
        int32_t E;
        // Stores the excitation energy as a 16-bit mantissa and a shift. E = 1000000 has n = 11,
        // giving 31250 with shift 5, and 31250 * 2^5 = 1000000. Zero is handled apart, as it
        // cannot be normalised. Erased frames keep the last good values.
        spDotProd_16s32s_Sfs(st->exc + 154, st->exc + 154, 80, &E, -1);
        const int n = Norm32(E);
        st->excEnergy = E == 0 ? int16_t(0) : RoundHi(ShlW(E, n));
        st->excEnergyShift = int16_t(16 - n);
    }
    // Set to this rate even after an erasure, so that a following erased frame is accepted for
    // concealment too.
    st->prevFrameType = int16_t(ownType);
    mr.prevLpcMode = 0;
    mr.prevBad = int16_t(bad);
    spMove_16s(st->exc + 80, st->exc, 154);

    st->voicing = 0;
    mr.pfGammaD = 22938;
    mr.pfGammaN = 18022;
    mr.pfGammaP = 16384;
    if (st->postfilterOn) {
        for (int s = 0; s < 2; ++s) {
            // v starts at 0 per subframe, and a nonzero result from either one marks the frame as
            // voiced for the next frame's concealment. With the postfilter off, voicing stays 0.
            int16_t v = 0;
            PostFilterMulti_G729E(pfLag, int16_t(40 * s), Aq + 11 * s, out + 40 * s, &v, 20, 10, int16_t(ownType), st);
            if (v != 0) st->voicing = v;
        }
        spHighPassFilter_G729_16s_ISfs(out, 80, 13, st->hpfState);
    } else {
        // Adding the synthesis to itself doubles its level; this path applies no high-pass filter.
        spAdd_16s(st->synth + 65, st->synth + 65, out, 80);
    }
    sc->top = sc->base;
    return 0;
}

}  // namespace

SpStatus DecodeFrameLowerRate_G729(G729DecoderState* st, const uint8_t* bits, int32_t frameType, int16_t* out) {
    return DecodeForwardFrame(st, bits, frameType, out, kRateIndex6k4);
}

SpStatus DecodeFrameHigherRateForward_G729(G729DecoderState* st, const uint8_t* bits, int32_t frameType,
                                           int16_t* out) {
    return DecodeForwardFrame(st, bits, frameType, out, kRateIndex11k8);
}

}  // namespace g729
